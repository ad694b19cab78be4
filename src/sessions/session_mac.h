// Client MAC texts in the form the sessions hold them.
#pragma once

#include <optional>
#include <string>

// Six hex pairs joined by "-", upper or lower case; gives the upper-case
// form the sessions hold, or none for anything else.
std::optional<std::string> session_mac_form(std::string text);
