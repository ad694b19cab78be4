/*
 * Reads and writes the INI settings file by walking the shared row table: a load turns each row
 * into a member of a new Settings record and makes it current, and the full-file writer turns the
 * same rows back into lines. Values from the template and from set-and-dump pass ini_value_text,
 * which picks a bare or quoted form that the reader takes back whole, or refuses the value. The
 * three writers take turns on one mutex and replace the file whole with the secret mode. Only the
 * full rewrite reloads afterwards. The start-up operator-key step loads, appends a random key when
 * none is set, and loads again.
 */
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "core/file_closer.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "core/random_text.h"
#include "core/settings.h"
#include "core/settings_table.h"
#include "core/str_utils.h"
#include "iniparser.h"

namespace {

// Length of the random operator key, drawn from HEX_DIGITS by settings_ensure_operator_key.
constexpr size_t OPERATOR_KEY_CHARS = 32;

// Lets Dictionary free the parsed file on every return path of the loaders and writers.
struct DictionaryFree {
    void operator()(dictionary* d) const { iniparser_freedict(d); }
};
using Dictionary = std::unique_ptr<dictionary, DictionaryFree>;

// The library addresses keys of section "configuration" as "configuration:key". A key missing from
// the file yields the row's default text, which for a deployed row comes from the loaded
// deployment record.
std::string read_text(dictionary* d, const SettingRow& row) {
    const std::string key = std::string("configuration:") + row.key;
    return iniparser_getstring(d, key.c_str(), setting_default_text(row).c_str());
}

int read_number(dictionary* d, const SettingRow& row) {
    const std::string key = std::string("configuration:") + row.key;
    return iniparser_getint(d, key.c_str(), row.default_number);
}

// A number outside its bounds takes the default, with a log line.
int read_bounded(dictionary* d, const SettingRow& row) {
    const int value = read_number(d, row);
    // For example, walled_garden_name_timeout = 30 is below 60, so it is logged and 3600 is
    // returned.
    if (value >= row.low && value <= row.high) return value;
    log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                "%s = %d is outside %d..%d: %d is used", row.key, value, row.low, row.high,
                row.default_number);
    return row.default_number;
}

// The default or the other choice; anything else is logged and read as
// the default (for the firewall: what every router of the daemon could
// drive before).
std::string read_choice(dictionary* d, const SettingRow& row) {
    const std::string value = read_text(d, row);
    // For firewall_backend, "nftables" is kept, while "nft" is logged and read as "iptables".
    if (value == row.default_text || value == row.other_choice) return value;
    log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                "%s = %s is neither %s nor %s: %s is used", row.key, value.c_str(),
                row.default_text, row.other_choice, row.default_text);
    return row.default_text;
}

void read_row(dictionary* d, const SettingRow& row, Settings& s) {
    switch (row.kind) {
        case SettingKind::text:
            // Only text rows may lack a member, as the unread keys do. Number, bounded and choice
            // rows always name theirs.
            if (row.text != nullptr) s.*row.text = read_text(d, row);
            break;
        case SettingKind::number:
            s.*row.number = read_number(d, row);
            break;
        case SettingKind::bounded:
            s.*row.number = read_bounded(d, row);
            break;
        case SettingKind::choice:
            s.*row.text = read_choice(d, row);
            break;
    }
}

Settings settings_from(dictionary* d) {
    Settings s;
    for (const SettingRow& row : settings_rows()) read_row(d, row, s);
    return s;
}

// The record's value of the row as the file holds it.
std::string value_text(const SettingRow& row, const Settings& values) {
    // Text rows give the member as it is, and number rows give its decimal form, so 1812 becomes
    // "1812". Fixed rows never reach here, so unread rows, which have no member, are never read.
    if (row.text != nullptr) return values.*row.text;
    return std::to_string(values.*row.number);
}

bool is_set(const SettingRow& row, const Settings& values) {
    if (row.text != nullptr) return !(values.*row.text).empty();
    // A number counts as set only when it is exactly 1, so a value of 2 for a when_set switch
    // writes no line.
    return values.*row.number == 1;
}

// What the template writes for the row; none when it writes nothing.
std::optional<std::string> written_text(const SettingRow& row, const Settings& values) {
    switch (row.write) {
        case SettingWrite::value:
            return value_text(row, values);
        case SettingWrite::when_set:
            if (!is_set(row, values)) return std::nullopt;
            return value_text(row, values);
        case SettingWrite::fixed:
            // A fixed row without a text writes the loader's default: http_port writes "80", while
            // ssl_port writes its fixed "463".
            return row.fixed_text != nullptr ? row.fixed_text : setting_default_text(row);
        case SettingWrite::never:
            return std::nullopt;
    }
    return std::nullopt;
}

// The value as the INI reader takes it back whole: bare when it can be,
// else in double or single quotes (the reader strips blanks around a bare
// value, ends it at ";" or "#", and a line ending in "\\" continues on the
// next). None for a line break, or for a value needing quotes that holds both.
std::optional<std::string> ini_value_text(const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    // For example, a;b needs quotes for its ";", a value with a leading or trailing blank needs
    // them too, and so does one that ends in a backslash or starts with a quote.
    bool bare =
        value.empty() || (value.find_first_of(";#") == std::string::npos &&
                          !isblank(static_cast<unsigned char>(value.front())) &&
                          !isblank(static_cast<unsigned char>(value.back())) &&
                          value.front() != '"' && value.front() != '\'' && value.back() != '\\');
    if (bare) return value;
    // Double quotes are tried first. A value holding a double quote takes single quotes, so say
    // "hi"; is written as 'say "hi";'.
    if (value.find('"') == std::string::npos) return '"' + value + '"';
    if (value.find('\'') == std::string::npos) return "'" + value + "'";
    return std::nullopt;
}

void log_refused(const std::string& key) {
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                "Refused to write %s: the configuration file cannot hold its value", key.c_str());
}

// Every value of the parsed file in the form the INI library's dump must
// write so that it reads back the same (the dump writes values as they are).
void quote_for_dump(dictionary* d) {
    for (ssize_t i = 0; i < d->size; ++i) {
        if (d->key[i] == nullptr || d->val[i] == nullptr) continue;
        std::optional<std::string> text = ini_value_text(d->val[i]);
        // Only values whose form would change are rewritten. A value that ini_value_text refuses
        // stays as the dictionary holds it.
        if (text && *text != d->val[i]) iniparser_set(d, d->key[i], text->c_str());
    }
}

// Writers of the file take turns, so that no rewrite is lost to another.
std::mutex writers_mutex;

}  // namespace

bool settings_load(const std::string& path) {
    Dictionary d(iniparser_load(path.c_str()));
    // A parse failure publishes nothing, so readers keep the previous record.
    if (!d) return false;
    settings_make_current(std::make_shared<const Settings>(settings_from(d.get())));
    return true;
}

std::optional<std::string> settings_line(const std::string& key, const std::string& value) {
    std::optional<std::string> text = ini_value_text(value);
    if (!text) {
        log_refused(key);
        return std::nullopt;
    }
    return key + " = " + *text + " ;\n";
}

Settings settings_defaults() {
    // An empty dictionary makes every lookup miss, so each row yields its default.
    Dictionary empty(dictionary_new(0));
    return settings_from(empty.get());
}

std::optional<std::string> settings_full_text(const Settings& values) {
    bool refused = false;
    std::string out = "[configuration]\n\n";
    for (const SettingRow& row : settings_rows()) {
        std::optional<std::string> value = written_text(row, values);
        if (!value) continue;
        std::optional<std::string> line = settings_line(row.key, *value);
        // The loop keeps going after a refusal so that every refused key is logged. The text is
        // dropped at the end if any value was refused.
        refused = refused || !line;
        out += line.value_or("");
    }
    out += "\n";
    if (refused) return std::nullopt;
    return out;
}

bool settings_write_full(const Settings& values, const std::string& path) {
    std::optional<std::string> text = settings_full_text(values);
    if (!text) return false;
    {
        std::lock_guard<std::mutex> lock(writers_mutex);
        // The text is built before the lock and the reload happens after it, so only the
        // replacement itself is serialized.
        if (!file_replace_text(path, SECRET_FILE_MODE, *text)) return false;
    }
    return settings_load(path);
}

bool settings_replace_key(const std::string& pattern, const std::string& line,
                          const std::string& path) {
    if (!is_one_line(line)) {
        log_refused(pattern);
        return false;
    }
    std::lock_guard<std::mutex> lock(writers_mutex);
    UniqueFile in(fopen(path.c_str(), "re"));
    if (!in) return false;
    std::string text;
    bool replaced = false;
    char piece[256];
    // fgets returns at most 255 characters per call, so a longer line is matched and replaced
    // piece by piece.
    while (fgets(piece, sizeof piece, in.get())) {
        bool match = std::string(piece).find(pattern) != std::string::npos;
        // Every matching piece is replaced, so all duplicates of a key become the new line.
        text += match ? line : piece;
        replaced = replaced || match;
    }
    if (!replaced) text += line;
    return file_replace_text(path, SECRET_FILE_MODE, text);
}

bool settings_set_and_dump(const std::string& key, const std::string& value,
                           const std::string& path) {
    // A refused value is caught before the lock and never reaches the file. The raw value is set,
    // and quote_for_dump quotes it together with the rest of the file.
    if (!ini_value_text(value)) {
        log_refused(key);
        return false;
    }
    std::lock_guard<std::mutex> lock(writers_mutex);
    Dictionary d(iniparser_load(path.c_str()));
    if (!d) return false;
    std::string entry = "configuration:" + key;
    if (iniparser_set(d.get(), entry.c_str(), value.c_str()) != 0) return false;
    quote_for_dump(d.get());
    const auto dump = [&](std::FILE* file) {
        iniparser_dump_ini(d.get(), file);
        return std::ferror(file) == 0;
    };
    return file_replace(path, SECRET_FILE_MODE, dump);
}

int radius_timeout_seconds(const Settings& settings) {
    // For example, 8000 gives 8; every other value, 0 included, is returned unchanged.
    return settings.rad_timeout == 8000 ? 8 : settings.rad_timeout;
}

int admin_idle_seconds(const Settings& settings) {
    // For example, 0 or -5 gives 1800, and 600 stays 600.
    return settings.admin_idle_timeout < 1 ? DEFAULT_ADMIN_IDLE_SECONDS
                                           : settings.admin_idle_timeout;
}

bool settings_ensure_operator_key(const std::string& path) {
    if (!settings_load(path)) return false;
    // The first load both checks that the file parses and supplies the record to inspect.
    if (!current_settings()->api_operator_key.empty()) return true;
    std::optional<std::string> key = random_text(OPERATOR_KEY_CHARS, HEX_DIGITS);
    if (!key ||
        !settings_replace_key("api_operator_key =", "api_operator_key = " + *key + " ;\n", path)) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                    "Cannot write a new api_operator_key into %s", path.c_str());
        return false;
    }
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0,
                "A new api_operator_key was written into %s", path.c_str());
    // settings_replace_key does not load, so this load makes the new key current.
    return settings_load(path);
}
