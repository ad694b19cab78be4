/*
 * Checks how sctrl_read_group_key treats a key file: it accepts 64 hexadecimal digits with at most
 * one trailing newline, and refuses other content, any group or other permission bit, a missing
 * file, a link or a directory. Each case writes the file into a fresh TempDir with a chosen mode.
 * ScopedEnv routes logging to RecordingEnv so every outcome's log lines can be counted and their
 * level prefix checked.
 */
#include "controller/sctrl_group_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording_env.h"
#include "temp_dir.h"

namespace {

// 64 digits make 32 bytes; lower and upper case are mixed so both spellings must parse, with the
// ff/FF pair meeting at bytes 15 and 16.
const std::string HEX = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";

class GroupKeyTest : public ::testing::Test {
  protected:
    // Every call reuses the name group.key, so each loop case overwrites the last one. The mode is
    // set after writing so that the umask at creation cannot decide the bits under test.
    std::string key_file(const std::string& content, mode_t mode) {
        std::string path = dir.write("group.key", content);
        chmod(path.c_str(), mode);
        return path;
    }
    // Declared before scoped so it is destroyed after the ScopedEnv that refers to it.
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
};

TEST_F(GroupKeyTest, ReadsSixtyFourHexDigits) {
    for (const std::string& content : {HEX, HEX + "\n"}) {
        std::optional<SctrlGroupKey> key = sctrl_read_group_key(key_file(content, 0600));
        ASSERT_TRUE(key.has_value()) << content;
        // Byte i comes from digits 2i and 2i+1: byte 15 is "ff" and byte 16 is "FF", both 0xff.
        EXPECT_EQ(0x00, (*key)[0]);
        EXPECT_EQ(0x11, (*key)[1]);
        EXPECT_EQ(0xff, (*key)[15]);
        EXPECT_EQ(0xFF, (*key)[16]);
        EXPECT_EQ(0x00, (*key)[31]);
    }
    // A good key logs nothing at all.
    EXPECT_TRUE(fake.logs().empty());
}

TEST_F(GroupKeyTest, RefusesAnythingElseWithOneLine) {
    struct Case {
        std::string content;
        mode_t mode;
        const char* why;
    };
    // The leading-space case drops the first digit to keep the length at 64, so only the space
    // makes it wrong. The modes 0644, 0640 and 0602 each set one group or other bit.
    const Case cases[] = {
        {HEX.substr(0, 62), 0600, "not 64 hexadecimal digits"},
        {HEX + "00", 0600, "not 64 hexadecimal digits"},
        {HEX + "\n\n", 0600, "not 64 hexadecimal digits"},
        {" " + HEX.substr(1), 0600, "not 64 hexadecimal digits"},
        {HEX.substr(0, 63) + "g", 0600, "not 64 hexadecimal digits"},
        {"", 0600, "not 64 hexadecimal digits"},
        {HEX, 0644, "group or others may use it"},
        {HEX, 0640, "group or others may use it"},
        {HEX, 0602, "group or others may use it"},
    };
    for (const Case& c : cases) {
        // Cleared per case so the one-line check counts only this case's output.
        fake.clear();
        std::string path = key_file(c.content, c.mode);
        EXPECT_FALSE(sctrl_read_group_key(path).has_value()) << c.content << " " << c.mode;
        ASSERT_EQ(1u, fake.logs().size());
        EXPECT_TRUE(fake.logged_containing("GROUP KEY " + path + ": " + c.why)) << c.why;
        // rfind at position 0 is a prefix test; "3|" marks the error level.
        EXPECT_EQ(0u, fake.logs()[0].rfind("3|", 0)) << "an error: " << fake.logs()[0];
    }
}

// No file is a router outside a group, a normal state: one line at info
// level. A link or a directory in its place is a fault.
TEST_F(GroupKeyTest, MissingFileOrLinkIsRefused) {
    EXPECT_FALSE(sctrl_read_group_key(dir.file("absent.key")).has_value());
    ASSERT_EQ(1u, fake.logs().size());
    // "6|" marks the info level, unlike the "3|" errors elsewhere.
    EXPECT_EQ(0u, fake.logs()[0].rfind("6|", 0)) << fake.logs()[0];
    EXPECT_TRUE(fake.logged_containing("GROUP KEY " + dir.file("absent.key") +
                                       ": missing - no group, no central controller"));

    std::string target = key_file(HEX, 0600);
    // The link points at a valid key with mode 0600, so the refusal can come only from the link
    // itself.
    ASSERT_EQ(0, symlink(target.c_str(), dir.file("link.key").c_str()));
    for (const std::string& path : {dir.file("link.key"), dir.file("")}) {  // a directory last
        fake.clear();
        EXPECT_FALSE(sctrl_read_group_key(path).has_value()) << path;
        ASSERT_EQ(1u, fake.logs().size()) << path;
        EXPECT_EQ(0u, fake.logs()[0].rfind("3|", 0)) << fake.logs()[0];
    }
}

}  // namespace
