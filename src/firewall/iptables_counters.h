// The clients' byte counters in the iptables layout: the elements of the
// client sets (client_sets.h), all in one "ipset save" listing. ipset
// reads no single element's counters (its "test" answers membership
// alone): one client's are read from a listing of the two sets that hold
// it, its download set and its network's upload set.
#pragma once

#include <string>

#include "firewall/firewall_backend.h"

// The download counters of the download set's elements and the upload
// counters of the upload sets' elements in the listing; whole when it
// holds every client set.
ClientCounters client_counters_of(const std::string& listing);

// The counters of the client at the address in a listing of its sets: its
// download element's, and its upload element's (0 for a client without
// one: without a valid MAC it gets none). None when an element it has is
// not in the listing.
std::optional<ClientBytes> client_bytes_of(const std::string& listing, const std::string& address,
                                           bool has_upload);
