// The server's memory of the connect tokens it was asked with. A token is
// used from one address only, and once it has made a connection it is
// refused from every address for the rest of its life, so that a captured
// handshake cannot be replayed into a new connection.
#include <cstring>

#include "udplink/udplink_server_internal.h"

namespace {

bool in_use(const udplink_connect_token_entry& entry) {
    return entry.address.type != UDPLINK_ADDRESS_NONE;
}

}  // namespace

void udplink_server_reset_connect_token_entries(udplink_server* server) {
    for (auto& entry : server->connect_token_entries) {
        entry.time = -1000.0;
        entry.expire_timestamp = 0;
        entry.client_id = 0;
        entry.connected = 0;
        std::memset(entry.mac, 0, sizeof(entry.mac));
        std::memset(&entry.address, 0, sizeof(entry.address));
    }
}

int udplink_server_use_connect_token(udplink_server* server, const udplink_address* address,
                                     const uint8_t* mac, uint64_t client_id,
                                     uint64_t expire_timestamp, uint64_t current_timestamp) {
    int matching = -1;
    int free_or_expired = -1;
    int oldest_unconnected = -1;
    for (int i = 0; i < UDPLINK_MAX_CONNECT_TOKEN_ENTRIES; ++i) {
        const udplink_connect_token_entry& entry = server->connect_token_entries[i];
        if (!in_use(entry) || entry.expire_timestamp <= current_timestamp) {
            if (free_or_expired == -1) free_or_expired = i;
            continue;
        }
        if (std::memcmp(entry.mac, mac, UDPLINK_MAC_BYTES) == 0) matching = i;
        if (!entry.connected &&
            (oldest_unconnected == -1 ||
             entry.time < server->connect_token_entries[oldest_unconnected].time)) {
            oldest_unconnected = i;
        }
    }
    if (matching != -1) {
        udplink_connect_token_entry& entry = server->connect_token_entries[matching];
        if (entry.connected || !udplink_address_equal(&entry.address, address)) {
            return UDPLINK_CONNECT_TOKEN_ALREADY_USED;
        }
        entry.time = server->time;
        return UDPLINK_CONNECT_TOKEN_ACCEPTED;
    }
    // A new token takes a free entry or one of an expired token, else the
    // oldest whose token never connected; connected ones are kept.
    int index = free_or_expired != -1 ? free_or_expired : oldest_unconnected;
    if (index == -1) return UDPLINK_CONNECT_TOKEN_TABLE_FULL;
    udplink_connect_token_entry& entry = server->connect_token_entries[index];
    entry.time = server->time;
    entry.expire_timestamp = expire_timestamp;
    entry.client_id = client_id;
    entry.connected = 0;
    std::memcpy(entry.mac, mac, UDPLINK_MAC_BYTES);
    entry.address = *address;
    return UDPLINK_CONNECT_TOKEN_ACCEPTED;
}

// A response names its client id, not its token: the token is the one
// requested from the same address with that id. The ids come from the
// tokens and are unique to them; should two tokens share one, both count.
int udplink_server_connect_token_waiting(const udplink_server* server,
                                         const udplink_address* address, uint64_t client_id) {
    for (const auto& entry : server->connect_token_entries) {
        if (in_use(entry) && !entry.connected && entry.client_id == client_id &&
            udplink_address_equal(&entry.address, address)) {
            return 1;
        }
    }
    return 0;
}

void udplink_server_connect_token_connected(udplink_server* server, const udplink_address* address,
                                            uint64_t client_id) {
    for (auto& entry : server->connect_token_entries) {
        if (in_use(entry) && entry.client_id == client_id &&
            udplink_address_equal(&entry.address, address)) {
            entry.connected = 1;
        }
    }
}
