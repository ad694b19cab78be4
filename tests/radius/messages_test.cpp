// Contents and order of the hotspot's messages, the Access-Accept values and
// the answers to Disconnect-Requests.
#include "radius/messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "radius_test_util.h"
#include "recording_env.h"
#include "udp_peer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One attribute as "type" or "26/vendor/type" and its value bytes.
struct Attribute {
    // Either a decimal type such as "8", or "26/" followed by the low 16 bits of the vendor id and
    // the vendor type.
    std::string name;
    Bytes value;
};

// Walks the attribute area as type-length-value entries. The loop stops at the end or at a length
// below 2, which would otherwise never advance. A type-26 entry takes its vendor from bytes 4 and
// 5 and its value from byte 8 to the end of the entry. For example, a 12-byte entry with vendor
// 14988 and type 10 becomes "26/14988/10" with the 4 value bytes.
std::vector<Attribute> parse(const radius_packet& packet) {
    std::vector<Attribute> attributes;
    const Bytes all = attributes_of(packet);
    for (std::size_t at = 0; at + 2 <= all.size() && all[at + 1] >= 2; at += all[at + 1]) {
        const unsigned char* here = all.data() + at;
        if (here[0] == 26) {
            const unsigned vendor = unsigned(here[4]) << 8 | here[5];
            attributes.push_back({"26/" + std::to_string(vendor) + "/" + std::to_string(here[6]),
                                  Bytes(here + 8, here + here[1])});
        } else {
            attributes.push_back({std::to_string(here[0]), Bytes(here + 2, here + here[1])});
        }
    }
    return attributes;
}

std::vector<std::string> names(const std::vector<Attribute>& attributes) {
    std::vector<std::string> result;
    for (const auto& a : attributes) result.push_back(a.name);
    return result;
}

// Returns the value of the instance-th match, counting from 0; only matching names decrement
// instance. An absent attribute and an empty value both give empty Bytes.
Bytes value_of(const std::vector<Attribute>& attributes, const std::string& name,
               int instance = 0) {
    for (const auto& a : attributes) {
        if (a.name == name && instance-- == 0) return a.value;
    }
    return {};
}

// Big-endian, the byte order of RADIUS integer values.
Bytes be32(std::uint32_t v) {
    return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8),
            Bytes::value_type(v)};
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs of attribute types that several messages share, in the order the builders emit them. kUsage
// holds input and output octets, their gigawords, and the session time.
const std::vector<std::string> kNas = {"30", "61", "87", "4", "32"};
const std::vector<std::string> kClient = {"8", "26/14988/10"};
const std::vector<std::string> kUsage = {"42", "43", "52", "53", "46"};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class RadiusMessages : public ::testing::Test {
  protected:
    RecordingEnv recorder;
    ScopedEnv scoped{recorder};
    std::unique_ptr<radius_client> client = codec_client();
    radius_nas nas{"AA-BB-CC-00-11-22", inet_addr("10.200.0.1"), "br-lan"};
    // The download 0x123456789 splits into 1 gigaword and 0x23456789 octets, and the upload
    // 0x200000005 into 2 and 5.
    radius_session_values session{
        "5F3A0001",     "alice", "DE-AD-BE-EF-00-01", inet_addr("10.200.0.57"), 4000,
        0x123456789ull,   // download: above 4 GiB
        0x200000005ull};  // upload
    // Rebuilt by every builder call, so each check reads only the last message built.
    radius_packet packet{};
};

TEST_F(RadiusMessages, EachMessageCarriesItsAttributesInOrder) {
    using Build = std::function<bool()>;
    // Stops add the cause (49) after the status. In messages 7 and 8 the session id (44) comes
    // before the status.
    const auto start =
        join({{"40", "44", "1", "31"}, kNas, kClient, {"42", "43", "52", "53", "46"}});
    const auto stop = join({{"40", "49", "44", "1", "31"}, kNas, kClient, kUsage});
    const auto stop_session_first = join({{"44", "40", "49", "1", "31"}, kNas, kClient, kUsage});
    // Expected code, attribute order, and values of attributes 40 and 49 for each builder. A
    // status of 0 skips the status check.
    const struct {
        int number;
        Build build;
        int code;
        std::vector<std::string> order;
        std::uint32_t status;
        std::uint32_t cause;  // 0: no cause attribute
    } cases[] = {
        {1,
         [&] {
             return radius_build_access_request(client.get(), packet, nas, "alice", "pw",
                                                "de:ad:be:ef:00:01", session.address);
         },
         1, join({{"80", "1", "2", "32", "4", "61", "31", "30", "87"}, kClient}), 0, 0},
        {2, [&] { return radius_build_acct_start_login(client.get(), packet, nas, session, 3600); },
         4, start, 1, 0},
        {3, [&] { return radius_build_acct_start_roamed(client.get(), packet, nas, session); }, 4,
         start, 1, 0},
        {4, [&] { return radius_build_acct_interim(client.get(), packet, nas, session); }, 4,
         join({{"40", "44", "1", "31"}, kNas, kClient, kUsage}), 3, 0},
        {5,
         [&] { return radius_build_acct_stop_supervision(client.get(), packet, nas, session, 4); },
         4, stop, 2, 4},
        {6, [&] { return radius_build_acct_stop_logout(client.get(), packet, nas, session); }, 4,
         stop, 2, 1},
        {7, [&] { return radius_build_acct_stop_disconnect(client.get(), packet, nas, session); },
         4, stop_session_first, 2, 6},
        {8, [&] { return radius_build_acct_stop_roamed_away(client.get(), packet, nas, session); },
         4, stop_session_first, 2, 18},
        {9, [&] { return radius_build_acct_stop_teardown(client.get(), packet, nas, session); }, 4,
         stop, 2, 6},
        {10,
         [&] { return radius_build_accounting_on(client.get(), packet, nas); },
         4,
         {"40", "44", "32", "41", "4"},
         7,
         0},
        {11,
         [&] { return radius_build_server_probe(client.get(), packet); },
         4,
         {"40", "44", "32", "41", "4"},
         7,
         0},
    };
    // ASSERT stops at a failed build, because the checks after it would otherwise read a stale
    // packet.
    for (const auto& c : cases) {
        ASSERT_TRUE(c.build()) << "message " << c.number;
        EXPECT_EQ(c.code, radius_code(packet)) << "message " << c.number;
        const auto attributes = parse(packet);
        EXPECT_EQ(c.order, names(attributes)) << "message " << c.number;
        if (c.status != 0) {
            EXPECT_EQ(be32(c.status), value_of(attributes, "40")) << c.number;
        }
        if (c.cause != 0) {
            EXPECT_EQ(be32(c.cause), value_of(attributes, "49")) << c.number;
        }
    }
}

// Input is what the client sent (its upload) in every message, Starts too.
TEST_F(RadiusMessages, CountersSplitIntoOctetsAndGigawords) {
    const std::function<bool()> builds[] = {
        [&] { return radius_build_acct_interim(client.get(), packet, nas, session); },
        [&] { return radius_build_acct_start_roamed(client.get(), packet, nas, session); },
        [&] { return radius_build_acct_stop_disconnect(client.get(), packet, nas, session); },
    };
    for (const auto& build : builds) {
        ASSERT_TRUE(build());
        const auto attributes = parse(packet);
        // 0x200000005 gives a low word of 5 and a high word of 2, and 0x123456789 gives 0x23456789
        // and 1.
        EXPECT_EQ(be32(0x00000005), value_of(attributes, "42"));  // upload low
        EXPECT_EQ(be32(0x23456789), value_of(attributes, "43"));  // download low
        EXPECT_EQ(be32(2), value_of(attributes, "52"));           // upload high
        EXPECT_EQ(be32(1), value_of(attributes, "53"));           // download high
        EXPECT_EQ(be32(4000), value_of(attributes, "46"));
    }

    // With an empty session every counter is zero, and attribute 46 holds the 3600 passed in
    // rather than the session's time of 0.
    ASSERT_TRUE(radius_build_acct_start_login(client.get(), packet, nas, {}, 3600));
    const auto attributes = parse(packet);
    for (const char* counter : {"42", "43", "52", "53"}) {
        EXPECT_EQ(be32(0), value_of(attributes, counter)) << counter;
    }
    EXPECT_EQ(be32(3600), value_of(attributes, "46"));
}

TEST_F(RadiusMessages, ValuesOfTheNasClientAndIdentityAttributes) {
    ASSERT_TRUE(radius_build_access_request(client.get(), packet, nas, "alice", "",
                                            "de:ad:be:ef:00:01", inet_addr("10.200.0.57")));
    auto attributes = parse(packet);
    EXPECT_EQ(Bytes(16, 0), value_of(attributes, "80"));  // filled when queued
    EXPECT_EQ(text("alice"), value_of(attributes, "1"));
    EXPECT_EQ(16u, value_of(attributes, "2").size()) << "an empty password is hidden too";
    EXPECT_EQ(text("AA-BB-CC-00-11-22"), value_of(attributes, "32"));
    EXPECT_EQ(text("AA-BB-CC-00-11-22"), value_of(attributes, "30"));
    // The NAS address is written as its four raw bytes in network order.
    EXPECT_EQ((Bytes{10, 200, 0, 1}), value_of(attributes, "4"));
    // The FreeRADIUS test sees this value 19 recorded as Wireless-802.11.
    EXPECT_EQ(be32(19), value_of(attributes, "61"));
    // The lower-case, colon-separated MAC argument is written upper-case with dashes.
    EXPECT_EQ(text("DE-AD-BE-EF-00-01"), value_of(attributes, "31"));
    EXPECT_EQ(text("br-lan"), value_of(attributes, "87"));
    EXPECT_EQ((Bytes{10, 200, 0, 57}), value_of(attributes, "8"));
    // The framed address and the vendor attribute carry the same client address.
    EXPECT_EQ((Bytes{10, 200, 0, 57}), value_of(attributes, "26/14988/10"));

    session.mac = "AB-CD";  // a short MAC still takes 17 bytes
    ASSERT_TRUE(radius_build_acct_stop_logout(client.get(), packet, nas, session));
    attributes = parse(packet);
    Bytes padded = text("AB-CD");
    // Zero padding up to 17 bytes.
    padded.resize(17, 0);
    EXPECT_EQ(padded, value_of(attributes, "31"));
    EXPECT_EQ(text("5F3A0001"), value_of(attributes, "44"));

    ASSERT_TRUE(radius_build_server_probe(client.get(), packet));
    attributes = parse(packet);
    // A probe carries the fixed "TEST" identifier, and its delay and NAS address are zero.
    EXPECT_EQ(text("TEST"), value_of(attributes, "32"));
    EXPECT_EQ(be32(0), value_of(attributes, "41"));
    EXPECT_EQ(be32(0), value_of(attributes, "4"));

    // Accounting-On belongs to no session but still has an id, each its own.
    const Bytes probe_id = value_of(attributes, "44");
    ASSERT_TRUE(radius_build_accounting_on(client.get(), packet, nas));
    const Bytes on_id = value_of(parse(packet), "44");
    EXPECT_EQ(16u, on_id.size());
    EXPECT_NE(probe_id, on_id);
}

TEST_F(RadiusMessages, AFailedPacketIsLoggedAndNotSent) {
    // A random source that yields no bytes makes radius_default_pack fail, as the logged text
    // below shows.
    client->urandom.reset(std::fopen("/dev/null", "rb"));
    EXPECT_FALSE(radius_build_acct_interim(client.get(), packet, nas, session));
    EXPECT_FALSE(radius_send_server_probe(client.get()));
    // The failures of both the build and the send reach the log.
    EXPECT_TRUE(logged_text(recorder, 3, "radius_default_pack() failed"));
}

// An Access-Accept with the given attribute bytes.
radius_packet accept_with(const Bytes& attributes) {
    // Code 2 with a zero identifier and a zero authenticator. The attributes are copied after the
    // 20-byte header, and the length covers both.
    radius_packet packet{};
    packet.bytes[0] = 2;
    if (!attributes.empty()) std::memcpy(packet.bytes + 20, attributes.data(), attributes.size());
    radius_set_length(packet, 20 + attributes.size());
    return packet;
}

// The outer header is type 26 with length value+8, followed by the 4-byte vendor id, the vendor
// type and a sub-length of value+2. For example, vendor(14988, 8, text("1M/2M")) is 13 bytes long.
Bytes vendor(std::uint32_t id, int type, const Bytes& value) {
    Bytes attribute = {26, Bytes::value_type(value.size() + 8)};
    const Bytes id_bytes = be32(id);
    attribute.insert(attribute.end(), id_bytes.begin(), id_bytes.end());
    attribute.push_back(Bytes::value_type(type));
    attribute.push_back(Bytes::value_type(value.size() + 2));
    attribute.insert(attribute.end(), value.begin(), value.end());
    return attribute;
}

Bytes standard(int type, const Bytes& value) {
    Bytes attribute = {Bytes::value_type(type), Bytes::value_type(value.size() + 2)};
    attribute.insert(attribute.end(), value.begin(), value.end());
    return attribute;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(RadiusAcceptValues, TakesTheFirstInstanceOfEachGrantedValue) {
    // The second rate limit, "9M/9M", must be ignored.
    const auto values = radius_read_accept(accept_with(concat({
        standard(27, be32(3600)),
        vendor(14988, 8, text("1M/2M")),
        vendor(14988, 8, text("9M/9M")),
        vendor(14988, 17, be32(5)),
        vendor(14988, 18, be32(1)),
        vendor(14122, 7, be32(1048576)),
        vendor(14122, 8, be32(2097152)),
        standard(85, be32(300)),
    })));
    EXPECT_EQ(3600u, values.session_timeout);
    EXPECT_EQ("1M/2M", values.rate_limit);
    EXPECT_EQ(5u, values.quota_low);
    EXPECT_EQ(1u, values.quota_high);
    EXPECT_EQ(1048576u, values.max_up);
    EXPECT_EQ(2097152u, values.max_down);
    EXPECT_EQ(300, values.interim_interval);
}

// A timeout with all bits set reads as 0, an interim under 60 reads as 0, 60 is kept, 0x10000+300
// keeps its low 16 bits, 300, and a 2-byte timeout is ignored.
TEST(RadiusAcceptValues, AbsentAndSpecialValuesCountAsZero) {
    const struct {
        const char* name;
        Bytes attributes;
        std::uint32_t timeout;
        std::uint16_t interim;
    } cases[] = {
        {"nothing granted", {}, 0, 0},
        {"timeout all bits set", standard(27, be32(0xFFFFFFFF)), 0, 0},
        {"interim below a minute", standard(85, be32(30)), 0, 0},
        {"interim of a minute", standard(85, be32(60)), 0, 60},
        {"interim takes the low 16 bits", standard(85, be32(0x10000 + 300)), 0, 300},
        {"timeout of the wrong size", standard(27, {1, 2}), 0, 0},
    };
    for (const auto& c : cases) {
        const auto values = radius_read_accept(accept_with(c.attributes));
        EXPECT_EQ(c.timeout, values.session_timeout) << c.name;
        EXPECT_EQ(c.interim, values.interim_interval) << c.name;
        EXPECT_EQ("", values.rate_limit) << c.name;
        EXPECT_EQ(0u, values.quota_high + values.quota_low + values.max_up + values.max_down)
            << c.name;
    }
}

class RadiusDisconnect : public ::testing::Test {
  protected:
    RecordingEnv recorder;
    ScopedEnv scoped{recorder};
    // Plays the server. Answers go to sender, which is set to its address in SetUp.
    UdpPeer server{"127.0.0.1"};
    std::unique_ptr<radius_client> client;
    sockaddr_in sender{};

    void SetUp() override {
        ASSERT_EQ(0, radius_create(client, inet_addr("127.0.0.1"), 0, 0, 0, 0, nullptr, nullptr,
                                   nullptr));
        // "s3cr3t" is the secret that answer_to uses to check each answer's authenticator.
        radius_set_servers(client.get(), 0, inet_addr("127.0.0.1"), 0, 0, 0, "s3cr3t");
        sender.sin_family = AF_INET;
        sender.sin_addr.s_addr = inet_addr("127.0.0.1");
        sender.sin_port = htons(server.port());
    }

    // Sends a request through the handler and returns the answer received.
    Bytes answer_to(int code, int identifier, const Bytes& attributes) {
        radius_packet request = accept_with(attributes);
        request.bytes[0] = static_cast<unsigned char>(code);
        request.bytes[1] = static_cast<unsigned char>(identifier);
        for (int i = 0; i < 16; ++i) request.bytes[4 + i] = static_cast<unsigned char>(i * 11);
        EXPECT_EQ(0, disconnect_request_handler(client.get(), request, sender));
        const auto got = server.receive();
        if (!got || got->size() < 20) return {};
        // The answer's authenticator covers the request's.
        Md5Context context;
        md5_init(context);
        md5_update(context, got->data(), 4);
        md5_update(context, request.bytes + 4, 16);
        md5_update(context, got->data() + 20, got->size() - 20);
        md5_update(context, "s3cr3t", 6);
        unsigned char digest[16];
        md5_final(context, digest);
        EXPECT_EQ(Bytes(digest, digest + 16), Bytes(got->begin() + 4, got->begin() + 20));
        return *got;
    }
};

TEST_F(RadiusDisconnect, WithoutALoggedInSessionTheAnswerIsANak) {
    // 40 is a Disconnect-Request. The answer is a 42 (NAK) that echoes identifier 77 and is 20
    // bytes long, a bare header.
    const Bytes got = answer_to(40, 77, standard(8, {10, 200, 0, 9}));
    ASSERT_EQ(20u, got.size());
    EXPECT_EQ(42, got[0]);
    EXPECT_EQ(77, got[1]);
}

TEST_F(RadiusDisconnect, TheLogoutHookDecidesBetweenAckAndNak) {
    std::vector<in_addr_t> asked;
    // The hook approves only 10.200.0.9. Whatever it returns decides between 41 and 42.
    radius_set_disconnect_logout(client.get(), [&](radius_client*, in_addr_t address) {
        asked.push_back(address);
        return address == inet_addr("10.200.0.9");
    });
    EXPECT_EQ(41, answer_to(40, 1, standard(8, {10, 200, 0, 9}))[0]);
    EXPECT_EQ(42, answer_to(40, 2, standard(8, {10, 200, 0, 10}))[0]);
    // A request without a framed address still asks the hook, with address 0.
    EXPECT_EQ(42, answer_to(40, 3, {})[0]);
    EXPECT_EQ((std::vector<in_addr_t>{inet_addr("10.200.0.9"), inet_addr("10.200.0.10"), 0}),
              asked);
    // A CoA-Request changes no session.
    EXPECT_EQ(45, answer_to(43, 4, standard(8, {10, 200, 0, 9}))[0]);
    EXPECT_EQ(3u, asked.size());
}

}  // namespace
