// The firewall of routers driven by the iptables, ipset and tc commands:
// the captive chains (iptables_captive.cpp), the clients in sets that a
// fixed handful of rules match (client_sets.h, iptables_clients.cpp), their
// shaping (client_shaping.cpp) and counters (iptables_counters.cpp), the
// walled garden with its chains and name set (iptables_walled_garden.cpp),
// the LAN's guard, FORW_HSCLOSED in both families (iptables_lan_guard.cpp),
// and the other start-up chains (iptables_startup.cpp). The contract is
// FirewallBackend's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firewall/device_accepts.h"
#include "firewall/firewall_backend.h"

class IptablesBackend final : public FirewallBackend {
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
    // A logged-in client's elements in the sets.
    struct KnownClient {
        std::string mac;    // of its upload element; "" without one
        std::string klass;  // its download element's priority; "" without one
        bool download = false;
    };
    void apply(const std::string& address, const std::string& batch,
               const std::optional<KnownClient>& after);

    // What the client sets hold, as far as this backend knows: learned from
    // a listing, kept up to date by each change; none when not known.
    std::optional<std::map<std::string, KnownClient>> known_;
    // How many times each device was accepted and not yet refused.
    DeviceAccepts devices_;
};
