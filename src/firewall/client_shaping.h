// One client's shaping: an HTB class named after its download mark, a
// destination filter into it (prio 1) and an ingress police filter (prio 50)
// on each of its shaping devices. Each change runs one tc batch (and one tc
// listing when filters are deleted) and touches no other client's objects.
#pragma once

#include <string>
#include <vector>

struct ClientShaping {
    std::string address;
    std::string download_rate;
    std::string upload_rate;
    std::string download_mark;
    std::string upload_mark;
};

// Police burst in kbit: the upload rate's leading number / 8 * 1.5, truncated
// (at most INT_MAX).
int client_police_burst(const std::string& upload_rate);

// The LAN bridge for a 10.200. address, else every wireless interface's
// "-1" device (the guest networks).
std::vector<std::string> shaping_devices(const std::string& address);

void shaping_add(const ClientShaping& shaping);
// Every filter of the client's address and its class, on each device.
void shaping_remove(const ClientShaping& shaping);
// The class and the police filter move to these rates; the destination
// filter stays.
void shaping_change_rates(const ClientShaping& shaping, const std::string& download_rate,
                          const std::string& upload_rate);
