// Firmware and certificate uploads: who may, what the image check and the
// flash answer, and a certificate that is never half in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "admin_fixture.h"

namespace {

const std::string GOOD_PEM =
    "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"
    "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n";

class AdminUploadsTest : public AdminFixture {
  protected:
    std::string query() const { return "sessauth=" + token; }
    std::string image() const { return dir.file("tmp/firmware.img"); }
    std::string check() const { return "/sbin/sysupgrade -T " + image(); }
};

// The token goes in the query, as with every other call: the cookie is
// sent with whatever page made the request. A page of another site is
// refused even with the token.
TEST_F(AdminUploadsTest, UploadsNeedTheTokenFromTheAdminPage) {
    const struct {
        const char* name;
        std::string query;
        Headers headers;
    } refused[] = {
        {"nothing", "", {}},
        {"the session cookie alone", "", {{"COOKIE", "sessauth=" + token}}},
        {"another token", "sessauth=" + token + "0", {}},
        {"a page of another site",
         query(),
         {{"ORIGIN", "http://attacker.example"}, {"COOKIE", "sessauth=" + token}}},
        {"a page without origin of its own", query(), {{"ORIGIN", "null"}}},
        {"the portal's pages on the router", query(), {{"ORIGIN", "http://10.200.0.1"}}},
        {"a name that starts like the admin host",
         query(),
         {{"ORIGIN", "http://10.200.0.1:8089.attacker.example"}}},
    };
    for (const char* uri : {"/uploadfrmw", "/uploadssl"}) {
        for (const auto& c : refused) {
            EXPECT_EQ(ADMIN_JSON + "Not authorized", post_upload(uri, c.query, GOOD_PEM, c.headers))
                << uri << ": " << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(image()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("ssl_cert.pem")));
    EXPECT_TRUE(fake.commands().empty());
    EXPECT_TRUE(fake.exits().empty());
    EXPECT_EQ(ADMIN_JSON + "Not authorized",
              admin("GET", "/do_flash", "keep_settings=1", "sessauth=" + token));

    fake.script_output("md5sum " + image(), "0123abcd  x\n");
    const struct {
        const char* name;
        Headers headers;
    } accepted[] = {
        {"no Origin (older browsers, command-line tools)", {}},
        {"the admin page", {{"ORIGIN", "http://10.200.0.1:8089"}}},
        {"the admin page on the other admin host", {{"ORIGIN", "http://10.200.1.1"}}},
    };
    for (const auto& c : accepted) {
        EXPECT_EQ(ADMIN_JSON + "Ok,0123abcd",
                  post_upload("/uploadfrmw", query(), "IMAGE", c.headers))
            << c.name;
    }
}

TEST_F(AdminUploadsTest, FirmwareCheckAndSum) {
    const std::string sum = "md5sum " + image();
    const struct {
        const char* name;
        ScriptedResult check;
        std::string answer;
    } cases[] = {
        {"silent check", {0, ""}, "Ok,0123abcd"},
        {"only missing metadata", {1, "Image metadata not found\nmore\n"}, "Ok,0123abcd"},
        {"refused with the tool's reason",
         {1, "Image check failed.\nmore\n"},
         "Image check failed.\n"},
        {"no check tool", {0, "", false, true}, "Unavailable to check firmware image"},
    };
    for (const auto& c : cases) {
        fake.reset();
        fake.script(check(), c.check);
        fake.script_output(sum, "0123abcd  " + image() + "\n");
        EXPECT_EQ(ADMIN_JSON + c.answer, post_upload("/uploadfrmw", query(), "IMAGE")) << c.name;
        EXPECT_EQ("IMAGE", dir.read("tmp/firmware.img")) << c.name;
    }
}

TEST_F(AdminUploadsTest, TruncatedFirmwareBodyIsNotChecked) {
    dir.write("tmp/firmware.img", "OLD");
    EXPECT_EQ(ADMIN_JSON + "Unavailable to check firmware image",
              post_upload("/uploadfrmw", query(), std::nullopt));
    EXPECT_EQ("OLD", dir.read("tmp/firmware.img"));
    EXPECT_EQ((std::vector<std::string>{"firmware.img"}), [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("tmp")))
            names.push_back(e.path().filename().string());
        return names;
    }());
    EXPECT_TRUE(fake.commands().empty());
}

TEST_F(AdminUploadsTest, UploadsLargerThanTheFreeSpaceAreRefusedUnread) {
    dir.write("ssl_cert.pem", "RUNNING");
    for (const char* uri : {"/uploadfrmw", "/uploadssl"}) {
        CapturedConnection upload;
        upload.uploaded_file = GOOD_PEM;
        dispatch_on(upload, "POST", uri, "10.200.0.10", 80,
                    {{"HOST", "10.200.1.1"}, {"CONTENT-LENGTH", "999999999999999999"}}, query(),
                    "");
        EXPECT_EQ(ADMIN_JSON + "Not enough space for the upload", upload.written) << uri;
    }
    EXPECT_FALSE(std::filesystem::exists(image()));
    EXPECT_EQ("RUNNING", dir.read("ssl_cert.pem"));
    EXPECT_TRUE(fake.commands().empty());
}

// While one upload stores its file, another (from another worker) is
// turned away and the first still ends whole.
class UploadDuringUpload : public CapturedConnection {
  public:
    std::function<void()> meanwhile;
    int upload(const std::string& directory, const std::string& file_name) override {
        std::thread other(meanwhile);
        other.join();
        return CapturedConnection::upload(directory, file_name);
    }
};

TEST_F(AdminUploadsTest, ASecondUploadWaitsForNone) {
    fake.script_output("md5sum " + image(), "0123abcd  x\n");
    const Headers headers = {{"HOST", "10.200.1.1"}};
    for (const char* second : {"/uploadfrmw", "/uploadssl"}) {
        std::string second_answer;
        UploadDuringUpload first;
        first.uploaded_file = "IMAGE";
        first.meanwhile = [&] {
            CapturedConnection other;
            other.uploaded_file = GOOD_PEM;
            dispatch_on(other, "POST", second, "10.200.0.10", 80, headers, query(), "");
            second_answer = other.written;
        };
        dispatch_on(first, "POST", "/uploadfrmw", "10.200.0.10", 80, headers, query(), "");
        EXPECT_EQ(ADMIN_JSON + "Ok,0123abcd", first.written) << second;
        EXPECT_NE(std::string::npos, second_answer.find("Unavailable to check")) << second;
        EXPECT_EQ("IMAGE", dir.read("tmp/firmware.img"));
        EXPECT_FALSE(std::filesystem::exists(dir.file("ssl_cert.pem")));
    }
}

TEST_F(AdminUploadsTest, FlashKeepsOrDropsTheSettings) {
    const struct {
        const char* query;
        std::string command;
        ScriptedResult result;
        const char* answer;
    } cases[] = {
        {"keep_settings=1", "/sbin/sysupgrade -q " + image(), {0, "Flashing\n"}, "Ok"},
        {"keep_settings=0", "/sbin/sysupgrade -n -q " + image(), {0, ""}, "Ok"},
        {"keep_settings=1",
         "/sbin/sysupgrade -q " + image(),
         {1, "Invalid image type.\n"},
         "Error"},
        {"keep_settings=0",
         "/sbin/sysupgrade -n -q " + image(),
         {0, "", false, true},
         "Unavailable flash firmware"},
    };
    for (const auto& c : cases) {
        fake.reset();
        fake.script(c.command, c.result);
        EXPECT_EQ(c.answer, get("/do_flash", c.query)) << c.query;
        EXPECT_EQ((std::vector<std::string>{c.command}), fake.commands()) << c.query;
    }
}

TEST_F(AdminUploadsTest, CertificateIsCheckedThenSwappedAndTheDaemonEnds) {
    dir.write("ssl_cert.pem", "RUNNING");
    const struct {
        const char* name;
        std::optional<std::string> file;
        const char* answer;
    } refused[] = {
        {"certificate without key",
         "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n", "Not valid pem file"},
        {"key without its end",
         "-----BEGIN PRIVATE KEY-----\n-----BEGIN CERTIFICATE-----\n"
         "-----END CERTIFICATE-----\n",
         "Not valid pem file"},
        {"truncated body", std::nullopt, "Unavailable to check pem cert"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(ADMIN_JSON + c.answer, post_upload("/uploadssl", query(), c.file)) << c.name;
        EXPECT_EQ("RUNNING", dir.read("ssl_cert.pem")) << c.name;
        EXPECT_TRUE(fake.exits().empty()) << c.name;
    }

    // The daemon reloads in place, keeping every session; a plain restart
    // only when that fails.
    bool reloaded = false;
    AdminHooks hooks = admin_hooks();
    hooks.reload_keeping_sessions = [&] { reloaded = true; };
    install_admin_hooks(hooks);
    try {
        CapturedConnection upload;
        upload.uploaded_file = GOOD_PEM;
        dispatch_on(upload, "POST", "/uploadssl", "10.200.0.10", 80,
                    {{"HOST", "10.200.1.1"}, {"ORIGIN", "http://10.200.0.1:8089"}}, query(), "");
        FAIL() << "the daemon should end";
    } catch (const ProcessExit& exit) {
        EXPECT_EQ(0, exit.status);
    }
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(GOOD_PEM, dir.read("ssl_cert.pem"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("tmp_ssl_cert.pem")));
    EXPECT_TRUE(fake.logged_containing("uploadssl"));
}

}  // namespace
