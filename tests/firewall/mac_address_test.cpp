/*
 * Tests the MAC address helpers. mac_valid accepts six hex pairs joined by a single kind of
 * separator, or bare digits. mac_match_text turns a valid MAC into lower-case colon pairs and
 * gives nullopt for anything else. device_whitelist_mac lower-cases a MAC and turns its dashes
 * into colons.
 */
#include "firewall/mac_address.h"

#include <gtest/gtest.h>

#include "firewall/whitelist_files.h"

namespace {

TEST(MacValid, AcceptsPairsWithOneSeparatorKindOrBareDigits) {
    for (const char* text : {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff", "aabbccddeeff",
                             "0123456789Ab", "00-00-00-00-00-00"}) {
        EXPECT_TRUE(mac_valid(text)) << text;
    }
}

TEST(MacValid, RefusesWrongLengthDigitsOrSeparators) {
    // Wrong lengths, mixed separators, dots, triples, a short last pair, an IPv4 address and a
    // trailing colon are all refused.
    for (const char* text :
         {"AA:BB:CC:DD:EE", "", "aabbccddeef", "aabbccddeeffa", "AA:BB:CC:DD:EE:GG",
          "AA-BB:CC-DD:EE-FF", "AA.BB.CC.DD.EE.FF", "AAB:BCC:DDE:EFF", "AA:BB:CC:DD:EE:F",
          "10.200.0.12", "AA:BB:CC:DD:EE:FF:"}) {
        EXPECT_FALSE(mac_valid(text)) << text;
    }
}

TEST(MacMatchText, LowerCasePairsWithColonsOrNone) {
    EXPECT_EQ("02:00:00:00:01:0b", mac_match_text("02-00-00-00-01-0B"));
    EXPECT_EQ("aa:bb:cc:dd:ee:ff", mac_match_text("AABBCCDDEEFF"));
    // Text after a valid MAC, as in "... -j ACCEPT", gives nullopt, so nothing but the address
    // reaches a rule.
    for (const char* text : {"", "AA-BB-CC-DD-EE", "AA-BB-CC-DD-EE-FF -j ACCEPT", "10.200.0.12"}) {
        EXPECT_EQ(std::nullopt, mac_match_text(text)) << text;
    }
}

TEST(DeviceWhitelistMac, LowerCaseWithColons) {
    EXPECT_EQ("aa:bb:cc:dd:ee:ff", device_whitelist_mac("AA-BB-CC-DD-EE-FF"));
    // Bare digits stay bare here, unlike mac_match_text, which adds colons.
    EXPECT_EQ("aabbccddeeff", device_whitelist_mac("AABBCCDDEEFF"));
}

}  // namespace
