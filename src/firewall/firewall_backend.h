// The router's firewall and traffic control as the daemon uses them. Every
// firewall and shaping command of the daemon goes through the one backend
// installed at start-up: DoNAT and UndoNAT (captive_chains.h), the client
// rules (client_rules.h, client_throttle.h), the walled garden
// (whitelist_host.h), the start-up chains, the earlier run's take-over and
// the accounting pass are its callers, and only they.
//
// What every backend guarantees, whatever tools it drives:
// - Thread safety: the caller holds the firewall mutex (firewall_mutex.h)
//   across each call, so no two calls interleave. A backend takes no lock of
//   its own; what it keeps between calls (what it knows the router holds)
//   is guarded by that mutex.
// - Inputs: addresses are dotted quads (callers check); MACs, rates and
//   marks may come from outside and never become more than one value of a
//   tool's command (a value that could is left out with what needs it).
// - Failures: a change the router refuses is not reported (the captive
//   chains' commands were never examined); what a backend knows of the
//   router becomes "not known" instead, so later questions answer
//   conservatively. Queries say how they answer when they cannot tell.
// - Effects, the same for each backend: a client that is not authorised
//   reaches the portal and the walled garden only; an authorised client
//   passes, from its MAC and address (upload) and to its address
//   (download), shaped at its rates and counted in both directions; a
//   whitelisted device passes the same way (its MAC and address, or its
//   address alone when whitelisted by address), without shaping or
//   counting.
// - Cost: a client's change (add, remove, rates) and a counter listing take
//   the same few processes or calls whatever the number of clients.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firewall/captive_plan.h"

// One logged-in client's rules, from its session slot.
struct ClientRules {
    std::string address;        // dotted quad
    std::string mac;            // as the session keeps it; may be invalid
    std::string download_rate;  // any unit rate_text.h reads; sessions keep "<n>kbit"
    std::string upload_rate;
    std::string download_mark;  // "%#x": names the client's download class
    std::string upload_mark;    // "%#x": names the client's upload police
};

// What UndoNAT leaves of the LAN's forwarding.
enum class LanAfterUndo {
    // The hotspot stays enabled (a stop or restart of the daemon, a reboot,
    // chains made anew): nothing is forwarded from the LAN side until the
    // captive chains stand again.
    closed,
    // The hotspot is switched off: a plain router.
    open,
};

// A client's byte counter in one direction.
struct ClientCounter {
    std::string address;
    uint64_t bytes = 0;
};

struct ClientCounters {
    std::vector<ClientCounter> download;  // bytes sent to the client
    std::vector<ClientCounter> upload;    // bytes the client sent
    // Whether the listing showed the whole of the clients' counting: only
    // then does a client missing from it have no counting rules.
    bool whole = false;
};

// One client's byte counters in both directions.
struct ClientBytes {
    uint64_t download = 0;
    uint64_t upload = 0;
};

// A whitelisted device's accepts as a listing showed them.
struct HeldDevice {
    std::string address;
    std::string mac;  // the MAC they bind, as mac_match_text writes it; "" for the address alone
    bool operator==(const HeldDevice&) const = default;
};

// What an earlier run left, as one listing of the router showed it.
struct HeldClients {
    std::vector<std::string> logged_in;  // addresses holding a logged-in client's rules
    std::vector<HeldDevice> devices;     // whitelisted devices' accepts
};

class FirewallBackend {
  public:
    virtual ~FirewallBackend() = default;

    // Start-up, before the captive chains: the walled garden's chains and
    // its name sets exist (they outlive UndoNAT and the daemon; an earlier
    // run's are kept). Addresses that the router's DNS server puts in the
    // name sets age out after name_timeout_s seconds.
    virtual void prepare_walled_garden(unsigned name_timeout_s) = 0;
    // The dnsmasq option line that has the router's DNS server put the
    // addresses it resolves for these names (each with its subdomains) in
    // the walled garden's name sets; "" for no names. Names are checked by
    // the caller (letters, digits, '-', '.').
    virtual std::string walled_garden_names_line(const std::vector<std::string>& names) const = 0;
    // The admin interface's addresses reach the router's web server; made
    // anew at each start outside reload mode.
    virtual void install_admin_redirects() = 0;
    // The router firewall's own rules that drop the LAN's forwarding to the
    // WAN ("BlockAll") go from the live firewall: the captive chains decide.
    virtual void remove_router_blockall() = 0;
    // Nothing is forwarded from the LAN side (the devices, both families)
    // until open_lan_forwarding or the captive chains' installation: the
    // daemon's own guard, first on the forward hook, which outlives the
    // daemon and the router firewall's reloads. Running it again leaves one
    // guard; devices an earlier guard named stay in it.
    virtual void close_lan_forwarding(const std::vector<std::string>& lan_devices) = 0;
    // The guard goes, if there is one.
    virtual void open_lan_forwarding() = 0;

    // DoNAT: every unauthorised client redirected to the portal, the
    // infrastructure accepts, the router firewall's forwarding rules taken
    // out, new connections from the WAN to the LAN refused, the guest
    // networks, empty per-client structures, the shaping roots, then the
    // plan's walled-garden base, device addresses and walled-garden
    // addresses; once all of that stands, the LAN's guard goes. A second
    // call without remove_captive duplicates what the router does not
    // refuse (callers guard).
    virtual void install_captive(const CaptivePlan& plan) = 0;
    // UndoNAT, once every session ended: everything install_captive
    // installed for this plan goes, every client's rules with it, and the
    // router firewall's own rules come back; with `lan` closed the LAN's
    // guard stands before any of it goes. The plan's walled-garden and
    // device addresses lose their walled-garden entries; the walled
    // garden's chains and other entries stay. Nothing is known of the
    // clients afterwards.
    virtual void remove_captive(const CaptivePlan& plan, LanAfterUndo lan) = 0;
    // Whether an earlier run's captive firewall, in this backend's layout,
    // is complete: its clients' rules can be taken over as they stand.
    virtual bool captive_installed() = 0;
    // Whether the router lost everything this backend installed at once
    // (fw4's `firewall stop` deletes every nftables table, the daemon's
    // too), by one small query that lists no client. Once it answers true
    // nothing is known of the clients or devices: the caller makes the
    // firewall anew. The iptables backend never tells (false).
    virtual bool installation_lost() = 0;

    // A login: the client passes (upload bound to its MAC as well; without
    // a valid MAC nothing of its upload passes), is counted from zero and
    // shaped at its rates on its shaping devices (the LAN bridge for a
    // 10.200. address, else every wireless interface's guest device).
    virtual void add_client(const ClientRules& client) = 0;
    // Every rule of a logged-in client at the address, whatever MAC it was
    // bound to, and the shaping of the marks; once is enough. The rates are
    // not used.
    virtual void remove_client(const ClientRules& client) = 0;
    // The client's shaping moves to these rates (a throttle, its release);
    // nothing else of it or of another client changes.
    virtual void change_client_rates(const ClientRules& client, const std::string& download_rate,
                                     const std::string& upload_rate) = 0;
    // Whether the router holds the client's rules of a login with this MAC
    // and these marks, as far as this backend knows; false when it does not
    // know (before learn_clients, after a change that may have failed).
    virtual bool client_in_place(const ClientRules& client) = 0;
    // Whether the address is known to hold no logged-in client's rules;
    // false when that is not known.
    virtual bool client_known_absent(const std::string& address) = 0;
    // Lists the router once and knows every client's rules from then on.
    // Nothing held, and nothing known, when nothing could be listed.
    virtual HeldClients learn_clients() = 0;
    // Every client's byte counters in one listing; nullopt when the listing
    // could not be started. Counters run from the client's add_client.
    virtual std::optional<ClientCounters> client_counters() = 0;
    // One client's counters as client_counters() sums them for its address,
    // read for its Stop right before remove_client in one run of the tool:
    // its own elements where the tool reads single elements, else only the
    // sets that hold them. nullopt when they could not be read (the tool
    // failed, an element that counts the client is gone).
    virtual std::optional<ClientBytes> read_client_counters(const ClientRules& client) = 0;

    // A whitelisted device passes both ways, unshaped and uncounted: what
    // it sends from its MAC and address (upload), what is sent to its
    // address (download), as a login's accepts are bound. An empty MAC
    // accepts the address alone, both ways (a device the operator
    // whitelisted by its address); a MAC that is not valid accepts nothing.
    // An address holds one MAC's accepts at a time: another MAC accepted
    // there displaces them. Accepts are counted: each refusal takes one
    // acceptance back, so a device accepted twice keeps passing until both
    // are gone; a refusal of another MAC than the address holds changes
    // nothing, one the backend has not counted (an earlier run's) takes the
    // accepts at once.
    virtual void accept_device(const std::string& address, const std::string& mac) = 0;
    virtual void refuse_device(const std::string& address, const std::string& mac) = 0;

    // A walled-garden destination: unauthorised clients reach it. Adding
    // an address twice leaves it there once.
    virtual void add_to_walled_garden(const std::string& address) = 0;
    virtual void remove_from_walled_garden(const std::string& address) = 0;
};

// The backend every firewall operation goes through: the one installed, or
// the iptables backend until start-up installs one.
FirewallBackend& firewall_backend();
// The backend the setting firewall_backend names ("iptables" or "nftables").
std::unique_ptr<FirewallBackend> firewall_backend_named(const std::string& name);
// Start-up installs the router's backend once, before the first firewall
// operation and before other threads run; tests install their own.
void firewall_backend_install(std::unique_ptr<FirewallBackend> backend);
// A run on the other firewall (the setting changed since) left its guard
// or, killed, its captive installation, which would still drop what this
// one lets pass: they go, clients' rules with them. Start-up calls this
// with the chosen backend's name after that one's guard went in (with the
// hotspot enabled), before the captive chains are installed.
void firewall_backend_remove_others(const std::string& chosen);
