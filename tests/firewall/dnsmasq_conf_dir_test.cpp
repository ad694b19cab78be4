/*
 * Checks how dnsmasq_conf_dir finds the folder dnsmasq reads extra configuration from. A
 * RecordingEnv answers the uci confdir query, and a temporary directory holds the generated
 * dnsmasq files. The cases give the order: the confdir option first, then the conf-dir line of the
 * generated instance file, then the fixed /tmp/dnsmasq.d.
 */
#include "firewall/dnsmasq_conf_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "recording_env.h"
#include "temp_dir.h"

namespace {

// The exact command the fake must match. Its scripted output keeps uci's trailing newline, which
// the expected folder lacks, so the answer comes back trimmed.
const std::string CONFDIR_GET = "uci -q get dhcp.@dnsmasq[0].confdir";

TEST(DnsmasqConfDir, AsTheRouterStatesIt) {
    const struct {
        const char* name;
        std::string option;
        std::string generated;  // what the router generated for dnsmasq
        std::string folder;
    } cases[] = {
        {"the confdir option", "/etc/dnsmasq.extra\n", "conf-dir=/tmp/dnsmasq.cfg01411c.d\n",
         "/etc/dnsmasq.extra"},
        {"24.10: the running instance's folder", "",
         "no-resolv\nconf-dir=/tmp/dnsmasq.cfg01411c.d,*.conf\nuser=dnsmasq\n",
         "/tmp/dnsmasq.cfg01411c.d"},
        {"23.05: nothing stated", "", "", "/tmp/dnsmasq.d"},
    };
    for (const auto& c : cases) {
        RecordingEnv fake;
        ScopedEnv scoped{fake};
        TempDir var_etc;
        fake.script_output(CONFDIR_GET, c.option);
        // The generated file is written only when a case has text for it. In the first case it
        // holds a conf-dir of its own, but the option still wins. In the second case everything
        // from the comma on is dropped, so "/tmp/dnsmasq.cfg01411c.d,*.conf" gives
        // "/tmp/dnsmasq.cfg01411c.d".
        if (!c.generated.empty()) var_etc.write("dnsmasq.conf.cfg01411c", c.generated);
        // other.conf's conf-dir line is never the answer, even when nothing else states a folder.
        var_etc.write("other.conf", "conf-dir=/elsewhere\n");
        // file("") passes the directory's own path.
        EXPECT_EQ(c.folder, dnsmasq_conf_dir(var_etc.file(""))) << c.name;
    }
}

}  // namespace
