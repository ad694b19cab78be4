// The dnsmasq configuration file that the daemon owns. The router's dnsmasq
// reads every file of its configuration directory (dnsmasq_conf_dir.h);
// this one holds only what the daemon's features put there, each in a named
// part of its own (the captive-portal options, the walled garden's set
// lines), so no feature edits the router's /etc/dnsmasq.conf or another
// feature's lines.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char* DNSMASQ_OWNED_NAME = "hotspotd.conf";
// dnsmasq reads a configuration line of about 1 KiB at most.
inline constexpr size_t DNSMASQ_OWNED_LINE_MAX = 1000;
inline constexpr const char* DNSMASQ_RESTART = "/etc/init.d/dnsmasq restart";

// The parts live as long as the object; the daemon has one per file.
// Thread-safe.
class DnsmasqOwnedFile {
  public:
    explicit DnsmasqOwnedFile(std::string path);

    // Gives the part these lines (none: the part goes), then writes the
    // whole file through a hidden temporary file renamed over it, or
    // removes it when no part has lines, and restarts dnsmasq once; nothing
    // is written or restarted when the file already reads so. false, with
    // the file, dnsmasq and the parts as they were, when a line is refused (a
    // line break or NUL, or longer than DNSMASQ_OWNED_LINE_MAX; logged) or
    // the file cannot be written.
    bool set(const std::string& part, const std::vector<std::string>& lines);

  private:
    using Parts = std::vector<std::pair<std::string, std::vector<std::string>>>;
    bool write(const Parts& parts);

    std::mutex mutex_;
    const std::string path_;
    Parts parts_;  // in the order of their first lines
};

// The daemon's own file, DNSMASQ_OWNED_NAME in dnsmasq's configuration
// directory as the router states it at the first call (dnsmasq_conf_dir).
DnsmasqOwnedFile& dnsmasq_owned_file();
