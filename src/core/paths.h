// Fixed file paths of the router that start-up reads. Operations that read
// them take the path as a parameter defaulting to these, so tests can use a
// temporary directory. The firewall's files are in firewall/firewall_paths.h.
#pragma once

inline constexpr const char* WEB_ROOT = "/www/tolvarinmesh";
inline constexpr const char* LOGIN_PAGE_PATH = "/www/tolvarinmesh/login.html";
inline constexpr const char* ADMIN_PAGE_PATH = "/www/tolvarinmesh/admin.html";
inline constexpr const char* DNSMASQ_FIFO_PATH = "/tmp/new_macs";
inline constexpr const char* HOSTAPD_FIFO_PATH = "/tmp/hostapd_macs";
inline constexpr const char* SSL_CERT_PATH = "/etc/ssl_cert.pem";
inline constexpr const char* CPUINFO_PATH = "/proc/cpuinfo";
inline constexpr const char* MEMINFO_PATH = "/proc/meminfo";
