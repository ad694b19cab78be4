/*
 * Tests how wireless interface names read from iwinfo are sorted out: main_access_points picks
 * each radio's main access point from the newline-separated list, and guest_device names the
 * second access point of the same radio. Both the wlanN and the phyN-apM naming schemes are
 * covered, along with empty and unterminated answers.
 */
#include "core/wireless_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// In the phyN-apM scheme only "ap0" counts, the radio number must have digits, anything after
// "ap0" disqualifies the name, and the result is sorted by radio number.
TEST(WirelessNames, MainAccessPointsOfBothNamingSchemes) {
    const struct {
        const char* what;
        std::string iwinfo;
        Names main;
    } cases[] = {
        {"22.03: the radios' own up to the first virtual one",
         "wlan0\nwlan1\nwlan0-1\nwlan1-1\n",
         {"wlan0", "wlan1"}},
        {"22.03: one radio", "wlan0\nwlan0-1\n", {"wlan0"}},
        {"22.03: a long name is read in pieces of 9", "wlan0abcdefgh\n", {"wlan0abcd", "efgh"}},
        {"23.05: each radio's first access point",
         "phy0-ap0\nphy0-ap1\nphy1-ap0\nphy1-ap1\n",
         {"phy0-ap0", "phy1-ap0"}},
        {"23.05: ordered by radio whatever iwinfo's order",
         "phy1-ap1\nphy1-ap0\nphy0-ap0\n",
         {"phy0-ap0", "phy1-ap0"}},
        {"23.05: a second radio alone", "phy1-ap0\n", {"phy1-ap0"}},
        {"23.05: names longer than 9 characters stay whole",
         "phy12-ap0\nphy100-ap0\nphy3-ap10\n",
         {"phy12-ap0", "phy100-ap0"}},
        {"23.05: stations, mesh points and others are no access points",
         "phy0-sta0\nphy0-ap0\nphy1-mesh0\nphy0-ap0x\nphy-ap0\n",
         {"phy0-ap0"}},
        {"23.05: a radio without its first access point", "phy0-ap1\n", {}},
        {"an empty answer", "", {}},
        {"an answer without its last line break", "wlan0", {"wlan0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(main_access_points(c.iwinfo), c.main) << c.what;
}

// In the wlanN scheme "-1" is appended, while in the phyN-apM scheme the access point number is
// raised by one, so ap9 becomes ap10.
TEST(WirelessNames, GuestDeviceIsTheRadiosSecondAccessPoint) {
    const struct {
        const char* main;
        const char* guest;
    } cases[] = {
        {"wlan0", "wlan0-1"},         {"wlan1", "wlan1-1"},       {"phy0-ap0", "phy0-ap1"},
        {"phy1-ap0", "phy1-ap1"},     {"phy12-ap0", "phy12-ap1"}, {"phy0-ap9", "phy0-ap10"},
        {"wlan0abcd", "wlan0abcd-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(guest_device(c.main), c.guest) << c.main;
}

}  // namespace
