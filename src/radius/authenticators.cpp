// Authenticators the client computes for what it sends and checks on what it
// receives. Every digest covers only the packet's own length bytes.
#include <cstring>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "radius/radius.h"

namespace {

// MD5(code, identifier, length || the given authenticator || attributes || secret).
void digest_with(const radius_client& client, const radius_packet& packet,
                 const unsigned char* authenticator, unsigned char digest[MD5_DIGEST_SIZE]) {
    // The length is clamped between the header size and the buffer size, so a bad length field can
    // neither read past bytes nor underflow length - RADIUS_HEADER_SIZE.
    std::size_t length = radius_length(packet);
    if (length > RADIUS_PACKET_SIZE) length = RADIUS_PACKET_SIZE;
    if (length < RADIUS_HEADER_SIZE) length = RADIUS_HEADER_SIZE;
    Md5Context context;
    md5_init(context);
    // Code, identifier and length come first, then the given authenticator in place of the
    // packet's own bytes 4 to 19. This lets one routine serve the request, response and accounting
    // forms.
    md5_update(context, packet.bytes, 4);
    md5_update(context, authenticator, RADIUS_AUTHENTICATOR_SIZE);
    md5_update(context, packet.bytes + RADIUS_HEADER_SIZE, length - RADIUS_HEADER_SIZE);
    // The shared secret is taken from the client's server settings and hashed last.
    const std::string secret = radius_servers_of(client).secret;
    md5_update(context, secret.data(), secret.size());
    md5_final(context, digest);
}

bool same_digest(const unsigned char* a, const unsigned char* b) {
    unsigned char difference = 0;
    // Every byte is compared, with the differences ORed together, rather than stopping at the
    // first mismatch.
    for (std::size_t i = 0; i < RADIUS_AUTHENTICATOR_SIZE; ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

}  // namespace

void radius_accounting_authenticator(const radius_client& client, radius_packet& packet) {
    // For accounting, the digest is computed with 16 zero bytes in place of the authenticator, and
    // the result becomes the authenticator.
    static const unsigned char zeros[RADIUS_AUTHENTICATOR_SIZE] = {};
    unsigned char digest[MD5_DIGEST_SIZE];
    digest_with(client, packet, zeros, digest);
    std::memcpy(radius_authenticator(packet), digest, sizeof digest);
}

int radius_message_authenticator(const radius_client& client, radius_packet& packet) {
    const unsigned char* found = nullptr;
    // Returns 0 when the packet has no Message-Authenticator or its length byte is not 18 (2 +
    // 16); the attribute must already have been added.
    if (radius_get_attr(packet, &found, RADIUS_ATTR_MESSAGE_AUTHENTICATOR, 0, 0, 0) != 0) return 0;
    if (found[1] != 2 + MD5_DIGEST_SIZE) return 0;
    unsigned char* value = packet.bytes + (found - packet.bytes) + 2;
    // The value is zeroed before the HMAC is computed; the HMAC covers the whole packet, including
    // its current authenticator field.
    std::memset(value, 0, MD5_DIGEST_SIZE);
    unsigned char digest[MD5_DIGEST_SIZE];
    std::size_t length = radius_length(packet);
    if (length > RADIUS_PACKET_SIZE) length = RADIUS_PACKET_SIZE;
    const std::string secret = radius_servers_of(client).secret;
    hmac_md5(secret.data(), secret.size(), packet.bytes, length, digest);
    std::memcpy(value, digest, sizeof digest);
    return 1;
}

void radius_response_authenticator(const radius_client& client, radius_packet& answer,
                                   const unsigned char* request_authenticator) {
    // The order is required. The request authenticator goes in first because the
    // Message-Authenticator HMAC covers it. The response digest then covers the finished
    // Message-Authenticator and overwrites the authenticator field.
    std::memcpy(radius_authenticator(answer), request_authenticator, RADIUS_AUTHENTICATOR_SIZE);
    radius_message_authenticator(client, answer);
    unsigned char digest[MD5_DIGEST_SIZE];
    digest_with(client, answer, request_authenticator, digest);
    std::memcpy(radius_authenticator(answer), digest, sizeof digest);
}

bool radius_reply_matches(const radius_client& client, const radius_packet& reply,
                          const radius_packet& request) {
    unsigned char digest[MD5_DIGEST_SIZE];
    // A reply matches when the MD5 computed with the request's authenticator equals the reply's
    // authenticator field.
    digest_with(client, reply, radius_authenticator(request), digest);
    return same_digest(digest, radius_authenticator(reply));
}

bool radius_request_valid(const radius_client& client, const radius_packet& request) {
    static const unsigned char zeros[RADIUS_AUTHENTICATOR_SIZE] = {};
    unsigned char digest[MD5_DIGEST_SIZE];
    // An incoming request is valid when its authenticator equals the digest computed with zeros in
    // its place.
    digest_with(client, request, zeros, digest);
    return same_digest(digest, radius_authenticator(request));
}

RadiusSignature radius_check_message_authenticator(const radius_client& client,
                                                   const radius_packet& packet,
                                                   const unsigned char* base) {
    const unsigned char* found = nullptr;
    if (radius_get_attr(packet, &found, RADIUS_ATTR_MESSAGE_AUTHENTICATOR, 0, 0, 0) != 0) {
        // With no Message-Authenticator, the packet counts as unsigned rather than badly signed.
        return RADIUS_UNSIGNED;
    }
    if (found[1] != 2 + MD5_DIGEST_SIZE) return RADIUS_BADLY_SIGNED;
    std::size_t length = radius_length(packet);
    if (length > RADIUS_PACKET_SIZE) length = RADIUS_PACKET_SIZE;
    // The check works on a copy, so the received packet is left untouched. base replaces bytes 4
    // to 19 and the value is zeroed; the HMAC is then compared with the value as received.
    std::vector<unsigned char> signed_bytes(packet.bytes, packet.bytes + length);
    const std::size_t value_offset = std::size_t(found - packet.bytes) + 2;
    std::memcpy(signed_bytes.data() + 4, base, RADIUS_AUTHENTICATOR_SIZE);
    std::memset(signed_bytes.data() + value_offset, 0, MD5_DIGEST_SIZE);
    unsigned char digest[MD5_DIGEST_SIZE];
    const std::string secret = radius_servers_of(client).secret;
    hmac_md5(secret.data(), secret.size(), signed_bytes.data(), signed_bytes.size(), digest);
    return same_digest(digest, found + 2) ? RADIUS_SIGNED : RADIUS_BADLY_SIGNED;
}
