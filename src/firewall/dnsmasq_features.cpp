/*
 * Runs "dnsmasq --version" on every call and looks for the option as a whole word on the
 * compile-time options line.
 */
#include "firewall/dnsmasq_features.h"

#include <optional>
#include <sstream>

#include "core/env.h"

bool dnsmasq_supports(const std::string& option) {
    const std::optional<std::string> version = env().read_output("dnsmasq --version");
    if (!version) return false;
    std::istringstream lines(*version);
    for (std::string line; std::getline(lines, line);) {
        static const std::string OPTIONS = "Compile time options:";
        if (line.rfind(OPTIONS, 0) != 0) continue;
        std::istringstream words(line.substr(OPTIONS.size()));
        for (std::string word; words >> word;) {
            // Matching whole words means a listed "no-ipset" never counts as "ipset".
            if (word == option) return true;
        }
    }
    return false;
}
