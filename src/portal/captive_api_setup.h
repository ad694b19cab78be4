// Whether the captive-portal API runs, and its announcement to the LAN.
// Phones reach the API only over TLS with a certificate valid for the
// portal's name, so it runs only where the HTTPS listener exists (above
// 50 MiB of memory) with such a certificate; otherwise nothing is announced
// and phones keep finding the portal through their probes.
#pragma once

#include <optional>
#include <string>

#include "core/settings.h"
#include "firewall/dnsmasq_owned.h"

// The part of the daemon's dnsmasq file that announces the API.
inline constexpr const char* CAPTIVE_API_DNSMASQ_PART = "captive-portal";
// What DHCP option 114 can carry.
inline constexpr size_t CAPTIVE_API_URI_MAX = 255;
inline constexpr size_t VENUE_INFO_URL_MAX = 255;

// Why the API cannot run, none when it can: no or a bad portal_name (a host
// name whose API URI fits CAPTIVE_API_URI_MAX), a bad venue_info_url (an
// http or https URL of URL characters, at most VENUE_INFO_URL_MAX bytes),
// 50 MiB of memory or less, no certificate in the file, or one that is not
// valid for the name or has expired.
std::optional<std::string> captive_api_refusal(const Settings& settings, double total_memory_mib,
                                               const std::string& certificate_path);

// Puts the API in service or takes it out as captive_api_refusal decides,
// and gives the dnsmasq file's part the lines that announce it (DHCP option
// 114 with its URI, the portal name resolving to the router's LAN address)
// or none; logs one line saying which, and why it is off. At start-up and
// after each change of the settings. Why it is off; none when it is on.
std::optional<std::string> captive_api_follow(const Settings& settings, double total_memory_mib,
                                              const std::string& certificate_path,
                                              DnsmasqOwnedFile& dnsmasq);
