/*
 * Tests SctrlApList, the list of peer access points kept by address. Entries come from
 * add_missing, then answer and walled-garden records built by sctrl_answer_request are parsed and
 * passed to apply, as the scanner does, and fill the entry whose address matches the answer's WAN
 * IP. Status reports attach to the entry with their AP's MAC, and elect picks masters from the
 * entries, with demote_remote_master able to unseat one.
 */
#include "controller/sctrl_ap_list.h"

#include <gtest/gtest.h>

namespace {

// Every field gets a value other than its default, so any field that apply does not carry through
// shows up in the equality checks.
SctrlApData peer(const std::string& mac, const std::string& wan_ip, double points) {
    SctrlApData data;
    data.points = points;
    data.mac = mac;
    data.model = "Box " + mac;
    data.wan_ip = wan_ip;
    data.default_ssid = "Cafe";
    data.public_ip = "203.0.113.7";
    data.uptime = 3600;
    data.active_sessions = 4;
    data.groups[2] = 1;
    data.channel_text = "<1>1,6*,11,";
    data.version = "1.0.22";
    data.walled_garden = "example.com\n";
    return data;
}

SctrlRecord parsed(const std::optional<std::string>& text) {
    EXPECT_TRUE(text.has_value());
    // A NUL is appended because records end in one on the wire.
    std::optional<SctrlRecord> record = sctrl_parse_record(text.value_or("") + '\0');
    EXPECT_TRUE(record.has_value());
    return record.value_or(SctrlRecord{});
}

// What an access point answers the scanner: the info answer, then the
// walled-garden record.
void answer_from(SctrlApList& list, const SctrlApData& data, std::time_t now) {
    // Answers the full list of request ids, so the info answer carries every field that peer sets.
    SctrlAnswer answer = sctrl_answer_request(sctrl_request_ids(), data);
    list.apply(parsed(answer.answer), now);
    list.apply(parsed(answer.walled_garden), now);
}

const std::string MAC_A = "02-00-00-00-00-0A";
const std::string MAC_B = "02-00-00-00-00-0B";

TEST(ApListTest, AnswersFillTheRecordOfTheirAddress) {
    SctrlApList list;
    // The second call adds only the address not yet listed, which makes three entries.
    list.add_missing({"10.0.0.2", "10.0.0.3"});
    list.add_missing({"10.0.0.3", "10.0.0.4"});
    ASSERT_EQ(3u, list.size());

    answer_from(list, peer(MAC_A, "10.0.0.3", 250.5), 1000);
    std::optional<ApRecord> record = list.find_by_address("10.0.0.3");
    ASSERT_TRUE(record.has_value());
    SctrlApData expected = peer(MAC_A, "10.0.0.3", 250.5);
    // The WAN IP picks the entry and is not kept in its data.
    expected.wan_ip.clear();  // the record's address holds it
    EXPECT_EQ(expected, record->data);
    EXPECT_EQ(1000, record->last_seen);
    EXPECT_EQ(MAC_A, list.find_by_mac(MAC_A)->data.mac);

    // An answer from an address the list does not hold changes nothing.
    answer_from(list, peer(MAC_B, "10.0.0.99", 10), 1001);
    EXPECT_FALSE(list.find_by_mac(MAC_B).has_value());
}

// When a MAC reappears at another address, the old entry loses the fields that moved but keeps its
// model; the fresh list then checks that one AP with a MAC gives one master after elect.
TEST(ApListTest, MacMovedToAnotherAddressClearsTheOldRecord) {
    SctrlApList list;
    list.add_missing({"10.0.0.2", "10.0.0.3"});
    answer_from(list, peer(MAC_A, "10.0.0.2", 250), 1000);
    answer_from(list, peer(MAC_A, "10.0.0.3", 260), 1100);

    ApRecord old_record = *list.find_by_address("10.0.0.2");
    EXPECT_EQ(0.0, old_record.data.points);
    EXPECT_EQ("", old_record.data.mac);
    EXPECT_EQ("", old_record.data.public_ip);
    EXPECT_EQ(0, old_record.data.uptime);
    EXPECT_EQ(0, old_record.data.groups[2]);
    EXPECT_EQ("", old_record.data.version);
    EXPECT_EQ("Box " + MAC_A, old_record.data.model);  // not part of what moves

    EXPECT_EQ("10.0.0.3", list.find_by_mac(MAC_A)->address);
    EXPECT_EQ(260.0, list.find_by_mac(MAC_A)->data.points);

    SctrlApList fresh;
    fresh.add_missing({"10.0.0.2", "10.0.0.3"});
    answer_from(fresh, peer(MAC_A, "10.0.0.2", 250), 1000);
    fresh.elect();
    ASSERT_EQ(1u, fresh.masters().size());
}

TEST(ApListTest, WalledGardenAloneKeepsTheOtherValues) {
    SctrlApList list;
    list.add_missing({"10.0.0.2"});
    answer_from(list, peer(MAC_A, "10.0.0.2", 250), 1000);
    SctrlApData changed = peer(MAC_A, "10.0.0.2", 250);
    changed.walled_garden = "other.example\n";
    // Asks for two ids but passes on only the walled-garden record.
    const std::vector<int> asked = {SCTRL_ID_WALLED_GARDEN, SCTRL_ID_WAN_IP};
    list.apply(parsed(sctrl_answer_request(asked, changed).walled_garden), 2000);
    ApRecord record = *list.find_by_address("10.0.0.2");
    EXPECT_EQ("other.example\n", record.data.walled_garden);
    EXPECT_EQ(250.0, record.data.points);
    // last_seen stays at the first answer's time: a walled-garden record alone does not refresh
    // it.
    EXPECT_EQ(1000, record.last_seen);
}

TEST(ApListTest, StatusGoesToTheRecordWithItsMac) {
    SctrlApList list;
    list.add_missing({"10.0.0.2", "10.0.0.3", "10.0.0.4"});  // .2 has no MAC yet
    answer_from(list, peer(MAC_A, "10.0.0.3", 100), 1000);
    answer_from(list, peer(MAC_B, "10.0.0.4", 200), 1000);

    SctrlStatus status;
    status.ap_mac = MAC_B;
    status.reporting = 1;
    std::string report = *sctrl_build_status(status);
    // The report's own MAC picks its entry, whose last_seen is moved to the report's time.
    EXPECT_TRUE(list.store_status(report, 1500));
    EXPECT_EQ(report, list.find_by_address("10.0.0.4")->pending_status);
    EXPECT_EQ(1500, list.find_by_address("10.0.0.4")->last_seen);
    EXPECT_EQ("", list.find_by_address("10.0.0.2")->pending_status);

    // Reporting ends: the kept report says so too, and goes out once.
    std::vector<std::string> off = list.mark_reporting_off_in_pending();
    ASSERT_EQ(1u, off.size());
    // The kept report now reads reporting 0.
    EXPECT_EQ(0, sctrl_read_status(parsed(off[0])).reporting);
    // Taking the pending reports empties them, so a second take finds none.
    EXPECT_EQ(off, list.take_pending_statuses());
    EXPECT_TRUE(list.take_pending_statuses().empty());

    // A report with no MAC matches no entry and is refused.
    EXPECT_FALSE(list.store_status("no mac here", 1600));
}

TEST(ApListTest, OnlyTheOwnMasterRecordMakesThisApMaster) {
    SctrlApList list;
    list.add_missing({"10.0.0.2", "10.0.0.3"});
    // This AP's peers are A with 300 points and B with 100; B's address is marked as contacted,
    // and after elect this AP is not master.
    answer_from(list, peer(MAC_A, "10.0.0.3", 300), 1000);
    answer_from(list, peer(MAC_B, "10.0.0.2", 100), 1000);
    list.mark_contacted(0, "10.0.0.2");
    list.elect();
    EXPECT_FALSE(list.is_master());
    // The master's link failed: it is demoted, and this AP follows.
    EXPECT_TRUE(list.demote_remote_master("10.0.0.2"));
    list.elect();
    EXPECT_TRUE(list.is_master());
    // A second demotion of the same address finds nothing to demote.
    EXPECT_FALSE(list.demote_remote_master("10.0.0.2"));
}

}  // namespace
