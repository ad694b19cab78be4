#include <algorithm>
#include <system_error>
#include <thread>

#include "core/str_utils.h"
#include "firewall/client_sets.h"
#include "firewall/client_shaping.h"
#include "firewall/iptables_backend.h"
#include "firewall/mac_address.h"
#include "firewall/tool_batches.h"

namespace {

ClientShaping shaping_of(const ClientRules& c) {
    return ClientShaping{c.address, c.download_rate, c.upload_rate, c.download_mark, c.upload_mark};
}

// The set and the shaping half of a change touch different things: they
// run side by side, so a change takes about as long as the slower half.
template <typename SetPart, typename TcPart>
void side_by_side(SetPart set_part, TcPart tc_part) {
    std::thread tc;
    try {
        tc = std::thread(tc_part);
    } catch (const std::system_error&) {
        tc_part();
    }
    set_part();
    if (tc.joinable()) tc.join();
}

std::string deletion(const char* set, const std::string& address) {
    return std::string("del ") + set + " " + address + "\n";
}

}  // namespace

// Applies the batch of one address's elements; the address is then known
// to hold `after` (nothing for none). Nothing is known any more when the
// batch failed: which of its lines took is not.
void IptablesBackend::apply(const std::string& address, const std::string& batch,
                            const std::optional<KnownClient>& after) {
    if (!ipset_restore(batch)) {
        known_.reset();
        return;
    }
    if (!known_) return;
    if (after) {
        (*known_)[address] = *after;
    } else {
        known_->erase(address);
    }
}

// Both elements count from zero, whatever an earlier login left. Without a
// valid MAC the client has no upload element: nothing it sends passes.
void IptablesBackend::add_client(const ClientRules& c) {
    const std::optional<std::string> mac = mac_match_text(c.mac);
    const std::optional<std::string> klass = download_class(c.download_mark);
    const char* upload_set = upload_set_of(c.address);
    std::string batch = mac ? std::string("add ") + upload_set + " " + c.address + "," + *mac +
                                  " packets 0 bytes 0\n"
                            : deletion(upload_set, c.address);
    batch += std::string("add ") + DOWNLOAD_SET + " " + c.address + " packets 0 bytes 0" +
             (klass ? " skbprio " + *klass : "") + "\n";
    side_by_side(
        [&] {
            apply(c.address, batch, KnownClient{mac.value_or(""), klass.value_or(""), true});
        },
        [&] { shaping_add(shaping_of(c)); });
}

void IptablesBackend::remove_client(const ClientRules& c) {
    const std::string batch =
        deletion(upload_set_of(c.address), c.address) + deletion(DOWNLOAD_SET, c.address);
    side_by_side([&] { apply(c.address, batch, std::nullopt); },
                 [&] { shaping_remove(shaping_of(c)); });
}

void IptablesBackend::change_client_rates(const ClientRules& c, const std::string& download_rate,
                                          const std::string& upload_rate) {
    shaping_change_rates(shaping_of(c), download_rate, upload_rate);
}

bool IptablesBackend::client_in_place(const ClientRules& c) {
    const std::optional<std::string> mac = mac_match_text(c.mac);
    if (!mac || !known_) return false;
    const auto held = known_->find(c.address);
    return held != known_->end() && held->second.download && held->second.mac == *mac &&
           held->second.klass == download_class(c.download_mark).value_or("");
}

bool IptablesBackend::client_known_absent(const std::string& address) {
    return known_ && known_->count(address) == 0;
}

HeldClients IptablesBackend::learn_clients() {
    const std::optional<std::string> listing = ipset_listing();
    if (!listing || !client_sets_listed(*listing)) {
        known_.reset();
        return {};
    }
    std::map<std::string, KnownClient> clients;
    HeldClients held;
    for (const SetMember& member : client_set_members(*listing)) {
        if (member.set == DEVICE_SET) {
            held.devices.push_back(HeldDevice{member.address, ""});
        } else if (member.set == DEVICE_DOWNLOAD_SET) {
            // Without its upload element it lets nothing of the device
            // through; the address's next acceptance or refusal replaces it.
        } else if (device_set(member.set)) {
            held.devices.push_back(HeldDevice{member.address, member.mac});
        } else if (member.set == DOWNLOAD_SET) {
            clients[member.address].klass = member.priority;
            clients[member.address].download = true;
        } else {
            clients[member.address].mac = member.mac;
        }
    }
    for (const auto& [address, client] : clients) held.logged_in.push_back(address);
    known_ = std::move(clients);
    devices_.learn(held.devices);
    return held;
}

// A device bound to its MAC: its upload element is the pair (the set holds
// one MAC an address, so another MAC's goes first), its download element
// the address.
void IptablesBackend::accept_device(const std::string& address, const std::string& mac) {
    if (mac.empty()) {
        if (devices_.accept_alone(address)) {
            ipset_restore(std::string("add ") + DEVICE_SET + " " + address + "\n");
        }
        return;
    }
    const std::optional<std::string> bound = mac_match_text(mac);
    if (!bound || !devices_.accept_mac(address, *bound).put_in) return;
    const char* upload_set = device_upload_set_of(address);
    ipset_restore(deletion(upload_set, address) + "add " + upload_set + " " + address + "," +
                  *bound + "\n" + "add " + DEVICE_DOWNLOAD_SET + " " + address + "\n");
}

void IptablesBackend::refuse_device(const std::string& address, const std::string& mac) {
    if (mac.empty()) {
        if (devices_.refuse_alone(address)) ipset_restore(deletion(DEVICE_SET, address));
        return;
    }
    const std::optional<std::string> bound = mac_match_text(mac);
    if (!bound || !devices_.refuse_mac(address, *bound)) return;
    ipset_restore(deletion(device_upload_set_of(address), address) +
                  deletion(DEVICE_DOWNLOAD_SET, address));
}
