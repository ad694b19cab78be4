// What a firewall backend knows of the whitelisted devices' accepts, so that
// it changes the router only when the first acceptance comes and the last
// one goes. A device whitelisted by its address alone is counted by that
// address. A device whitelisted by its MAC passes from that MAC at its
// address, and an address holds one such device at a time: accepting
// another MAC there displaces the first one's accepts. The caller holds the
// firewall mutex.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firewall/firewall_backend.h"

class DeviceAccepts {
  public:
    // Whether the address's accepts go in: its first acceptance.
    bool accept_alone(const std::string& address);
    // Whether they go out: refused as often as accepted, or never counted.
    bool refuse_alone(const std::string& address);

    struct Binding {
        bool put_in = false;                   // the MAC's accepts go in
        std::optional<std::string> displaced;  // another MAC's, which go first
    };
    // The MAC ("aa:bb:cc:dd:ee:ff") accepted at the address.
    Binding accept_mac(const std::string& address, const std::string& mac);
    // Whether the MAC's accepts at the address go out: refused as often as
    // accepted, or nothing counted there. Another MAC's accepts there stand.
    bool refuse_mac(const std::string& address, const std::string& mac);

    // What a listing showed: each device there was accepted at least once.
    void learn(const std::vector<HeldDevice>& listed);
    void clear();

  private:
    struct Bound {
        std::string mac;
        int accepts = 0;
    };
    std::map<std::string, int> alone_;
    std::map<std::string, Bound> bound_;
};
