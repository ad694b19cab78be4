#include "controller/sctrl_walled_garden.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "controller/sctrl_records.h"
#include "core/daemon_state.h"
#include "core/restart.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

const std::string FACEBOOK_BLOCK = "#FACEBOOK\nfacebook.com\n*.fbcdn.net\n\n";
const std::string OWN_BLOCK = "#TOLVARINMESH\nhotspot.example\n\n";

TEST(WalledGardenText, GroupsBeforeTheMarkerAndTheCustomListAfterIt) {
    const struct {
        std::string text;
        int facebook, google;
        std::string custom;
    } cases[] = {
        {"#FACEBOOK\nfacebook.com\n\n#TOLVARINMESH\n*.hotspot.example\n\n#########\n"
         "*.shop.example\n10.1.2.3\n",
         1, 0, "*.shop.example\n10.1.2.3\n"},
        // A tag after the marker is a custom line, not a group.
        {"#TOLVARINMESH\n#########\n#GOOGLE\n", 0, 0, "#GOOGLE\n"},
        // Without a marker every line is group text.
        {"#GOOGLE\ngoogle.com\n*.shop.example\n", 0, 1, ""},
        // Line ends and blanks of a hand-edited file.
        {" #GOOGLE \r\n#########\r\n\r\na.example\r\nb.example", 0, 1, "a.example\nb.example\n"},
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        set_whitelist_text(c.text);
        EXPECT_EQ(c.facebook, sctrl_group_on("#FACEBOOK")) << c.text;
        EXPECT_EQ(c.google, sctrl_group_on("#GOOGLE")) << c.text;
        EXPECT_EQ(c.custom, sctrl_custom_list()) << c.text;
    }

    // The list ends at the last whole line within 1023 bytes.
    const std::string line(99, 'a');
    std::string long_list;
    for (int i = 0; i < 12; ++i) long_list += line + "\n";
    set_whitelist_text("#########\n" + long_list);
    EXPECT_EQ(long_list.substr(0, 1000), sctrl_custom_list());
    set_whitelist_text("");
}

TEST(WalledGardenGroups, BlocksComeFromTheGroupsFile) {
    TempDir dir;
    // An operator's edit: blanks, carriage returns, a group without
    // patterns, one of its own, lines outside any block.
    const SctrlGroupPatterns patterns = sctrl_read_group_patterns(
        dir.write("groups.txt",
                  "stray.example\n#FACEBOOK\n facebook.com \r\n*.fbcdn.net\n\n\n#PAYPAL\n\n"
                  "#TOLVARINMESH\nhotspot.example\n\nafter.example\n#OWN\nown.example\n"));
    EXPECT_EQ((SctrlGroupPatterns{{"#FACEBOOK", {"facebook.com", "*.fbcdn.net"}},
                                  {"#PAYPAL", {}},
                                  {"#TOLVARINMESH", {"hotspot.example"}},
                                  {"#OWN", {"own.example"}}}),
              patterns);
    EXPECT_EQ(FACEBOOK_BLOCK, sctrl_group_block("#FACEBOOK", patterns));
    EXPECT_EQ("#PAYPAL\n\n", sctrl_group_block("#PAYPAL", patterns));
    EXPECT_EQ("#GOOGLE\n\n", sctrl_group_block("#GOOGLE", patterns));
    EXPECT_EQ(std::nullopt, sctrl_group_block("#OWN", patterns));

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    EXPECT_TRUE(sctrl_read_group_patterns(dir.file("absent.txt")).empty());
    EXPECT_EQ(1u, fake.logs().size());
}

// What the package installs: every group with its patterns, plain names
// and "*." wildcards of host names only.
TEST(WalledGardenGroups, ShippedFileHoldsEveryGroup) {
    const SctrlGroupPatterns patterns = sctrl_read_group_patterns(SHIPPED_GARDEN_GROUPS);
    std::vector<std::string> tags(std::begin(SCTRL_GROUP_TAGS), std::end(SCTRL_GROUP_TAGS));
    tags.push_back(SCTRL_OWN_GROUP_TAG);
    EXPECT_EQ(tags.size(), patterns.size());
    for (const std::string& tag : tags) {
        ASSERT_TRUE(patterns.count(tag)) << tag;
        EXPECT_FALSE(patterns.at(tag).empty()) << tag;
        for (const std::string& pattern : patterns.at(tag)) {
            EXPECT_TRUE(
                std::regex_match(pattern, std::regex(R"((\*\.)?[a-z0-9-]+(\.[a-z0-9-]+)+)")))
                << tag << " " << pattern;
        }
    }
}

class WalledGardenFileTest : public ::testing::Test {
  protected:
    std::string file_mode(const std::string& name) {
        struct stat st {};
        stat(dir.file(name).c_str(), &st);
        return std::to_string(st.st_mode & 0777);
    }
    TempDir dir;
};

TEST_F(WalledGardenFileTest, WritersRewriteAroundTheMarker) {
    const std::string old_groups = "#GOOGLE\ngoogle.com\n\n#TOLVARINMESH\nhotspot.example\n\n";
    const std::string old_custom = "*.shop.example\n10.1.2.3\n";
    const struct {
        std::string before;
        bool groups;  // else the custom list
        std::string after;
    } cases[] = {
        {old_groups + "#########\n" + old_custom, true,
         FACEBOOK_BLOCK + OWN_BLOCK + "#########\n" + old_custom},
        {old_groups + "#########\n" + old_custom, false,
         old_groups + "#########\n" + "new.example\n10.9.9.9\n"},
        // Without a marker the old lines are all group text.
        {old_groups + old_custom, true, FACEBOOK_BLOCK + OWN_BLOCK + "#########\n"},
        {old_groups + old_custom, false,
         old_groups + old_custom + "#########\n" + "new.example\n10.9.9.9\n"},
        {"", false, "#########\nnew.example\n10.9.9.9\n"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("whitelist.txt", c.before);
        chmod(path.c_str(), 0600);
        const bool written = c.groups ? sctrl_write_groups(path, FACEBOOK_BLOCK + OWN_BLOCK)
                                      : sctrl_write_custom_list(path, "new.example\n10.9.9.9");
        EXPECT_TRUE(written);
        EXPECT_EQ(c.after, dir.read("whitelist.txt")) << c.before;
        EXPECT_EQ(std::to_string(0644), file_mode("whitelist.txt"));
        EXPECT_EQ(std::vector<std::string>{"whitelist.txt"}, dir.names());
    }
}

TEST_F(WalledGardenFileTest, MissingFileStaysMissingAndItsReloadRestartsTheDaemon) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    const std::string path = dir.file("whitelist.txt");
    EXPECT_FALSE(sctrl_write_groups(path, OWN_BLOCK));
    EXPECT_FALSE(sctrl_write_custom_list(path, "a.example\n"));
    EXPECT_TRUE(dir.names().empty());
    // An orderly exit: the chains come down and the service manager starts
    // the daemon again (it used to end with status 1 and every rule left).
    bool undone = false;
    RestartHooks steps;
    steps.undo_nat = [&undone] { undone = true; };
    install_restart_hooks(steps);
    daemon_state().hotspot_enabled = 1;
    EXPECT_THROW(sctrl_reload_walled_garden(path), ProcessExit);
    install_restart_hooks({});
    EXPECT_EQ(std::vector<int>{0}, fake.exits());
    EXPECT_TRUE(undone);
    EXPECT_TRUE(fake.logged_containing("File error /etc/whitelist.tx"));

    // A file that is there becomes the in-memory text.
    dir.write("whitelist.txt", "#TOLVARINMESH\n#########\na.example\n");
    sctrl_reload_walled_garden(path);
    EXPECT_EQ("#TOLVARINMESH\n#########\na.example\n", whitelist_text());
    set_whitelist_text("");
}

}  // namespace
