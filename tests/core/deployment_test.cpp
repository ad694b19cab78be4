/*
 * Tests deployment_load. It reads the [deployment] section of an INI file and replaces compiled
 * values key by key; deployment() then returns the result. Each value is checked first, and a
 * refused value keeps its compiled default and logs the key and that default. An unknown key is
 * logged, and an absent or unparsable file leaves all compiled values. The fixture writes files
 * into a TempDir and records log lines through RecordingEnv.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/deployment.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

class DeploymentTest : public ::testing::Test {
  protected:
    // Loading changes what deployment() returns for every later test, so the compiled values are
    // put back.
    void TearDown() override { deployment_set(Deployment{}); }
    // Returns the reference from deployment() after loading, so callers see the current values.
    const Deployment& load(const std::string& text) {
        deployment_load(dir.write("deployment.ini", text));
        return deployment();
    }
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
};

TEST_F(DeploymentTest, EveryKeyReplacesItsCompiledValue) {
    // Every line ends in " ;" as in each file these tests write. The whitelist mixes a space and a
    // comma, and both split it: three addresses.
    const Deployment& d = load(
        "[deployment]\n"
        "login_url = https://login.operator.test/portal ;\n"
        "retired_login_host = old.operator.test ;\n"
        "api_url = http://api.operator.test:8080/api/ ;\n"
        "ap_host = ap.operator.test ;\n"
        "controller_host = controller.operator.test ;\n"
        "public_ip_echo_url = http://198.51.100.4/whoami ;\n"
        "radius_server = 198.51.100.5 ;\n"
        "radius_server2 = 198.51.100.6 ;\n"
        "dns_filter_ip = 198.51.100.7 ;\n"
        "api_secret_key = 0f1e2d3c-key ;\n"
        "latest_version_url = http://update.operator.test/v?product=hs ;\n"
        "utc_time_url = http://time.operator.test:8888/utc ;\n"
        "always_whitelisted = 198.51.100.1 198.51.100.2,198.51.100.3 ;\n");
    EXPECT_EQ("https://login.operator.test/portal", d.login_url);
    EXPECT_EQ("old.operator.test", d.retired_login_host);
    EXPECT_EQ("http://api.operator.test:8080/api/", d.api_url);
    EXPECT_EQ("ap.operator.test", d.ap_host);
    EXPECT_EQ("controller.operator.test", d.controller_host);
    EXPECT_EQ("http://198.51.100.4/whoami", d.public_ip_echo_url);
    EXPECT_EQ("198.51.100.5", d.radius_server);
    EXPECT_EQ("198.51.100.6", d.radius_server2);
    EXPECT_EQ("198.51.100.7", d.dns_filter_ip);
    EXPECT_EQ("0f1e2d3c-key", d.api_secret_key);
    EXPECT_EQ("http://update.operator.test/v?product=hs", d.latest_version_url);
    EXPECT_EQ("http://time.operator.test:8888/utc", d.utc_time_url);
    EXPECT_EQ((std::vector<std::string>{"198.51.100.1", "198.51.100.2", "198.51.100.3"}),
              d.always_whitelisted);
    EXPECT_TRUE(fake.logged_containing("Deployment values read from"));
}

// The URLs go into command lines: what a shell would read as its own is
// refused, like anything else that does not parse, and the default stays.
TEST_F(DeploymentTest, AValueThatDoesNotParseIsRefusedByName) {
    // field points to a Deployment member, so one loop compares a different field per case with
    // its compiled default.
    struct Case {
        const char* line;
        const char* key;
        std::string Deployment::*field;
        const char* compiled;
    };
    // Refused: a ';' or '$(' even inside quotes, an ftp scheme, a URL with an empty host, a host
    // with a space, an empty value, an octet of 300, a key containing a space.
    const Case cases[] = {
        {"public_ip_echo_url = \"http://x.test/ip; reboot\"", "public_ip_echo_url",
         &Deployment::public_ip_echo_url, PUBLIC_IP_ECHO_URL},
        {"utc_time_url = 'http://x.test/$(id)'", "utc_time_url", &Deployment::utc_time_url,
         UTC_TIME_URL},
        {"latest_version_url = ftp://x.test/v", "latest_version_url",
         &Deployment::latest_version_url, LATEST_VERSION_URL},
        {"login_url = http:///login", "login_url", &Deployment::login_url, CLOUD_LOGIN_URL},
        {"ap_host = ap host", "ap_host", &Deployment::ap_host, CLOUD_AP_HOST},
        {"controller_host = ", "controller_host", &Deployment::controller_host, CONTROLLER_HOST},
        {"radius_server = 192.0.2.300", "radius_server", &Deployment::radius_server,
         DEFAULT_RADIUS_SERVER},
        {"api_secret_key = \"a key\"", "api_secret_key", &Deployment::api_secret_key,
         DEFAULT_API_SECRET_KEY},
    };
    for (const Case& c : cases) {
        // Clearing the log lets each case's messages be checked on their own.
        fake.clear();
        const Deployment& d = load(std::string("[deployment]\n") + c.line + " ;\n");
        EXPECT_EQ(c.compiled, d.*c.field) << c.line;
        // The refusal names the key first, then the default in use.
        EXPECT_TRUE(fake.logged_containing(std::string("Deployment value ") + c.key + " = "))
            << c.line;
        EXPECT_TRUE(fake.logged_containing(std::string("the default ") + c.compiled + " is used"))
            << c.line;
    }
}

TEST_F(DeploymentTest, AWhitelistWithOneBadAddressKeepsTheCompiledOne) {
    const Deployment& d = load("[deployment]\nalways_whitelisted = 198.51.100.1 example.org ;\n");
    // One address that fails refuses the whole list, not just that entry.
    EXPECT_EQ(Deployment{}.always_whitelisted, d.always_whitelisted);
    EXPECT_TRUE(fake.logged_containing("Deployment value always_whitelisted = "));
}

TEST_F(DeploymentTest, WithoutAUsableFileTheCompiledValuesHold) {
    load("[deployment]\nap_host = ap.operator.test ;\nap_hots = typo.test ;\n");
    EXPECT_TRUE(fake.logged_containing("Deployment key ap_hots is unknown"));

    // The earlier load set ap_host, yet an absent file gives CLOUD_AP_HOST back: a load starts
    // from the compiled values, not from the last load.
    deployment_load(dir.file("absent.ini"));
    EXPECT_EQ(CLOUD_AP_HOST, deployment().ap_host);

    // An unclosed section bracket and an unclosed quote make the whole file unreadable.
    load("[deployment\nap_host = \"\n");
    EXPECT_EQ(CLOUD_AP_HOST, deployment().ap_host);
    EXPECT_TRUE(fake.logged_containing("cannot be read: the compiled values are used"));
}

}  // namespace
