// Whether a MAC still answers for an IPv4 address of the LAN, asked through
// the kernel: its neighbour entry for the address is set to that MAC in
// the PROBE state, so the kernel sends its ARP requests to that MAC alone
// (three, a second apart, by default); the entry becomes REACHABLE when the
// MAC answers and FAILED when it does not. Nobody else sees those requests,
// so nobody else can answer them in the MAC's place or keep the MAC from
// answering. The commands (`ip`) run through the environment (env.h)
// without a shell; their output is read as hostile.
#pragma once

#include <optional>
#include <string>

struct NeighbourProbe {
    std::string address;  // dotted quad
    std::string mac;      // lower-case "aa:bb:cc:dd:ee:ff"
    std::string device;   // the interface the kernel reaches the address on
};

// Starts asking; none when the address or MAC does not read as one, the
// kernel knows no interface for the address, or the entry cannot be set.
// mac: in any case, with ':' or '-' between its pairs.
std::optional<NeighbourProbe> neighbour_probe_start(const std::string& address,
                                                    const std::string& mac);

enum class NeighbourAnswer {
    answers,  // the entry names the MAC and is REACHABLE
    silent,   // the entry FAILED: the MAC did not answer
    another,  // the entry names another MAC: something else spoke for the
              // address meanwhile, and the MAC's answer is not known
    pending,  // still asking, no entry, or the table could not be read
};

NeighbourAnswer neighbour_probe_answer(const NeighbourProbe& probe);

// What the listing "ip -4 neigh show to ADDRESS dev DEVICE" tells of the
// probe: one line "ADDRESS [lladdr MAC] [router] STATE".
NeighbourAnswer neighbour_probe_reading(const NeighbourProbe& probe, const std::string& listing);
