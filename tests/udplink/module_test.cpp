/*
 * Tests the module-wide log level filter, the cutting of long messages and the assert hook, which
 * record_assert captures into g_asserts. TearDown removes the hook and restores the debug log
 * level, so later tests log normally.
 */
#include <string>
#include <vector>

#include "udplink/udplink.h"
#include "udplink_test_support.h"

namespace {

using udplink_test::logged;
using udplink_test::UdplinkTest;

struct AssertCall {
    std::string condition;
    std::string function;
    int line;
};
std::vector<AssertCall> g_asserts;

// The file argument is ignored; only the condition, function and line are kept.
void record_assert(const char* condition, const char* function, const char*, int line) {
    g_asserts.push_back({condition, function, line});
}

class ModuleTest : public UdplinkTest {
  protected:
    void TearDown() override {
        udplink_set_assert_function(nullptr);
        udplink_log_level(UDPLINK_LOG_LEVEL_DEBUG);
    }
};

TEST_F(ModuleTest, MessagesAboveTheLevelAreNotPrinted) {
    const struct {
        int level;
        bool error, info, debug;
    } cases[] = {
        {UDPLINK_LOG_LEVEL_NONE, false, false, false},
        {UDPLINK_LOG_LEVEL_ERROR, true, false, false},
        {UDPLINK_LOG_LEVEL_INFO, true, true, false},
        {UDPLINK_LOG_LEVEL_DEBUG, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        udplink_test::clear_log();
        // Each level prints only messages at that level or more severe; NONE prints nothing.
        udplink_log_level(c.level);
        udplink_printf(UDPLINK_LOG_LEVEL_ERROR, "e %d\n", 1);
        udplink_printf(UDPLINK_LOG_LEVEL_INFO, "i %s\n", "x");
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "d\n");
        EXPECT_EQ(c.error, logged("e 1\n"));
        EXPECT_EQ(c.info, logged("i x\n"));
        EXPECT_EQ(c.debug, logged("d\n"));
    }
}

TEST_F(ModuleTest, LongMessagesAreCutToTheBuffer) {
    std::string long_text(5000, 'a');
    udplink_printf(UDPLINK_LOG_LEVEL_ERROR, "%s", long_text.c_str());
    ASSERT_FALSE(udplink_test::log_lines().empty());
    // A 5000-character message arrives cut to 4095 characters.
    EXPECT_EQ(4095u, udplink_test::log_lines().back().size());
}

TEST_F(ModuleTest, SecondInitialisationReachesTheAssertHook) {
    g_asserts.clear();
    udplink_set_assert_function(record_assert);
    // The module is already initialised at this point, so this call reaches the hook with the
    // condition "!g_initialized".
    udplink_init();
    ASSERT_EQ(1u, g_asserts.size());
    EXPECT_EQ("!g_initialized", g_asserts[0].condition);
    EXPECT_EQ("udplink_init", g_asserts[0].function);
    // The module stays initialised after the assert hook is called.
    EXPECT_TRUE(udplink_initialized());
}

}  // namespace
