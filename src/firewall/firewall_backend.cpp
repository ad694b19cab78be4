#include "firewall/firewall_backend.h"

#include "firewall/iptables_backend.h"
#include "firewall/nftables_backend.h"

namespace {

std::unique_ptr<FirewallBackend>& installed() {
    static std::unique_ptr<FirewallBackend> backend = std::make_unique<IptablesBackend>();
    return backend;
}

}  // namespace

FirewallBackend& firewall_backend() { return *installed(); }

void firewall_backend_install(std::unique_ptr<FirewallBackend> backend) {
    installed() = std::move(backend);
}

std::unique_ptr<FirewallBackend> firewall_backend_named(const std::string& name) {
    if (name == "nftables") return std::make_unique<NftablesBackend>();
    return std::make_unique<IptablesBackend>();
}
