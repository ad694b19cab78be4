// Received datagrams through the client's checks and dispatch, and the
// attribute walk over them. Input: one control byte, then the datagram. The
// control byte picks the sender (bits 0-1) and its port (bits 2-3), whether
// a Message-Authenticator in the datagram gets its right value (bit 4), the
// datagram is received twice, as a server repeats a request (bit 5),
// signatures are required on access replies (bit 6), and the datagram is
// signed correctly so that the handlers are reached (bit 7).
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/env.h"
#include "md5/md5.h"
#include "radius/messages.h"
#include "radius/radius.h"

namespace {

// The same secret configures the servers and computes both the Message-Authenticator and the
// signature, so a signed datagram passes the client's checks.
constexpr const char* kSecret = "fuzz-secret";
constexpr std::uint16_t kAuthPort = 9;  // discard: answers go nowhere
// The second configured port; a datagram's sender port is picked among these two and one that is
// not configured.
constexpr std::uint16_t kAcctPort = 13;

// Every command reports success with empty output, so handlers run to completion without a
// process; exit aborts so an exit path counts as a crash.
class QuietEnv : public Env {
  public:
    int spawn_and_wait(const std::string&, bool) override { return 0; }
    std::optional<std::string> read_output(const std::string&) override { return ""; }
    std::optional<std::string> read_program_output(const std::vector<std::string>&,
                                                   size_t) override {
        return "";
    }
    std::optional<std::string> run_with_input(const std::vector<std::string>&, const std::string&,
                                              size_t) override {
        return "";
    }
    int run_with_input_status(const std::vector<std::string>&, const std::string&) override {
        return 0;
    }
    void run_detached(const std::string&) override {}
    void log(int, const std::string&) override {}
    void sleep_ms(unsigned) override {}
    ForkSide fork_background() override { return ForkSide::failed; }
    [[noreturn]] void exit_process(int) override { std::abort(); }
    std::time_t now() override { return 0; }
    std::int64_t monotonic_ms() override { return 0; }
};

// A match must lie wholly within the packet's length.
void check_attribute(const radius_packet& packet, const unsigned char* found) {
    // Clamped to the buffer, so a header claiming more bytes cannot widen the bounds the match is
    // checked against.
    std::size_t length = radius_length(packet);
    if (length > RADIUS_PACKET_SIZE) length = RADIUS_PACKET_SIZE;
    // The match must start after the header, give a length of at least its own two bytes, and end
    // within the packet.
    if (found < packet.bytes + RADIUS_HEADER_SIZE || found[1] < 2 ||
        found + found[1] > packet.bytes + length) {
        std::abort();
    }
}

void walk(const radius_packet& packet) {
    // Standard attributes are looked up with vendor 0; type 26 entries look inside vendor-specific
    // attributes under two vendor ids.
    static const struct {
        int type;
        std::uint32_t vendor;
        int vendor_type;
    } lookups[] = {{1, 0, 0},      {8, 0, 0},       {27, 0, 0},     {85, 0, 0},
                   {26, 14988, 8}, {26, 14988, 17}, {26, 14122, 7}, {26, 14122, 8}};
    for (const auto& lookup : lookups) {
        const unsigned char* found = nullptr;
        // Up to four instances of each attribute; the walk stops at the first lookup that returns
        // nonzero.
        for (int instance = 0; instance < 4; ++instance) {
            if (radius_get_attr(packet, &found, lookup.type, lookup.vendor, lookup.vendor_type,
                                instance) != 0) {
                break;
            }
            check_attribute(packet, found);
        }
    }
}

radius_client* make_client() {
    static QuietEnv quiet;
    set_env(&quiet);
    // Static, so the client returned outlives this call and is shared by all inputs.
    static std::unique_ptr<radius_client> client;
    if (radius_create(client, inet_addr("127.0.0.1"), 0, 0, 0, 0, nullptr, nullptr, nullptr) != 0) {
        std::abort();
    }
    radius_set_servers(client.get(), 0, inet_addr("127.0.0.1"), inet_addr("127.0.0.2"), kAuthPort,
                       kAcctPort, kSecret);
    // Any reply given to the handler is read as an accept, and its rate limit must fit one
    // attribute value (255 bytes less the two-byte header).
    const radius_reply_handler reply_handler = [](radius_client*, const radius_packet* reply,
                                                  const radius_packet&, void*) {
        if (reply != nullptr) {
            const radius_accept_values values = radius_read_accept(*reply);
            if (values.rate_limit.size() > 253) std::abort();
        }
        return 1;
    };
    radius_set_access_reply_handler(client.get(), reply_handler);
    radius_set_accounting_reply_handler(client.get(), reply_handler);
    radius_set_request_handler(client.get(), disconnect_request_handler);
    return client.get();
}

// Makes sure a request waits under this identifier.
void queue_request(radius_client* client, int identifier) {
    // A nonzero state means the slot already holds a request, so a repeated identifier keeps the
    // request whose authenticator the signatures are based on.
    if (client->queue[identifier].state != 0) return;
    radius_packet request{};
    // Odd identifiers get an access request, even ones an accounting request; identifier 5 gives
    // an access request.
    radius_default_pack(client, request,
                        identifier % 2 ? RADIUS_ACCESS_REQUEST : RADIUS_ACCOUNTING_REQUEST);
    // Steers radius_queue_in to the slot of this identifier.
    client->next_slot = static_cast<std::uint8_t>(identifier);
    radius_queue_in(client, request, nullptr);
}

// What the signatures of a received packet are taken over in place of its
// authenticator: zeros for a server's request, else the request's.
const unsigned char* base_of(radius_client* client, const radius_packet& packet) {
    static const unsigned char zeros[16] = {};
    const int code = radius_code(packet);
    const bool server_request = code == RADIUS_DISCONNECT_REQUEST || code == RADIUS_COA_REQUEST;
    // Replies are keyed to the queued request under their identifier, which queue_request has
    // filled before signing.
    return server_request ? zeros
                          : radius_authenticator(*client->queue[radius_identifier(packet)].packet);
}

void fill_message_authenticator(radius_client* client, radius_packet& packet, std::size_t size) {
    const unsigned char* found = nullptr;
    if (radius_get_attr(packet, &found, RADIUS_ATTR_MESSAGE_AUTHENTICATOR, 0, 0, 0) != 0 ||
        found[1] != 18) {
        return;
    }
    // A writable pointer into the packet at the same offset as the const match.
    unsigned char* value = packet.bytes + (found - packet.bytes) + 2;
    // The copy takes the base authenticator and a zeroed value, so the HMAC covers the packet as
    // the receiver rebuilds it, and the result goes into the real packet.
    auto copy = std::make_unique<radius_packet>(packet);
    std::memcpy(radius_authenticator(*copy), base_of(client, packet), 16);
    std::memset(copy->bytes + (value - packet.bytes), 0, 16);
    hmac_md5(kSecret, std::strlen(kSecret), copy->bytes, size, value);
}

void sign(radius_client* client, radius_packet& packet, std::size_t size) {
    // The authenticator is MD5 over code, identifier and length, then the base, then the
    // attributes, then the secret.
    const unsigned char* base = base_of(client, packet);
    Md5Context context;
    md5_init(context);
    md5_update(context, packet.bytes, 4);
    md5_update(context, base, 16);
    md5_update(context, packet.bytes + RADIUS_HEADER_SIZE, size - RADIUS_HEADER_SIZE);
    md5_update(context, kSecret, std::strlen(kSecret));
    md5_final(context, radius_authenticator(packet));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static radius_client* client = make_client();
    // One control byte plus a datagram that must fit the packet buffer.
    if (size < 1 || size - 1 > RADIUS_PACKET_SIZE) return 0;
    const std::uint8_t control = data[0];
    const std::size_t received = size - 1;
    auto packet = std::make_unique<radius_packet>();
    std::memcpy(packet->bytes, data + 1, received);

    // The walk also sees datagrams shorter than a header.
    walk(*packet);
    if (received >= RADIUS_HEADER_SIZE) {
        queue_request(client, radius_identifier(*packet));
        // Bits 4 and 7 both set the header length to the received size, because the authenticator
        // and signature are taken over that many bytes.
        if (control & 0x90) radius_set_length(*packet, received);
        // Filled before signing, because the signature covers the attributes that hold it.
        if (control & 0x10) fill_message_authenticator(client, *packet, received);
        if (control & 0x80) sign(client, *packet, received);
    }
    radius_require_message_authenticator(client, (control & 0x40) != 0);
    // Index 0 and 3 both pick the first server, index 2 an address that is not configured; port
    // index 2 picks an unconfigured port.
    static const char* const senders[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.1"};
    static const std::uint16_t ports[] = {kAuthPort, kAcctPort, 4000, kAuthPort};
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_addr.s_addr = inet_addr(senders[control & 3]);
    sender.sin_port = htons(ports[(control >> 2) & 3]);
    radius_check_received(client, *packet, received, sender);
    // The same datagram again, as a repeat from the server.
    if (control & 0x20) radius_check_received(client, *packet, received, sender);
    return 0;
}
