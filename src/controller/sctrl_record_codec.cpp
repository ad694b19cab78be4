/*
 * Encodes and decodes the group's framed records. SctrlRecordWriter appends header, fields and
 * trailer to one string, and finish() runs its own output through sctrl_parse_record, so a record
 * its receivers would refuse is never returned. The parser checks the framing and then branches by
 * type: control records and info requests carry bare items, and every other type goes through
 * parse_fields against a per-type rule table. A rule names an id that receivers keep and the check
 * its value must pass; other ids are skipped but must still be well framed. The typed getters
 * parse kept values again and fall back to zero.
 */
#include "controller/sctrl_record_codec.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr char SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, TAB = 0x09;
// 1 + 1 + 1 + 3 digits + 1 = 7 bytes, so the STX sits at text[6] and the type digits at
// text[3..5].
constexpr size_t HEADER_BYTES = 7;   // SOH kind ENQ type STX
constexpr size_t TRAILER_BYTES = 2;  // ETX EOT

// How a receiver takes the value of an id it keeps.
enum class ValueKind {
    // Any bytes, limited only by the id's kept length.
    text,
    setting,  // becomes a uci, INI or dnsmasq line: no line breaks
    // An optional '-' and at most 10 digits, inside the 32-bit signed range.
    int32,
    // 1 to 20 digits with no sign, refused when strtoull reports overflow.
    u64,
    // Digits with at most one '.', an optional leading '-', and no exponent.
    decimal,
};

// Pairs a field id with the check its value must pass; rule_for finds it by linear search.
struct IdRule {
    int id;
    ValueKind kind;
};

using Rules = std::initializer_list<IdRule>;

// Ids kept from info records other than requests: answers, AP records and walled-garden records
// all share type 4 and this table. SCTRL_ID_UNKNOWN and SCTRL_ID_NEVER_ANSWERED are not listed, so
// their fields are skipped after framing checks.
const Rules INFO_DATA_RULES = {
    {SCTRL_ID_MASTER_MAC, ValueKind::text},
    {SCTRL_ID_POINTS, ValueKind::decimal},
    {SCTRL_ID_AP_MAC, ValueKind::text},
    {SCTRL_ID_MODEL, ValueKind::text},
    {SCTRL_ID_WAN_IP, ValueKind::text},
    {SCTRL_ID_ANSWERED, ValueKind::int32},
    {SCTRL_ID_MASTER, ValueKind::int32},
    {SCTRL_ID_DEFAULT_SSID, ValueKind::text},
    {SCTRL_ID_GUEST_SSID, ValueKind::text},
    {SCTRL_ID_DEFAULT_RADIO_DISABLED, ValueKind::int32},
    {SCTRL_ID_GUEST_DISABLED, ValueKind::int32},
    {SCTRL_ID_GUEST_KEY, ValueKind::text},
    {SCTRL_ID_CHANNELS, ValueKind::text},
    {SCTRL_ID_TX_POWERS, ValueKind::text},
    {SCTRL_ID_HTTPS_REDIRECT, ValueKind::int32},
    {SCTRL_ID_AUTO_UPDATE, ValueKind::int32},
    {SCTRL_ID_DNS_WEB_FILTERING, ValueKind::int32},
    {SCTRL_ID_DNS_WEB_FILTER_IP, ValueKind::text},
    {SCTRL_ID_PUBLIC_IP, ValueKind::text},
    {SCTRL_ID_UPTIME, ValueKind::int32},
    {SCTRL_ID_ACTIVE_SESSIONS, ValueKind::int32},
    {SCTRL_ID_AUTOSTART, ValueKind::int32},
    {SCTRL_ID_HOTSPOT_ENABLED, ValueKind::int32},
    {SCTRL_ID_MAX_INACTIVE_TIME, ValueKind::int32},
    {SCTRL_ID_LAN_DNS_SERVERS, ValueKind::text},
    {SCTRL_ID_GROUP_FACEBOOK, ValueKind::int32},
    {SCTRL_ID_GROUP_LINKEDIN, ValueKind::int32},
    {SCTRL_ID_GROUP_TWITTER, ValueKind::int32},
    {SCTRL_ID_GROUP_GOOGLE, ValueKind::int32},
    {SCTRL_ID_GROUP_INSTAGRAM, ValueKind::int32},
    {SCTRL_ID_GROUP_VKONTAKTE, ValueKind::int32},
    {SCTRL_ID_GROUP_YOUTUBE, ValueKind::int32},
    {SCTRL_ID_GROUP_PAYPAL, ValueKind::int32},
    {SCTRL_ID_WALLED_GARDEN, ValueKind::text},
    {SCTRL_ID_VERSION, ValueKind::text},
    {SCTRL_ID_UPDATE_AVAILABLE, ValueKind::int32},
};

// Every value here is checked only as a setting: no number check even for flags, just the kept
// length and no line break.
const Rules WIFI_SETTINGS_RULES = {
    {SCTRL_ID_AP_MAC, ValueKind::setting},
    {SCTRL_ID_WAN_IP, ValueKind::setting},
    {SCTRL_ID_DEFAULT_SSID, ValueKind::setting},
    {SCTRL_ID_GUEST_SSID, ValueKind::setting},
    {SCTRL_ID_DEFAULT_RADIO_DISABLED, ValueKind::setting},
    {SCTRL_ID_GUEST_DISABLED, ValueKind::setting},
    {SCTRL_ID_GUEST_KEY, ValueKind::setting},
    {SCTRL_ID_CHANNELS, ValueKind::setting},
    {SCTRL_ID_TX_POWERS, ValueKind::setting},
    {SCTRL_ID_HTTPS_REDIRECT, ValueKind::setting},
    {SCTRL_ID_AUTO_UPDATE, ValueKind::setting},
    {SCTRL_ID_REBOOT, ValueKind::setting},
    {SCTRL_ID_DNS_WEB_FILTERING, ValueKind::setting},
    {SCTRL_ID_DNS_WEB_FILTER_IP, ValueKind::setting},
    {SCTRL_ID_AUTOSTART, ValueKind::setting},
    {SCTRL_ID_MAX_INACTIVE_TIME, ValueKind::setting},
    {SCTRL_ID_LAN_DNS_SERVERS, ValueKind::setting},
    {SCTRL_ID_GROUP_FACEBOOK, ValueKind::setting},
    {SCTRL_ID_GROUP_LINKEDIN, ValueKind::setting},
    {SCTRL_ID_GROUP_TWITTER, ValueKind::setting},
    {SCTRL_ID_GROUP_GOOGLE, ValueKind::setting},
    {SCTRL_ID_GROUP_INSTAGRAM, ValueKind::setting},
    {SCTRL_ID_GROUP_VKONTAKTE, ValueKind::setting},
    {SCTRL_ID_GROUP_YOUTUBE, ValueKind::setting},
    {SCTRL_ID_GROUP_PAYPAL, ValueKind::setting},
    {SCTRL_ID_WALLED_GARDEN, ValueKind::setting},
    {SCTRL_ID_UPDATE_REQUEST, ValueKind::setting},
};

// Login and logout share this table; rates are kept as text, totals and quota as unsigned 64-bit.
const Rules SESSION_RULES = {
    {SCTRL_ID_USER_NAME, ValueKind::text},   {SCTRL_ID_CLIENT_ADDRESS, ValueKind::text},
    {SCTRL_ID_CLIENT_MAC, ValueKind::text},  {SCTRL_ID_DOWNLOAD_RATE, ValueKind::text},
    {SCTRL_ID_UPLOAD_RATE, ValueKind::text}, {SCTRL_ID_DOWNLOAD_TOTAL, ValueKind::u64},
    {SCTRL_ID_UPLOAD_TOTAL, ValueKind::u64}, {SCTRL_ID_REMAINING_TIME, ValueKind::int32},
    {SCTRL_ID_DATA_QUOTA, ValueKind::u64},   {SCTRL_ID_DEVICE_TYPE, ValueKind::text},
    {SCTRL_ID_RESERVED, ValueKind::int32},
};

// A hand-over carries the session and the AP it moves to.
const Rules ACTIVE_RULES = {
    {SCTRL_ID_USER_NAME, ValueKind::text},   {SCTRL_ID_CLIENT_ADDRESS, ValueKind::text},
    {SCTRL_ID_CLIENT_MAC, ValueKind::text},  {SCTRL_ID_DOWNLOAD_RATE, ValueKind::text},
    {SCTRL_ID_UPLOAD_RATE, ValueKind::text}, {SCTRL_ID_DOWNLOAD_TOTAL, ValueKind::u64},
    {SCTRL_ID_UPLOAD_TOTAL, ValueKind::u64}, {SCTRL_ID_REMAINING_TIME, ValueKind::int32},
    {SCTRL_ID_DATA_QUOTA, ValueKind::u64},   {SCTRL_ID_DEVICE_TYPE, ValueKind::text},
    {SCTRL_ID_RESERVED, ValueKind::int32},   {SCTRL_ID_CLIENT_AP_WAN_IP, ValueKind::text},
    {SCTRL_ID_HAND_OVER, ValueKind::int32},
};

const Rules APPEARED_RULES = {
    {SCTRL_ID_CLIENT_MAC, ValueKind::text},
    {SCTRL_ID_ACTIVE_MILLISECONDS, ValueKind::int32},
    {SCTRL_ID_CLIENT_AP_WAN_IP, ValueKind::text},
};

// A status record is also refused above SCTRL_STATUS_BYTES before this table is used.
const Rules STATUS_RULES = {
    {SCTRL_ID_AP_MAC, ValueKind::text},        {SCTRL_ID_AP_DOWNLOAD_RATE, ValueKind::u64},
    {SCTRL_ID_AP_UPLOAD_RATE, ValueKind::u64}, {SCTRL_ID_ACTIVE_SESSIONS, ValueKind::int32},
    {SCTRL_ID_MEMORY_TOTAL, ValueKind::int32}, {SCTRL_ID_MEMORY_USED, ValueKind::int32},
    {SCTRL_ID_MEMORY_FREE, ValueKind::int32},  {SCTRL_ID_LOAD_1, ValueKind::decimal},
    {SCTRL_ID_LOAD_5, ValueKind::decimal},     {SCTRL_ID_LOAD_15, ValueKind::decimal},
    {SCTRL_ID_REPORTING, ValueKind::int32},
};

const Rules REMOTE_LOGOUT_RULES = {
    {SCTRL_ID_AP_MAC, ValueKind::text},
    {SCTRL_ID_CLIENT_MAC_TO_LOG_OUT, ValueKind::text},
};

// The ids kept from a fielded record of this type; nothing for an unknown
// type or one without fields.
const Rules* rules_of(int type) {
    // Control records and info requests are handled by sctrl_parse_record before this is called;
    // login and logout share one table.
    switch (type) {
        case SCTRL_TYPE_WIFI_SETTINGS:
            return &WIFI_SETTINGS_RULES;
        case SCTRL_TYPE_INFO:
            return &INFO_DATA_RULES;
        case SCTRL_TYPE_LOGIN:
        case SCTRL_TYPE_LOGOUT:
            return &SESSION_RULES;
        case SCTRL_TYPE_ACTIVE:
            return &ACTIVE_RULES;
        case SCTRL_TYPE_APPEARED:
            return &APPEARED_RULES;
        case SCTRL_TYPE_STATUS:
            return &STATUS_RULES;
        case SCTRL_TYPE_REMOTE_LOGOUT:
            return &REMOTE_LOGOUT_RULES;
        default:
            return nullptr;
    }
}

// Returns the first rule with the id, or null so that parse_fields skips the field.
const IdRule* rule_for(const Rules& rules, int id) {
    for (const IdRule& rule : rules) {
        if (rule.id == id) return &rule;
    }
    return nullptr;
}

// The radio texts are read into the radio block, not kept as text, so they
// are taken whole; cutting one would lose or corrupt its last channel.
size_t kept_bytes(int id) {
    // Gives 1023 bytes for the walled-garden list, 999 (a full field) for the two radio texts, and
    // 127 for everything else.
    if (id == SCTRL_ID_WALLED_GARDEN) return SCTRL_LIST_KEPT;
    if (id == SCTRL_ID_CHANNELS || id == SCTRL_ID_TX_POWERS) return SCTRL_FIELD_MAX;
    return SCTRL_VALUE_KEPT;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Three decimal digits at text[at]; none when they are not.
std::optional<int> three_digits(std::string_view text, size_t at) {
    // All three bytes must lie inside the text. For example, "042" gives 42, while "4x2" or a text
    // ending after "04" gives none.
    if (at + 3 > text.size()) return std::nullopt;
    int n = 0;
    for (size_t i = at; i < at + 3; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

std::optional<long long> parse_signed(const std::string& value) {
    size_t digits_at = !value.empty() && value[0] == '-' ? 1 : 0;
    // At most 10 digits fit in a long long, so strtoll cannot overflow; the caller checks the
    // 32-bit range. A lone "-" or an empty string is refused.
    if (value.size() == digits_at || value.size() - digits_at > 10) return std::nullopt;
    for (size_t i = digits_at; i < value.size(); ++i) {
        if (!is_digit(value[i])) return std::nullopt;
    }
    return std::strtoll(value.c_str(), nullptr, 10);
}

std::optional<uint64_t> parse_unsigned(const std::string& value) {
    // Twenty digits can still exceed 18446744073709551615, for example "99999999999999999999", so
    // ERANGE is checked below.
    if (value.empty() || value.size() > 20) return std::nullopt;
    for (char c : value) {
        if (!is_digit(c)) return std::nullopt;
    }
    // Reset so that a stale ERANGE from an earlier call is not taken as this call's.
    errno = 0;
    unsigned long long n = std::strtoull(value.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return n;
}

// Decimal notation only ("-12.50", "7"): what the senders print.
std::optional<double> parse_decimal(const std::string& value) {
    // Skips a leading '-', then allows digits and one '.'. A lone "." or "-" has no digits and is
    // refused; "5." and ".5" pass, and "1e3" fails on the 'e'.
    size_t i = !value.empty() && value[0] == '-' ? 1 : 0;
    size_t digits = 0, point = 0;
    for (; i < value.size(); ++i) {
        if (is_digit(value[i])) {
            ++digits;
        } else if (value[i] == '.' && point == 0) {
            ++point;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    double n = std::strtod(value.c_str(), nullptr);
    if (!std::isfinite(n)) return std::nullopt;
    return n;
}

bool value_fits(int id, ValueKind kind, const std::string& value) {
    // The kept length is tested first for every kind, so later checks see at most 1023 bytes.
    if (value.size() > kept_bytes(id)) return false;
    switch (kind) {
        case ValueKind::text:
            return true;
        case ValueKind::setting:
            // The custom walled-garden list is lines by nature; a CR would
            // still end up inside a host pattern.
            if (id == SCTRL_ID_WALLED_GARDEN) return value.find('\r') == std::string::npos;
            return value.find_first_of("\r\n") == std::string::npos;
        case ValueKind::int32: {
            std::optional<long long> n = parse_signed(value);
            // For example, "2147483648" has 10 digits and parses, but exceeds INT32_MAX, so the
            // record is refused.
            return n && *n >= INT32_MIN && *n <= INT32_MAX;
        }
        case ValueKind::u64:
            return parse_unsigned(value).has_value();
        case ValueKind::decimal:
            return parse_decimal(value).has_value();
    }
    return false;
}

// TAB id length value, repeated; a lone TAB may close the list.
bool parse_fields(std::string_view body, const Rules& rules, SctrlRecord& record) {
    size_t at = 0;
    while (at < body.size()) {
        // Every field, and the closing mark, must start with TAB; any other byte between fields
        // refuses the whole record.
        if (body[at] != TAB) return false;
        // A TAB as the very last byte ends the list. A TAB followed by fewer than six digits is
        // refused by three_digits.
        if (at + 1 == body.size()) return true;
        std::optional<int> id = three_digits(body, at + 1);
        std::optional<int> length = three_digits(body, at + 4);
        if (!id || !length) return false;
        // Step over TAB, id and length: 1 + 3 + 3 = 7 bytes.
        at += 7;
        // Compared with what is left rather than by adding, so an overlong length cannot wrap.
        // Example: a 12-byte body with one field header at 0 leaves 5 bytes, so a length of 010
        // refuses.
        if (static_cast<size_t>(*length) > body.size() - at) return false;
        const IdRule* rule = rule_for(rules, *id);
        // An id without a rule is stepped over by its length, unchecked and unkept.
        if (rule != nullptr) {
            std::string value(body.substr(at, *length));
            if (!value_fits(*id, rule->kind, value)) return false;
            // operator[] replaces an earlier value with the same id.
            record.values[*id] = std::move(value);
        }
        at += *length;
    }
    return true;
}

// TAB id, repeated; a lone TAB closes the list.
bool parse_ids(std::string_view body, SctrlRecord& record) {
    size_t at = 0;
    while (at < body.size()) {
        if (body[at] != TAB) return false;
        if (at + 1 == body.size()) return true;
        std::optional<int> id = three_digits(body, at + 1);
        if (!id) return false;
        record.items.push_back(*id);
        // Each item is 4 bytes. Ids are not checked against any table, and duplicates stay in
        // their order.
        at += 4;
    }
    return true;
}

// TAB on|off TAB status period TAB record period, nothing else.
bool parse_control(std::string_view body, SctrlRecord& record) {
    // Exactly three TAB-plus-3-digit items: 12 bytes with TABs at 0, 4 and 8, and no closing TAB.
    if (body.size() != 12 || body[0] != TAB || body[4] != TAB || body[8] != TAB) return false;
    std::optional<int> on_off = three_digits(body, 1);
    if (!on_off || (*on_off != SCTRL_ID_REPORTING_ON && *on_off != SCTRL_ID_REPORTING_OFF))
        return false;
    std::optional<int> status_period = three_digits(body, 5);
    std::optional<int> record_period = three_digits(body, 9);
    if (!status_period || !record_period) return false;
    record.items = {*on_off, *status_period, *record_period};
    return true;
}

}  // namespace

std::string sctrl_field_text(int n) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03d", n);
    return digits;
}

// An out-of-range type only marks the writer failed. The header is still built, and finish() then
// returns nothing.
SctrlRecordWriter::SctrlRecordWriter(char kind, int type, size_t payload_bytes)
    : payload_bytes_(payload_bytes), failed_(type < 0 || type > 999) {
    text_ += SOH;
    text_ += kind;
    text_ += ENQ;
    text_ += sctrl_field_text(type);
    text_ += STX;
}

void SctrlRecordWriter::text(int id, std::string_view value) {
    // An oversize value is not cut: it fails the whole record, and later calls still append while
    // finish() refuses.
    if (value.size() > SCTRL_FIELD_MAX) {
        failed_ = true;
        return;
    }
    // If the id is out of range, item() writes nothing but marks failure; the length and value are
    // still appended, and finish() refuses either way.
    item(id);
    // The length counts bytes, e.g. "abc" gives "003abc" after the id.
    text_ += sctrl_field_text(static_cast<int>(value.size()));
    text_ += value;
}

// Written as decimal text, e.g. -5 becomes "-5" with length "002".
void SctrlRecordWriter::number(int id, int value) { text(id, std::to_string(value)); }

void SctrlRecordWriter::number(int id, uint64_t value) { text(id, std::to_string(value)); }

void SctrlRecordWriter::number(int id, double value, int decimals) {
    if (!std::isfinite(value)) {
        failed_ = true;
        return;
    }
    char formatted[400];
    // Fixed notation at the given precision, e.g. 3.14159 with 2 decimals gives "3.14";
    // parse_decimal reads this form back.
    std::snprintf(formatted, sizeof formatted, "%.*f", decimals, value);
    text(id, formatted);
}

void SctrlRecordWriter::item(int id) {
    if (id < 0 || id > 999) {
        failed_ = true;
        return;
    }
    text_ += TAB;
    text_ += sctrl_field_text(id);
}

// A lone closing TAB, which parse_ids and parse_fields accept as the end of the list.
void SctrlRecordWriter::end_with_tab() { text_ += TAB; }

std::optional<std::string> SctrlRecordWriter::finish() {
    text_ += ETX;
    text_ += EOT;
    // The + 1 is the zero byte sent after the text, so a 255-byte limit allows 254 bytes of text.
    if (failed_ || text_.size() + 1 > payload_bytes_) return std::nullopt;
    // Never send what a receiver would drop (a value longer than it keeps,
    // a line break in a setting).
    std::string payload = text_ + '\0';
    if (!sctrl_parse_record(payload)) return std::nullopt;
    // Moves the buffer out, so the writer's text is unspecified after this call.
    return std::move(text_);
}

std::optional<SctrlRecord> sctrl_parse_record(const uint8_t* payload, size_t bytes) {
    // bytes includes the trailing zero, so the record text is bytes - 1 long, at most 1199.
    if (payload == nullptr || bytes == 0 || bytes > SCTRL_RECORD_BYTES) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(payload), bytes - 1);
    // The last byte must be the zero and no earlier byte may be, so there is exactly one
    // terminator.
    if (payload[bytes - 1] != 0 || text.find('\0') != std::string_view::npos) return std::nullopt;
    // At least 9 bytes: the 7-byte header plus ETX EOT, which leaves an empty body. The kind must
    // be a digit.
    if (text.size() < HEADER_BYTES + TRAILER_BYTES || text[0] != SOH || !is_digit(text[1]) ||
        text[2] != ENQ || text[6] != STX || text[text.size() - 2] != ETX ||
        text[text.size() - 1] != EOT) {
        return std::nullopt;
    }
    const std::optional<int> type = three_digits(text, 3);
    if (!type) return std::nullopt;
    SctrlRecord record;
    record.kind = text[1];
    record.type = *type;
    // The body is what lies between STX and ETX; it may be empty, which gives a fielded record
    // with no values.
    std::string_view body = text.substr(HEADER_BYTES, text.size() - HEADER_BYTES - TRAILER_BYTES);
    // Control records and info requests hold bare items, not fields, so they bypass the rule
    // tables.
    if (record.type == SCTRL_TYPE_CONTROL) {
        if (!parse_control(body, record)) return std::nullopt;
        return record;
    }
    if (record.type == SCTRL_TYPE_INFO && record.kind == SCTRL_KIND_REQUEST) {
        if (!parse_ids(body, record)) return std::nullopt;
        return record;
    }
    // bytes counts the zero, so a status text of up to 254 bytes passes.
    if (record.type == SCTRL_TYPE_STATUS && bytes > SCTRL_STATUS_BYTES) return std::nullopt;
    const Rules* rules = rules_of(record.type);
    if (rules == nullptr || !parse_fields(body, *rules, record)) return std::nullopt;
    return record;
}

std::optional<SctrlRecord> sctrl_parse_record(std::string_view payload) {
    // The view must end with the record's zero byte, as the copy in finish() does.
    return sctrl_parse_record(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

// Points into the record's map, so it stays valid only while the record lives and that entry is
// not replaced.
const std::string* sctrl_value(const SctrlRecord& record, int id) {
    auto found = record.values.find(id);
    return found == record.values.end() ? nullptr : &found->second;
}

int sctrl_int_value(const SctrlRecord& record, int id) {
    const std::string* value = sctrl_value(record, id);
    // Absent ids read as 0, so 0 cannot be told apart from a missing field.
    if (value == nullptr) return 0;
    return static_cast<int>(parse_signed(*value).value_or(0));
}

uint64_t sctrl_u64_value(const SctrlRecord& record, int id) {
    const std::string* value = sctrl_value(record, id);
    if (value == nullptr) return 0;
    return parse_unsigned(*value).value_or(0);
}

double sctrl_double_value(const SctrlRecord& record, int id) {
    const std::string* value = sctrl_value(record, id);
    if (value == nullptr) return 0.0;
    return parse_decimal(*value).value_or(0.0);
}
