#include "sessions/fifo_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "accounting_fixture.h"
#include "core/settings.h"
#include "sessions/arp_lookup.h"
#include "sessions/lease_conflict.h"
#include "sessions/roam_wait.h"
#include "session_slot.h"

namespace {

TEST(FifoMessages, OnlyWellFormedEventsAreTaken) {
    struct Case {
        std::string message;
        std::optional<std::string> mac;
    };
    const Case hostapd[] = {
        {"|aa-bb-cc-dd-ee-ff|", "AA-BB-CC-DD-EE-FF"},
        {"|AA-BB-CC-DD-EE-FF|\n", std::nullopt},  // the framing takes line breaks off
        {"AA-BB-CC-DD-EE-FF|", std::nullopt},
        {"|AA-BB-CC-DD-EE-FF", std::nullopt},
        {"|AA:BB:CC:DD:EE:FF|", std::nullopt},
        {"|AA-BB-CC-DD-EE-F|", std::nullopt},
        {"|AA-BB-CC-DD-EE-FG|", std::nullopt},
        {"|AA-BB-CC-DD-EE-FF-00|", std::nullopt},
        {"|00-00-00-00-00-00|", "00-00-00-00-00-00"},
        {"||", std::nullopt},
        {"|", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : hostapd) EXPECT_EQ(c.mac, hostapd_event_mac(c.message)) << c.message;

    struct Lease {
        std::string message;
        bool taken;
    };
    const Lease leases[] = {
        {"|AA-BB-CC-DD-EE-FF|10.200.0.10|", true},
        {"|aa-bb-cc-dd-ee-ff|192.168.55.10|", true},
        {"|AA-BB-CC-DD-EE-FF|10.200.0.10|\n", false},
        {"|AA-BB-CC-DD-EE-FF|10.200.0.10", false},
        {"AA-BB-CC-DD-EE-FF|10.200.0.10|", false},
        {"|AA-BB-CC-DD-EE-FF|10.200.0.300|", false},
        {"|AA-BB-CC-DD-EE-FF|10.200.0.10; reboot|", false},
        {"|AA-BB-CC-DD-EE-FF|10.200.0.10|extra|", false},
        {"|AA-BB-CC-DD-EE|10.200.0.10|", false},
        {"|AA-BB-CC-DD-EE-FF||", false},
        {"|" + std::string(90, 'A') + "|10.200.0.10|", false},
    };
    for (const Lease& c : leases) {
        std::optional<LeaseEvent> event = dnsmasq_event(c.message);
        EXPECT_EQ(c.taken, event.has_value()) << c.message;
    }
    std::optional<LeaseEvent> event = dnsmasq_event("|aa-bb-cc-dd-ee-ff|192.168.55.10|");
    ASSERT_TRUE(event);
    EXPECT_EQ("AA-BB-CC-DD-EE-FF", event->mac);
    EXPECT_EQ("192.168.55.10", event->address);
}

// Lines too long for an event, however the reads cut them, are dropped
// whole; the log hears of drops at once, then once a minute at most.
TEST(FifoLinesTest, OverlongLinesAreDroppedWholeWithARateBoundedLogLine) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    FifoLines lines("DNSMASQ");
    std::vector<std::string> taken;
    const FifoLineTaker take = [&](const std::string& line) { taken.push_back(line); };
    const std::string overlong = "|" + std::string(FIFO_LINE_MAX, 'A') + "|";
    lines.feed(overlong.substr(0, 50), take, 0);
    lines.feed(overlong.substr(50) + "\n|B|\n" + overlong, take, 0);
    lines.drained(take);  // what an overlong line leaves goes with its write
    lines.feed("|D|\n" + overlong + "\n", take, 1000);
    EXPECT_EQ((std::vector<std::string>{"|B|", "|D|"}), taken);
    std::vector<std::string> drops;
    for (const std::string& record : fake.logs()) {
        if (record.find("DNSMASQ FIFO") != std::string::npos) drops.push_back(record);
    }
    ASSERT_EQ(1u, drops.size()) << "the second and third drop wait for the minute";
    EXPECT_NE(std::string::npos, drops[0].find("1 event line(s) over 80 bytes dropped"));
    lines.feed(overlong + "\n", take, FIFO_DROP_LOG_MS);
    EXPECT_TRUE(fake.logged_containing("DNSMASQ FIFO: 3 event line(s) over 80 bytes dropped"));
}

class FifoReaderTest : public AccountingFixture {
  protected:
    void SetUp() override {
        AccountingFixture::SetUp();
        daemon_state().controller_active = 1;
        roam_wait_clear();
        lease_conflict_clear();
        ASSERT_EQ(0, pipe2(hostapd, O_NONBLOCK));
        ASSERT_EQ(0, pipe2(dnsmasq, O_NONBLOCK));
        hostapd_fifo.fd = hostapd[0];
        dnsmasq_fifo.fd = dnsmasq[0];
    }
    void TearDown() override {
        for (int fd : {hostapd[0], hostapd[1], dnsmasq[0], dnsmasq[1]}) close(fd);
        AccountingFixture::TearDown();
    }
    void write_to(int* fifo, const std::string& text) {
        ASSERT_EQ(ssize_t(text.size()), write(fifo[1], text.data(), text.size()));
    }
    void round(int64_t now_ms = 0) { fifo_reader_round(hostapd_fifo, dnsmasq_fifo, 20, now_ms); }
    // What the kernel tells of the probe of 10.200.0.10, check after check
    // (the last for every later one); probe_status: of setting the entry.
    void neighbour_answers(const std::vector<std::string>& listings, int probe_status = 0) {
        fake.rescript("ip -4 route get 10.200.0.10",
                      {0, "10.200.0.10 dev br-lan src 10.200.0.1\n"});
        fake.rescript(REPLACE, {probe_status, ""});
        fake.rescript(SHOW, {0, listings.empty() ? "" : listings.front()});
        for (size_t i = 1; i < listings.size(); ++i) fake.script(SHOW, {0, listings[i]});
    }
    // The checks of the conflicts opened by the round at 0 ms, past their time.
    void settle() {
        for (int64_t t = LEASE_CONFLICT_CHECK_MS; t <= LEASE_CONFLICT_MS + LEASE_CONFLICT_CHECK_MS;
             t += LEASE_CONFLICT_CHECK_MS) {
            lease_conflict_check(t);
        }
    }

    static constexpr const char* REPLACE =
        "ip -4 neigh replace 10.200.0.10 lladdr 02:00:00:00:01:01 dev br-lan nud probe";
    static constexpr const char* SHOW = "ip -4 neigh show to 10.200.0.10 dev br-lan";
    static constexpr const char* PROBING = "10.200.0.10 lladdr 02:00:00:00:01:01 PROBE \n";

    int hostapd[2]{-1, -1};
    int dnsmasq[2]{-1, -1};
    EventFifo hostapd_fifo{-1, FifoLines("HOSTAPD")};
    EventFifo dnsmasq_fifo{-1, FifoLines("DNSMASQ")};
};

// The address went to another device and its old MAC does not answer for
// it any more: the session it held is over, and accounted as such, with or
// without the controller.
TEST_F(FifoReaderTest, LeaseOfALoggedInAddressToAnotherDeviceEndsTheSessionWithAStop) {
    struct Case {
        std::string message;
        bool controller_active;
        bool ends;
    };
    const Case cases[] = {
        {"|02-00-00-00-01-01|10.200.0.10|", true, false},  // the same device
        {"02-00-00-00-09-09|10.200.0.10|", true, false},   // no opening bar
        {"|02-00-00-00-09-09|10.200.0.12|", true, false},  // a free slot
        {"|02-00-00-00-09-09|10.200.0.10|", false, true},
        {"|02-00-00-00-09-09|10.200.0.10|", true, true},
    };
    log_in("10.200.0.11", 3600, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + (c.controller_active ? " with the controller" : ""));
        daemon_state().controller_active = c.controller_active ? 1 : 0;
        log_in("10.200.0.10", 3600, 0);  // MAC 02-00-00-00-01-01
        calls();
        neighbour_answers({PROBING, "10.200.0.10 FAILED \n"});
        write_to(dnsmasq, c.message + "\n");
        round();
        settle();
        EXPECT_EQ(!c.ends, slot_now(session_find_by_ip("10.200.0.10")).in_use == 1);
        std::vector<std::string> expected;
        if (c.ends) expected.assign(2, "remove 10.200.0.10 2048kbit 1024kbit");
        EXPECT_EQ(expected, calls());
        const std::vector<AcctPacket> packets = sent(c.ends ? 300 : 50);
        ASSERT_EQ(c.ends ? 1u : 0u, packets.size());
        if (c.ends) {
            EXPECT_EQ(2u, packets[0].number(ACCT_STATUS_TYPE));
            EXPECT_EQ(2u, packets[0].number(ACCT_TERMINATE_CAUSE)) << "Lost-Carrier";
        }
        fake.clear();
    }
    EXPECT_TRUE(session_active(slot_now(session_find_by_ip("10.200.0.11"))));
}

// DHCP proves nothing: a lease of a logged-in client's address to another
// MAC takes the session's rules away at once, but ends the session (Stop,
// logout broadcast) only once the kernel found that its MAC no longer
// answers for the address. When it answers, or nothing that tells comes in
// time, the rules come back.
TEST_F(FifoReaderTest, ALeaseConflictEndsTheSessionOnlyWhenItsMacNoLongerAnswers) {
    const std::string remove = "remove 10.200.0.10 2048kbit 1024kbit";
    const std::string add = "add 10.200.0.10 2048kbit 1024kbit";
    const std::string another = "10.200.0.10 lladdr 02:00:00:00:09:09 STALE \n";
    const struct {
        const char* name;
        std::vector<std::string> listings;  // the kernel's entry, check after check
        int probe_status;
        bool ends;
        std::vector<std::string> rules;
        size_t probes;
        const char* logged;
    } cases[] = {
        {"its MAC is gone",
         {PROBING, PROBING, "10.200.0.10 FAILED \n"},
         0,
         true,
         {remove, remove},
         1,
         "02-00-00-00-01-01 no longer answers for 10.200.0.10"},
        {"its MAC still answers (a forged release)",
         {PROBING, "10.200.0.10 lladdr 02:00:00:00:01:01 REACHABLE \n"},
         0,
         false,
         {remove, add},
         1,
         "02-00-00-00-01-01 still answers for it"},
        {"another MAC speaks for the address, then its MAC is gone",
         {another, PROBING, "10.200.0.10 FAILED \n"},
         0,
         true,
         {remove, remove},
         2,
         "02-00-00-00-01-01 no longer answers"},
        {"another MAC keeps speaking for the address",
         {another},
         0,
         false,
         {remove, add},
         3,
         "02-00-00-00-01-01 gave no answer that tells"},
        {"no answer that tells in time",
         {PROBING},
         0,
         false,
         {remove, add},
         1,
         "02-00-00-00-01-01 gave no answer that tells"},
        {"the kernel cannot be asked",
         {},
         2,
         false,
         {remove, add},
         1,
         "02-00-00-00-01-01 cannot be asked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SlotId> slot = log_in("10.200.0.10", 3600, 0);
        calls();
        fake.reset();
        neighbour_answers(c.listings, c.probe_status);
        write_to(dnsmasq, "|02-00-00-00-09-09|10.200.0.10|\n");
        round();
        std::vector<std::string> rules = calls();
        ASSERT_FALSE(rules.empty());
        EXPECT_EQ(remove, rules.front()) << "the rules go at once";
        EXPECT_EQ(c.probe_status == 0,
                  lease_conflict_open(*slot, slot_now(slot).accounting_session_id));
        settle();
        EXPECT_FALSE(lease_conflict_open(*slot, slot_now(slot).accounting_session_id));
        EXPECT_EQ(!c.ends, session_active(slot_now(slot)));
        for (const std::string& call : calls()) rules.push_back(call);
        EXPECT_EQ(c.rules, rules);
        EXPECT_EQ(c.ends ? 1u : 0u, sent(c.ends ? 300 : 50).size()) << "the Stop";
        EXPECT_EQ(c.ends, fake.logged_containing("BROADCAST TO ALL LOGOUT"));
        EXPECT_TRUE(fake.logged_containing(c.logged));
        const std::vector<std::string> commands = fake.commands();
        EXPECT_EQ(c.probes, size_t(std::count(commands.begin(), commands.end(), REPLACE)));
        session_reset(slot);
    }
}

// The accounting pass puts back the rules of an active session that its
// listing misses; not while a lease conflict took them away on purpose.
TEST_F(FifoReaderTest, TheAccountingPassLeavesTheRulesOfAnOpenConflictAway) {
    log_in("10.200.0.10", 3600, 0);
    fake.monotonic += 60000;  // long past the login
    neighbour_answers({PROBING});
    write_to(dnsmasq, "|02-00-00-00-09-09|10.200.0.10|\n");
    round();
    calls();
    for (int i = 0; i < 3; ++i) pass_after();
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(fake.logged_containing("Counting rules of 10.200.0.10 missing"));
}

// A slot held for another access point's client is not accounted here: it
// only loses its rules.
TEST_F(FifoReaderTest, LeaseOfAnAddressHeldForARoamFreesItWithoutAStop) {
    session_login("bob", "10.200.0.20", FREE_ADDRESS, "02-00-00-00-02-02", "4096kbit", "2048kbit",
                  0, 0, 600, 0, "iOS");
    daemon_state().controller_active = 0;
    write_to(dnsmasq, "|02-00-00-00-09-09|10.200.0.20|\n");
    round();
    EXPECT_EQ(0, slot_now(session_find_by_ip("10.200.0.20")).in_use);
    EXPECT_EQ(std::vector<std::string>{"remove 10.200.0.20 4096kbit 2048kbit"}, calls());
    EXPECT_TRUE(sent(100).empty());
}

// Writers put whole lines into the FIFO, several may come in one read and
// a read may end inside one; a line too long for an event is dropped, with
// a log line, and the next one is taken.
TEST_F(FifoReaderTest, EventsAreTakenLineByLine) {
    session_adopt("bob", "10.200.0.20", "02-00-00-00-02-02", "4096kbit", "2048kbit", 0, 0, 600, 0,
                  "iOS");
    session_adopt("eve", "10.200.0.21", "02-00-00-00-02-03", "4096kbit", "2048kbit", 0, 0, 600, 0,
                  "iOS");
    const std::vector<std::string> both = {
        "remove 10.200.0.20 4096kbit 2048kbit", "add 10.200.0.20 4096kbit 2048kbit",
        "remove 10.200.0.21 4096kbit 2048kbit", "add 10.200.0.21 4096kbit 2048kbit"};
    const struct {
        const char* name;
        std::vector<std::string> writes;  // a round after each
        std::vector<std::string> rules;
        bool dropped;
    } cases[] = {
        {"two events in one write", {"|02-00-00-00-02-02|\n|02-00-00-00-02-03|\n"}, both, false},
        // Reads of 512 bytes: the first event lies across two of them.
        {"an event split across reads",
         {std::string(505, '\n') + "|02-00-00-00-02-02|\n|02-00-00-00-02-03|\n"},
         both,
         false},
        {"a line too long for an event, then an event",
         {"|02-00-00-00-02-02|" + std::string(80, ' ') + "|\n|02-00-00-00-02-03|\n"},
         {both[2], both[3]},
         true},
        {"an earlier writer's event without a line break",
         {"|02-00-00-00-02-02|"},
         {both[0], both[1]},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& text : c.writes) {
            write_to(hostapd, text);
            round();
        }
        EXPECT_EQ(c.rules, calls());
        EXPECT_EQ(c.dropped, fake.logged_containing("HOSTAPD FIFO: 1 event line(s) over 80 "
                                                    "bytes dropped"));
        fake.clear();
        roam_wait_clear();
    }
}

// A FIFO whose writer is gone, or a file at its place, wakes every wait at
// once; the reader must not spin on it.
TEST_F(FifoReaderTest, AHungUpFifoOrAFileDoesNotMakeTheReaderSpin) {
    close(hostapd[1]);
    hostapd[1] = -1;
    round();
    EXPECT_EQ(20u, fake.slept_ms());
    write_to(dnsmasq, "|02-00-00-00-09-09|10.200.0.12|\n");
    round();
    EXPECT_EQ(20u, fake.slept_ms()) << "a round that read an event does not sleep";

    const int file = open(dir.write("new_macs", "|02-00-00-00-09-09|10.200.0.12|\n").c_str(),
                          O_RDONLY | O_NONBLOCK);
    EventFifo regular{file, FifoLines("DNSMASQ")};
    EventFifo none{-1, FifoLines("HOSTAPD")};
    fake.clear();
    for (int i = 0; i < 3; ++i) fifo_reader_round(none, regular, 20, 0);
    EXPECT_EQ(40u, fake.slept_ms()) << "only the round that read the file's line is short";
    close(file);
}

// The rules of a client who associated here stand only until its
// hand-over is due: without one, nothing would account its traffic.
TEST_F(FifoReaderTest, RulesOfARoamWithoutHandOverGoAfterTheReadyTimeout) {
    auto settings = std::make_shared<Settings>();
    settings->roam_ready_timeout = 3;
    settings_make_current(settings);
    const struct {
        const char* name;
        bool handed_over;
        bool logged_out;
        int64_t round_ms;
        bool removed;
    } cases[] = {
        {"not yet", false, false, 2900, false},
        {"no hand-over in time", false, false, 3000, true},
        {"handed over", true, false, 3000, false},
        {"logged out meanwhile", false, true, 3000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        roam_wait_clear();
        std::optional<SlotId> slot =
            session_login("bob", "10.200.0.20", FREE_ADDRESS, "02-00-00-00-02-02", "4096kbit",
                          "2048kbit", 0, 0, 600, 0, "iOS");
        write_to(hostapd, "|02-00-00-00-02-02|\n");
        round(1000);
        calls();
        if (c.handed_over) {
            session_reset(slot);
            session_login("bob", "10.200.0.20", "10.200.0.20", "02-00-00-00-02-02", "4096kbit",
                          "2048kbit", 0, 0, 600, 0, "iOS");
        }
        if (c.logged_out) session_reset(slot);
        round(1000 + c.round_ms);
        std::vector<std::string> expected;
        if (c.removed) expected.push_back("remove 10.200.0.20 4096kbit 2048kbit");
        EXPECT_EQ(expected, calls());
        EXPECT_EQ(c.removed, fake.logged_containing("NO HAND-OVER FOR MAC: 02-00-00-00-02-02 IP: "
                                                    "10.200.0.20 WITHIN 3 s - RULES REMOVED"));
        if (c.removed) {
            round(1000 + c.round_ms + 5000);
            EXPECT_TRUE(calls().empty()) << "once";
        }
        session_reset(slot);
        fake.clear();
    }
    settings_make_current(nullptr);
}

TEST_F(FifoReaderTest, StationOfASessionFromAnotherAccessPointGetsItsRules) {
    session_adopt("bob", "10.200.0.20", "02-00-00-00-02-02", "4096kbit", "2048kbit", 0, 0, 600, 0,
                  "iOS");
    log_in("10.200.0.10", 3600, 0);
    write_to(hostapd, "|02-00-00-00-01-01|\n");  // logged in here: nothing to do
    round();
    EXPECT_TRUE(calls().empty());
    write_to(hostapd, "|02-00-00-00-02-02|\n");
    round();
    EXPECT_EQ(std::vector<std::string>(
                  {"remove 10.200.0.20 4096kbit 2048kbit", "add 10.200.0.20 4096kbit 2048kbit"}),
              calls());
    EXPECT_EQ(FREE_ADDRESS, slot_now(session_find_by_ip("10.200.0.20")).authorised_address);

    daemon_state().controller_active = 0;
    write_to(hostapd, "|02-00-00-00-02-02|\n");
    round();
    EXPECT_TRUE(calls().empty());
}

TEST(ArpLookup, FindsTheAddressOnTheLanBridgeOnly) {
    TempDir dir;
    daemon_state().lan_bridge = "br-lan";
    const std::string path = dir.write(
        "arp",
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.0.2.1        0x1         0x2         02:00:00:00:01:01     *        eth0\n"
        "10.200.0.10      0x1         0x2         02:00:00:00:01:01     *        br-lan\n"
        "10.200.0.11      0x1         0x2         0a:bb:cc:dd:ee:ff     *        br-lan\n"
        "not an entry\n"
        "10.200.0.12      0x1         0x2         02:00:00:00:03:03     *        br-lan\n");
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"02-00-00-00-01-01", "10.200.0.10"},
        {"0A-BB-CC-DD-EE-FF", "10.200.0.11"},
        {"0a-bb-cc-dd-ee-ff", std::nullopt},
        {"02-00-00-00-03-03", std::nullopt},  // after an unreadable entry
        {"02-00-00-00-09-09", std::nullopt},
    };
    for (const auto& [mac, address] : cases) EXPECT_EQ(address, arp_lookup(mac, path)) << mac;
    EXPECT_EQ(std::nullopt, arp_lookup("02-00-00-00-01-01", dir.file("missing")));
}

}  // namespace
