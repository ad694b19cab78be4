// What a login's rate attributes become, all the way to the shaping: the
// rates the session keeps, the tc class and police filter of the iptables
// backend, and the HTB class and upload limit element of the nftables one.
#include "portal/login_rates.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/daemon_state.h"
#include "core/settings.h"
#include "firewall/client_rules.h"
#include "firewall/iptables_backend.h"
#include "firewall/nftables_backend.h"
#include "recording_env.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"

namespace {

// line_from only matches a recorded command equal to one of these strings, so it only finds text
// fed to tc in batch mode or to nft reading its script from standard input.
const std::string TC = "tc -force -batch -";
const std::string NFT = "nft -f -";

// The text from `from` to the end of its line in the input of `program`.
std::string line_from(const RecordingEnv& fake, const std::string& program,
                      const std::string& from) {
    // Returns from the first input of `program` that holds `from`, so each login runs after
    // fake.clear() to keep an earlier case's line from being found.
    for (const auto& [command, input] : fake.inputs()) {
        if (command != program) continue;
        const size_t at = input.find(from);
        // When the match is on the last line with no newline after it, find gives npos and substr
        // takes the rest of the input.
        if (at != std::string::npos) return input.substr(at, input.find('\n', at) - at);
    }
    return "none";
}

class LoginRatesTest : public ::testing::Test {
  protected:
    // Every test starts with an empty session table with its slots allocated, and with settings
    // whose speed_limit is "50", the same text the first test passes to login_rates.
    void SetUp() override {
        daemon_state().lan_bridge = "br-lan";
        session_table_clear();
        session_table_preallocate(LanClass::small);
        auto settings = std::make_shared<Settings>();
        settings->speed_limit = "50";
        settings_make_current(settings);
    }
    void TearDown() override {
        settings_make_current(nullptr);
        firewall_backend_install(std::make_unique<IptablesBackend>());
    }

    // The client logged in with the rates and given its rules.
    Session logged_in(const LoginRates& rates) {
        // Address and MAC are fixed, so every case on both backends writes rules for 10.200.0.20.
        const std::optional<SlotId> slot =
            session_login("ann", "10.200.0.20", "10.200.0.20", "02-00-00-00-01-0B", rates.download,
                          rates.upload, 0, 0, 0, 0, "N/A");
        const Session s = session_copy(slot).value();
        // A rate the session lacks reaches the rules as an empty string.
        client_rules_add(s.address, s.mac, s.download_rate.value_or(""), s.upload_rate.value_or(""),
                         s.download_mark, s.upload_mark, 0);
        // The returned Session is a copy, so it keeps its values after the slot is reset.
        session_reset(slot);
        return s;
    }

    // Members are destroyed in reverse order, so fake is built before scoped and outlives it.
    RecordingEnv fake;
    ScopedEnv scoped{fake};
};

TEST_F(LoginRatesTest, EveryRateAttributeShapesOnBothBackends) {
    // Text gives upload first: "1M/2M" keeps 1000kbit up and 2000kbit down. Only the first pair
    // counts, and one value sets both directions. An empty text, or text rejected whole such as
    // "1.5M/0", falls back to 50000kbit. With both WISPr values set, they win over the text:
    // 1048576 and 2097152 become 1024kbit and 2048kbit, and 100 becomes 1kbit.
    const struct {
        uint32_t max_up, max_down;
        const char* rate_limit;
        const char* download;  // as the session keeps it
        const char* upload;
        bool fell_back;
        const char* police;  // of the iptables backend's police filter
        const char* limit;   // of the nftables backend's upload limit element
    } cases[] = {
        {0, 0, "1M/2M", "2000kbit", "1000kbit", false, "police rate 1000kbit burst 187kbit",
         "limit rate over 125000 bytes/second burst 23375 bytes"},
        {0, 0, "512k/1M", "1000kbit", "512kbit", false, "police rate 512kbit burst 96kbit",
         "limit rate over 64000 bytes/second burst 12000 bytes"},
        {0, 0, "1M/2M 4M/8M 1M/2M 10/10", "2000kbit", "1000kbit", false,
         "police rate 1000kbit burst 187kbit",
         "limit rate over 125000 bytes/second burst 23375 bytes"},
        {0, 0, "10M", "10000kbit", "10000kbit", false, "police rate 10000kbit burst 1875kbit",
         "limit rate over 1250000 bytes/second burst 234375 bytes"},
        {0, 0, "", "50000kbit", "50000kbit", true, "police rate 50000kbit burst 9375kbit",
         "limit rate over 6250000 bytes/second burst 1171875 bytes"},
        {1048576, 2097152, "9M/9M", "2048kbit", "1024kbit", false,
         "police rate 1024kbit burst 192kbit",
         "limit rate over 128000 bytes/second burst 24000 bytes"},
        // One WISPr value: the rate-limit text wins, the value fills in for
        // a direction the text leaves without a rate.
        {1048576, 0, "1M/2M", "2000kbit", "1000kbit", false, "police rate 1000kbit burst 187kbit",
         "limit rate over 125000 bytes/second burst 23375 bytes"},
        {0, 2097152, "", "2048kbit", "50000kbit", true, "police rate 50000kbit burst 9375kbit",
         "limit rate over 6250000 bytes/second burst 1171875 bytes"},
        {100, 100, "", "1kbit", "1kbit", false, "police rate 1kbit burst 0kbit",
         "limit rate over 125 bytes/second burst 1 bytes"},
        {0, 0, " 2mbit/1Kbit", "1kbit", "2000kbit", false, "police rate 2000kbit burst 375kbit",
         "limit rate over 250000 bytes/second burst 46875 bytes"},
        {0, 0, "1M/2M/3M", "2000kbit", "1000kbit", false, "police rate 1000kbit burst 187kbit",
         "limit rate over 125000 bytes/second burst 23375 bytes"},
        {0, 0, "/2M", "2000kbit", "50000kbit", true, "police rate 50000kbit burst 9375kbit",
         "limit rate over 6250000 bytes/second burst 1171875 bytes"},
        {0, 0, "1.5M/0", "50000kbit", "50000kbit", true, "police rate 50000kbit burst 9375kbit",
         "limit rate over 6250000 bytes/second burst 1171875 bytes"},
        {0, 0, "1kbps/200G", "50000kbit", "50000kbit", true, "police rate 50000kbit burst 9375kbit",
         "limit rate over 6250000 bytes/second burst 1171875 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate_limit);
        radius_accept_values v;
        v.max_up = c.max_up;
        v.max_down = c.max_down;
        v.rate_limit = c.rate_limit;
        const LoginRates rates = login_rates(v, "50");
        EXPECT_EQ(c.download, rates.download);
        EXPECT_EQ(c.upload, rates.upload);
        EXPECT_EQ(c.fell_back, rates.fell_back);
        // Download gets an HTB class whose rate and ceil are both the download rate. Upload is
        // limited apart from it.
        const std::string htb = std::string("htb rate ") + c.download + " ceil " + c.download;

        // A fresh backend and an emptied recording keep each case from seeing the previous case's
        // commands.
        firewall_backend_install(std::make_unique<IptablesBackend>());
        fake.clear();
        const Session s = logged_in(rates);
        EXPECT_EQ(c.download, s.download_rate.value_or(""));
        EXPECT_EQ(c.upload, s.upload_rate.value_or(""));
        EXPECT_EQ(htb, line_from(fake, TC, "htb rate"));
        EXPECT_EQ(std::string(c.police) + " drop flowid ffff:" + s.upload_mark,
                  line_from(fake, TC, "police rate"));

        // tc still gets the HTB download class, while the upload limit moves into the nft element
        // for the client's address.
        firewall_backend_install(std::make_unique<NftablesBackend>());
        fake.clear();
        logged_in(rates);
        EXPECT_EQ(htb, line_from(fake, TC, "htb rate"));
        // nft gives the rate in bytes, so 1000kbit is 125000 bytes/second. Its burst is the police
        // burst times 125, so 187kbit becomes 23375 bytes, except that a 0kbit burst becomes 1
        // byte.
        EXPECT_EQ(std::string("upload_limits4 { 10.200.0.20 ") + c.limit + " }",
                  line_from(fake, NFT, "upload_limits4 { 10.200.0.20 limit"));
    }
}

// The speed_limit setting is Mbit/s unless it names its unit; when it
// cannot be read either, its default keeps the client shaped.
TEST_F(LoginRatesTest, SpeedLimitFillsInForAMissingRate) {
    // "2G" becomes 2000000kbit. A zero counts as unreadable, so it lands on the same 50000kbit as
    // "" and "fast".
    const std::pair<const char*, const char*> cases[] = {
        {"999", "999000kbit"}, {"512k", "512kbit"}, {"2G", "2000000kbit"},
        {"0", "50000kbit"},    {"", "50000kbit"},   {"fast", "50000kbit"},
    };
    for (const auto& [speed_limit, rate] : cases) {
        const LoginRates rates = login_rates(radius_accept_values{}, speed_limit);
        EXPECT_EQ(rate, rates.download) << speed_limit;
        EXPECT_EQ(rate, rates.upload) << speed_limit;
        // Empty RADIUS values leave both directions to the setting, so fell_back is true even when
        // the setting itself was readable.
        EXPECT_TRUE(rates.fell_back);
    }
}

}  // namespace
