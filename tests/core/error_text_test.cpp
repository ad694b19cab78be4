#include "core/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/log.h"
#include "recording_env.h"

namespace {

TEST(ErrorText, LogRecordsCarryTheSystemsText) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, 7, ENOENT, "open %s", "x");
    EXPECT_EQ(std::vector<std::string>{"3|tolvarinmesh: 7: 2 (No such file or directory) open x"},
              fake.logs());
}

// Only one of the two forms is in use on a given C library; both are checked.
TEST(ErrorText, BothFormsOfStrerrorR) {
    const char buffer[] = "Text in the buffer";
    EXPECT_STREQ(buffer, strerror_r_text(0, buffer));
    EXPECT_STREQ("Unknown error", strerror_r_text(ERANGE, buffer));
    EXPECT_STREQ("Static text", strerror_r_text("Static text", buffer));
    EXPECT_EQ("No such file or directory", error_text(ENOENT));
}

}  // namespace
