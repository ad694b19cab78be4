// The mode of every file the daemon writes: root alone reads secrets and
// what the daemon knows of its users, others may read what other programs
// of the router read, and nobody else writes any of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/file_replace.h"
#include "core/settings.h"
#include "core/version_check.h"
#include "firewall/dnsmasq_conf.h"
#include "firewall/dnsmasq_owned.h"
#include "portal/admin_passwords.h"
#include "portal/admin_setup_code.h"
#include "recording_env.h"
#include "sessions/session_backup.h"
#include "temp_dir.h"

namespace {

TEST(WrittenFileModes, SecretsAreRootsAloneAndTheRestReadOnlyForOthers) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    // latest_version runs this wget command; the fake returns a version line for it, so the case
    // succeeds without any network.
    fake.script_output("wget -q -T 2 -O - " + deployment().latest_version_url, "1.0.30\n");
    // A zero umask makes the resulting mode depend only on what each writer sets; the saved umask
    // is put back after the loop.
    const mode_t saved_umask = umask(0);
    const struct {
        const char* file;
        std::function<bool(const std::string& path)> write;
        mode_t mode;
    } cases[] = {
        {"configuration, whole",
         [](const std::string& p) { return settings_write_full(Settings(), p); }, SECRET_FILE_MODE},
        {"configuration, one key",
         [](const std::string& p) {
             // Replaces the line that begins with the given key by the new line.
             return settings_replace_key("rad_secret =", "rad_secret = s ;\n", p);
         },
         SECRET_FILE_MODE},
        {"configuration, dumped",
         [](const std::string& p) { return settings_set_and_dump("rad_secret", "s", p); },
         SECRET_FILE_MODE},
        {"session backup", [](const std::string& p) { return session_backup_write(p); },
         SECRET_FILE_MODE},
        {"admin passwords",
         [](const std::string& p) { return admin_set_only_user(p, "admin", "pw"); },
         SECRET_FILE_MODE},
        {"admin setup code",
         [](const std::string& p) { return admin_setup_code_prepare(p) == SetupCode::made; },
         SECRET_FILE_MODE},
        {"dnsmasq.conf",
         [](const std::string& p) { return conf_replace_line("server=", "server=1.1.1.1\n", p); },
         SHARED_FILE_MODE},
        {"dnsmasq's own file",
         [](const std::string& p) { return DnsmasqOwnedFile(p).set("part", {"log-queries"}); },
         SHARED_FILE_MODE},
        {"latest version", [](const std::string& p) { return latest_version(p).has_value(); },
         SHARED_FILE_MODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case gets its own directory and a file that already exists with a configuration key
        // in it.
        TempDir dir;
        const std::string path = dir.write("file", "[configuration]\nrad_secret = old ;\n");
        // Starting from 0666 means a writer that kept the old file's mode would fail the check.
        chmod(path.c_str(), 0666);
        ASSERT_TRUE(c.write(path));
        struct stat st {};
        ASSERT_EQ(0, stat(path.c_str(), &st));
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        EXPECT_EQ(c.mode, st.st_mode & 07777);
    }
    umask(saved_umask);
}

}  // namespace
