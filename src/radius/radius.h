// The RADIUS client: packet codec, authenticators, the UDP transport with its
// 256-slot request queue (the slot number is the identifier), and the
// handlers through which replies and server requests reach the daemon.
// Thread-safety: requests may be sent from any thread; radius_ind runs on one
// receive thread and calls the handlers there. The queue, next slot and last
// reply server are guarded by the client's queue mutex.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/file_closer.h"

inline constexpr std::size_t RADIUS_PACKET_SIZE = 4096;
inline constexpr std::size_t RADIUS_HEADER_SIZE = 20;
inline constexpr std::size_t RADIUS_AUTHENTICATOR_SIZE = 16;
inline constexpr std::size_t RADIUS_SECRET_MAX = 128;
inline constexpr std::size_t RADIUS_PASSWORD_BUFFER = 128;
inline constexpr int RADIUS_QUEUE_SLOTS = 256;
// A request is resent this long after each send, six times at most, then
// given up: about 10.5 s in all.
inline constexpr std::chrono::milliseconds RADIUS_RETRANSMIT_INTERVAL{1500};
inline constexpr int RADIUS_RETRANSMISSIONS = 6;

enum RadiusCode {
    RADIUS_ACCESS_REQUEST = 1,
    RADIUS_ACCESS_ACCEPT = 2,
    RADIUS_ACCESS_REJECT = 3,
    RADIUS_ACCOUNTING_REQUEST = 4,
    RADIUS_ACCOUNTING_RESPONSE = 5,
    RADIUS_ACCESS_CHALLENGE = 11,
    RADIUS_DISCONNECT_REQUEST = 40,
    RADIUS_DISCONNECT_ACK = 41,
    RADIUS_DISCONNECT_NAK = 42,
    RADIUS_COA_REQUEST = 43,
    RADIUS_COA_NAK = 45,
};

enum RadiusAttribute {
    RADIUS_ATTR_USER_NAME = 1,
    RADIUS_ATTR_USER_PASSWORD = 2,
    RADIUS_ATTR_NAS_IP_ADDRESS = 4,
    RADIUS_ATTR_FRAMED_IP_ADDRESS = 8,
    RADIUS_ATTR_VENDOR_SPECIFIC = 26,
    RADIUS_ATTR_SESSION_TIMEOUT = 27,
    RADIUS_ATTR_CALLED_STATION_ID = 30,
    RADIUS_ATTR_CALLING_STATION_ID = 31,
    RADIUS_ATTR_NAS_IDENTIFIER = 32,
    RADIUS_ATTR_ACCT_STATUS_TYPE = 40,
    RADIUS_ATTR_ACCT_DELAY_TIME = 41,
    RADIUS_ATTR_ACCT_INPUT_OCTETS = 42,
    RADIUS_ATTR_ACCT_OUTPUT_OCTETS = 43,
    RADIUS_ATTR_ACCT_SESSION_ID = 44,
    RADIUS_ATTR_ACCT_SESSION_TIME = 46,
    RADIUS_ATTR_ACCT_TERMINATE_CAUSE = 49,
    RADIUS_ATTR_ACCT_INPUT_GIGAWORDS = 52,
    RADIUS_ATTR_ACCT_OUTPUT_GIGAWORDS = 53,
    RADIUS_ATTR_EVENT_TIMESTAMP = 55,
    RADIUS_ATTR_NAS_PORT_TYPE = 61,
    RADIUS_ATTR_MESSAGE_AUTHENTICATOR = 80,
    RADIUS_ATTR_ACCT_INTERIM_INTERVAL = 85,
    RADIUS_ATTR_NAS_PORT_ID = 87,
    RADIUS_ATTR_ERROR_CAUSE = 101,
};

inline constexpr std::uint32_t RADIUS_VENDOR_MIKROTIK = 14988;
inline constexpr std::uint32_t RADIUS_VENDOR_WISPR = 14122;

// One packet in wire layout: code, identifier, 16-bit length, authenticator,
// attributes. Always zero-filled before use.
struct radius_packet {
    unsigned char bytes[RADIUS_PACKET_SIZE];
};

inline int radius_code(const radius_packet& packet) { return packet.bytes[0]; }
inline int radius_identifier(const radius_packet& packet) { return packet.bytes[1]; }
inline std::size_t radius_length(const radius_packet& packet) {
    return std::size_t(packet.bytes[2]) << 8 | packet.bytes[3];
}
inline void radius_set_length(radius_packet& packet, std::size_t length) {
    packet.bytes[2] = static_cast<unsigned char>(length >> 8);
    packet.bytes[3] = static_cast<unsigned char>(length);
}
inline unsigned char* radius_authenticator(radius_packet& packet) { return packet.bytes + 4; }
inline const unsigned char* radius_authenticator(const radius_packet& packet) {
    return packet.bytes + 4;
}

struct radius_client;

using radius_clock = std::chrono::steady_clock;

// Access and accounting reply handler: reply is null when the request was
// given up. The request is the queued copy.
using radius_reply_handler = std::function<int(radius_client* client, const radius_packet* reply,
                                               const radius_packet& request, void* cookie)>;
// Disconnect-Request and CoA-Request handler.
using radius_request_handler = std::function<int(
    radius_client* client, const radius_packet& request, const sockaddr_in& sender)>;
// What waits for one request, registered with it before it leaves: called
// exactly once for a queued request, with its reply (any code that passed
// the checks) or with null when the request was given up. It takes the reply
// instead of the access or accounting reply handler. It runs without the
// queue lock, on the receive thread or on a sending thread whose request
// found the queue full (possibly before that send call returns), so a
// caller must not hold a lock around radius_send_* that its callback takes.
using radius_reply_callback =
    std::function<void(const radius_packet* reply, const radius_packet& request)>;

struct radius_queue_entry {
    int state = 0;  // 0 free, 1 in use
    void* cookie = nullptr;
    radius_reply_callback on_reply;
    radius_clock::time_point deadline{};  // of the next retransmission
    int retransmissions = 0;
    int server = 0;  // 0 primary, 1 secondary
    int next = -1;
    int previous = -1;
    std::unique_ptr<radius_packet> packet;  // while in use
};

// Answers sent to Disconnect/CoA requests, so that a repeated request gets
// the same answer again instead of being acted on twice.
struct radius_cached_answer {
    in_addr_t address = 0;
    std::uint16_t port = 0;
    int identifier = -1;
    unsigned char request_authenticator[RADIUS_AUTHENTICATOR_SIZE] = {};
    std::time_t stored = 0;
    std::vector<unsigned char> answer;  // empty: unused entry
};

struct radius_answer_cache {
    std::mutex mutex;
    std::array<radius_cached_answer, 32> entries;
    std::size_t next = 0;
};

class SocketFd {
  public:
    SocketFd() = default;
    explicit SocketFd(int fd) : fd_(fd) {}
    ~SocketFd();
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    SocketFd& operator=(SocketFd&& other) noexcept;
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Where requests go and the secret that signs them. The settings change
// them while the receive thread runs; read them through radius_servers_of.
struct radius_servers {
    int debug = 0;
    std::uint16_t auth_port = 1812;
    std::uint16_t acct_port = 1813;
    in_addr_t primary = 0;
    in_addr_t secondary = 0;
    std::string secret;
};

struct radius_client {
    SocketFd socket;
    SocketFd proxy_socket;
    std::unique_ptr<std::FILE, FileCloser> urandom;

    in_addr_t listen_address = 0;  // network byte order, as are all addresses here
    std::uint16_t listen_port = 0;
    int coa_no_check = 0;

    in_addr_t proxy_listen_address = 0;
    std::uint16_t proxy_listen_port = 0;
    in_addr_t proxy_client_address = 0;
    in_addr_t proxy_client_mask = 0;
    std::string proxy_secret;

    mutable std::mutex servers_mutex;
    radius_servers servers;  // guarded by servers_mutex

    // Replies to Access-Requests: a server that has sent one valid
    // Message-Authenticator must sign every later one (0 primary, 1
    // secondary); with require_message_authenticator every server must.
    std::atomic<bool> require_message_authenticator{false};
    std::array<std::atomic<bool>, 2> server_signs{};

    // Guarded by queue_mutex.
    std::mutex queue_mutex;
    int last_reply_server = 0;
    std::uint8_t next_slot = 0;
    int first = -1;
    int last = -1;
    std::vector<radius_queue_entry> queue = std::vector<radius_queue_entry>(RADIUS_QUEUE_SLOTS);

    radius_answer_cache answers;

    radius_reply_handler access_reply_handler;
    radius_reply_handler accounting_reply_handler;
    radius_request_handler request_handler;
    // Filled by the session owner; see radius_set_disconnect_logout.
    std::function<bool(radius_client*, in_addr_t)> disconnect_logout;
};

// Set to 1 by a full queue; the maintenance thread serves it with
// radius_queue_full_alarm.
extern std::atomic<int> radius_queue_full;

// ---- codec ----
int radius_default_pack(radius_client* client, radius_packet& packet, int code);
int radius_add_attr(radius_client* client, radius_packet& packet, int type, std::uint32_t vendor_id,
                    int vendor_type, std::uint32_t number, const void* data,
                    std::uint16_t data_length);
// Instance 0 is the first. The result points at the type byte of a standard
// attribute or the vendor-type byte of a vendor one: length at +1, value at
// +2. A match's value always lies within the packet's length.
int radius_get_attr(const radius_packet& packet, const unsigned char** attribute, int type,
                    std::uint32_t vendor_id, int vendor_type, int instance);
// An empty password hides into one block of 16 bytes, as every password is
// padded to whole blocks.
int radius_hide_password(radius_client* client, unsigned char* out, std::size_t out_size,
                         std::size_t* out_length, const void* password, std::size_t password_length,
                         const unsigned char* request_authenticator, const void* secret,
                         std::size_t secret_length);

// ---- authenticators ----
void radius_accounting_authenticator(const radius_client& client, radius_packet& packet);
// Fills attribute 80 when the packet carries one; 0 when it does not.
int radius_message_authenticator(const radius_client& client, radius_packet& packet);
void radius_response_authenticator(const radius_client& client, radius_packet& answer,
                                   const unsigned char* request_authenticator);
bool radius_reply_matches(const radius_client& client, const radius_packet& reply,
                          const radius_packet& request);
bool radius_request_valid(const radius_client& client, const radius_packet& request);

enum RadiusSignature { RADIUS_UNSIGNED, RADIUS_SIGNED, RADIUS_BADLY_SIGNED };
// The Message-Authenticator of a received packet, taken over the packet with
// its authenticator field replaced by base: the request's authenticator for
// a reply, 16 zero bytes for a Disconnect or CoA request.
RadiusSignature radius_check_message_authenticator(const radius_client& client,
                                                   const radius_packet& packet,
                                                   const unsigned char* base);

// ---- transport ----
int radius_create(std::unique_ptr<radius_client>& out, in_addr_t listen_address,
                  std::uint16_t listen_port, int coa_no_check, in_addr_t proxy_listen_address,
                  std::uint16_t proxy_port, const in_addr_t* proxy_client_address,
                  const in_addr_t* proxy_mask, const char* proxy_secret);
// A server whose address changes loses what was learnt about its signing.
void radius_set_servers(radius_client* client, int debug, in_addr_t primary, in_addr_t secondary,
                        std::uint16_t auth_port, std::uint16_t acct_port, const char* secret);
// A copy of the servers as they are now, for one packet's work.
inline radius_servers radius_servers_of(const radius_client& client) {
    std::lock_guard<std::mutex> lock(client.servers_mutex);
    return client.servers;
}
void radius_set_access_reply_handler(radius_client* client, radius_reply_handler handler);
void radius_set_accounting_reply_handler(radius_client* client, radius_reply_handler handler);
void radius_set_request_handler(radius_client* client, radius_request_handler handler);

// Message-Authenticator on replies to Access-Requests. A reply that carries
// one is always checked (a wrong one drops it), as are those of other
// replies and of Disconnect/CoA requests. By default a server must sign
// only once it has signed such a reply, as many servers released before 2024
// sign none. With required set, every server must sign every such reply
// from the start; unsigned ones are dropped with "Reply without
// Message-Authenticator dropped!". For an operator setting: call it after
// radius_create; safe at any time from any thread.
void radius_require_message_authenticator(radius_client* client, bool required);

// Queues and sends; on_reply, when given, is registered under the queue lock
// before the packet leaves. 0, or -1 when the send failed: the request then
// stays queued and is retransmitted (on_reply still gets its one call).
int radius_send_request(radius_client* client, radius_packet& packet, void* cookie,
                        radius_reply_callback on_reply = nullptr);
// Completes the answer's authenticators, sends it, and keeps it to answer a
// repetition of the same request.
int radius_send_reply(radius_client* client, radius_packet& answer, const sockaddr_in& sender,
                      const unsigned char* request_authenticator);
// One datagram. 0 when a time-out or non-blocking socket found none waiting.
int radius_ind(radius_client* client);
// What radius_ind does with a datagram once received: the packet holds the
// received bytes (zero after them), received is their count.
int radius_check_received(radius_client* client, const radius_packet& packet, std::size_t received,
                          const sockaddr_in& sender);
// The RADIUS receive thread's body: until stop is set (for ever when stop is
// null) it retransmits requests on their deadlines and receives, logging
// "radius_ind() failed!" for each failure. The handlers run on this thread.
void radius_receive_loop(radius_client* client, const std::atomic<bool>* stop);

// ---- queue ----
// A new request takes the first free identifier from the next slot on. When
// all 256 are in use the oldest request is given up to make room.
int radius_queue_in(radius_client* client, radius_packet& packet, void* cookie,
                    radius_reply_callback on_reply = nullptr);
// Takes a request out unanswered: neither its callback nor a handler hears
// of it.
int radius_queue_out(radius_client* client, radius_packet* out, int identifier, void** cookie);
int radius_queue_reschedule(radius_client* client, int identifier);
// Gives up the oldest outstanding request: its callback or handler gets a
// null reply. The handler's result, or -1 when nothing was queued.
int radius_timeout1(radius_client* client);
// Resends, unchanged, every request whose deadline has passed (from the
// third resend on to the other server, when there is one) and gives up
// those resent six times already. The next deadline, or time_point::max() when
// nothing waits.
radius_clock::time_point radius_retransmit_due(radius_client* client, radius_clock::time_point now);
// Accounting-Requests in the queue: sent, resent on their schedule by the
// receive thread, and neither answered nor given up yet.
int radius_accounting_outstanding(radius_client* client);
// Maintenance hook: when the queue-full flag is set, log "Alarm called" and
// clear the flag (the sender that found the queue full already made room).
void radius_queue_full_alarm(radius_client* client);

// Port the client socket is bound to (host order); 0 when unknown.
std::uint16_t radius_bound_port(const radius_client& client);
