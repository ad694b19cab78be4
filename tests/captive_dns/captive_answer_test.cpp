// What the captive DNS server does with a client's datagram: the names it
// forwards, the answers it gives itself, and every malformed query.
#include "captive_dns/captive_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dns_test_messages.h"

namespace {

// Header flags: QR marks a response, AA an authoritative answer.
constexpr uint16_t FLAG_QR = 0x8000;
constexpr uint16_t FLAG_AA = 0x0400;
constexpr uint16_t TXT = 16, NULL_TYPE = 10, ANY = 255, TSIG = 250, CLASS_CH = 3;
// Response codes as the reply's rcode carries them.
enum : unsigned { NOERROR = 0, FORMERR = 1, NOTIMP = 4, REFUSED = 5, BADVERS = 16 };

// The router's IPv4 and IPv6 addresses, which captive answers give.
const RouterAddresses ROUTER{{{10, 200, 0, 1}},
                             {{0x20, 0x01, 0x0d, 0xb8, 0, 0x10, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}}};
// A router with no IPv6 address, for which an AAAA query gets no data.
const RouterAddresses ROUTER_WITHOUT_IPV6{{{192, 168, 55, 1}}, std::nullopt};

// Stands for the walled garden: one exact name, and any name ending in .cdn.garden.test.
// evilallowed.garden.test matches neither.
bool garden(std::string_view name) {
    return name == "allowed.garden.test" || name.ends_with(".cdn.garden.test");
}

// One question for the name in wire form. The type is 1 (A) unless another is given.
QuerySpec named(const std::string& name, uint16_t type = 1) {
    QuerySpec spec;
    spec.name = wire_name(name);
    spec.type = type;
    return spec;
}

// Sets the low byte of the 16-bit header count at offset at: 6 is the answer count, 8 the
// authority count.
Bytes with_header_count(QuerySpec spec, size_t at, uint8_t count) {
    Bytes bytes = query_bytes(spec);
    bytes[at + 1] = count;
    return bytes;
}

std::string label(size_t length, char c) { return std::string(length, c); }

// A reply's expectations: none when the datagram gets none or goes on.
struct Expect {
    CaptiveDnsStep step = CaptiveDnsStep::reply;
    // The rcode the reply must carry.
    unsigned rcode = NOERROR;
    Bytes data;                 // the answer's address; empty: no answer
    bool question_back = true;  // the reply repeats the question
};

const Expect FORWARD{CaptiveDnsStep::forward, NOERROR, {}, true};
const Expect DROP{CaptiveDnsStep::drop, NOERROR, {}, true};
// A NOERROR reply that repeats the question and has no answer.
const Expect NO_DATA{};
const Expect LAN_ANSWER{CaptiveDnsStep::reply, NOERROR, {10, 200, 0, 1}, true};
// With question_back false the reply must carry no question. That is expected where the name or
// the header cannot be read through.
Expect error(unsigned rcode, bool question_back = true) {
    return {CaptiveDnsStep::reply, rcode, {}, question_back};
}

struct Case {
    std::string what;
    Bytes datagram;
    Expect expect;
    // Whether the query came over IPv6, and the router whose addresses answer it.
    bool over_ipv6 = false;
    RouterAddresses router = ROUTER;
};

TEST(CaptiveAnswer, ForwardsTheGardenAnswersTheRestAndRefusesMalformedQueries) {
    QuerySpec upper = named("ALLOWED.Garden.TEST");
    QuerySpec dotted_label;  // one label "allowed.garden", then "test"
    // The length byte 14 covers allowed.garden with its dot, so the name has two labels, not
    // three.
    dotted_label.name = {14};
    dotted_label.name.insert(dotted_label.name.end(),
                             {'a', 'l', 'l', 'o', 'w', 'e', 'd', '.', 'g', 'a',
                              'r', 'd', 'e', 'n', 4,   't', 'e', 's', 't', 0});
    QuerySpec pointer;
    // www is followed by a compression pointer instead of the root byte.
    pointer.name = {3, 'w', 'w', 'w', 0xC0, 0x0C};
    QuerySpec cut;
    // A label claims 20 bytes, but only three follow.
    cut.name = {20, 'a', 'b', 'c'};
    QuerySpec label_type;
    // The length byte's top two bits are 01, which marks an extended label type, not a length.
    label_type.name = {0x41, 'a', 0};
    // The name has four length bytes, 63 + 63 + 63 + 61 label bytes and the root byte, which make
    // 255. longest + "e" makes the last label 62 bytes and the name 256.
    const std::string longest = label(63, 'a') + "." + label(63, 'b') + "." + label(63, 'c') + "." +
                                label(61, 'd');  // 255 bytes in wire form
    QuerySpec opcode = named("example.com");
    opcode.flags = 0x1100;  // STATUS
    QuerySpec answer = named("example.com");
    // With QR set, the datagram is itself a response.
    answer.flags = FLAG_QR;
    QuerySpec chaos = named("version.bind", TXT);
    chaos.klass = CLASS_CH;
    QuerySpec edns = named("example.com");
    edns.opt_payload = 4096;
    QuerySpec version = edns;
    version.opt_version = 1;
    QuerySpec oversize = edns;
    // 480 bytes of options push the query past 512 bytes.
    oversize.opt_options = Bytes(480, 0);
    QuerySpec no_question = named("example.com");
    no_question.questions = 0;
    QuerySpec two_questions = named("example.com");
    two_questions.questions = 2;
    Bytes trailing = query_bytes(named("example.com"));
    // Adds one byte past the question.
    trailing.push_back(0);
    Bytes tsig = query_bytes(named("example.com"));
    // Byte 11 is the low byte of the additional count: one record follows, of type TSIG.
    tsig[11] = 1;
    tsig.insert(tsig.end(), {0, 0, TSIG, 0, 0xff, 0, 0, 0, 0, 0, 0});

    // Forward and drop cases check only the step; replies are checked field by field below. After
    // bytes past the question, or a non-OPT record, the reply still repeats the question.
    const Case cases[] = {
        {"A of a name outside the garden: the router's address", query_bytes(named("web.test")),
         LAN_ANSWER},
        {"AAAA: the router's IPv6 address",
         query_bytes(named("web.test", 28)),
         {CaptiveDnsStep::reply, NOERROR, Bytes(ROUTER.ipv6->begin(), ROUTER.ipv6->end())}},
        {"AAAA where the router has no IPv6 address: no data", query_bytes(named("web.test", 28)),
         NO_DATA, false, ROUTER_WITHOUT_IPV6},
        {"A on a guest network: the router's address there",
         query_bytes(named("web.test")),
         {CaptiveDnsStep::reply, NOERROR, {192, 168, 55, 1}},
         false,
         ROUTER_WITHOUT_IPV6},
        {"TXT carrying data: no data",
         query_bytes(named(label(63, 'q') + "." + label(63, 'r') + ".web.test", TXT)), NO_DATA},
        {"ANY: no data", query_bytes(named("web.test", ANY)), NO_DATA},
        {"NULL: no data", query_bytes(named("web.test", NULL_TYPE)), NO_DATA},
        {"the root: no data", query_bytes(named("", 2)), NO_DATA},
        {"a name of the garden goes on", query_bytes(named("allowed.garden.test")), FORWARD},
        {"so does a TXT of it", query_bytes(named("allowed.garden.test", TXT)), FORWARD},
        {"and a name under a pattern", query_bytes(named("img.cdn.garden.test", 28)), FORWARD},
        {"whatever its case", query_bytes(upper), FORWARD},
        {"a name that only ends like one does not", query_bytes(named("evilallowed.garden.test")),
         LAN_ANSWER},
        {"nor one whose label holds a dot", query_bytes(dotted_label), LAN_ANSWER},
        {"over IPv6 a garden name goes on", query_bytes(named("allowed.garden.test")), FORWARD,
         true},
        {"over IPv6 every other name is refused", query_bytes(named("web.test")), error(REFUSED),
         true},
        {"a class other than IN is refused", query_bytes(chaos), error(REFUSED)},
        {"a name of 255 bytes is answered", query_bytes(named(longest)), LAN_ANSWER},
        {"a longer one is malformed", query_bytes(named(longest + "e")), error(FORMERR, false)},
        {"a compression pointer in a query", query_bytes(pointer), error(FORMERR, false)},
        {"a label past the datagram's end", query_bytes(cut), error(FORMERR, false)},
        {"an extended label type", query_bytes(label_type), error(FORMERR, false)},
        {"no question", query_bytes(no_question), error(FORMERR, false)},
        {"two questions", query_bytes(two_questions), error(FORMERR, false)},
        {"an answer record in a query", with_header_count(named("web.test"), 6, 1),
         error(FORMERR, false)},
        {"an authority record in a query", with_header_count(named("web.test"), 8, 1),
         error(FORMERR, false)},
        {"bytes after the question", trailing, error(FORMERR)},
        {"an additional record other than OPT", tsig, error(FORMERR)},
        {"a datagram longer than 512 bytes", query_bytes(oversize), error(FORMERR, false)},
        {"an opcode other than QUERY", query_bytes(opcode), error(NOTIMP, false)},
        {"an EDNS version other than 0", query_bytes(version), error(BADVERS)},
        {"EDNS", query_bytes(edns), LAN_ANSWER},
        {"an answer: nothing", query_bytes(answer), DROP},
        {"less than a header: nothing", Bytes(11, 0), DROP},
    };
    for (const Case& c : cases) {
        // Puts the case's name into each failure message.
        SCOPED_TRACE(c.what);
        const CaptiveDnsAnswer result =
            captive_dns_answer(c.datagram, c.over_ipv6, garden, c.router);
        // A failed ASSERT ends the whole test, not only this case.
        ASSERT_EQ(c.expect.step, result.step);
        if (result.step != CaptiveDnsStep::reply) continue;
        const Reply reply =
            read_reply(Bytes(result.reply.view().begin(), result.reply.view().end()));
        EXPECT_TRUE(reply.well_formed);
        // Every query here keeps QuerySpec's id, and each reply must carry it back unchanged.
        EXPECT_EQ(0x1234, reply.id);
        EXPECT_TRUE(reply.flags & FLAG_QR);
        EXPECT_EQ(c.expect.rcode, reply.rcode);
        // AA must be set on NOERROR replies and on no others.
        EXPECT_EQ(c.expect.rcode == NOERROR, (reply.flags & FLAG_AA) != 0);
        if (c.expect.question_back) {
            const size_t question = reply.question.size();
            ASSERT_EQ(1u, reply.questions);
            // The question must come back byte for byte as it follows the 12-byte header of the
            // query.
            EXPECT_EQ(Bytes(c.datagram.begin() + 12, c.datagram.begin() + 12 + question),
                      reply.question);
        } else {
            EXPECT_EQ(0u, reply.questions);
        }
        EXPECT_EQ(c.expect.data, reply.data);
        // There must be one answer record exactly when an address is expected.
        EXPECT_EQ(c.expect.data.empty() ? 0u : 1u, reply.answers);
        if (!c.expect.data.empty()) {
            // A 4-byte address must come in a type A (1) record, any other in AAAA (28).
            EXPECT_EQ(c.expect.data.size() == 4 ? 1 : 28, reply.answer_type);
            EXPECT_EQ(CAPTIVE_DNS_TTL_SECONDS, reply.ttl);
        }
        // An OPT record answers one; the malformed one is not read.
        const bool client_opt =
            c.datagram == query_bytes(edns) || c.datagram == query_bytes(version);
        EXPECT_EQ(client_opt, reply.opt_payload.has_value());
    }
}

TEST(CaptiveAnswer, ForwardedQueryIsMadeAnewFromTheQuestion) {
    // Pairs the payload size the client advertises with the one forwarded: none stays none, 4096
    // becomes 1232, 1232 stays, and 100 is raised to 512.
    struct Forward {
        std::optional<uint16_t> payload;
        std::optional<uint16_t> sent;
    } forwards[] = {{std::nullopt, std::nullopt}, {4096, 1232}, {1232, 1232}, {100, 512}};
    for (const Forward& f : forwards) {
        // The name is in mixed case, and the expected query keeps it, so the name goes on as the
        // client wrote it.
        QuerySpec spec = named("Img.cdn.garden.test", 28);
        spec.flags = 0x0010;  // CD, no RD
        spec.opt_payload = f.payload;
        spec.opt_options = {0, 10, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};  // a cookie: data
        const CaptiveDnsAnswer read = captive_dns_answer(query_bytes(spec), false, garden, ROUTER);
        ASSERT_EQ(CaptiveDnsStep::forward, read.step);
        // Built from the parsed question under a new id.
        const DnsPacket forwarded = dns_forwarded_query(read.query, 0xbeef);
        QuerySpec expected = spec;
        expected.id = 0xbeef;
        // RD is added and CD stays.
        expected.flags = 0x0110;
        expected.opt_payload = f.sent;
        // The client's options, the cookie among them, are not sent on.
        expected.opt_options.clear();
        EXPECT_EQ(query_bytes(expected), Bytes(forwarded.view().begin(), forwarded.view().end()))
            << (f.payload ? *f.payload : 0);
    }
}

TEST(CaptiveAnswer, AnswerIdsComeOnlyFromAnswers) {
    Bytes answer = query_bytes(named("web.test"));
    // A query has QR clear, so it has no answer id.
    EXPECT_EQ(std::nullopt, dns_answer_id(answer));
    // Setting QR in byte 2 makes the datagram an answer, and its id is read from it.
    answer[2] |= 0x80;
    EXPECT_EQ(0x1234, dns_answer_id(answer));
    dns_set_id(answer, 0xabcd);
    EXPECT_EQ(0xabcd, dns_answer_id(answer));
    // Eleven bytes, one short of a header, give no id.
    EXPECT_EQ(std::nullopt, dns_answer_id(Bytes(answer.begin(), answer.begin() + 11)));
}

}  // namespace
