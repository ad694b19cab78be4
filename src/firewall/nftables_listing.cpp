/*
 * Turns what nft shows of the hotspotd table into an NftListing, and one client's printed "get
 * element" answers into its byte counters. nft_listing parses the JSON and keeps only objects of
 * the inet family that name the table. It records the names of sets, maps and chains, and passes
 * each set's elements to read_set, which sorts them by set name; map elements go through
 * read_map_element, which gathers the IPv6 counters in a Counters6. Only after every object is
 * read does sum_ipv6 fold those counters into the per-address totals, because the IPv6 and IPv4
 * maps can come in any order. Any key that does not read back exactly as nft prints it is dropped.
 */
#include "firewall/nftables_listing.h"

#include <cctype>
#include <sstream>

#include "core/json_reader.h"
#include "firewall/mac_address.h"
#include "firewall/nftables_shaping.h"

namespace {

// True only when nft_address gives back the very same text, so an address that nft would print in
// any other form is refused.
bool plain_address(const std::string& text) { return nft_address(text) == text; }

// Same rule for a MAC: mac_match_text's form of it must equal the text as written.
bool plain_mac(const std::string& text) {
    const std::optional<std::string> match = mac_match_text(text);
    return match && *match == text;
}

// Accepts "none" or "1:" followed by one to four lower-case hex digits. For example "1:1a" passes,
// while "1:1A", "1:" and "1:12345" fail. It does not check for a leading zero, so it does not
// promise a mark; sum_ipv6 asks nft_class_mark for that separately.
bool plain_class(const std::string& text) {
    if (text == "none") return true;
    if (text.size() < 3 || text.size() > 6 || text.compare(0, 2, "1:") != 0) return false;
    for (size_t i = 2; i < text.size(); ++i) {
        if (!isxdigit(static_cast<unsigned char>(text[i])) ||
            isupper(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// A chain name as fw4 writes them: letters, digits and "_".
bool plain_name(const std::string& text) {
    // From 1 to 64 characters, so an empty chain name is refused too.
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

// Clamps at UINT64_MAX instead of wrapping: (UINT64_MAX - 1) + 5 gives UINT64_MAX.
uint64_t saturating_sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// One element of a set: its key and, with a counter, the bytes counted.
struct Element {
    // Points into the parsed JSON tree, so it is only valid while that tree (root in nft_listing)
    // lives.
    const JsonValue* key = nullptr;
    std::optional<uint64_t> bytes;
};

// A bare key, or {"elem": {"val": KEY, "counter": {"packets": N, "bytes": N}}}.
std::optional<Element> element_of(const JsonValue& item) {
    // A bare key gives an element with no bytes. A wrapped one without "val" is refused. A counter
    // whose bytes are missing or not an unsigned number refuses the whole element rather than
    // count it as zero.
    const JsonValue* wrapped = item.member("elem");
    if (wrapped == nullptr) return Element{&item, std::nullopt};
    Element element{wrapped->member("val"), std::nullopt};
    if (element.key == nullptr) return std::nullopt;
    if (const JsonValue* counter = wrapped->member("counter")) {
        const JsonValue* bytes = counter->member("bytes");
        if (bytes == nullptr || !bytes->unsigned_value()) return std::nullopt;
        element.bytes = bytes->unsigned_value();
    }
    return element;
}

// A string key that is a plain address; anything else gives none.
std::optional<std::string> plain_key(const Element& element) {
    if (!element.key->is_string() || !plain_address(element.key->text)) return std::nullopt;
    return element.key->text;
}

// An address . MAC key.
std::optional<std::pair<std::string, std::string>> sender_key(const Element& element) {
    // The concat must hold exactly two strings, the address first and the MAC second, and both
    // must be in plain form.
    const JsonValue* concat = element.key->member("concat");
    if (concat == nullptr || concat->items.size() != 2) return std::nullopt;
    const JsonValue& address = concat->items[0];
    const JsonValue& mac = concat->items[1];
    if (!address.is_string() || !mac.is_string() || !plain_address(address.text) ||
        !plain_mac(mac.text)) {
        return std::nullopt;
    }
    return std::make_pair(address.text, mac.text);
}

// Called only for clients4 and upload4. A clients4 element only adds its MAC to the authorised
// MACs.
void read_sender(const std::string& set, const Element& element, NftListing& listing) {
    const auto key = sender_key(element);
    if (!key) return;
    const auto& [address, mac] = *key;
    if (set == "clients4") {
        listing.clients[address].macs.push_back(mac);
        return;
    }
    // An upload4 element records its MAC and adds its bytes to the address's total, since one
    // address can hold several MACs' upload elements: MACs with 100 and 50 bytes give 150. An
    // element without a counter adds its MAC but no bytes.
    listing.clients[address].counted_macs.push_back(mac);
    if (element.bytes) {
        uint64_t& sum = listing.upload_bytes[address];
        sum = saturating_sum(sum, *element.bytes);
    }
}

// A string key that is a MAC in plain form.
std::optional<std::string> mac_key(const Element& element) {
    if (!element.key->is_string() || !plain_mac(element.key->text)) return std::nullopt;
    return element.key->text;
}

// The class a mark written as a number carries.
std::optional<std::string> mark_class(const JsonValue& value) {
    // Only a JSON number can be a mark; nft_mark_class then decides whether it is a class's mark,
    // so a string gives none.
    const std::optional<uint64_t> mark =
        value.kind == JsonValue::Kind::number ? value.unsigned_value() : std::nullopt;
    return mark ? nft_mark_class(*mark) : std::nullopt;
}

// The IPv6 counters as the listing shows them, before they are summed
// into their addresses' (by class).
struct Counters6 {
    // Keyed by MAC, from upload6; each MAC here already has its class in listing.macs6.
    std::map<std::string, uint64_t> upload_by_mac;
    // Keyed by class text, from download6; a counted element without a counter is stored as 0.
    std::map<std::string, uint64_t> download_by_class;
};

// A map's element: [KEY, VALUE].
void read_map_element(const std::string& map, const JsonValue& item, NftListing& listing,
                      Counters6& counters6) {
    // Anything that is not a two-item [KEY, VALUE] array, or whose key is not a valid element, is
    // skipped.
    if (item.kind != JsonValue::Kind::array || item.items.size() != 2) return;
    const std::optional<Element> element = element_of(item.items[0]);
    const JsonValue& value = item.items[1];
    if (!element) return;
    // An upload6 element maps a MAC to a numeric mark. Its class is set in macs6 before its bytes
    // are kept, so sum_ipv6 can always find that class.
    if (map == "upload6") {
        const std::optional<std::string> mac = mac_key(*element);
        const std::optional<std::string> klass = mark_class(value);
        if (!mac || !klass) return;
        listing.macs6[*mac].klass = klass;
        if (element->bytes) counters6.upload_by_mac[*mac] = *element->bytes;
        return;
    }
    if (map == "download6") {
        // The key is the mark of the class it gives.
        if (!value.is_string() || mark_class(*element->key) != value.text) return;
        // A download6 element without a counter still counts as present, with 0 bytes.
        counters6.download_by_class[value.text] = element->bytes.value_or(0);
        return;
    }
    // The other maps are keyed by address with a string value; of these only download4 is read,
    // and its value must be a plain class.
    std::optional<std::string> address = plain_key(*element);
    if (!address || !value.is_string()) return;
    if (map == "download4" && plain_class(value.text)) {
        listing.clients[*address].klass = value.text;
        if (element->bytes) listing.download_bytes[*address] = *element->bytes;
    }
}

// Adds an address's IPv6 bytes to its IPv4 counter; without the IPv6
// counter that a client with both a MAC and a class has, the address is
// left out: a client short of any of its counting elements shows as
// missing, and its elements are put back.
void add_ipv6(std::map<std::string, uint64_t>& counted, const std::string& address, bool has_ipv6,
              std::optional<uint64_t> ipv6_bytes) {
    // An address with no IPv4 counter is left as it is. When IPv6 bytes exist they are added:
    // download4 300 plus download6 200 gives 500. When an IPv6 counter was expected but is
    // missing, the address is erased. Otherwise the IPv4 count stands alone.
    const auto found = counted.find(address);
    if (found == counted.end()) return;
    if (ipv6_bytes) {
        found->second = saturating_sum(found->second, *ipv6_bytes);
    } else if (has_ipv6) {
        counted.erase(found);
    }
}

// Each address's IPv6 elements are those of its class: its download
// element, and the upload elements of the MACs that carry its mark.
void sum_ipv6(const Counters6& counters6, NftListing& listing) {
    // Sums the upload6 bytes of all MACs by the class they carry. The .at and the dereference hold
    // because read_map_element sets each MAC's class before it stores that MAC's bytes.
    std::map<std::string, uint64_t> upload_by_class;
    for (const auto& [mac, bytes] : counters6.upload_by_mac) {
        uint64_t& sum = upload_by_class[*listing.macs6.at(mac).klass];
        sum = saturating_sum(sum, bytes);
    }
    std::set<std::string> classes;  // each counted once, for the first address holding it
    // The map is ordered, so the "first" address is the lowest in string order. A later address
    // with the same class is skipped entirely: its counted6 stays false and its counters stay
    // IPv4-only.
    for (auto& [address, held] : listing.clients) {
        if (!held.klass || !classes.insert(*held.klass).second) continue;
        const auto download = counters6.download_by_class.find(*held.klass);
        const auto upload = upload_by_class.find(*held.klass);
        held.counted6 = download != counters6.download_by_class.end();
        // IPv6 counting is expected only when the class has a mark and the address holds at least
        // one MAC element, which matches NftClient's rule that a client without a MAC or a class
        // gets no IPv6 elements.
        const bool has_ipv6 = nft_class_mark(*held.klass).has_value() &&
                              !(held.macs.empty() && held.counted_macs.empty());
        add_ipv6(listing.download_bytes, address, has_ipv6,
                 held.counted6 ? std::optional<uint64_t>(download->second) : std::nullopt);
        add_ipv6(listing.upload_bytes, address, has_ipv6,
                 upload != upload_by_class.end() ? std::optional<uint64_t>(upload->second)
                                                 : std::nullopt);
    }
}

// The name is recorded even when the set has no elements. Elements are then read by set name, and
// elements of sets not named here are ignored.
void read_set(const JsonValue& body, bool map, NftListing& listing, Counters6& counters6) {
    const std::optional<std::string> name = body.string_member("name");
    if (!name) return;
    listing.sets.insert(*name);
    const JsonValue* elements = body.member("elem");
    if (elements == nullptr) return;
    for (const JsonValue& item : elements->items) {
        if (map) {
            read_map_element(*name, item, listing, counters6);
            continue;
        }
        const std::optional<Element> element = element_of(item);
        if (!element) continue;
        if (*name == "clients4" || *name == "upload4") {
            read_sender(*name, *element, listing);
        } else if (*name == "device_upload4") {
            if (const auto key = sender_key(*element)) {
                listing.devices.push_back(HeldDevice{key->first, key->second});
            }
        } else if (*name == "clients6" || *name == "upload_limits6") {
            if (const std::optional<std::string> mac = mac_key(*element)) {
                NftHeld6& held6 = listing.macs6[*mac];
                (*name == "clients6" ? held6.authorised : held6.limited) = true;
            }
        } else if (const std::optional<std::string> address = plain_key(*element)) {
            if (*name == "upload_limits4") listing.clients[*address].limited = true;
            if (*name == "devices4") listing.devices.push_back(HeldDevice{*address, ""});
            if (*name == "garden4") listing.garden.insert(*address);
        }
    }
}

// A table object names itself under "name"; every other object names its table under "table". The
// family must also be "inet".
bool in_table(const JsonValue& body, const char* kind, const char* table) {
    const std::optional<std::string> name =
        body.string_member(std::string(kind) == "table" ? "name" : "table");
    return body.string_member("family") == "inet" && name == table;
}

// The top level must be an object whose "nftables" member is an array; otherwise this gives null,
// and the callers treat that as no listing.
const JsonValue* listed_objects(const std::optional<JsonValue>& root) {
    if (!root) return nullptr;
    const JsonValue* objects = root->member("nftables");
    return objects != nullptr && objects->kind == JsonValue::Kind::array ? objects : nullptr;
}

// An element as nft prints it: "KEY counter packets N bytes N", and in a
// map " : VALUE" after it.
struct PrintedElement {
    // The value stays empty for a set's element and is filled only for a map's.
    std::string key;
    uint64_t bytes = 0;
    std::string value;
};

// Returns -1 for anything that is not a digit. Hex letters, in either case, count only in base 16.
int digit_value(char c, int base) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (isdigit(u)) return c - '0';
    if (base == 16 && isxdigit(u)) return tolower(u) - 'a' + 10;
    return -1;
}

// Checks for overflow before multiplying, because value > (MAX - digit) / base means value * base
// + digit would exceed MAX. Empty text, or "18446744073709551616", gives none.
std::optional<uint64_t> digits_value(const std::string& text, int base) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = digit_value(c, base);
        if (digit < 0 || value > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) {
            return std::nullopt;
        }
        value = value * base + static_cast<uint64_t>(digit);
    }
    return value;
}

// A mark as nft prints it, "0x0001000d".
std::optional<uint64_t> printed_mark(const std::string& text) {
    // Requires the "0x" prefix and allows leading zeros, so "0x0001000d" reads as 0x1000d.
    if (text.compare(0, 2, "0x") != 0) return std::nullopt;
    return digits_value(text.substr(2), 16);
}

std::optional<PrintedElement> printed_element(const std::string& text) {
    const std::string counter = " counter packets ";
    const size_t at = text.find(counter);
    if (at == std::string::npos || at == 0) return std::nullopt;
    PrintedElement element;
    element.key = text.substr(0, at);
    std::istringstream words(text.substr(at + counter.size()));
    std::string packets, bytes_word, bytes, colon, rest;
    if (!(words >> packets >> bytes_word >> bytes) || bytes_word != "bytes" ||
        !digits_value(packets, 10) || !digits_value(bytes, 10)) {
        return std::nullopt;
    }
    element.bytes = *digits_value(bytes, 10);
    // A word after the byte count must be ":" followed by exactly one word, or the element is
    // refused.
    if (words >> colon && (colon != ":" || !(words >> element.value) || words >> rest)) {
        return std::nullopt;
    }
    return element;
}

std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// The element lines nft printed, by the set or map whose block holds each.
std::map<std::string, std::vector<std::string>> printed_elements(const std::string& printed) {
    // A "set NAME {" or "map NAME {" line starts a block. A one-line "elements = { ... }" line is
    // filed under the block it appears in, or under "" if no block has started. Element lists
    // spread over several lines are not collected.
    std::map<std::string, std::vector<std::string>> by_set;
    const std::string head = "elements = { ", tail = " }";
    std::string set;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        const std::string text = trimmed(line);
        std::istringstream words(text);
        std::string kind, name, brace, rest;
        if (words >> kind >> name >> brace && (kind == "set" || kind == "map") && brace == "{" &&
            !(words >> rest)) {
            set = name;
        } else if (text.size() > head.size() + tail.size() && text.rfind(head, 0) == 0 &&
                   text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
            by_set[set].push_back(
                text.substr(head.size(), text.size() - head.size() - tail.size()));
        }
    }
    return by_set;
}

}  // namespace

// Reads the same elements that nft_client_counters_query asks for, in the same order, and stops
// with the IPv4 counts when the client has no MAC (upload 0) or its class has no mark. For example
// download4 300, upload4 120, upload6 40 and download6 200 give upload 160 and download 500.
std::optional<ClientBytes> nft_client_counters(const std::string& printed, const NftClient& c) {
    const std::map<std::string, std::vector<std::string>> by_set = printed_elements(printed);
    // A set that appears with anything other than exactly one element line gives none.
    const auto only = [&](const char* set) -> std::optional<PrintedElement> {
        const auto found = by_set.find(set);
        if (found == by_set.end() || found->second.size() != 1) return std::nullopt;
        return printed_element(found->second.front());
    };
    const std::optional<PrintedElement> download4 = only("download4");
    if (!download4 || download4->key != c.address || download4->value != c.klass) {
        return std::nullopt;
    }
    ClientBytes bytes{download4->bytes, 0};
    if (!c.mac) return bytes;
    const std::optional<PrintedElement> upload4 = only("upload4");
    // nft prints the concatenated key as "ADDRESS . MAC", and a set's element must have no value.
    if (!upload4 || upload4->key != c.address + " . " + *c.mac || !upload4->value.empty()) {
        return std::nullopt;
    }
    bytes.upload = upload4->bytes;
    const std::optional<uint32_t> mark = nft_class_mark(c.klass);
    if (!mark) return bytes;
    const std::optional<PrintedElement> upload6 = only("upload6");
    const std::optional<PrintedElement> download6 = only("download6");
    // The mark upload6 carries and the mark download6 is keyed on must both equal the client's
    // class mark.
    if (!upload6 || upload6->key != *c.mac || printed_mark(upload6->value) != *mark || !download6 ||
        printed_mark(download6->key) != *mark || download6->value != c.klass) {
        return std::nullopt;
    }
    bytes.upload = saturating_sum(bytes.upload, upload6->bytes);
    bytes.download = saturating_sum(bytes.download, download6->bytes);
    return bytes;
}

std::optional<NftListing> nft_listing(const std::string& json) {
    const std::optional<JsonValue> root = json_parse(json);
    const JsonValue* objects = listed_objects(root);
    if (objects == nullptr) return std::nullopt;
    NftListing listing;
    Counters6 counters6;
    bool table = false;
    for (const JsonValue& object : objects->items) {
        // Each listed object must have exactly one member, its kind, whose value is the body.
        if (object.kind != JsonValue::Kind::object || object.members.size() != 1) continue;
        const std::string& kind = object.members[0].key;
        const JsonValue& body = object.members[0].value;
        if (!in_table(body, kind.c_str(), NFT_TABLE_NAME)) continue;
        if (kind == "table") {
            table = true;
        } else if (kind == "set" || kind == "map") {
            read_set(body, kind == "map", listing, counters6);
        } else if (kind == "chain") {
            if (std::optional<std::string> name = body.string_member("name"))
                listing.chains.insert(*name);
        }
    }
    // Without the table object itself, the output is not a listing of the table, even if sets were
    // found.
    if (!table) return std::nullopt;
    sum_ipv6(counters6, listing);
    return listing;
}

// Output that cannot be parsed gives an empty list. A rule is kept only when it sits in inet fw4,
// carries exactly this comment, and has an unsigned handle and a plain chain name.
std::vector<Fw4Rule> fw4_blockall_rules(const std::string& json) {
    const std::optional<JsonValue> root = json_parse(json);
    const JsonValue* objects = listed_objects(root);
    std::vector<Fw4Rule> rules;
    if (objects == nullptr) return rules;
    for (const JsonValue& object : objects->items) {
        const JsonValue* rule = object.member("rule");
        if (rule == nullptr || !in_table(*rule, "rule", "fw4") ||
            rule->string_member("comment") != "!fw4: BlockAll") {
            continue;
        }
        const JsonValue* handle = rule->member("handle");
        const std::optional<std::string> chain = rule->string_member("chain");
        if (handle != nullptr && handle->unsigned_value() && chain && plain_name(*chain)) {
            rules.push_back(Fw4Rule{*chain, *handle->unsigned_value()});
        }
    }
    return rules;
}
