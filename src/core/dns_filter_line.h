// The dnsmasq "server=" line of the DNS web filter, as start-up, the admin
// settings form and the controller's Wi-Fi settings write it.
#pragma once

#include <string>

// "server=FILTER_IP\n" while filtering is on (1), else the deployment's
// filter commented out.
std::string dns_filter_line(int dns_web_filtering, const std::string& filter_ip);
