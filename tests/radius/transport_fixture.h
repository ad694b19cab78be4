// A client on 127.0.0.1 with fake servers on 127.0.0.1 (primary) and
// 127.0.0.2 (secondary), handlers that record their calls, and the packets a
// server that knows the secret sends.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "radius/radius.h"
#include "radius_test_util.h"
#include "recording_env.h"
#include "udp_peer.h"

namespace transport_test {

using Bytes = std::vector<unsigned char>;

inline constexpr const char* kSecret = "s3cr3t";

inline in_addr_t ip(const char* text) { return inet_addr(text); }

// Whether a packet carries a Message-Authenticator (first), and a right one.
enum class Signature { none, good, wrong };

// Writes the code, the identifier and the big-endian total length, then zero-fills the
// authenticator; for example, 18 bytes of attributes give a length of 38, stored as bytes 0 and
// 38.
inline Bytes header(int code, int identifier, std::size_t attributes_size) {
    const std::size_t length = 20 + attributes_size;
    Bytes packet = {static_cast<unsigned char>(code), static_cast<unsigned char>(identifier),
                    static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    packet.resize(20, 0);
    return packet;
}

// A packet with a zero authenticator field; when signed, a
// Message-Authenticator goes first, taken with base in that field.
inline Bytes build_packet(int code, int identifier, Bytes attributes, Signature signature,
                          const unsigned char* base, const std::string& secret) {
    // The attribute is put in before the header is built, so the length counts it.
    if (signature != Signature::none) {
        const Bytes signature_attribute = unsigned_message_authenticator();
        attributes.insert(attributes.begin(), signature_attribute.begin(),
                          signature_attribute.end());
    }
    Bytes packet = header(code, identifier, attributes.size());
    packet.insert(packet.end(), attributes.begin(), attributes.end());
    // The signature is taken while the authenticator field is still zero; callers then overwrite
    // bytes 4 to 19.
    if (signature != Signature::none) sign_message_authenticator(packet, base, secret);
    // Flipping one bit of the first value byte gives a wrong signature of the right size.
    if (signature == Signature::wrong) packet[22] ^= 1;
    return packet;
}

// The answer a server that knows the secret gives to a request.
inline Bytes answer(const Bytes& request, int code, const std::string& secret = kSecret,
                    const Bytes& attributes = {}, Signature signature = Signature::none) {
    // The reply copies the request's identifier, and its signature uses the request authenticator
    // as base.
    Bytes reply = build_packet(code, request[1], attributes, signature, request.data() + 4, secret);
    // Response Authenticator: MD5 over the code, the identifier, the length, the request's
    // authenticator, the attributes and the secret, written into bytes 4 to 19.
    Md5Context context;
    md5_init(context);
    md5_update(context, reply.data(), 4);
    md5_update(context, request.data() + 4, 16);
    md5_update(context, reply.data() + 20, reply.size() - 20);
    md5_update(context, secret.data(), secret.size());
    md5_final(context, reply.data() + 4);
    return reply;
}

// A Disconnect or CoA request as a server signs it.
inline Bytes server_request(int code, int identifier, const Bytes& attributes,
                            const std::string& secret = kSecret,
                            Signature signature = Signature::none) {
    static const unsigned char zeros[16] = {};
    // Server requests are signed over a zero authenticator; the MD5 of the whole packet, with that
    // field still zero, followed by the secret then becomes the authenticator.
    Bytes request = build_packet(code, identifier, attributes, signature, zeros, secret);
    Md5Context context;
    md5_init(context);
    md5_update(context, request.data(), request.size());
    md5_update(context, secret.data(), secret.size());
    md5_final(context, request.data() + 4);
    return request;
}

// One handler call; sender is filled only by the request handler.
struct HandlerCall {
    bool null_reply = false;
    int reply_code = 0;
    int request_code = 0;
    int request_identifier = -1;
    in_addr_t sender = 0;
};

class RadiusTransport : public ::testing::Test {
  protected:
    RecordingEnv recorder;
    ScopedEnv scoped{recorder};
    UdpPeer primary_auth{"127.0.0.1"};
    UdpPeer primary_acct{"127.0.0.1"};
    UdpPeer secondary_auth{"127.0.0.2", primary_auth.port()};
    UdpPeer secondary_acct{"127.0.0.2", primary_acct.port()};
    std::unique_ptr<radius_client> client;
    std::vector<HandlerCall> access_calls, accounting_calls, request_calls;

    void SetUp() override {
        ASSERT_TRUE(secondary_auth.bound() && secondary_acct.bound());
        ASSERT_EQ(0, radius_create(client, ip("127.0.0.1"), 0, 0, 0, 0, nullptr, nullptr, nullptr));
        timeval limit{2, 0};
        // A 2 s receive timeout keeps a radius_ind with nothing to read from blocking forever.
        setsockopt(client->socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        radius_set_servers(client.get(), 0, ip("127.0.0.1"), ip("127.0.0.2"), primary_auth.port(),
                           primary_acct.port(), kSecret);
        radius_set_access_reply_handler(client.get(), recorder_for(access_calls));
        radius_set_accounting_reply_handler(client.get(), recorder_for(accounting_calls));
        radius_set_request_handler(
            client.get(),
            [this](radius_client*, const radius_packet& request, const sockaddr_in& from) {
                request_calls.push_back({false, 0, radius_code(request), radius_identifier(request),
                                         from.sin_addr.s_addr});
                return 7;
            });
        // The full-queue counter is not tied to a client, so each test starts it at 0.
        radius_queue_full = 0;
    }

    radius_reply_handler recorder_for(std::vector<HandlerCall>& calls) {
        // The vector is captured by reference; it is a fixture member, so it lives as long as the
        // client.
        return [&calls](radius_client*, const radius_packet* reply, const radius_packet& request,
                        void*) {
            calls.push_back({reply == nullptr, reply ? radius_code(*reply) : 0,
                             radius_code(request), radius_identifier(request), 0});
            return 1;
        };
    }

    std::uint16_t client_port() const { return radius_bound_port(*client); }

    int send_new(int code, radius_reply_callback on_reply = nullptr) {
        radius_packet packet{};
        radius_default_pack(client.get(), packet, code);
        radius_add_attr(client.get(), packet, 1, 0, 0, 0, "user", 4);
        // Returns the send result, 0 on success, with no extra data and with an optional
        // per-request callback.
        return radius_send_request(client.get(), packet, nullptr, std::move(on_reply));
    }
};

}  // namespace transport_test
