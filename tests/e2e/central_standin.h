// A stand-in for the central controller of a group of access points, for
// the sandbox's WAN host: a udplink server that the group's master links up
// to. It writes every record it receives, and every link that comes or goes,
// as one JSON object a line; on command it sends the records a central
// controller sends: the reporting control, a remote logout, a Wi-Fi settings
// record for one AP and a walled-garden change for every AP it knows.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "controller/sctrl_link.h"
#include "udplink/udplink.h"

// The protocol id the access points use for the central controller.
inline constexpr uint64_t CENTRAL_PROTOCOL_ID = 0x4522531955664088ULL;
inline constexpr int CENTRAL_SLOTS = 64;

// The group key file: 64 hex digits, an optional final newline. False when
// the text is anything else.
bool central_parse_key(std::string_view text, uint8_t key[UDPLINK_KEY_BYTES]);

class CentralStandin {
  public:
    // Records go to `log`, one JSON object a line, flushed at once. The
    // clock gives wall-clock seconds for the lines.
    explicit CentralStandin(std::ostream& log, double (*clock)() = nullptr);

    // Starts the server ("address:port"); false when it cannot.
    bool start(const std::string& address, const uint8_t key[UDPLINK_KEY_BYTES]);
    // Moves the server's time on, takes what arrived and logs it.
    void step(double seconds);
    // One command line; the answer is one line without its newline:
    //   control on|off STATUS_PERIOD RECORD_PERIOD
    //   logout AP_MAC CLIENT_MAC
    //   wifi AP_MAC ID=VALUE...            (ids of the settings record)
    //   walled-garden ID=VALUE...          (040-048; one record per known AP)
    //   aps                                (the APs known from AP records)
    // Values are percent-encoded (%20 for a blank).
    std::string command(std::string_view line);

    // Called by the server on every link that comes or goes.
    void link_changed(int slot, bool connected, const char* address);

  private:
    int send_to_all(const std::string& record);
    void log_received(int slot, const std::vector<uint8_t>& payload);
    void note_ap(const std::map<int, std::string>& values);
    void write(const std::string& json);

    std::ostream& log_;
    double (*clock_)();
    sctrl_server_link server_;
    // AP MAC -> WAN IP, from the AP records the master sends.
    std::map<std::string, std::string> aps_;
};
