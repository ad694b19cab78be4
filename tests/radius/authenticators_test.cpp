// Authenticators against digests taken by an independent MD5, over packets
// laid out byte by byte: any byte-order slip in the codec or its MD5 shows.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "hex_text.h"
#include "radius/radius.h"
#include "radius_test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

radius_packet packet_of(const Bytes& wire) {
    // The packet starts zeroed, so every byte past the copied wire bytes stays zero.
    radius_packet packet{};
    std::memcpy(packet.bytes, wire.data(), wire.size());
    return packet;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    // The parts are appended in the order given.
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes kZeros(16, 0);

// Accounting-Request 7: User-Name "bob", Acct-Status-Type 1,
// Acct-Input-Octets 0x01020304; authenticator still zero.
const Bytes kAccountingRequest = joined(
    {{4, 7, 0, 37}, kZeros, {1, 5, 'b', 'o', 'b'}, {40, 6, 0, 0, 0, 1}, {42, 6, 1, 2, 3, 4}});

// Access-Accept 9: Session-Timeout 3600, an unsigned Message-Authenticator.
const Bytes kAccessAccept =
    joined({{2, 9, 0, 44}, kZeros, {27, 6, 0, 0, 0x0e, 0x10}, {80, 18}, kZeros});

// The request authenticator used to sign the answer and to match it to its request.
const unsigned char kRequestAuthenticator[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                 8, 9, 10, 11, 12, 13, 14, 15};

TEST(RadiusAuthenticators, AccountingRequestDigest) {
    const auto client = codec_client("testing123");
    radius_packet request = packet_of(kAccountingRequest);
    // Fills in the authenticator from the secret and the packet; length 37 is the 20 header bytes
    // plus attributes of 5, 6 and 6 bytes.
    radius_accounting_authenticator(*client, request);
    EXPECT_EQ("2e3f8e5bd5f73f32de620d1c872f08e2", hex_text(radius_authenticator(request), 16));
    EXPECT_TRUE(radius_request_valid(*client, request));

    radius_packet changed = request;
    // Byte 36 is the last value byte of Acct-Input-Octets, the packet's final byte.
    changed.bytes[36] ^= 1;
    EXPECT_FALSE(radius_request_valid(*client, changed));
    // The same packet checked with another secret fails too.
    EXPECT_FALSE(radius_request_valid(*codec_client("other"), request));
}

TEST(RadiusAuthenticators, AnswerSignedWithMessageAuthenticatorThenResponseDigest) {
    const auto client = codec_client("testing123");
    radius_packet answer = packet_of(kAccessAccept);
    // The answer's length 44 is 20 header bytes plus Session-Timeout's 6 and the 18-byte
    // Message-Authenticator.
    radius_response_authenticator(*client, answer, kRequestAuthenticator);
    // Bytes 28 to 43 are the Message-Authenticator value: its attribute starts at byte 26, after
    // the header and Session-Timeout, and 2 bytes of type and length come first.
    EXPECT_EQ("1ee3f725122b5f99fe26e91f21a195eb", hex_text(answer.bytes + 28, 16));
    EXPECT_EQ("bc2a5abfbff9d1bf90e512dc368dd2ec", hex_text(radius_authenticator(answer), 16));

    // A header-only Access-Request with the answer's identifier 9 and the same request
    // authenticator.
    radius_packet request = packet_of({1, 9, 0, 20});
    std::memcpy(radius_authenticator(request), kRequestAuthenticator, 16);
    EXPECT_TRUE(radius_reply_matches(*client, answer, request));
    EXPECT_EQ(RADIUS_SIGNED,
              radius_check_message_authenticator(*client, answer, kRequestAuthenticator));

    radius_packet changed = answer;
    // Byte 25 is the last value byte of Session-Timeout, so both the response digest and the
    // Message-Authenticator stop matching.
    changed.bytes[25] ^= 1;
    EXPECT_FALSE(radius_reply_matches(*client, changed, request));
    EXPECT_EQ(RADIUS_BADLY_SIGNED,
              radius_check_message_authenticator(*client, changed, kRequestAuthenticator));
}

}  // namespace
