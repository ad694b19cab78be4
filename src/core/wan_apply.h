// Applies the WAN connection the administrator chose: DHCP, a static
// address, PPPoE or a mobile modem, on the normal WAN port or on the extra
// Ethernet port, through uci and ifup.
#pragma once

#include <string>

enum class WanKind { dhcp = 0, static_address = 1, pppoe = 3, modem = 4 };

// Which port: 2 the normal WAN port; with the port bookkeeping ready, 1
// makes the extra port the WAN and 0 gives it back to the LAN.
inline constexpr int WAN_MODE_NORMAL = 2;

struct WanRequest {
    WanKind kind = WanKind::dhcp;
    std::string address;
    std::string netmask;
    std::string gateway;
    std::string apn;
    std::string device;
    std::string modem_protocol;
    std::string user;
    std::string password;
    std::string pin;
    int mode = WAN_MODE_NORMAL;
    // The RNDIS modem's network interface, as the device information found
    // it ("" when none).
    std::string rndis_interface;
};

// Runs the uci commands for the request; a command that cannot be started
// ends the sequence there. Every value reaches uci as one literal word.
// Updates the port state (LAN port mode, WAN changed flag).
void wan_apply(const WanRequest& request);
