// Byte counters of the per-client MARK rules, read from the mangle table's
// POSTROUTING (download, by destination) and PREROUTING (upload, by source)
// listings of "iptables -v -n -x -L".
#pragma once

#include <string>
#include <vector>

#include "firewall/firewall_backend.h"

enum class CountedBy { destination, source };

// One row per rule line whose byte counter is a plain decimal number and
// whose address column is a single dotted quad (no network); the chain
// header and the column header are skipped, other lines ignored.
std::vector<ClientCounter> mangle_counter_rows(const std::string& listing, CountedBy column);
