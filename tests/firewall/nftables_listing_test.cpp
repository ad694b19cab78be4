/*
 * Tests how nft's output becomes per-client byte counts, classes and limits, and how tc classes,
 * marks and upload rates convert. nft_listing parses the JSON listing of the inet hotspotd table
 * and is expected to keep only elements written in the layout's own form.
 * NftablesBackend::client_counters runs that listing once through the recording environment and
 * says whether it was whole. nft_client_counters reads the plain text that four get element
 * commands print for one client, and read_client_counters sends those four commands in a single
 * nft run.
 */
#include "firewall/nftables_listing.h"

#include <gtest/gtest.h>

#include "firewall/nftables_backend.h"
#include "recording_env.h"

namespace {

// Two clients' counters among entries that no writer of the layout makes:
// other tables' and families' sets, keys and values that do not read as
// the layout's, counters that are no plain 64-bit number.
const char* const HOSTILE = R"({"nftables": [
{"table": {"family": "inet", "name": "hotspotd"}},
{"set": {"family": "inet", "name": "upload4", "table": "hotspotd", "elem": [
  {"elem": {"val": {"concat": ["10.200.0.11", "02:00:00:00:01:02"]},
            "counter": {"packets": 2, "bytes": 900}}},
  {"elem": {"val": {"concat": ["10.200.0.11", "02:00:00:00:01:09"]},
            "counter": {"packets": 1, "bytes": 100}, "comment": "a second MAC"}},
  {"elem": {"val": {"concat": ["10.200.0.12", "02:00:00:00:01"]}, "counter": {"bytes": 5}}},
  {"elem": {"val": {"concat": ["10.200.0.13", "02:00:00:00:01:0A"]}, "counter": {"bytes": 5}}},
  {"elem": {"val": {"concat": ["10.200.0.256", "02:00:00:00:01:03"]}, "counter": {"bytes": 5}}},
  {"elem": {"val": {"concat": ["010.200.0.14", "02:00:00:00:01:03"]}, "counter": {"bytes": 5}}},
  {"elem": {"val": {"concat": ["10.200.0.15", "02:00:00:00:01:03"]}, "counter": {"bytes": -5}}},
  {"elem": {"val": {"concat": ["10.200.0.16", "02:00:00:00:01:03"]}, "counter": {"bytes": "7"}}},
  {"elem": {"val": {"concat": ["10.200.0.17", "02:00:00:00:01:03", "x"]}, "counter": {"bytes": 5}}},
  {"elem": {"val": {"concat": ["10.200.0.18", "02:00:00:00:01:03"]}, "counter": {"bytes": 1.5}}},
  {"elem": {"counter": {"bytes": 5}}},
  "10.200.0.19", 42, null]}},
{"map": {"family": "inet", "name": "download4", "table": "hotspotd", "map": "classid", "elem": [
  [{"elem": {"val": "10.200.0.11", "counter": {"packets": 30, "bytes": 18446744073709551615}}}, "1:d"],
  [{"elem": {"val": "10.200.0.12", "counter": {"packets": 1, "bytes": 60}}}, "none"],
  [{"elem": {"val": "10.200.0.13", "counter": {"bytes": 18446744073709551616}}}, "1:e"],
  [{"elem": {"val": "10.200.0.14", "counter": {"bytes": 5}}}, "1:ZZ"],
  [{"elem": {"val": "10.200.0.15", "counter": {"bytes": 5}}}, "1:10000"],
  [{"elem": {"val": "10.200.0.16", "counter": {"bytes": 5}}}],
  ["10.200.0.17 } flush ruleset", "1:f"], "10.200.0.18"]}},
{"set": {"family": "inet", "name": "upload4", "table": "fw4", "elem": [
  {"elem": {"val": {"concat": ["10.200.0.20", "02:00:00:00:01:03"]}, "counter": {"bytes": 5}}}]}},
{"map": {"family": "ip", "name": "download4", "table": "hotspotd", "elem": [
  [{"elem": {"val": "10.200.0.21", "counter": {"bytes": 5}}}, "1:a"]]}},
{"map": {"name": "download4", "elem": [[{"elem": {"val": "10.200.0.22", "counter": {"bytes": 5}}}, "1:a"]]}},
{"set": {"family": "inet", "name": "upload_limits4", "table": "hotspotd", "elem": [
  {"elem": {"val": "10.200.0.11", "limit": {"rate": 64000, "per": "second"}}},
  {"elem": {"val": "10.200.0.23 } flush ruleset", "limit": {"rate": 1}}}]}},
["not", "an", "object"],
{"map": {"family": "inet", "name": "upload6", "table": "hotspotd", "map": "mark", "elem": [
  [{"elem": {"val": "02:00:00:00:01:02", "counter": {"packets": 0, "bytes": 0}}}, 65549]]}},
{"map": {"family": "inet", "name": "download6", "table": "hotspotd", "map": "classid", "elem": [
  [{"elem": {"val": 65549, "counter": {"packets": 0, "bytes": 0}}}, "1:d"]]}},
{"set": {"family": "inet", "name": "devices4", "table": "hotspotd", "elem": ["10.200.0.30", "x"]}},
{"set": {"family": "inet", "name": "device_upload4", "table": "hotspotd", "elem": [
  {"concat": ["10.200.0.31", "02:00:00:00:01:1f"]}, {"concat": ["10.200.0.32", "02:00:00:00:01"]},
  {"concat": ["10.200.0.33", "02:00:00:00:01:1F"]}, "10.200.0.34"]}}
]})";

TEST(NftListing, ReadsOnlyWhatTheLayoutWritesFromAHostileListing) {
    const std::optional<NftListing> listing = nft_listing(HOSTILE);
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ((std::map<std::string, uint64_t>{{"10.200.0.11", 1000}}), listing->upload_bytes);
    EXPECT_EQ((std::map<std::string, uint64_t>{{"10.200.0.11", UINT64_MAX}, {"10.200.0.12", 60}}),
              listing->download_bytes);
    EXPECT_EQ((std::vector<std::string>{"02:00:00:00:01:02", "02:00:00:00:01:09"}),
              listing->clients.at("10.200.0.11").counted_macs);
    // The download4 value is kept as the client's class as written, even when it names no tc
    // class.
    EXPECT_EQ("none", listing->clients.at("10.200.0.12").klass);
    // The address is listed in upload_limits4; the element whose key carries nft syntax is
    // dropped.
    EXPECT_TRUE(listing->clients.at("10.200.0.11").limited);
    // Only the addresses with a counted upload4 or download4 element become clients. The zero
    // upload6 and download6 elements add none.
    EXPECT_EQ(2u, listing->clients.size());
    // devices4 gives an address with an empty MAC, and device_upload4 gives its lowercase pair.
    // The uppercase 1F, the five-byte MAC, the bare address and "x" are rejected.
    EXPECT_EQ((std::vector<HeldDevice>{{"10.200.0.30", ""}, {"10.200.0.31", "02:00:00:00:01:1f"}}),
              listing->devices);
}

// 10.200.0.11 in class 1:d and 10.200.0.12 (without a MAC) in class 1:e,
// with IPv6 elements among entries that no writer of the layout makes:
// marks that carry no class, keys and values that do not read as the
// layout's; 10.200.0.13 in class 1:20 without its IPv6 elements.
const char* const IPV6_COUNTERS = R"({"nftables": [
{"table": {"family": "inet", "name": "hotspotd"}},
{"set": {"family": "inet", "name": "upload4", "table": "hotspotd", "elem": [
  {"elem": {"val": {"concat": ["10.200.0.11", "02:00:00:00:01:02"]},
            "counter": {"packets": 2, "bytes": 900}}},
  {"elem": {"val": {"concat": ["10.200.0.13", "02:00:00:00:01:0d"]},
            "counter": {"packets": 2, "bytes": 500}}}]}},
{"map": {"family": "inet", "name": "download4", "table": "hotspotd", "map": "classid", "elem": [
  [{"elem": {"val": "10.200.0.11", "counter": {"packets": 30, "bytes": 40000}}}, "1:d"],
  [{"elem": {"val": "10.200.0.12", "counter": {"packets": 1, "bytes": 60}}}, "1:e"],
  [{"elem": {"val": "10.200.0.13", "counter": {"packets": 1, "bytes": 600}}}, "1:20"]]}},
{"map": {"family": "inet", "name": "upload6", "table": "hotspotd", "map": "mark", "elem": [
  [{"elem": {"val": "02:00:00:00:01:02", "counter": {"packets": 3, "bytes": 300}}}, 65549],
  [{"elem": {"val": "02:00:00:00:01:03", "counter": {"packets": 1, "bytes": 20}}}, 65549],
  [{"elem": {"val": "02:00:00:00:01:04", "counter": {"packets": 1, "bytes": 7}}}, 65551],
  [{"elem": {"val": "02:00:00:00:01:05", "counter": {"bytes": 5}}}, 131085],
  [{"elem": {"val": "02:00:00:00:01:06", "counter": {"bytes": 5}}}, 65536],
  [{"elem": {"val": "02:00:00:00:01:07", "counter": {"bytes": 5}}}, "65549"],
  [{"elem": {"val": "02:00:00:00:01:08", "counter": {"bytes": 5}}}, -65549],
  [{"elem": {"val": "02:00:00:00:01:0A", "counter": {"bytes": 5}}}, 65549],
  [{"elem": {"val": "02:00:00:00:01 }", "counter": {"bytes": 5}}}, 65549],
  [{"elem": {"val": "02:00:00:00:01:09", "counter": {"bytes": -5}}}, 65549]]}},
{"map": {"family": "inet", "name": "download6", "table": "hotspotd", "map": "classid", "elem": [
  [{"elem": {"val": 65549, "counter": {"packets": 5, "bytes": 5000}}}, "1:d"],
  [{"elem": {"val": 65550, "counter": {"bytes": 9}}}, "1:d"],
  [{"elem": {"val": "65550", "counter": {"bytes": 9}}}, "1:e"],
  [{"elem": {"val": 65550, "counter": {"bytes": 70}}}, "1:e"],
  [{"elem": {"val": 65551, "counter": {"bytes": 9}}}, "1:f"],
  [{"elem": {"val": 65552, "counter": {"bytes": 9}}}, "none"]]}},
{"set": {"family": "inet", "name": "clients6", "table": "hotspotd", "elem": [
  "02:00:00:00:01:02", "02:00:00:00:01:09", "02:00:00:00:01:0B", "x"]}},
{"set": {"family": "inet", "name": "upload_limits6", "table": "hotspotd", "elem": [
  {"elem": {"val": "02:00:00:00:01:02", "limit": {"rate": 64000, "per": "second"}}},
  {"elem": {"val": "02:00:00:00:01:0c } flush ruleset", "limit": {"rate": 1}}}]}}
]})";

TEST(NftListing, IPv6CountersAreSummedIntoTheirClassesAddressOrItIsMissing) {
    const std::optional<NftListing> listing = nft_listing(IPV6_COUNTERS);
    ASSERT_TRUE(listing.has_value());
    // The 300 and 20 come from two MACs whose mark 65549 (0x1000d) carries class 1:d, the class of
    // 10.200.0.11. MAC 04's mark 65551 carries 1:f, which no IPv4 client holds. 131085 (0x2000d),
    // 65536 (0x10000), a string and a negative mark carry no class. The uppercase MAC, the key
    // with a brace and the negative counter are dropped.
    EXPECT_EQ((std::map<std::string, uint64_t>{{"10.200.0.11", 900 + 300 + 20}}),
              listing->upload_bytes);
    // Mark 65550 carries 1:e, so its element valued 1:d is dropped, as is the string key "65550".
    // Its 70 bytes valued 1:e go to 10.200.0.12. The 1:f bytes have no owner, and "none" is no
    // class.
    EXPECT_EQ(
        (std::map<std::string, uint64_t>{{"10.200.0.11", 40000 + 5000}, {"10.200.0.12", 60 + 70}}),
        listing->download_bytes);
    EXPECT_TRUE(listing->clients.at("10.200.0.11").counted6);
    EXPECT_TRUE(listing->clients.at("10.200.0.12").counted6);
    EXPECT_FALSE(listing->clients.at("10.200.0.13").counted6)
        << "held, but not counted: its elements are put back";

    // By MAC: what a change must know of each, its class's owner or not.
    std::map<std::string, std::string> held;
    for (const auto& [mac, held6] : listing->macs6) {
        held[mac] = std::string(held6.authorised ? "authorised " : "") + held6.klass.value_or("-") +
                    (held6.limited ? " limited" : "");
    }
    // 02:00:00:00:01:09 is only authorised because its upload6 counter is negative.
    // 02:00:00:00:01:0B is uppercase and "x" is no MAC, so neither is held. Only 02:00:00:00:01:02
    // is in upload_limits6.
    EXPECT_EQ((std::map<std::string, std::string>{{"02:00:00:00:01:02", "authorised 1:d limited"},
                                                  {"02:00:00:00:01:03", "1:d"},
                                                  {"02:00:00:00:01:04", "1:f"},
                                                  {"02:00:00:00:01:09", "authorised -"}}),
              held);
}

TEST(NftListing, NoListingWithoutTheTable) {
    const char* outputs[] = {
        "",
        "Error: No such file or directory",
        R"({"nftables": [{"table": {"family": "ip", "name": "hotspotd"}}]})",
        R"({"nftables": {"table": {"family": "inet", "name": "hotspotd"}}})",
        R"({"nftables": [{"table": {"family": "inet", "name": "hotspotd"}}]} trailing)",
    };
    // The cases are: no output, an error text, the table in the ip family, "nftables" not an
    // array, and text after the JSON.
    for (const char* output : outputs) EXPECT_EQ(std::nullopt, nft_listing(output)) << output;
}

TEST(NftCounters, OneListingGivesBothDirectionsAndSaysWhetherItWasWhole) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    NftablesBackend backend;
    const std::string list = "nft -j list table inet hotspotd";
    fake.script_output(list, HOSTILE);
    std::optional<ClientCounters> counters = backend.client_counters();
    // Each of these calls runs only the one JSON listing command, whose output is rescripted
    // between steps.
    ASSERT_TRUE(counters.has_value());
    ASSERT_EQ(2u, counters->download.size());
    EXPECT_EQ("10.200.0.11", counters->download[0].address);
    EXPECT_EQ(UINT64_MAX, counters->download[0].bytes);
    EXPECT_EQ(60u, counters->download[1].bytes);
    ASSERT_EQ(1u, counters->upload.size());
    EXPECT_EQ(1000u, counters->upload[0].bytes);
    // All four counting sets and maps are in HOSTILE, so the listing counts as whole.
    EXPECT_TRUE(counters->whole);
    EXPECT_EQ(std::vector<std::string>{list}, fake.commands());

    fake.rescript(list, ScriptedResult{0, IPV6_COUNTERS});
    counters = backend.client_counters();
    ASSERT_TRUE(counters.has_value());
    ASSERT_EQ(1u, counters->upload.size());
    // The 1220 is 900 + 300 + 20 and the 45000 is 40000 + 5000, as traced for nft_listing above.
    EXPECT_EQ(1220u, counters->upload[0].bytes);
    ASSERT_EQ(2u, counters->download.size());
    EXPECT_EQ(45000u, counters->download[0].bytes);
    EXPECT_EQ(130u, counters->download[1].bytes);
    EXPECT_TRUE(counters->whole);
    fake.rescript(list, ScriptedResult{0, R"({"nftables": [
        {"table": {"family": "inet", "name": "hotspotd"}},
        {"set": {"family": "inet", "name": "upload4", "table": "hotspotd"}},
        {"map": {"family": "inet", "name": "download4", "table": "hotspotd"}},
        {"map": {"family": "inet", "name": "upload6", "table": "hotspotd"}}]})"});
    // The download6 map is absent, so the counters are not whole even though the other three are
    // listed.
    EXPECT_FALSE(backend.client_counters()->whole) << "no IPv6 download counters listed";

    fake.rescript(list, ScriptedResult{1, "", false, false});
    counters = backend.client_counters();
    // A failing exit with empty output still gives counters, though empty and not whole.
    ASSERT_TRUE(counters.has_value()) << "listed, but no table";
    EXPECT_FALSE(counters->whole);
    EXPECT_TRUE(counters->download.empty());

    fake.rescript(list, ScriptedResult{0, "", false, true});
    EXPECT_EQ(std::nullopt, backend.client_counters()) << "nft could not be started";
}

// What nft prints for "get element" of each of a client's four counting
// elements: 10.200.0.11 from 02:00:00:00:01:02 in class 1:14.
std::string printed(const std::string& kind, const std::string& set, const std::string& type,
                    const std::string& element) {
    // Builds the text nft prints for one element: the table block, a set or map block with its
    // type line, and the element between braces.
    return "table inet hotspotd {\n\t" + kind + " " + set + " {\n\t\ttype " + type +
           "\n\t\telements = { " + element + " }\n\t}\n}\n";
}
const std::string DOWNLOAD4 = printed("map", "download4", "ipv4_addr : classid",
                                      "10.200.0.11 counter packets 16 bytes 103444 : 1:14");
const std::string UPLOAD4 = printed("set", "upload4", "ipv4_addr . ether_addr",
                                    "10.200.0.11 . 02:00:00:00:01:02 counter packets 16 bytes 925");
// Mark 0x00010014 carries class 1:14, the same class as DOWNLOAD4's value.
const std::string UPLOAD6 = printed("map", "upload6", "ether_addr : mark",
                                    "02:00:00:00:01:02 counter packets 3 bytes 300 : 0x00010014");
const std::string DOWNLOAD6 =
    printed("map", "download6", "mark : classid", "0x00010014 counter packets 5 bytes 5000 : 1:14");

TEST(NftClientCounters, OneClientsElementsSummedOverBothFamilies) {
    const NftClient client{"10.200.0.11", "02:00:00:00:01:02", "1:14", std::nullopt};
    const NftClient without_mac{"10.200.0.11", std::nullopt, "1:14", std::nullopt};
    const struct {
        const char* name;
        NftClient client;
        std::string printed;
        std::optional<ClientBytes> expected;
    } cases[] = {
        {"all four", client, DOWNLOAD4 + UPLOAD4 + UPLOAD6 + DOWNLOAD6, ClientBytes{108444, 1225}},
        {"a client without a MAC has its download element alone", without_mac, DOWNLOAD4,
         ClientBytes{103444, 0}},
        {"nft stopped at a missing IPv6 element", client, DOWNLOAD4 + UPLOAD4, std::nullopt},
        {"nothing printed", client, "", std::nullopt},
        {"the MAC's IPv6 upload carries another class", client,
         DOWNLOAD4 + UPLOAD4 +
             printed("map", "upload6", "ether_addr : mark",
                     "02:00:00:00:01:02 counter packets 3 bytes 300 : 0x00010015") +
             DOWNLOAD6,
         std::nullopt},
        {"another MAC's upload element", client,
         DOWNLOAD4 +
             printed("set", "upload4", "ipv4_addr . ether_addr",
                     "10.200.0.11 . 02:00:00:00:01:09 counter packets 1 bytes 9") +
             UPLOAD6 + DOWNLOAD6,
         std::nullopt},
        {"another address's download element", without_mac,
         printed("map", "download4", "ipv4_addr : classid",
                 "10.200.0.12 counter packets 1 bytes 7 : 1:14"),
         std::nullopt},
        {"an element without its counter", without_mac,
         printed("map", "download4", "ipv4_addr : classid", "10.200.0.11 : 1:14"), std::nullopt},
        {"an element twice", without_mac, DOWNLOAD4 + DOWNLOAD4, std::nullopt},
        {"a counter beyond 64 bits", without_mac,
         printed("map", "download4", "ipv4_addr : classid",
                 "10.200.0.11 counter packets 1 bytes 18446744073709551616 : 1:14"),
         std::nullopt},
        {"words after the value", without_mac,
         printed("map", "download4", "ipv4_addr : classid",
                 "10.200.0.11 counter packets 1 bytes 7 : 1:14 flush ruleset"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<ClientBytes> bytes = nft_client_counters(c.printed, c.client);
        // Presence is checked for every case; the byte values are compared only where a result is
        // expected.
        ASSERT_EQ(c.expected.has_value(), bytes.has_value()) << c.name;
        if (!bytes) continue;
        EXPECT_EQ(c.expected->download, bytes->download) << c.name;
        EXPECT_EQ(c.expected->upload, bytes->upload) << c.name;
    }
}

// One nft run gets the client's elements, none of another client's.
TEST(NftClientCounters, OneRunGetsTheClientsElements) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    NftablesBackend backend;
    fake.script_output("nft -f -", DOWNLOAD4 + UPLOAD4 + UPLOAD6 + DOWNLOAD6);
    // The MAC is given with dashes but is asked for with colons. Class minor "0x14" becomes mark
    // 0x10014 in the download6 request.
    const std::optional<ClientBytes> bytes = backend.read_client_counters(
        ClientRules{"10.200.0.11", "02-00-00-00-01-02", "", "", "0x14", "0x4272"});
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(108444u, bytes->download);
    EXPECT_EQ(1225u, bytes->upload);
    const std::string get = "get element inet hotspotd ";
    // All four get element lines go in one standard input, in the order download4, upload4,
    // upload6, download6.
    EXPECT_EQ(
        (std::vector<std::pair<std::string, std::string>>{
            {"nft -f -", get + "download4 { 10.200.0.11 }\n" + get +
                             "upload4 { 10.200.0.11 . 02:00:00:00:01:02 }\n" + get +
                             "upload6 { 02:00:00:00:01:02 }\n" + get + "download6 { 0x10014 }\n"}}),
        fake.inputs());

    fake.rescript("nft -f -", ScriptedResult{0, "", false, true});
    EXPECT_EQ(std::nullopt, backend.read_client_counters(ClientRules{
                                "10.200.0.11", "02-00-00-00-01-02", "", "", "0x14", "0x4272"}))
        << "nft could not be started";
}

TEST(NftShaping, ClassesAndLimitsOnlyFromValuesThatReadWhole) {
    const struct {
        const char* mark;
        std::optional<std::string> klass;
    } marks[] = {{"0xd", "1:d"},       {"10", "1:a"},
                 {"0xffff", "1:ffff"}, {"0x10000", std::nullopt},
                 {"0", std::nullopt},  {"0xd ", std::nullopt},
                 {"", std::nullopt},   {"-3", std::nullopt}};
    // "0xd" and decimal "10" (0xa) both read as minors of class 1. 0x10000 does not fit 16 bits.
    // Zero, a trailing space, empty text and a negative number read as no class.
    for (const auto& m : marks) EXPECT_EQ(m.klass, nft_download_class(m.mark)) << m.mark;

    // A class and the connection mark that carries it to an IPv6 download.
    const struct {
        const char* klass;
        std::optional<uint32_t> mark;
    } classes[] = {{"1:d", 0x1000d},          {"1:ffff", 0x1ffff},    {"1:107", 0x10107},
                   {"1:0", std::nullopt},     {"1:0d", std::nullopt}, {"1:D", std::nullopt},
                   {"1:10000", std::nullopt}, {"2:d", std::nullopt},  {"1:", std::nullopt},
                   {"none", std::nullopt}};
    for (const auto& c : classes) {
        // "1:d" puts major 1 in the upper 16 bits and minor 0xd in the lower, giving 0x1000d.
        // Minor 0, a leading zero, uppercase hex, a minor over ffff, major 2, an empty minor and
        // "none" give no mark. Each valid mark converts back to the same class.
        EXPECT_EQ(c.mark, nft_class_mark(c.klass)) << c.klass;
        if (c.mark) EXPECT_EQ(c.klass, nft_mark_class(*c.mark)) << c.klass;
    }
    for (const uint64_t mark : {0x0ULL, 0x10000ULL, 0x2000dULL, 0xdULL, 0x10001000dULL}) {
        // 0 and 0x10000 have minor 0, 0x2000d has major 2, 0xd has major 0, and 0x10001000d is
        // wider than 32 bits.
        EXPECT_EQ(std::nullopt, nft_mark_class(mark)) << mark;
    }

    const struct {
        const char* rate;
        uint64_t bytes, burst;  // 0: no limit
    } rates[] = {{"512kbit", 64000, 12000},
                 {"1000kbit", 125000, 23375},
                 {"8kbit", 1000, 125},
                 {"2M", 250000, 46875},
                 {"512Mbit", 64000000, 12000000},
                 {"512", 125, 1},
                 {"0kbit", 0, 0},
                 {"kbit", 0, 0},
                 {"-8kbit", 0, 0},
                 {"9999999999kbit", 0, 0}};
    for (const auto& r : rates) {
        // "512kbit" is 512000 bits, so 64000 bytes a second, and "2M" reads as 2 megabits, 250000
        // bytes. A bare "512" gives 125 bytes with a burst of 1. The last four rows give no limit.
        const std::optional<NftUploadLimit> limit = nft_upload_limit(r.rate);
        EXPECT_EQ(r.bytes, limit ? limit->bytes_per_second : 0) << r.rate;
        EXPECT_EQ(r.burst, limit ? limit->burst_bytes : 0) << r.rate;
    }
}

}  // namespace
