/*
 * Tests file_replace and file_replace_text, which replace a file's contents by writing a temporary
 * file beside it. The result must carry the mode asked for whatever the old mode or the umask, and
 * leave no temporary file. Symbolic links at the file's name or at likely temporary names must not
 * be written through. A failing writer or a temporary file that cannot be made leaves the old file
 * and logs why.
 */
#include "core/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording_env.h"
#include "temp_dir.h"

namespace {

// lstat reports a link as itself rather than its target. The mask keeps only permission bits, and
// a missing path gives 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FileReplaceTest : public ::testing::Test {
  protected:
    // The mode must come from the writer, not from the process's umask.
    void SetUp() override { saved_umask = umask(0); }
    void TearDown() override { umask(saved_umask); }

    mode_t saved_umask = 0;
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
};

TEST_F(FileReplaceTest, TheFileGetsTheNamedModeAndNoTemporaryFileStays) {
    for (const mode_t mode : {SECRET_FILE_MODE, SHARED_FILE_MODE}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.write("file", "old\n");
        // The old 0666 mode must not survive; the file gets exactly the mode passed.
        chmod(path.c_str(), 0666);
        ASSERT_TRUE(file_replace_text(path, mode, "new\n"));
        EXPECT_EQ("new\n", dir.read("file"));
        EXPECT_EQ(mode, mode_of(path));
        // Only "file" is listed, so the temporary file did not stay beside it.
        EXPECT_EQ(std::vector<std::string>{"file"}, dir.names());
    }
    ASSERT_TRUE(file_replace_text(dir.file("made"), SECRET_FILE_MODE, "x"));
    EXPECT_EQ(SECRET_FILE_MODE, mode_of(dir.file("made")));
}

// Links planted where the file or a temporary file of a fixed name would
// be: nothing is written through them, the link at the file's own name is
// replaced by the file.
TEST_F(FileReplaceTest, PlantedLinksAreNeverFollowed) {
    const std::string target = dir.write("target", "untouched\n");
    const std::string path = dir.file("config.ini");
    for (const std::string& planted :
         {path + ".new", dir.file(".config.ini.new"), dir.file("temp.ini"), path}) {
        ASSERT_EQ(0, symlink(target.c_str(), planted.c_str())) << planted;
    }
    ASSERT_TRUE(file_replace_text(path, SECRET_FILE_MODE, "secret = 1 ;\n"));
    EXPECT_EQ("untouched\n", dir.read("target"));
    EXPECT_EQ("secret = 1 ;\n", dir.read("config.ini"));
    // S_IFREG shows that the file's name now holds a regular file, not the planted link.
    EXPECT_EQ(S_IFREG | SECRET_FILE_MODE, [&] {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st.st_mode;
    }());
}

TEST_F(FileReplaceTest, AFailedWriteLeavesTheFileAndNoTemporaryFile) {
    const std::string path = dir.write("file", "old\n");
    // A writer that returns false counts as a failed write.
    EXPECT_FALSE(file_replace(path, SHARED_FILE_MODE, [](std::FILE*) { return false; }));
    EXPECT_EQ("old\n", dir.read("file"));
    EXPECT_EQ(std::vector<std::string>{"file"}, dir.names());
    EXPECT_TRUE(fake.logged_containing("Cannot write " + path + ", left as it was"));

    // The parent folder is missing, so the temporary file cannot be made and the call returns
    // false.
    EXPECT_FALSE(file_replace_text(dir.file("no/such/folder/file"), SHARED_FILE_MODE, "x"));
    EXPECT_TRUE(fake.logged_containing("Cannot create a temporary file beside"));
}

}  // namespace
