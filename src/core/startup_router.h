// Router preparation steps of start-up, each a plain sequence of commands.
#pragma once

#include <string>
#include <vector>

// Wireless mode HT40+ when the radio is left at VHT80 or unset.
void startup_wireless_mode();
// Forwards the cloud access-point host's DNS queries to the gateway: the
// access-point domain is the one of the entry "/DOMAIN/10.200.0.1" in
// dhcp.@dnsmasq[0].server; without one, the deployment's host gets such an
// entry beside the operator's own servers (dnsmasq restarts once).
void startup_dns_forwarding();
// "usbmode -s -v > /dev/null" and "killall uqmi" (its complaint dropped).
void startup_reset_modem();
// First bridge listed by brctl, else "br-lan".
std::string startup_lan_bridge();
// Each radio's main access point from iwinfo's list (main_access_points);
// the single "wlan0" when iwinfo cannot be started.
std::vector<std::string> startup_wireless_interfaces();
// A fresh LAN MAC for the router model whose LAN address is unset.
void startup_lan_mac_for_model(const std::string& model);
