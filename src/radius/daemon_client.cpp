/*
 * Keeps the daemon's single RADIUS client. radius_daemon_create fills a file-local owner and only
 * then stores its raw pointer in an atomic, so every reader of radius_daemon_client sees either
 * null or a finished client. Setting the servers goes through that published pointer and does
 * nothing while it is null. The NAS values are read from the daemon state on each call.
 */
#include "radius/daemon_client.h"

#include <arpa/inet.h>

#include <atomic>

#include "core/daemon_state.h"

namespace {

std::unique_ptr<radius_client> owned;
std::atomic<radius_client*> published{nullptr};

}  // namespace

radius_client* radius_daemon_client() { return published.load(); }

int radius_daemon_create(in_addr_t address, std::uint16_t port) {
    if (radius_create(owned, address, port, 0, 0, 0, nullptr, nullptr, nullptr) != 0) {
        return -1;
    }
    // Stored only after radius_create returned 0, so a failed create keeps the published pointer
    // null.
    published = owned.get();
    return 0;
}

in_addr_t radius_server_address_of(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 ? address.s_addr : 0;
}

void radius_daemon_set_servers(const std::string& server, const std::string& server2, int auth_port,
                               int acct_port, const std::string& secret) {
    radius_client* client = radius_daemon_client();
    if (client == nullptr) return;
    radius_set_servers(client, 0, radius_server_address_of(server),
                       radius_server_address_of(server2), static_cast<std::uint16_t>(auth_port),
                       static_cast<std::uint16_t>(acct_port), secret.c_str());
}

radius_nas radius_daemon_nas() {
    const DaemonState& state = daemon_state();
    radius_nas nas;
    nas.mac_identifier =
        state.nas_mac_id_radius.empty() ? state.nas_mac_id : state.nas_mac_id_radius;
    nas.address = state.nas_address.s_addr;
    nas.bridge = state.lan_bridge;
    return nas;
}
