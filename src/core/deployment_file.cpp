/*
 * Loads the deployment values: the compiled defaults, overridden key by key from the [deployment]
 * section of an ini file read with iniparser. A table pairs each text key with the Deployment
 * member it sets and a validator; a value that fails is logged and the default kept, while the
 * whitelist key is parsed apart into a list of dotted quads. Each load starts from a fresh
 * Deployment and replaces the current one, so nothing from an earlier load survives; keys outside
 * the table are only logged.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "core/deployment.h"
#include "core/log.h"
#include "core/str_utils.h"
#include "iniparser.h"

namespace {

// Holds the compiled defaults until deployment_set replaces them.
Deployment& current() {
    static Deployment values;
    return values;
}

// Lets unique_ptr free the dictionary on every return path.
struct DictionaryFree {
    void operator()(dictionary* d) const { iniparser_freedict(d); }
};
using Dictionary = std::unique_ptr<dictionary, DictionaryFree>;

constexpr const char* SECTION = "deployment";

// True only for a non-empty text of letters, digits and the extra characters; the '\0' check
// matters because strchr finds the terminator of extra.
bool all_of(const std::string& text, const char* extra) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [extra](unsigned char c) {
        return isalnum(c) || (c != '\0' && strchr(extra, c) != nullptr);
    });
}

// The URLs go into probe command lines as they are: characters a shell
// reads as its own are refused, not quoted.
bool url_valid(const std::string& text) {
    // The character check comes first, then the URL must split into a host and port, and the host
    // itself may hold only letters, digits, '-' and '.'.
    if (!all_of(text, "-._~:/?=%+@,")) return false;
    const std::optional<UrlHostPort> url = url_host_port(text, 256);
    return url && all_of(url->host, "-.");
}

// A host may be no longer than 253 characters.
bool host_valid(const std::string& text) { return text.size() <= 253 && all_of(text, "-."); }

bool key_valid(const std::string& text) { return all_of(text, "-_."); }

// Dotted quads separated by blanks or commas.
std::optional<std::vector<std::string>> address_list(const std::string& text) {
    std::vector<std::string> addresses;
    for (const std::string& piece : split(text, " ,\t")) {
        // One bad piece refuses the whole list, so a partly valid line never trims the defaults.
        if (!ipv4_valid(piece)) return std::nullopt;
        addresses.push_back(piece);
    }
    // A value with no pieces at all is refused too, keeping the defaults.
    if (addresses.empty()) return std::nullopt;
    return addresses;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // Space-joined for the log, e.g. {"a","b"} gives "a b".
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
    return out;
}

// The fallback named in the record is the value kept, which is the compiled default because each
// read starts from a fresh Deployment.
void refused(const char* key, const std::string& value, const std::string& fallback) {
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                "Deployment value %s = \"%s\" refused: the default %s is used", key, value.c_str(),
                fallback.c_str());
}

// The member pointer lets one loop set any text field without a case per key.
struct TextKey {
    const char* key;
    std::string Deployment::*field;
    std::function<bool(const std::string&)> valid;
};

const std::vector<TextKey>& text_keys() {
    static const std::vector<TextKey> keys = {
        {"login_url", &Deployment::login_url, url_valid},
        {"retired_login_host", &Deployment::retired_login_host, host_valid},
        {"api_url", &Deployment::api_url, url_valid},
        {"ap_host", &Deployment::ap_host, host_valid},
        {"controller_host", &Deployment::controller_host, host_valid},
        {"public_ip_echo_url", &Deployment::public_ip_echo_url, url_valid},
        {"radius_server", &Deployment::radius_server, ipv4_valid},
        {"radius_server2", &Deployment::radius_server2, ipv4_valid},
        {"dns_filter_ip", &Deployment::dns_filter_ip, ipv4_valid},
        {"api_secret_key", &Deployment::api_secret_key, key_valid},
        {"latest_version_url", &Deployment::latest_version_url, url_valid},
        {"utc_time_url", &Deployment::utc_time_url, url_valid},
    };
    return keys;
}

constexpr const char* WHITELIST_KEY = "always_whitelisted";

// Only decides whether warn_unknown_keys logs a name; unknown keys are never read.
bool known_key(const std::string& name) {
    return name == WHITELIST_KEY ||
           std::any_of(text_keys().begin(), text_keys().end(),
                       [&name](const TextKey& k) { return name == k.key; });
}

void warn_unknown_keys(dictionary* d) {
    const int count = iniparser_getsecnkeys(d, SECTION);
    // An absent or empty section has no names to check.
    if (count <= 0) return;
    std::vector<const char*> names(count);
    if (!iniparser_getseckeys(d, SECTION, names.data())) return;
    for (const char* entry : names) {
        // iniparser hands back "deployment:key", so the part after the colon is compared.
        const std::string name = strchr(entry, ':') ? strchr(entry, ':') + 1 : entry;
        if (!known_key(name))
            log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                        "Deployment key %s is unknown: ignored", name.c_str());
    }
}

Deployment read(dictionary* d) {
    Deployment values;
    for (const TextKey& k : text_keys()) {
        const std::string entry = std::string(SECTION) + ":" + k.key;
        const char* value = iniparser_getstring(d, entry.c_str(), nullptr);
        // An absent key leaves the default silently; only a present, invalid value is logged.
        if (value == nullptr) continue;
        if (k.valid(value)) {
            values.*k.field = value;
        } else {
            refused(k.key, value, values.*k.field);
        }
    }
    const std::string entry = std::string(SECTION) + ":" + WHITELIST_KEY;
    // Parsed apart from the table because it yields a list, not one text.
    if (const char* value = iniparser_getstring(d, entry.c_str(), nullptr)) {
        if (std::optional<std::vector<std::string>> list = address_list(value)) {
            values.always_whitelisted = *list;
        } else {
            refused(WHITELIST_KEY, value, joined(values.always_whitelisted));
        }
    }
    // Runs after the known keys are taken, so an unknown key never blocks a valid one.
    warn_unknown_keys(d);
    return values;
}

}  // namespace

const Deployment& deployment() { return current(); }

void deployment_set(const Deployment& values) { current() = values; }

void deployment_load(const std::string& path) {
    struct stat st {};
    // A missing file is normal: the compiled values are set again without a log record.
    if (stat(path.c_str(), &st) != 0) {
        deployment_set(Deployment{});
        return;
    }
    Dictionary d(iniparser_load(path.c_str()));
    if (!d) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                    "Deployment file %s cannot be read: the compiled values are used",
                    path.c_str());
        deployment_set(Deployment{});
        return;
    }
    // Replaces the current values whole; only the main thread runs at this point.
    deployment_set(read(d.get()));
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0, "Deployment values read from %s",
                path.c_str());
}
