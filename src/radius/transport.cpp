// The client object, its socket and the sending side.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "radius/answer_cache.h"
#include "radius/queue_internal.h"
#include "radius/radius.h"

namespace {

// Opens a UDP socket bound to address and port. On any failure it logs and returns -1, leaves out
// untouched, and the local SocketFd closes whatever it opened.
int open_bound_socket(in_addr_t address, std::uint16_t port, SocketFd& out) {
    // Close-on-exec: the daemon runs shell commands from many threads.
    SocketFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, errno, "socket() failed!");
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    // The port is converted to network order. The address is stored as given.
    local.sin_port = htons(port);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, errno, "bind() failed!");
        return -1;
    }
    // The move assignment closes any descriptor out already held and takes ownership.
    out = std::move(fd);
    return 0;
}

}  // namespace

// Proxy settings apply only with a non-null proxy_secret. A missing client address becomes
// in_addr_t(-1) and a missing mask becomes 0. On any failure out is unchanged, and the partly
// built client, with any socket it opened, is destroyed.
int radius_create(std::unique_ptr<radius_client>& out, in_addr_t listen_address,
                  std::uint16_t listen_port, int coa_no_check, in_addr_t proxy_listen_address,
                  std::uint16_t proxy_port, const in_addr_t* proxy_client_address,
                  const in_addr_t* proxy_mask, const char* proxy_secret) {
    auto client = std::make_unique<radius_client>();
    client->listen_address = listen_address;
    client->listen_port = listen_port;
    client->coa_no_check = coa_no_check;
    if (proxy_secret != nullptr) {
        client->proxy_listen_address = proxy_listen_address;
        client->proxy_listen_port = proxy_port;
        client->proxy_client_address =
            proxy_client_address != nullptr ? *proxy_client_address : in_addr_t(-1);
        client->proxy_client_mask = proxy_mask != nullptr ? *proxy_mask : 0;
        // An overlong proxy secret fails creation, whereas an overlong server secret is truncated
        // in radius_set_servers.
        if (std::strlen(proxy_secret) > RADIUS_SECRET_MAX) {
            log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "proxysecret longer than %d",
                        int(RADIUS_SECRET_MAX));
            return -1;
        }
        client->proxy_secret = proxy_secret;
    }
    // The 'e' mode flag opens the file close-on-exec, matching the sockets.
    client->urandom.reset(std::fopen("/dev/urandom", "rbe"));
    if (open_bound_socket(listen_address, listen_port, client->socket) != 0) return -1;
    // The proxy socket is opened only after the main socket has succeeded.
    if (proxy_secret != nullptr &&
        open_bound_socket(proxy_listen_address, proxy_port, client->proxy_socket) != 0) {
        return -1;
    }
    out = std::move(client);
    return 0;
}

void radius_set_servers(radius_client* client, int debug, in_addr_t primary, in_addr_t secondary,
                        std::uint16_t auth_port, std::uint16_t acct_port, const char* secret) {
    radius_servers servers;
    servers.debug = debug;
    servers.primary = primary;
    servers.secondary = secondary;
    // A port of 0 selects the standard ports 1812 (authentication) and 1813 (accounting).
    servers.auth_port = auth_port != 0 ? auth_port : 1812;
    servers.acct_port = acct_port != 0 ? acct_port : 1813;
    servers.secret = secret != nullptr ? secret : "";
    if (servers.secret.size() > RADIUS_SECRET_MAX) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0,
                    "Radius secret too long. Truncating to %d characters", int(RADIUS_SECRET_MAX));
        servers.secret.resize(RADIUS_SECRET_MAX);
    }
    {
        std::lock_guard<std::mutex> lock(client->servers_mutex);
        // A server's flag is reset only when its address changes, so reapplying the same addresses
        // keeps both flags.
        if (primary != client->servers.primary) client->server_signs[0] = false;
        if (secondary != client->servers.secondary) client->server_signs[1] = false;
        client->servers = std::move(servers);
    }
    // last_reply_server is reset under queue_mutex, the lock the queue code holds.
    std::lock_guard<std::mutex> lock(client->queue_mutex);
    client->last_reply_server = 0;
}

// The handler setters assign without taking any lock.
void radius_set_access_reply_handler(radius_client* client, radius_reply_handler handler) {
    client->access_reply_handler = std::move(handler);
}

void radius_set_accounting_reply_handler(radius_client* client, radius_reply_handler handler) {
    client->accounting_reply_handler = std::move(handler);
}

void radius_set_request_handler(radius_client* client, radius_request_handler handler) {
    client->request_handler = std::move(handler);
}

void radius_require_message_authenticator(radius_client* client, bool required) {
    client->require_message_authenticator = required;
}

// The request is queued before it is sent. If that evicts an older entry, the evicted request gets
// a null answer outside the lock. A failed first send returns -1, but the entry stays queued, so
// retransmission still sends it.
int radius_send_request(radius_client* client, radius_packet& packet, void* cookie,
                        radius_reply_callback on_reply) {
    int server = 0;
    radius_taken_request evicted;
    {
        std::lock_guard<std::mutex> lock(client->queue_mutex);
        radius_queue_in_locked(client, packet, cookie, std::move(on_reply), &server, &evicted);
    }
    if (evicted.packet) radius_deliver(client, nullptr, evicted);
    const sockaddr_in destination = radius_server_address(*client, server, radius_code(packet));
    if (sendto(client->socket.get(), packet.bytes, radius_length(packet), 0,
               reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, errno, "sendto() failed!");
        return -1;
    }
    return 0;
}

int radius_send_reply(radius_client* client, radius_packet& answer, const sockaddr_in& sender,
                      const unsigned char* request_authenticator) {
    // The response authenticator is written before caching, so the cached answer matches the bytes
    // sent. The answer is cached even if sendto fails.
    radius_response_authenticator(*client, answer, request_authenticator);
    radius_answer_cache_store(client, answer, sender, request_authenticator);
    if (sendto(client->socket.get(), answer.bytes, radius_length(answer), 0,
               reinterpret_cast<const sockaddr*>(&sender), sizeof sender) < 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, errno, "sendto() failed!");
        return -1;
    }
    return 0;
}

// Returns the port the main socket is actually bound to, which the kernel chooses when listen_port
// is 0. Returns 0 if getsockname fails.
std::uint16_t radius_bound_port(const radius_client& client) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(client.socket.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}
