// The client's operating system as the portal names it, from the browser's
// User-Agent. It becomes the session's device type at login.
#pragma once

#include <string>
#include <string_view>

// The first of the known names whose key the upper-cased agent contains
// ("Windows Phone" is tested before "Windows", "Android" before "Linux");
// "N/A" when none matches.
std::string client_os_name(std::string_view user_agent);
