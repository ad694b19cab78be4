/*
 * Names the client's operating system by the first table key found in the upper-cased User-Agent,
 * so the order of the table decides any overlap. Without a match the name is "N/A".
 */
#include "portal/client_os.h"

#include <array>
#include <utility>

#include "core/str_utils.h"

namespace {

// Keys must stay upper case, since only the agent is upper-cased. "HTC_" also maps to "Windows
// Phone".
constexpr std::array<std::pair<const char*, const char*>, 16> OS_KEYS = {{
    {"ANDROID", "Android"},
    {"IPHONE", "iPhone"},
    {"IPAD", "iPad"},
    {"IPOD", "iPod"},
    {"WINDOWS PHONE", "Windows Phone"},
    {"HTC_", "Windows Phone"},
    {"SYMBIAN", "Symbian"},
    {"SUNOS", "SunOS"},
    {"FREEBSD", "FreeBSD"},
    {"PLAYSTATION", "PlayStation"},
    {"NINTENDO", "Nintendo"},
    {"J-PHONE", "J-PHONE"},
    {"WINDOWS", "Windows"},
    {"LINUX", "Linux"},
    {"MACINTOSH", "Macintosh"},
    {"BLACKBERRY", "BlackBerry"},
}};

}  // namespace

std::string client_os_name(std::string_view user_agent) {
    std::string agent(user_agent);
    to_upper(agent);
    for (const auto& [key, name] : OS_KEYS) {
        if (agent.find(key) != std::string::npos) return name;
    }
    return "N/A";
}
