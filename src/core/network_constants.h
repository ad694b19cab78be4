// The hotspot's own network: the LAN behind the router, its guest networks
// and the ports the router's services answer on. Firewall rules, pages,
// configuration values and request checks take them from here; where one
// sits inside a longer text, the text is composed around it.
#pragma once

// Every LAN client holds an address of 10.200.0.0/16 (how much of it the
// memory class decides, lan_size.h); the router is the LAN's gateway and
// DNS server.
inline constexpr const char* LAN_PREFIX = "10.200.";  // how every LAN address starts
inline constexpr const char* LAN_NETWORK = "10.200.0.0";
inline constexpr const char* LAN_GATEWAY_ADDRESS = "10.200.0.1";
// Further LAN addresses the router answers on: the hotspot's administration
// (also on LAN_GATEWAY_ADDRESS, port ADMIN_PORT) and the router's own
// administration (port ROUTER_ADMIN_PORT of the gateway).
inline constexpr const char* ADMIN_ADDRESS = "10.200.1.1";
inline constexpr const char* ROUTER_ADMIN_ADDRESS = "10.200.2.1";
// The address a logged-in client's browser opens to log out; it leads to
// the portal, whatever host may have it on the Internet.
inline constexpr const char* LOGOFF_ADDRESS = "1.0.0.0";

// Guest network i is GUEST_PREFIX (FIRST_GUEST_OCTET + i).0/24 on the i-th
// wireless interface's guest device (core/wireless_names.h: "wlan0-1",
// "phy0-ap1"), with the router at .1. The client sets
// and the police tables cover GUEST_NETWORKS of them.
inline constexpr const char* GUEST_PREFIX = "192.168.";
inline constexpr int FIRST_GUEST_OCTET = 55;
inline constexpr int GUEST_NETWORKS = 3;

// The portal's listeners; port 80 of the router is the portal's too.
inline constexpr int PORTAL_HTTP_PORT = 8081;
inline constexpr int PORTAL_HTTPS_PORT = 8082;
// Where the captive chains send every other port of a client without a
// login: a closed port, so the connection is refused at once.
inline constexpr int REDIRECT_CATCH_ALL_PORT = 84;
inline constexpr int ADMIN_PORT = 8089;
inline constexpr int ROUTER_ADMIN_PORT = 8080;
// The daemon's captive DNS server (UDP), where the captive chains send the
// DNS queries of clients that are not logged in. No stock OpenWrt service
// (nor a usual DNS add-on: 5053, 5353, 5453, 6053) uses it.
inline constexpr int CAPTIVE_DNS_PORT = 8053;
