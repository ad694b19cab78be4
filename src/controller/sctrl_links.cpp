/*
 * Holds the three process-wide links as function-local statics, opens client links with a connect
 * token made from the group key, and keeps the send hooks the rest of the controller reads. The
 * installed hooks start as the link-based ones and are replaced whole by install_sctrl_send_hooks.
 * Each get hands back a copy.
 */
#include "controller/sctrl_links.h"

#include "core/guarded.h"
#include "core/log.h"

namespace {

// Passed to the connect token as its expiry and its timeout, in seconds.
constexpr int TOKEN_EXPIRE_SECONDS = 30;
constexpr int TOKEN_TIMEOUT_SECONDS = 5;

// c_str supplies the terminating zero byte that payload_bytes counts, so "ok" goes out as 3 bytes.
const uint8_t* bytes_of(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.c_str());
}

// The text and its zero byte.
int payload_bytes(const std::string& text) { return static_cast<int>(text.size()) + 1; }

Guarded<SctrlSendHooks>& installed_hooks() {
    // Created on first use from the link hooks, so sends work before anything is installed.
    static Guarded<SctrlSendHooks> hooks(sctrl_link_send_hooks());
    return hooks;
}

}  // namespace

sctrl_client_link& sctrl_uplink() {
    static sctrl_client_link link;
    return link;
}

sctrl_client_link& sctrl_scanner_link() {
    static sctrl_client_link link;
    return link;
}

sctrl_server_link& sctrl_server() {
    static sctrl_server_link server;
    return server;
}

udplink_client* sctrl_open_link(const std::string& target, const SctrlGroupKey& key) {
    udplink_client_config config;
    udplink_default_client_config(&config);
    udplink_client* client = udplink_client_create("0.0.0.0", &config, 0.0);
    if (!client) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0,
                    "error: failed to create client");
        return nullptr;
    }
    uint64_t client_id = 0;
    // A fresh random client id and random user data for every connection attempt.
    udplink_random_bytes(reinterpret_cast<uint8_t*>(&client_id), sizeof client_id);
    uint8_t user_data[UDPLINK_USER_DATA_BYTES];
    udplink_random_bytes(user_data, UDPLINK_USER_DATA_BYTES);
    uint8_t token[UDPLINK_CONNECT_TOKEN_BYTES];
    const char* addresses[] = {target.c_str()};
    // The single target is given as both address lists and the token is made with the group key;
    // the client only starts connecting when the token was made.
    if (udplink_generate_connect_token(1, addresses, addresses, TOKEN_EXPIRE_SECONDS,
                                       TOKEN_TIMEOUT_SECONDS, client_id, SCTRL_PROTOCOL_ID,
                                       key.data(), user_data, token) != UDPLINK_OK) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0,
                    "error: failed to generate connect token");
        udplink_client_destroy(client);
        return nullptr;
    }
    udplink_client_connect(client, token);
    return client;
}

SctrlSendHooks sctrl_link_send_hooks() {
    SctrlSendHooks sends;
    sends.to_slot = [](int slot, const std::string& text) {
        return sctrl_server().send(slot, bytes_of(text), payload_bytes(text));
    };
    sends.slot_address = [](int slot) { return sctrl_server().client_address(slot); };
    // Free slots (empty address) and the slot whose address text equals excluded are skipped; the
    // count is of slots whose send returned true.
    sends.to_slots_except = [](const std::string& text, const std::string& excluded) {
        int sent = 0;
        for (int slot = 0; slot < SCTRL_SERVER_SLOTS; ++slot) {
            std::string address = sctrl_server().client_address(slot);
            if (address.empty() || address == excluded) continue;
            if (sctrl_server().send(slot, bytes_of(text), payload_bytes(text))) ++sent;
        }
        return sent;
    };
    sends.to_uplink = [](const std::string& text) {
        return sctrl_uplink().send(bytes_of(text), payload_bytes(text));
    };
    return sends;
}

void install_sctrl_send_hooks(SctrlSendHooks hooks) { installed_hooks().set(hooks); }

// A copy, so a caller keeps the hooks it got even when others are installed meanwhile.
SctrlSendHooks sctrl_send_hooks() { return installed_hooks().get(); }
