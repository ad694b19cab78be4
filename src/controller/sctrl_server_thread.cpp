// The controller server: accepts the peers' links on port 4445 and hands
// every payload they send to the server dispatch.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "controller/sctrl_dispatch.h"
#include "controller/sctrl_links.h"
#include "controller/sctrl_probes.h"
#include "controller/sctrl_state.h"
#include "controller/sctrl_threads.h"
#include "core/env.h"

namespace {

constexpr unsigned PERIOD_MS = 200;
constexpr double PERIOD_SECONDS = 0.2;

void ignore_connects(void*, int, int, const char*) {}

bool start_server() {
    std::optional<std::string> wan_ip = sctrl_wan_ip();
    const std::optional<SctrlGroupKey>& key = sctrl_group_key();
    if (!wan_ip || !key) return false;
    udplink_server_config config;
    udplink_default_server_config(&config);
    config.protocol_id = SCTRL_PROTOCOL_ID;
    std::copy(key->begin(), key->end(), config.private_key);
    config.connect_disconnect_callback = ignore_connects;
    std::string address = *wan_ip + ":" + std::to_string(SCTRL_PEER_PORT);
    udplink_server* server = udplink_server_create(address.c_str(), &config, 0.0);
    if (!server) return false;
    udplink_server_start(server, SCTRL_SERVER_SLOTS);
    sctrl_server().replace(server);
    return true;
}

void take_payloads() {
    sctrl_server_link& server = sctrl_server();
    server.update();
    std::vector<uint8_t> payload;
    for (int slot = 0; slot < SCTRL_SERVER_SLOTS; ++slot) {
        while (server.receive(slot, &payload)) {
            sctrl_server_dispatch(slot, payload.data(), payload.size());
        }
    }
}

}  // namespace

void sctrl_server_thread() {
    for (;;) {
        // Without a WAN address yet, try again at the next period rather
        // than spinning.
        if (sctrl_server().exists() || start_server()) take_payloads();
        env().sleep_ms(PERIOD_MS);
        sctrl_server().advance(PERIOD_SECONDS);
    }
}
