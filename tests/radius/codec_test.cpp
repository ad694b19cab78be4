// Packet building, attribute lookup and password hiding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "radius/radius.h"
#include "radius_test_util.h"
#include "recording_env.h"

namespace {

using Bytes = std::vector<unsigned char>;

class RadiusCodec : public ::testing::Test {
  protected:
    RecordingEnv recorder;
    ScopedEnv scoped{recorder};
    std::unique_ptr<radius_client> client = codec_client();
    radius_packet packet{};

    // Each test starts from a header-only packet of code 1.
    void SetUp() override { ASSERT_EQ(0, radius_default_pack(client.get(), packet, 1)); }
};

TEST_F(RadiusCodec, FreshPacketHasHeaderOnlyAndRandomAuthenticator) {
    radius_packet other{};
    ASSERT_EQ(0, radius_default_pack(client.get(), other, 4));
    EXPECT_EQ(1, radius_code(packet));
    EXPECT_EQ(4, radius_code(other));
    EXPECT_EQ(20u, radius_length(packet));
    // Two packets built in turn get different authenticators from the random source.
    EXPECT_NE(0, std::memcmp(radius_authenticator(packet), radius_authenticator(other), 16));
}

TEST_F(RadiusCodec, UnreadableRandomSourceFailsThePacket) {
    // Reading /dev/null yields no bytes, so filling the authenticator fails; the packet is refused
    // and the failure is logged at level 3.
    client->urandom.reset(std::fopen("/dev/null", "rb"));
    EXPECT_EQ(-1, radius_default_pack(client.get(), packet, 1));
    EXPECT_TRUE(logged_text(recorder, 3, "fread() failed"));
}

TEST_F(RadiusCodec, WritesStandardAndVendorAttributesInWireLayout) {
    // A numeric attribute takes 2 bytes of type and length plus 4 of value, so 20 becomes 26.
    ASSERT_EQ(0, radius_add_attr(client.get(), packet, 27, 0, 0, 0x01020304, nullptr, 0));
    EXPECT_EQ(26u, radius_length(packet));
    // A vendor attribute adds 2 bytes of type and length, 4 of vendor id, 2 of vendor type and
    // length, and 4 of value: 12 bytes, making 38.
    ASSERT_EQ(0, radius_add_attr(client.get(), packet, 26, 14988, 10, 0x0a0b0c0d, nullptr, 0));
    EXPECT_EQ(38u, radius_length(packet));
    ASSERT_EQ(0, radius_add_attr(client.get(), packet, 1, 0, 0, 0, "bob", 3));
    ASSERT_EQ(0, radius_add_attr(client.get(), packet, 26, 14122, 7, 0, "xy", 2));
    // No data but a length of 3 writes three zero bytes.
    ASSERT_EQ(0, radius_add_attr(client.get(), packet, 87, 0, 0, 0, nullptr, 3));
    // Vendor ids go out as four bytes, most significant first: 14988 becomes 0 0 0x3a 0x8c.
    const Bytes expected = {27, 6,  1,   2,   3,    4,                              // number
                            26, 12, 0,   0,   0x3a, 0x8c, 10, 6, 10,  11,  12, 13,  // vendor number
                            1,  5,  'b', 'o', 'b',                                  // text
                            26, 10, 0,   0,   0x37, 0x2a, 7,  4, 'x', 'y',          // vendor text
                            87, 5,  0,   0,   0};                                   // zero-filled
    EXPECT_EQ(expected, attributes_of(packet));
}

TEST_F(RadiusCodec, RefusesValuesLongerThanAnAttributeHolds) {
    const std::string text(254, 'x');
    // A standard attribute holds at most 253 value bytes, 255 less its 2 header bytes; a vendor
    // attribute holds at most 247, after 8 header bytes.
    const struct {
        int type;
        std::uint16_t length;
        int result;
    } cases[] = {
        {1, 253, 0},
        {1, 254, -1},
        {26, 247, 0},
        {26, 248, -1},
    };
    for (const auto& c : cases) {
        recorder.clear();
        const std::size_t before = radius_length(packet);
        EXPECT_EQ(c.result,
                  radius_add_attr(client.get(), packet, c.type, 14988, 8, 0, text.data(), c.length))
            << c.type << " " << c.length;
        // A refused value is logged and leaves the packet's length as it was.
        if (c.result != 0) {
            EXPECT_TRUE(logged_text(recorder, 3, "Data too long!"));
            EXPECT_EQ(before, radius_length(packet));
        }
    }
}

TEST_F(RadiusCodec, FillsThePacketExactlyToItsSize) {
    const std::string text(240, 'x');
    // 19 attributes of 202 bytes take 3838 + 20 = 3858 bytes; 238 remain.
    for (int i = 0; i < 19; ++i) {
        ASSERT_EQ(0, radius_add_attr(client.get(), packet, 1, 0, 0, 0, text.data(), 200));
    }
    ASSERT_EQ(3858u, radius_length(packet));
    // 237 value bytes need 239 with the header, one more than the 238 left.
    EXPECT_EQ(-1, radius_add_attr(client.get(), packet, 1, 0, 0, 0, text.data(), 237));
    EXPECT_TRUE(logged_text(recorder, 3, "No more space!"));
    EXPECT_EQ(3858u, radius_length(packet));
    // 231 vendor value bytes also need 239 with the 8 header bytes, so they are refused too.
    EXPECT_EQ(-1, radius_add_attr(client.get(), packet, 26, 1, 1, 0, text.data(), 231));
    // 236 value bytes plus 2 fill the remaining 238 exactly, reaching 4096.
    EXPECT_EQ(0, radius_add_attr(client.get(), packet, 1, 0, 0, 0, text.data(), 236));
    EXPECT_EQ(4096u, radius_length(packet));
}

TEST(RadiusHidePassword, MatchesThePublishedExample) {
    const Bytes authenticator = {0x0f, 0x40, 0x3f, 0x94, 0x73, 0x97, 0x80, 0x57,
                                 0xbd, 0x83, 0xd5, 0xcb, 0x98, 0xf4, 0x22, 0x7a};
    unsigned char out[128];
    // length starts at 99 so the check shows the call overwrites it with the hidden length.
    std::size_t length = 99;
    ASSERT_EQ(0, radius_hide_password(nullptr, out, sizeof out, &length, "arctangent", 10,
                                      authenticator.data(), "xyzzy5461", 9));
    const Bytes expected = {0x0d, 0xbe, 0x70, 0x8d, 0x93, 0xd4, 0x13, 0xce,
                            0x31, 0x96, 0xe4, 0x3f, 0x78, 0x2a, 0x0a, 0xee};
    EXPECT_EQ(expected, Bytes(out, out + length));

    // The second block chains on the first hidden block.
    ASSERT_EQ(0, radius_hide_password(nullptr, out, sizeof out, &length, "0123456789abcdefXYZ", 19,
                                      authenticator.data(), "xyzzy5461", 9));
    const Bytes two_blocks = {0x5c, 0xfd, 0x21, 0xca, 0xc6, 0x8f, 0x42, 0x9c, 0x67, 0xdb, 0x85,
                              0x5d, 0x1b, 0x4e, 0x6f, 0x88, 0x9a, 0x8d, 0x5a, 0x9c, 0x17, 0x13,
                              0x82, 0x7b, 0xf2, 0x7e, 0x71, 0x0f, 0xcb, 0x3f, 0x96, 0xb4};
    EXPECT_EQ(two_blocks, Bytes(out, out + length));
}

TEST(RadiusHidePassword, PadsToWholeBlocksUpToTheBuffer) {
    const unsigned char authenticator[16] = {};
    const std::string password(120, 'p');
    const struct {
        std::size_t length;
        int result;
        std::size_t hidden;
    } cases[] = {{0, 0, 16},    {1, 0, 16},    {16, 0, 16}, {17, 0, 32},
                 {100, 0, 112}, {112, 0, 112}, {113, -1, 0}};
    for (const auto& c : cases) {
        unsigned char out[128];
        std::size_t length = 99;
        EXPECT_EQ(c.result, radius_hide_password(nullptr, out, sizeof out, &length, password.data(),
                                                 c.length, authenticator, "s", 1))
            << c.length;
        EXPECT_EQ(c.hidden, length) << c.length;
    }
}

TEST_F(RadiusCodec, PasswordTooLongToHideIsSentAsFourZeroBytes) {
    const std::string password(113, 'p');
    // The add still succeeds, but the attribute carries four zero bytes instead of the hidden
    // password.
    ASSERT_EQ(0, radius_add_attr(client.get(), packet, 2, 0, 0, 0, password.data(), 113));
    EXPECT_EQ((Bytes{2, 6, 0, 0, 0, 0}), attributes_of(packet));
}

TEST_F(RadiusCodec, PasswordIsHiddenWithThePacketAuthenticator) {
    ASSERT_EQ(0, radius_add_attr(client.get(), packet, 2, 0, 0, 0, "secretpw", 8));
    const Bytes attributes = attributes_of(packet);
    // 18 bytes are the 2 header bytes plus one 16-byte block.
    ASSERT_EQ(18u, attributes.size());
    unsigned char pad[16];
    Md5Context context;
    md5_init(context);
    md5_update(context, "testing123", 10);
    // The pad is the MD5 of the secret followed by the packet's own authenticator; XOR with it
    // reveals the password followed by zeros up to the block.
    md5_update(context, radius_authenticator(packet), 16);
    md5_final(context, pad);
    std::string revealed;
    for (int i = 0; i < 16; ++i) revealed += static_cast<char>(attributes[2 + i] ^ pad[i]);
    EXPECT_EQ(std::string("secretpw", 8) + std::string(8, '\0'), revealed);
}

// A packet with the given attribute bytes after the header.
radius_packet received(const Bytes& attributes, std::size_t length_field = 0) {
    radius_packet packet{};
    // Code 2 goes in byte 0; the identifier and authenticator stay zero.
    packet.bytes[0] = 2;
    if (!attributes.empty()) std::memcpy(packet.bytes + 20, attributes.data(), attributes.size());
    // A length_field of 0 means the real length, 20 plus the attribute bytes; any other value lets
    // a test set a length field that disagrees with the bytes.
    radius_set_length(packet, length_field != 0 ? length_field : 20 + attributes.size());
    return packet;
}

TEST(RadiusGetAttr, FindsInstancesAndVendorTypes) {
    const radius_packet packet = received({
        1,  5,  'a', 'n', 'n',                                   // User-Name #0
        26, 12, 0,   0,   0x3a, 0x8c, 8, 6, '1', 'M', '/', '2',  // MikroTik 8
        1,  4,  'b', 'o',                                        // User-Name #1
        26, 12, 0,   0,   0x37, 0x2a, 8, 6, 0,   0,   0,   9,    // WISPr 8
    });
    const unsigned char* found = nullptr;
    // The last argument counts matching attributes from 0, so 1 finds the second User-Name and 2
    // finds none.
    ASSERT_EQ(0, radius_get_attr(packet, &found, 1, 0, 0, 1));
    EXPECT_EQ(Bytes({'b', 'o'}), Bytes(found + 2, found + found[1]));
    EXPECT_EQ(-1, radius_get_attr(packet, &found, 1, 0, 0, 2));
    EXPECT_EQ(-1, radius_get_attr(packet, &found, 27, 0, 0, 0));

    // For a vendor attribute, found points at the vendor-type byte, so found[1] is the vendor
    // length and the value starts at found + 2.
    ASSERT_EQ(0, radius_get_attr(packet, &found, 26, 14988, 8, 0));
    EXPECT_EQ(packet.bytes + 20 + 5 + 6, found);  // the vendor-type byte
    EXPECT_EQ(Bytes({'1', 'M', '/', '2'}), Bytes(found + 2, found + found[1]));
    ASSERT_EQ(0, radius_get_attr(packet, &found, 26, 14122, 8, 0));
    // found[5] is the last of the four value bytes after the vendor-type and vendor-length bytes.
    EXPECT_EQ(9, found[5]);
    EXPECT_EQ(-1, radius_get_attr(packet, &found, 26, 14122, 7, 0));
    // Only one attribute of this vendor and type is present, so index 1 fails.
    EXPECT_EQ(-1, radius_get_attr(packet, &found, 26, 14988, 8, 1));
}

TEST(RadiusGetAttr, MalformedLengthsEndTheWalkInsideThePacket) {
    const struct {
        const char* name;
        Bytes attributes;
        std::size_t length_field;
        int type;
        std::uint32_t vendor;
    } cases[] = {
        {"length byte 0", {1, 0, 27, 6, 0, 0, 0, 1}, 0, 27, 0},
        {"length byte 1", {1, 1, 27, 6, 0, 0, 0, 1}, 0, 27, 0},
        {"attribute past the end", {27, 7, 0, 0, 0, 1}, 0, 27, 0},
        {"length field cuts the attribute", {27, 6, 0, 0, 0, 1}, 25, 27, 0},
        {"lone type byte", {27}, 0, 27, 0},
        {"vendor header cut short", {26, 6, 0, 0, 0x3a, 0x8c}, 0, 26, 14988},
        {"vendor length past the attribute", {26, 9, 0, 0, 0x3a, 0x8c, 8, 9, 'x'}, 0, 26, 14988},
        {"vendor length below 2", {26, 8, 0, 0, 0x3a, 0x8c, 8, 1}, 0, 26, 14988},
        {"length field below the header", {27, 6, 0, 0, 0, 1}, 10, 27, 0},
    };
    // Every layout breaks a length: a byte below 2, an attribute running past the bytes or the
    // length field, or a length field shorter than the header, and each lookup must return -1.
    for (const auto& c : cases) {
        const radius_packet packet = received(c.attributes, c.length_field);
        const unsigned char* found = nullptr;
        EXPECT_EQ(-1, radius_get_attr(packet, &found, c.type, c.vendor, 8, 0)) << c.name;
    }
}

}  // namespace
