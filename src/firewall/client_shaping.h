// One client's shaping on each of its shaping devices: an HTB class named
// after its download mark, which its download reaches by its priority
// (client_sets.h), and an ingress police filter for its upload, placed in a
// u32 hash table by its address so that a packet is compared with one
// filter at most, however many clients there are. Each change runs one tc
// batch and touches no other client's objects.
#pragma once

#include <string>
#include <vector>

#include "firewall/captive_plan.h"

struct ClientShaping {
    std::string address;
    std::string download_rate;
    std::string upload_rate;
    std::string download_mark;
    std::string upload_mark;
};

// Police burst in kbit: the upload rate in kbit (any unit, rate_text.h) / 8
// * 1.5, truncated; 0 for a text that is no rate.
int client_police_burst(const std::string& upload_rate);

// The LAN bridge for a 10.200. address, else every wireless interface's
// guest device (core/wireless_names.h: the guest networks).
std::vector<std::string> shaping_devices(const std::string& address);

// DoNAT, after the root qdiscs: on each shaping device, the hash tables
// that the police filters go in: one table per /24 of the device's
// clients, the last octet of the source its bucket, reached through a
// table of the third octet.
void shaping_police_tables(const CaptivePlan& plan);

void shaping_add(const ClientShaping& shaping);
// The class and the police filter of the client's address, on each device.
void shaping_remove(const ClientShaping& shaping);
// The class and the police filter move to these rates.
void shaping_change_rates(const ClientShaping& shaping, const std::string& download_rate,
                          const std::string& upload_rate);
