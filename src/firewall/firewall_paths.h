// Files the firewall subsystem reads and edits on the router.
#pragma once

inline constexpr const char* DNSMASQ_CONF_PATH = "/etc/dnsmasq.conf";
inline constexpr const char* DNSMASQ_TEMP_PATH = "/etc/temp.conf";
inline constexpr const char* WALLED_GARDEN_PATH = "/etc/whitelist.txt";
inline constexpr const char* DEVICE_WHITELIST_PATH = "/etc/devwhitelist.txt";
