// Fixed file paths of the router. Operations that read or write them take
// the path as a parameter defaulting to these, so tests can use a temporary
// directory.
#pragma once

inline constexpr const char* WEB_ROOT = "/www/tolvarinmesh";
inline constexpr const char* LOGIN_PAGE_PATH = "/www/tolvarinmesh/login.html";
inline constexpr const char* ADMIN_PAGE_PATH = "/www/tolvarinmesh/admin.html";
inline constexpr const char* WHITELIST_PATH = "/etc/whitelist.txt";
inline constexpr const char* DEVICE_WHITELIST_PATH = "/etc/devwhitelist.txt";
// The provider groups' host patterns that the walled-garden file's groups
// take (one group a block: its tag line, its patterns, an empty line).
inline constexpr const char* GARDEN_GROUPS_PATH = "/etc/tolvarinmesh_garden_groups.txt";
inline constexpr const char* DNSMASQ_CONF_PATH = "/etc/dnsmasq.conf";
inline constexpr const char* DNSMASQ_FIFO_PATH = "/tmp/new_macs";
inline constexpr const char* HOSTAPD_FIFO_PATH = "/tmp/hostapd_macs";
inline constexpr const char* SSL_CERT_PATH = "/etc/ssl_cert.pem";
inline constexpr const char* CPUINFO_PATH = "/proc/cpuinfo";
inline constexpr const char* MEMINFO_PATH = "/proc/meminfo";
inline constexpr const char* UPTIME_PATH = "/proc/uptime";
inline constexpr const char* ARP_TABLE_PATH = "/proc/net/arp";
