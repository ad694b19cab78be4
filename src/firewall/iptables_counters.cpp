#include "firewall/iptables_counters.h"

#include "firewall/client_sets.h"
#include "firewall/iptables_backend.h"
#include "firewall/tool_batches.h"

ClientCounters client_counters_of(const std::string& listing) {
    ClientCounters counters;
    for (const SetMember& member : client_set_members(listing)) {
        if (!member.bytes || device_set(member.set)) continue;
        auto& direction = member.set == DOWNLOAD_SET ? counters.download : counters.upload;
        direction.push_back(ClientCounter{member.address, *member.bytes});
    }
    counters.whole = client_sets_listed(listing);
    return counters;
}

std::optional<ClientCounters> IptablesBackend::client_counters() {
    const std::optional<std::string> listing = ipset_listing();
    if (!listing) return std::nullopt;
    return client_counters_of(*listing);
}
