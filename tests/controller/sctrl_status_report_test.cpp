/*
 * Checks that the status record this AP builds survives a round trip through the record parser.
 * The rates come from the caller, memory comes from the scripted free output, and the load
 * averages come from the scripted /proc/loadavg divided by the CPU count. When a figure cannot be
 * read on a later report, the previous value is kept.
 */
#include "controller/sctrl_status_report.h"

#include <gtest/gtest.h>

#include "controller/sctrl_records.h"
#include "controller/sctrl_state.h"
#include "recording_env.h"

namespace {

// The second report gives this result to free, so no memory figures can be read from it.
const ScriptedResult CANNOT_START{0, "", false, true};

// Parses the text the way it arrives off the link, with a trailing NUL. If the text or the record
// is missing, it flags the test and returns an empty status, so the later checks fail instead of
// dereferencing nothing.
SctrlStatus read_back(const std::optional<std::string>& text) {
    EXPECT_TRUE(text.has_value());
    std::optional<SctrlRecord> record = sctrl_parse_record(text.value_or("") + '\0');
    EXPECT_TRUE(record.has_value());
    return record ? sctrl_read_status(*record) : SctrlStatus{};
}

TEST(StatusReportTest, CarriesRatesMemoryAndLoadPerCpu) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    sctrl_state_reset();
    sctrl_set_ap_mac("02-00-00-00-00-02");
    sctrl_state().cpu_count = 2;
    sctrl_state().reporting_enabled = 1;
    fake.script_output("free", "        total  used  free\nMem:   124000  64000  60000\n");
    fake.script_output("cat /proc/loadavg", "0.50 0.40 0.10 1/80 123\n");

    SctrlStatus status = read_back(sctrl_own_status(SctrlRates{125000, 25000}));
    EXPECT_EQ("02-00-00-00-00-02", status.ap_mac);
    EXPECT_EQ(125000u, status.download_rate);
    EXPECT_EQ(25000u, status.upload_rate);
    EXPECT_EQ(124000, status.memory_total);
    EXPECT_EQ(64000, status.memory_used);
    EXPECT_EQ(60000, status.memory_free);
    // Each load is divided by cpu_count 2, so 0.50 gives 0.25, 0.40 gives 0.2 and 0.10 gives 0.05.
    EXPECT_DOUBLE_EQ(0.25, status.load_1);
    EXPECT_DOUBLE_EQ(0.2, status.load_5);
    EXPECT_DOUBLE_EQ(0.05, status.load_15);
    EXPECT_EQ(1, status.reporting);

    // Figures that cannot be read keep their last values.
    fake.rescript("free", CANNOT_START);
    fake.rescript("cat /proc/loadavg", ScriptedResult{0, "garbage\n"});
    SctrlStatus again = read_back(sctrl_own_status(SctrlRates{}));
    EXPECT_EQ(124000, again.memory_total);
    EXPECT_DOUBLE_EQ(0.25, again.load_1);
    // Rates are not carried over: the empty SctrlRates reports zero.
    EXPECT_EQ(0u, again.download_rate);
    sctrl_state_reset();
}

}  // namespace
