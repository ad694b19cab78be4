// The firewall of routers that filter with nftables (OpenWrt's fw4): the
// daemon's own table, "table inet hotspotd", changed only by whole "nft -f -"
// batches (nftables_chains.h, nftables_elements.h), each constant in the
// number of clients, and HTB classes on the shaping devices (one tc batch
// per change). The contract is FirewallBackend's.
//
// The table:
// - Sets and maps. clients4 (address . MAC): logged-in clients, for the
//   captive redirections. upload4 (address . MAC, counters): what they send
//   passes and is counted. download4 (address : HTB class, counters): what
//   they receive passes, is counted and gets its class by `meta priority`
//   (HTB takes a priority whose major is its own handle as the class id,
//   so no filter list classifies it). upload_limits4 (address, each
//   element with its own limit, "rate over" the client's upload rate): what
//   is over is dropped. Elements rather than named limit objects: nft
//   reads every object of the table into its cache at each batch, which
//   would make each change cost in proportion to the clients.
//   device_upload4 (address . MAC) and device_download4 (address): devices
//   whitelisted by their MAC, bound to it as clients are; devices4
//   (address): addresses whitelisted alone, both ways; neither counted nor
//   shaped. garden4, wg_names4 and wg_names6
//   (filled by the router's DNS server, entries time out): the walled
//   garden's destinations.
// - IPv6, where a client has many addresses that come and go: its elements
//   are keyed on its MAC and on its class, so they hold whatever addresses
//   it takes. clients6 (MAC): logged-in clients, for the redirections.
//   upload6 (MAC : mark, counters): what they send passes, is counted and
//   sets its connection's mark to the client's class (0x1000d for 1:d).
//   download6 (mark : HTB class, counters): what comes back on a marked
//   connection passes, is counted and gets the class, the same HTB class
//   as the client's IPv4 download. upload_limits6 (MAC, each element with
//   its limit): the IPv6 upload police, as upload_limits4 is for IPv4. A
//   client's counters are the sum of both families'; a MAC's elements
//   belong to the address whose class its mark carries. A client without
//   a valid MAC or class gets no IPv6 elements: nothing of its IPv6
//   passes. Who is not logged in forwards no IPv6 but to the walled
//   garden, and has its IPv6 web traffic sent to the portal.
// - Chains and their priorities. In nftables every base chain of a hook
//   runs and only a drop is final, so the table drops what must not pass
//   and leaves the rest to the router firewall's own verdicts:
//     admin_redirects    nat prerouting    dstnat - 10  (-110)  admin addresses
//     captive_redirects  nat prerouting    dstnat - 5   (-105)  portal, DNS
//     upload_police      filter prerouting mangle - 5   (-155)  upload limits
//     captive_input      filter input      filter - 5   (-5)    counts upload
//     lan_closed         filter forward    filter - 10  (-10)   drops the LAN's
//                                                             forwarding while
//                                                             no chains stand
//     captive_forward    filter forward    filter - 5   (-5)    from_lan, to_lan
//     captive_output     filter output     filter - 5   (-5)    counts download
//   fw4's own chains sit at mangle (-150), dstnat (-100), filter (0) and
//   srcnat (100): ours come first on each hook. The first nat chain that
//   maps a connection decides its address, so the redirections win over
//   fw4's. walled_garden (no hook) accepts the garden's destinations (for
//   from_lan and the redirections), from_walled_garden its addresses as
//   sources (for to_lan alone: a captive client could forge one).
// - What stays: the table, the walled garden's chains and sets and the
//   admin redirections outlive UndoNAT and the daemon, and so does
//   lan_closed, which an UndoNAT of an enabled hotspot makes in the batch
//   that takes the captive chains away and DoNAT deletes in the batch that
//   makes them; a reload of the router firewall replaces only fw4's table.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firewall/device_accepts.h"
#include "firewall/firewall_backend.h"
#include "firewall/nftables_elements.h"

class NftablesBackend final : public FirewallBackend {
  public:
    void prepare_walled_garden(unsigned name_timeout_s) override;
    std::string walled_garden_names_line(const std::vector<std::string>& names) const override;
    void install_admin_redirects() override;
    void remove_router_blockall() override;
    void close_lan_forwarding(const std::vector<std::string>& lan_devices) override;
    void open_lan_forwarding() override;

    void install_captive(const CaptivePlan& plan) override;
    void remove_captive(const CaptivePlan& plan, LanAfterUndo lan) override;
    bool captive_installed() override;
    bool installation_lost() override;

    void add_client(const ClientRules& client) override;
    void remove_client(const ClientRules& client) override;
    void change_client_rates(const ClientRules& client, const std::string& download_rate,
                             const std::string& upload_rate) override;
    bool client_in_place(const ClientRules& client) override;
    bool client_known_absent(const std::string& address) override;
    HeldClients learn_clients() override;
    std::optional<ClientCounters> client_counters() override;
    std::optional<ClientBytes> read_client_counters(const ClientRules& client) override;

    void accept_device(const std::string& address, const std::string& mac) override;
    void refuse_device(const std::string& address, const std::string& mac) override;

    void add_to_walled_garden(const std::string& address) override;
    void remove_from_walled_garden(const std::string& address) override;

  private:
    using Batch = std::function<std::string(const NftClientSets&)>;
    using After = std::function<void(NftClientSets&)>;
    // Runs the batch that `make` writes from what the client sets hold,
    // which a listing tells first when it is not known; `after` then
    // brings what is known up to date. A failed batch is written again
    // from a new listing and run once more: what a batch deletes must be
    // there.
    void change(const Batch& make, const After& after);

    // What the client sets hold, as far as this backend knows: learned
    // from a listing, kept up to date by each change; none when not known.
    std::optional<NftClientSets> known_;
    // How many times each device was accepted and not yet refused.
    DeviceAccepts devices_;
};
