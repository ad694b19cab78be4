// The clients' byte counters in the iptables layout: the elements of the
// client sets (client_sets.h), all in one "ipset save" listing.
#pragma once

#include <string>

#include "firewall/firewall_backend.h"

// The download counters of the download set's elements and the upload
// counters of the upload sets' elements in the listing; whole when it
// holds every client set.
ClientCounters client_counters_of(const std::string& listing);
