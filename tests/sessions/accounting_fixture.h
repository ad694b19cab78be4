// A router for the accounting tests: the slots of a small LAN, counter
// listings the test writes, the client-rule calls recorded, and a UDP
// socket on loopback standing in for the RADIUS accounting server.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock_seconds.h"
#include "core/daemon_state.h"
#include "firewall/client_rules.h"
#include "radius/daemon_client.h"
#include "recording_env.h"
#include "sessions/accounting_pass.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"
#include "temp_dir.h"
#include "udp_peer.h"

// The one listing the pass reads: every set with its elements.
inline constexpr const char* COUNTER_LISTING = "ipset save";

// One client's counter in one direction: address and bytes.
struct Counter {
    std::string address;
    unsigned long long bytes;
};

// The client sets as "ipset save" prints them, the download counters in
// the download set, the upload counters in the upload sets.
inline std::string set_listing(const std::vector<Counter>& download,
                               const std::vector<Counter>& upload) {
    // Upload elements go to HS_UP_LAN when the address starts with 10.200. and to HS_UP_GUEST
    // otherwise, each with one fixed MAC; the lambda runs once per set with the matching filter.
    auto elements = [&](const char* set, bool lan) {
        std::string lines;
        for (const Counter& c : upload) {
            if ((c.address.rfind("10.200.", 0) == 0) != lan) continue;
            lines += std::string("add ") + set + " " + c.address +
                     ",02:00:00:00:01:01 packets 1 bytes " + std::to_string(c.bytes) + "\n";
        }
        return lines;
    };
    // The two upload sets are members of the HS_UP list set, HS_DOWN holds bare addresses with
    // counters, and an empty HS_DEVICES set closes the listing.
    std::string text = "create HS_UP_LAN bitmap:ip,mac range 10.200.0.0-10.200.0.255 counters\n" +
                       elements("HS_UP_LAN", true) +
                       "create HS_UP_GUEST bitmap:ip,mac range 192.168.55.0-192.168.57.255 "
                       "counters\n" +
                       elements("HS_UP_GUEST", false) +
                       "create HS_UP list:set size 8\nadd HS_UP HS_UP_LAN\nadd HS_UP HS_UP_GUEST\n"
                       "create HS_DOWN hash:ip family inet hashsize 1024 maxelem 65536 counters "
                       "skbinfo bucketsize 12 initval 0x5ee5\n";
    for (const Counter& c : download) {
        text += "add HS_DOWN " + c.address + " packets 1 bytes " + std::to_string(c.bytes) +
                " skbprio 1:a\n";
    }
    return text +
           "create HS_DEVICES hash:ip family inet hashsize 1024 maxelem 65536 bucketsize 12 "
           "initval 0xd5\n";
}

// A decoded Accounting-Request: attribute type -> value bytes (first instance).
struct AcctPacket {
    int code = 0;
    std::map<int, std::string> attributes;
    // Reads a 4-byte attribute as a big-endian number; a missing attribute or one of any other
    // length gives 0xFFFFFFFF.
    uint32_t number(int type) const {
        auto found = attributes.find(type);
        if (found == attributes.end() || found->second.size() != 4) return 0xFFFFFFFF;
        const auto* b = reinterpret_cast<const unsigned char*>(found->second.data());
        return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    }
    std::string text(int type) const {
        auto found = attributes.find(type);
        return found == attributes.end() ? "" : found->second;
    }
};

// Walks attributes from offset 20, past header and authenticator, each as type, length, value; it
// stops at a length below 2 or one running past the data, and emplace keeps the first of repeated
// types.
inline AcctPacket decode(const std::vector<unsigned char>& data) {
    AcctPacket packet;
    packet.code = data.empty() ? 0 : data[0];
    for (size_t at = 20; at + 2 <= data.size() && data[at + 1] >= 2;) {
        const size_t length = data[at + 1];
        if (at + length > data.size()) break;
        packet.attributes.emplace(data[at],
                                  std::string(data.begin() + at + 2, data.begin() + at + length));
        at += length;
    }
    return packet;
}

class AccountingFixture : public ::testing::Test {
  protected:
    // One server socket for the whole test program, so its port stays valid for the daemon client
    // that is likewise created only once.
    static UdpPeer& server() {
        static UdpPeer peer("127.0.0.1");
        return peer;
    }

    void SetUp() override {
        // radius_daemon_create runs on the first SetUp only; later SetUps, including those tests
        // call to reset between cases, reuse that client.
        static bool created = radius_daemon_create(inet_addr("127.0.0.1"), 0) == 0;
        ASSERT_TRUE(created);
        // The second port given is the peer's, where sent() reads the accounting packets.
        radius_daemon_set_servers("127.0.0.1", "", server().port() + 1, server().port(), "secret");
        // Discards packets left by an earlier test or case so sent() sees only the current ones.
        server().pending();
        session_table_clear();
        session_table_preallocate(LanClass::small);
        accounting_reset();
        DaemonState& state = daemon_state();
        state.max_inactive_time = 900;
        state.controller_active = 0;
        state.lan_bridge = "br-lan";
        // Each client-rule call is kept as "operation address download upload", the form the tests
        // compare; the mutex guards the list shared with calls().
        set_client_rules_observer([this](const ClientRulesCall& call) {
            std::lock_guard<std::mutex> lock(calls_mutex);
            rule_calls.push_back(call.operation + " " + call.address + " " + call.download_rate +
                                 " " + call.upload_rate);
        });
        // Every test starts with a listing that has the sets but no elements.
        counters("", 0, 0);
    }

    void TearDown() override {
        set_client_rules_observer(nullptr);
        set_accounting_sample_clock(nullptr);
    }

    // Listings with one client's counters (or none for an empty address).
    void counters(const std::string& address, unsigned long long down, unsigned long long up) {
        std::vector<Counter> d, u;
        if (!address.empty()) {
            d.push_back({address, down});
            u.push_back({address, up});
        }
        listings(d, u);
    }
    void listings(const std::vector<Counter>& down, const std::vector<Counter>& up) {
        fake.rescript(COUNTER_LISTING, ScriptedResult{0, set_listing(down, up)});
    }

    // Logs in user ann with the address passed twice and a fixed MAC; time and quota are the
    // limits, 0 meaning none in these tests, and the two totals are the starting bases.
    std::optional<SlotId> log_in(const std::string& address, int32_t time, uint64_t quota,
                                 const std::string& down = "2048kbit",
                                 const std::string& up = "1024kbit", uint64_t down_total = 0,
                                 uint64_t up_total = 0) {
        return session_login("ann", address, address, "02-00-00-00-01-01", down, up, down_total,
                             up_total, time, quota, "N/A");
    }

    // One second later (on both clocks), one pass.
    void pass_after(int seconds = 1, int interim = 1) {
        // The wall clock moves in seconds and the monotonic clock in milliseconds, so both advance
        // by the same span before clock_seconds_refresh picks up the time.
        fake.clock += seconds;
        fake.monotonic += seconds * 1000;
        clock_seconds_refresh();
        accounting_pass(interim, backup);
    }

    // Accounting packets that reached the server since the last call.
    std::vector<AcctPacket> sent(int wait_ms = 300) {
        std::vector<AcctPacket> packets;
        // Waits wait_ms for the first packet and 50 ms for each further one, so the call ends 50
        // ms after the last arrival.
        while (auto data = server().receive(packets.empty() ? wait_ms : 50)) {
            packets.push_back(decode(*data));
        }
        return packets;
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(calls_mutex);
        std::vector<std::string> copy;
        // Swapping returns the calls and empties the record, so each check sees only calls since
        // the previous one.
        copy.swap(rule_calls);
        return copy;
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    std::string backup = dir.file("backup_users.txt");
    std::mutex calls_mutex;
    std::vector<std::string> rule_calls;
};

// Attribute numbers the tests read.
enum {
    ACCT_STATUS_TYPE = 40,
    ACCT_INPUT_OCTETS = 42,
    ACCT_OUTPUT_OCTETS = 43,
    ACCT_SESSION_TIME = 46,
    ACCT_TERMINATE_CAUSE = 49,
    ACCT_INPUT_GIGAWORDS = 52,
    ACCT_OUTPUT_GIGAWORDS = 53,
};
