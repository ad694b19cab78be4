#include "firewall/nftables_chains.h"

#include <set>
#include <vector>

#include "core/network_constants.h"
#include "core/wireless_names.h"
#include "firewall/nftables_elements.h"
#include "firewall/tool_batches.h"

namespace {

// The walled garden's chains: towards its addresses, and their answers.
const char* const GARDEN_CHAIN = "walled_garden";
const char* const GARDEN_ANSWERS_CHAIN = "from_walled_garden";
// Stands while nothing may be forwarded from the LAN side.
const char* const LAN_GUARD_CHAIN = "lan_closed";

// Chains of the captive installation, each followed by what it jumps to.
const char* const CAPTIVE_CHAINS[] = {
    "captive_redirects", "upload_police", "captive_input", "captive_output",
    "captive_forward",   "from_lan",      "to_lan"};
const char* const CLIENT_SETS[] = {"clients4",       "clients6",        "upload4",
                                   "upload_limits4", "devices4",        "upload_limits6",
                                   "device_upload4", "device_download4"};
const char* const CLIENT_MAPS[] = {"download4", "upload6", "download6"};

// "VERB inet hotspotd REST", e.g. "add set inet hotspotd garden4 ...".
std::string line(const std::string& verb, const std::string& rest) {
    return verb + " " + NFT_TABLE + " " + rest + "\n";
}

// "add chain inet hotspotd NAME" with its hook, emptied: a run of the batch
// over an earlier one leaves the same rules.
std::string chain(const std::string& name, const std::string& hook = "") {
    std::string lines = line("add chain", name + (hook.empty() ? "" : " { " + hook + " }"));
    return lines + line("flush chain", name);
}

std::string rule(const std::string& chain_name, const std::string& text) {
    return line("add rule", chain_name + " " + text);
}

std::string hook(const char* type, const char* point, const char* priority) {
    return std::string("type ") + type + " hook " + point + " priority " + priority +
           "; policy accept;";
}

// "{ "br-lan", "wlan0-1" }": the devices that can stand in a batch.
std::string device_set(const std::vector<std::string>& devices) {
    std::string set;
    for (const std::string& device : devices) {
        if (batch_value(device)) set += (set.empty() ? "\"" : ", \"") + device + "\"";
    }
    return "{ " + set + " }";
}

// The hotspot's LAN side: the LAN bridge and the guest networks' devices.
std::string lan_devices(const CaptivePlan& plan) { return device_set(lan_side_devices(plan)); }

std::string radius_servers(const CaptivePlan& plan) {
    std::string set;
    for (const std::string& server : plan.radius_servers) {
        if (std::optional<std::string> address = nft_address(server)) {
            set += (set.empty() ? "" : ", ") + *address;
        }
    }
    return set.empty() ? "" : "{ " + set + " }";
}

struct Guest {
    std::string device, network, gateway;
};

std::vector<Guest> guests(const CaptivePlan& plan) {
    std::vector<Guest> list;
    int octet = FIRST_GUEST_OCTET;
    for (const std::string& interface : plan.wireless_interfaces) {
        const std::string prefix = GUEST_PREFIX + std::to_string(octet++) + ".";
        if (batch_value(interface))
            list.push_back({guest_device(interface), prefix + "0/24", prefix + "1"});
    }
    return list;
}

// A logged-in client's IPv6 upload passes from its MAC, counted, and marks
// its connection with the client's class, which its download then finds.
const char* const IPV6_UPLOAD = "meta nfproto ipv6 ct mark set ether saddr map @upload6";
// What a client sends passes from its MAC with an address of its own on the
// LAN it is on. An IPv4 client's is the address its session holds; an IPv6
// client makes and changes its addresses itself, so its own are those of
// the prefixes the router routes to the device it came from (a
// reverse-path check), never another network's.
const char* const IPV6_OWN_SOURCE = "fib saddr . iif oif exists";
const char* const IPV6_DOWNLOAD = "meta nfproto ipv6 meta priority set ct mark map @download6";

// Upload: a logged-in client passes from its address and MAC (IPv6: its
// MAC), counted; so do devices (by their MAC and address, or the address
// alone when whitelisted so), encrypted guest networks and the walled
// garden; the rest of the LAN's forwarding is refused, as a closed port
// would be.
std::string from_lan(const CaptivePlan& plan, bool open_guests) {
    std::string lines = chain("from_lan");
    lines += rule("from_lan", std::string("meta nfproto ipv6 ") + IPV6_OWN_SOURCE +
                                  " ct mark set ether saddr map @upload6 accept");
    lines += rule("from_lan", "ip saddr . ether saddr @upload4 accept");
    lines += rule("from_lan", "ip saddr . ether saddr @device_upload4 accept");
    lines += rule("from_lan", "ip saddr @devices4 accept");
    if (!open_guests) {
        for (const Guest& g : guests(plan)) {
            lines +=
                rule("from_lan", "iifname \"" + g.device + "\" ip saddr " + g.network + " accept");
        }
    }
    lines += rule("from_lan", "jump " + std::string(GARDEN_CHAIN));
    if (const std::string servers = radius_servers(plan); !servers.empty()) {
        lines += rule("from_lan", "ip daddr " + servers + " udp dport 1812 accept");
    }
    lines += rule("from_lan", "meta l4proto tcp reject with tcp reset");
    return lines + rule("from_lan", "reject");
}

// Download: to a logged-in client's address (IPv6: on a connection its
// upload marked), counted and given its class; from the walled garden.
std::string to_lan(const CaptivePlan& plan, bool open_guests) {
    std::string lines = chain("to_lan");
    lines += rule("to_lan", std::string(IPV6_DOWNLOAD) + " accept");
    lines += rule("to_lan", "meta priority set ip daddr map @download4 accept");
    lines += rule("to_lan", "ip daddr @device_download4 accept");
    lines += rule("to_lan", "ip daddr @devices4 accept");
    if (!open_guests) {
        for (const Guest& g : guests(plan)) {
            lines +=
                rule("to_lan", "oifname \"" + g.device + "\" ip daddr " + g.network + " accept");
        }
    }
    lines += rule("to_lan", "jump " + std::string(GARDEN_ANSWERS_CHAIN));
    if (const std::string servers = radius_servers(plan); !servers.empty()) {
        lines += rule("to_lan", "ip saddr " + servers + " udp sport 1812 accept");
    }
    return lines + rule("to_lan", "drop");
}

// The router's own traffic with its clients is counted (and classed) like
// what it forwards; the upload police acts before either.
std::string counting(const std::string& lan) {
    std::string lines = chain("captive_input", hook("filter", "input", "filter - 5"));
    lines += rule("captive_input", "iifname " + lan + " " + IPV6_UPLOAD);
    lines += rule("captive_input", "iifname " + lan + " ip saddr . ether saddr @upload4");
    lines += chain("captive_output", hook("filter", "output", "filter - 5"));
    lines += rule("captive_output", "oifname " + lan + " " + IPV6_DOWNLOAD);
    lines +=
        rule("captive_output", "oifname " + lan + " meta priority set ip daddr map @download4");
    lines += chain("upload_police", hook("filter", "prerouting", "mangle - 5"));
    lines += rule("upload_police",
                  "iifname " + lan + " meta nfproto ipv6 ether saddr @upload_limits6 drop");
    return lines + rule("upload_police", "iifname " + lan + " ip saddr @upload_limits4 drop");
}

// "MATCH redirect to :PORT"
std::string redirected(const std::string& match, int port) {
    return match + " redirect to :" + std::to_string(port);
}

// Who is not logged in has its web traffic sent to the portal and its DNS,
// to whatever server and in both families, to the captive DNS server (over
// TCP to a closed port: refused), which lets only the walled garden's names
// through to the router's DNS server.
std::string redirects(const CaptivePlan& plan, bool open_guests, const std::string& lan) {
    const std::string name = "captive_redirects";
    std::string lines = chain(name, hook("nat", "prerouting", "dstnat - 5"));
    lines += rule(name, "iifname != " + lan + " return");
    const std::string logoff = std::string("ip daddr ") + LOGOFF_ADDRESS;
    lines += rule(name, redirected(logoff + " tcp dport 80", PORTAL_HTTP_PORT));
    if (plan.large_memory) {
        lines += rule(name, redirected(logoff + " tcp dport 443", PORTAL_HTTPS_PORT));
        lines +=
            rule(name, redirected(std::string("ip daddr ") + LAN_GATEWAY_ADDRESS + " tcp dport 443",
                                  PORTAL_HTTPS_PORT));
    }
    lines += rule(name, "ip saddr . ether saddr @clients4 return");
    lines += rule(name, "meta nfproto ipv6 ether saddr @clients6 return");
    lines += rule(name, "ip saddr . ether saddr @device_upload4 return");
    lines += rule(name, "ip saddr @devices4 return");
    for (const Guest& g : guests(plan)) {
        lines += rule(name, "iifname \"" + g.device + "\" ip saddr " + g.network +
                                (open_guests ? " ip daddr " + g.gateway : "") + " return");
    }
    lines += rule(name, redirected("udp dport 53", CAPTIVE_DNS_PORT));
    lines += rule(name, redirected("tcp dport 53", REDIRECT_CATCH_ALL_PORT));
    lines += rule(name, "jump " + std::string(GARDEN_CHAIN));
    lines += rule(name, redirected("tcp dport 80", PORTAL_HTTP_PORT));
    if (plan.large_memory && plan.enabled_https_redir == 1) {
        lines += rule(name, redirected("tcp dport 443", PORTAL_HTTPS_PORT));
    }
    return lines;
}

// TCP port `port` of `address` to port `to_port` of the LAN gateway.
std::string to_gateway(const char* address, int port, int to_port) {
    return std::string("ip daddr ") + address + " tcp dport " + std::to_string(port) +
           " dnat ip to " + LAN_GATEWAY_ADDRESS + ":" + std::to_string(to_port);
}

std::set<std::string> plan_addresses(const CaptivePlan& plan) {
    std::set<std::string> addresses;
    for (const std::vector<std::string>* list :
         {&plan.garden_base, &plan.device_addresses, &plan.garden_addresses}) {
        for (const std::string& entry : *list) {
            if (std::optional<std::string> address = nft_address(entry)) addresses.insert(*address);
        }
    }
    return addresses;
}

// The walled garden by its addresses in one direction: "daddr" towards it
// (from the LAN side), "saddr" from it (towards the LAN side).
std::string garden_accepts(const std::string& chain_name, const std::string& direction) {
    std::string lines = chain(chain_name);
    for (const char* set : {"garden4", "wg_names4"}) {
        lines += rule(chain_name, "ip " + direction + " @" + set + " accept");
    }
    return lines + rule(chain_name, "ip6 " + direction + " @wg_names6 accept");
}

}  // namespace

std::string nft_walled_garden_preparation(unsigned name_timeout_s) {
    const std::string timeout = "flags timeout; timeout " + std::to_string(name_timeout_s) + "s; }";
    std::string lines = std::string("add table ") + NFT_TABLE + "\n";
    lines += line("add set", "garden4 { type ipv4_addr; }");
    lines += line("add set", "wg_names4 { type ipv4_addr; " + timeout);
    lines += line("add set", "wg_names6 { type ipv6_addr; " + timeout);
    // Apart, so that a source address of the garden lets nothing out: a
    // captive client could forge one.
    lines += garden_accepts(GARDEN_CHAIN, "daddr");
    return lines + garden_accepts(GARDEN_ANSWERS_CHAIN, "saddr");
}

std::string nft_admin_redirects() {
    const std::string name = "admin_redirects";
    std::string lines = std::string("add table ") + NFT_TABLE + "\n";
    lines += chain(name, hook("nat", "prerouting", "dstnat - 10"));
    lines += rule(name, to_gateway(ADMIN_ADDRESS, 80, 80));
    lines += rule(name, to_gateway(LAN_GATEWAY_ADDRESS, ADMIN_PORT, 80));
    return lines + rule(name, to_gateway(ROUTER_ADMIN_ADDRESS, 80, ROUTER_ADMIN_PORT));
}

std::string nft_captive_installation(const CaptivePlan& plan, bool open_guests) {
    const std::string lan = lan_devices(plan);
    std::string lines = std::string("add table ") + NFT_TABLE + "\n";
    // The walled garden's set and chains come at start-up; named here too so
    // that the batch stands on its own.
    lines += line("add set", "garden4 { type ipv4_addr; }");
    lines += line("add chain", GARDEN_CHAIN);
    lines += line("add chain", GARDEN_ANSWERS_CHAIN);
    lines += line("add set", "clients4 { type ipv4_addr . ether_addr; }");
    lines += line("add set", "clients6 { type ether_addr; }");
    lines += line("add set", "upload4 { type ipv4_addr . ether_addr; counter; }");
    lines += line("add map", "download4 { type ipv4_addr : classid; counter; }");
    lines += line("add map", "upload6 { type ether_addr : mark; counter; }");
    lines += line("add map", "download6 { type mark : classid; counter; }");
    // Its elements carry each client's limit: only a dynamic set takes them.
    lines += line("add set", "upload_limits4 { type ipv4_addr; flags dynamic; }");
    lines += line("add set", "upload_limits6 { type ether_addr; flags dynamic; }");
    lines += line("add set", "devices4 { type ipv4_addr; }");
    lines += line("add set", "device_upload4 { type ipv4_addr . ether_addr; }");
    lines += line("add set", "device_download4 { type ipv4_addr; }");
    lines += from_lan(plan, open_guests) + to_lan(plan, open_guests);
    lines += chain("captive_forward", hook("filter", "forward", "filter - 5"));
    lines += rule("captive_forward", "iifname " + lan + " jump from_lan");
    lines += rule("captive_forward", "oifname " + lan + " jump to_lan");
    lines += counting(lan) + redirects(plan, open_guests, lan);
    std::set<std::string> devices;
    for (const std::string& entry : plan.device_addresses) {
        if (std::optional<std::string> address = nft_address(entry)) devices.insert(*address);
    }
    for (const std::string& address : devices) lines += nft_device(address, true);
    for (const std::vector<std::string>* list : {&plan.garden_base, &plan.garden_addresses}) {
        for (const std::string& entry : *list) {
            if (std::optional<std::string> address = nft_address(entry)) {
                lines += nft_garden(*address, true);
            }
        }
    }
    // The chains decide from here on: the LAN's guard goes in the same
    // batch (made first, so that its deletion cannot fail).
    lines += line("add chain", LAN_GUARD_CHAIN);
    lines += line("flush chain", LAN_GUARD_CHAIN);
    return lines + line("delete chain", LAN_GUARD_CHAIN);
}

std::string nft_lan_closing(const std::vector<std::string>& lan_devices) {
    std::string lines = std::string("add table ") + NFT_TABLE + "\n";
    lines += chain(LAN_GUARD_CHAIN, hook("filter", "forward", "filter - 10"));
    return lines + rule(LAN_GUARD_CHAIN, "iifname " + device_set(lan_devices) + " drop");
}

std::string nft_lan_opening() {
    return line("flush chain", LAN_GUARD_CHAIN) + line("delete chain", LAN_GUARD_CHAIN);
}

std::string nft_captive_removal(const CaptivePlan& plan, const NftListing& listing) {
    std::string lines;
    for (const char* name : CAPTIVE_CHAINS) {
        if (listing.chains.count(name)) lines += line("flush chain", name);
    }
    for (const char* name : CAPTIVE_CHAINS) {
        if (listing.chains.count(name)) lines += line("delete chain", name);
    }
    for (const char* name : CLIENT_SETS) {
        if (listing.sets.count(name)) lines += line("delete set", name);
    }
    for (const char* name : CLIENT_MAPS) {
        if (listing.sets.count(name)) lines += line("delete map", name);
    }
    for (const std::string& address : plan_addresses(plan)) {
        if (listing.garden.count(address)) {
            lines += line("delete element", "garden4 { " + address + " }");
        }
    }
    return lines;
}

bool nft_client_sets_listed(const NftListing& listing) {
    for (const char* name : CLIENT_SETS) {
        if (!listing.sets.count(name)) return false;
    }
    for (const char* name : CLIENT_MAPS) {
        if (!listing.sets.count(name)) return false;
    }
    return true;
}

bool nft_captive_complete(const NftListing& listing) {
    for (const char* name : CAPTIVE_CHAINS) {
        if (!listing.chains.count(name)) return false;
    }
    return nft_client_sets_listed(listing);
}

std::string fw4_rules_deletion(const std::vector<Fw4Rule>& rules) {
    std::string lines;
    for (const Fw4Rule& r : rules) {
        lines += "delete rule inet fw4 " + r.chain + " handle " + std::to_string(r.handle) + "\n";
    }
    return lines;
}
