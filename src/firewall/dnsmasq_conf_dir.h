// Where the router's dnsmasq reads extra configuration files: OpenWrt 23.05
// uses /tmp/dnsmasq.d, 24.10 one folder per dnsmasq section
// (/tmp/dnsmasq.<section>.d), and the `confdir` option of the dhcp
// configuration may name another.
#pragma once

#include <string>

inline constexpr const char* DNSMASQ_DEFAULT_CONF_DIR = "/tmp/dnsmasq.d";
inline constexpr const char* DNSMASQ_GENERATED_CONF_DIR = "/var/etc";

// The first dnsmasq section's `confdir` option; else the "conf-dir=" of the
// configuration the router generated for the running dnsmasq
// (GENERATED/dnsmasq.conf*, its folder without a ",*.conf" filter); else
// DNSMASQ_DEFAULT_CONF_DIR.
std::string dnsmasq_conf_dir(const std::string& generated = DNSMASQ_GENERATED_CONF_DIR);
