/*
 * Finds the folder dnsmasq reads extra configuration from. The UCI option comes first. Otherwise
 * the first "conf-dir=" line among the generated configurations, taken in path order, is used.
 * Failing both, the default folder is returned.
 */
#include "firewall/dnsmasq_conf_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "core/uci.h"

namespace {

constexpr const char* CONF_DIR_OPTION = "conf-dir=";

// The folder of a "conf-dir=" line in the file, none without one.
std::optional<std::string> conf_dir_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // rfind at position 0 tests only for the prefix.
        if (line.rfind(CONF_DIR_OPTION, 0) != 0) continue;
        std::string folder = line.substr(std::char_traits<char>::length(CONF_DIR_OPTION));
        // Keeps the text before the first comma: "conf-dir=/tmp/d,.bak" gives "/tmp/d".
        folder = folder.substr(0, folder.find(','));
        // An empty folder moves on to the next line.
        if (!folder.empty()) return folder;
    }
    return std::nullopt;
}

// The generated configurations of the running dnsmasq instances, by name.
std::vector<std::filesystem::path> generated_configurations(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // A folder that cannot be read gives an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // Any file whose name begins with "dnsmasq.conf" counts.
        if (entry.path().filename().string().rfind("dnsmasq.conf", 0) == 0) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::string dnsmasq_conf_dir(const std::string& generated) {
    const std::string option = uci_get("dhcp.@dnsmasq[0].confdir").value_or("");
    if (!option.empty()) return option;
    for (const std::filesystem::path& file : generated_configurations(generated)) {
        if (std::optional<std::string> folder = conf_dir_in(file)) return *folder;
    }
    return DNSMASQ_DEFAULT_CONF_DIR;
}
