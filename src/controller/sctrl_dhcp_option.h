// The LAN's DNS servers as the group reports them: the DHCP option of the
// LAN without its option number.
#pragma once

#include <string>

// Reads "dhcp.lan.dhcp_option" and keeps the result: "10.200.0.1" when it is
// empty, "Unavailable" when it cannot be read, and "6,8.8.8.8" as
// "8.8.8.8" (a value longer than 3 characters loses the option number and
// its comma). Returns what it kept.
std::string sctrl_read_lan_dhcp_option();
// The text the last read kept; empty before the first.
std::string sctrl_lan_dhcp_option();
