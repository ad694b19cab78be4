/*
 * Decides whether the captive-portal API may run, and puts that decision into effect.
 * captive_api_refusal checks in order: the portal name, the venue URL, memory and then the
 * certificate file. It returns the first reason it finds. captive_api_follow holds one static
 * mutex while it either stores the API and writes its dnsmasq lines, or clears both and logs why.
 * The certificate is read with OpenSSL and checked only against the portal name and its expiry.
 */
#include "portal/captive_api_setup.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/file_closer.h"
#include "core/log.h"
#include "core/network_constants.h"
#include "portal/captive_api.h"
#include "portal/portal_text.h"

namespace {

// The longest DNS label, in bytes.
constexpr size_t LABEL_MAX = 63;

// E.g. "wifi-1" passes; "", "-wifi", "wifi-" and "wi_fi" fail.
bool label_valid(const std::string& label) {
    if (label.empty() || label.size() > LABEL_MAX || label.front() == '-' || label.back() == '-')
        return false;
    for (unsigned char c : label) {
        if (!isalnum(c) && c != '-') return false;
    }
    return true;
}

// Letters, digits and "-" in dot-separated labels, the last one not a
// number (so no address passes for a name).
bool host_name_valid(const std::string& name) {
    size_t start = 0;
    std::string label;
    while (true) {
        const size_t dot = name.find('.', start);
        // An empty label from a leading, trailing or doubled dot fails label_valid, so "portal."
        // and "a..b" are refused.
        label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!label_valid(label)) return false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    for (unsigned char c : label) {
        if (isalpha(c)) return true;
    }
    return false;
}

// What RFC 3986 allows in a URL, percent escapes included.
bool url_characters(const std::string& url) {
    for (unsigned char c : url) {
        // Spaces, double quotes, angle brackets and backslashes are among what is refused.
        if (!isalnum(c) && std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) == std::string::npos)
            return false;
    }
    return true;
}

// Deleter for unique_ptr, so the certificate is freed on every return path.
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// The router's clock may be far behind at boot: only an expiry it has seen
// counts, never a start of validity it has not reached.
std::optional<std::string> certificate_refusal(const std::string& path, const std::string& name) {
    // "e" asks glibc for close-on-exec, so the file is not inherited by programs the daemon
    // starts.
    UniqueFile file(fopen(path.c_str(), "re"));
    std::unique_ptr<X509, X509Free> certificate(
        file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) return "no certificate in " + path;
    // Only a result of 1 is a match; 0 and negative results both refuse the certificate.
    if (X509_check_host(certificate.get(), name.data(), name.size(), 0, nullptr) != 1)
        return "the certificate in " + path + " is not valid for " + name;
    // Only notAfter is compared with the clock; notBefore is never read.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) < 0)
        return "the certificate in " + path + " has expired";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> captive_api_refusal(const Settings& settings, double total_memory_mib,
                                               const std::string& certificate_path) {
    const std::string& name = settings.portal_name;
    const std::string& venue = settings.venue_info_url;
    if (name.empty()) return "no portal_name set";
    if (!host_name_valid(name) || captive_api_uri(name).size() > CAPTIVE_API_URI_MAX) {
        return "portal_name is not a host name whose API URI fits " +
               std::to_string(CAPTIVE_API_URI_MAX) + " bytes";
    }
    if (!venue.empty() &&
        (!is_web_url(venue) || !url_characters(venue) || venue.size() > VENUE_INFO_URL_MAX)) {
        return "venue_info_url is not an http or https URL of at most " +
               std::to_string(VENUE_INFO_URL_MAX) + " bytes";
    }
    // This is the same 50 MiB line that portal_redirect_values uses when it picks the https
    // scheme.
    if (total_memory_mib <= 50) return "no HTTPS with 50 MiB of memory or less";
    // The certificate file is read last, only after every cheaper check has passed.
    return certificate_refusal(certificate_path, name);
}

std::optional<std::string> captive_api_follow(const Settings& settings, double total_memory_mib,
                                              const std::string& certificate_path,
                                              DnsmasqOwnedFile& dnsmasq) {
    // Two saves at once must not leave one's service with the other's announcement.
    static std::mutex following;
    std::lock_guard<std::mutex> lock(following);
    std::optional<std::string> refusal =
        captive_api_refusal(settings, total_memory_mib, certificate_path);
    // The API goes into service before its announcement; if writing the announcement fails, the
    // code below takes it out again.
    if (!refusal) {
        const std::string& name = settings.portal_name;
        captive_api_set(CaptiveApi{name, settings.venue_info_url});
        // DHCPv4 option 114 and DHCPv6 option 103 carry the quoted URI, and host-record resolves
        // the name to the LAN gateway address.
        if (dnsmasq.set(CAPTIVE_API_DNSMASQ_PART,
                        {"dhcp-option-force=114,\"" + captive_api_uri(name) + "\"",
                         "dhcp-option-force=option6:103,\"" + captive_api_uri(name) + "\"",
                         "host-record=" + name + "," + LAN_GATEWAY_ADDRESS})) {
            log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0, "Captive-portal API on at %s",
                        captive_api_uri(name).c_str());
            return std::nullopt;
        }
        refusal = "its announcement could not be written";
    }
    // Reached on any refusal or a failed write: the slot is cleared and the part emptied, so no
    // announcement outlives the API.
    captive_api_set(std::nullopt);
    dnsmasq.set(CAPTIVE_API_DNSMASQ_PART, {});
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0, "Captive-portal API off: %s",
                refusal->c_str());
    return refusal;
}
