// The portal API: which calls need the key, what they answer, the throttle
// calls into the client rules, and cloud requests that no value can bend.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "portal/cloud_client.h"
#include "portal/portal_api.h"
#include "portal_fixture.h"

namespace {

// The login pages' key and the operator's key, each as a SECRET-KEY header.
const std::pair<std::string, std::string> KEY{"SECRET-KEY", DEFAULT_API_SECRET_KEY};
const std::pair<std::string, std::string> OPERATOR{"SECRET-KEY", OPERATOR_KEY};

// Returns everything after the first blank line of a written HTTP response.
std::string body_of(const std::string& response) {
    return response.substr(response.find("\r\n\r\n") + 4);
}

// A cloud that answers only when the test lets it (or after 10 s, so that
// a call that should not have reached it does not hang the test).
class HeldCloud : public RecordingEnv {
  public:
    // Records the last argument, the request URL, and wakes any waiter. It then holds the call
    // until `release`, or for at most 10 s, and answers success.
    std::optional<std::string> read_program_output(const std::vector<std::string>& argv,
                                                   size_t) override {
        std::unique_lock<std::mutex> lock(mutex_);
        asked_.push_back(argv.back());
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
        return "{\"Success\":true}\n";
    }
    // Waits up to 10 s for `count` requests in all; returns false if they do not arrive.
    bool asked(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return asked_.size() >= count; });
    }
    // Lets every held call and every later one answer at once.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    // Guards `asked_` and `released_`; `changed_` signals either one changing.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> asked_;
    bool released_ = false;
};

class ApiTest : public PortalFixture {
  protected:
    // The fixed part of the curl command before the single-quoted URL. The tests match it as text.
    std::string curl_ad_prefix =
        "curl --connect-timeout 5 --max-time 15 -X GET --header 'Accept: application/json' "
        "--header 'ApiKey: key-1' ";
};

// The config call works without a key. Its Content-Length equals the body it wrote, and the body
// ends with a newline.
TEST_F(ApiTest, ConfigNeedsNoKeyAndStatesItsLength) {
    const std::string written = dispatch("GET", "/api_get_config");
    const std::string body = body_of(written);
    EXPECT_TRUE(starts_with(written,
                            "HTTP/1.0 200 OK \r\nContent-Type: application/json\r\n"
                            "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n{\n  \"Success\": true,\n"));
    EXPECT_NE(std::string::npos, body.find("    \"AdvertUrlItems\": [\n      {\n"));
    EXPECT_EQ('\n', body.back());
}

TEST_F(ApiTest, LoggedStateFollowsTheSessionAndTheArpTable) {
    // With no session, the client is not logged in, and its MAC comes from the ARP table in dashed
    // form. An address missing from the table gets an empty MAC.
    EXPECT_EQ(
        "{\n  \"Success\": true,\n  \"Response\": {\n        \"IsLogged\": false,\n"
        "        \"Ip\": \"10.200.0.10\",\n        \"Mac\": \"02-00-00-00-01-01\"\n  }\n}\n",
        body_of(dispatch("GET", "/api_get_logged")));
    EXPECT_NE(std::string::npos,
              body_of(dispatch("GET", "/api_get_logged", "10.200.0.77"))
                  .find("\"IsLogged\": false,\n        \"Ip\": \"10.200.0.77\",\n"
                        "        \"Mac\": \"\""));
    // Logged in only where the session is active here and the device at the
    // address is the one that logged in.
    const struct {
        const char* name;
        const char* session_mac;
        const char* authorised;
        bool logged;
    } cases[] = {
        {"logged in here", "02-00-00-00-01-01", "10.200.0.10", true},
        {"another device logged in at the address", "AA-BB-CC-DD-EE-FF", "10.200.0.10", false},
        {"held here for a roam", "02-00-00-00-01-01", FREE_ADDRESS, false},
    };
    for (const auto& c : cases) {
        // The session is reset so that each case starts from its own login alone.
        session_reset(session_find_by_ip("10.200.0.10"));
        log_in("10.200.0.10", c.session_mac, c.authorised);
        EXPECT_NE(std::string::npos,
                  body_of(dispatch("GET", "/api_get_logged"))
                      .find(std::string("\"IsLogged\": ") + (c.logged ? "true" : "false") +
                            ",\n        \"Ip\": \"10.200.0.10\",\n        \"Mac\": "
                            "\"02-00-00-00-01-01\""))
            << c.name;
    }
}

// Only an exact key passes: one with an extra character, one changed character, a dropped first
// character, an empty value, or a right key followed by a wrong one are all refused. /api_is_https
// refuses with its own body.
TEST_F(ApiTest, KeyProtectedCallsRefuseAWrongKey) {
    std::string one_off = DEFAULT_API_SECRET_KEY;
    // Swapping 'e' and 'f' guarantees that character differs from the key's, whatever it was.
    one_off[20] = one_off[20] == 'f' ? 'e' : 'f';
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
    } cases[] = {
        {"no header", {}},
        {"the key and more", {{"SECRET-KEY", std::string(DEFAULT_API_SECRET_KEY) + "x"}}},
        {"one character off", {{"SECRET-KEY", one_off}}},
        {"the key cut short", {{"SECRET-KEY", std::string(DEFAULT_API_SECRET_KEY).substr(1)}}},
        {"empty", {{"SECRET-KEY", ""}}},
        {"the right key in an earlier header", {KEY, {"SECRET-KEY", "wrong"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("HTTP/1.0 200 OK \r\nContent-Type: application/json \r\n\r\n{\"success\": false}",
                  dispatch("GET", "/api_is_https", "10.200.0.10", 80, c.headers));
        for (const char* uri : {"/api_speed_limit", "/api_get_ad", "/api_new_user"}) {
            EXPECT_EQ("HTTP/1.0 200 OK \r\nContent-Type: application/json \r\n\r\nNot authorized",
                      dispatch("GET", uri, "10.200.0.10", 80, c.headers))
                << uri;
        }
    }
    // A refused call runs no command and makes no rule call.
    EXPECT_TRUE(fake.commands().empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(ApiTest, ThrottleIsTheOperatorsAlone) {
    log_in("10.200.0.10");
    std::string one_off = OPERATOR_KEY;
    // The same swap on the operator key's first character.
    one_off[0] = one_off[0] == '5' ? '6' : '5';
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        bool taken;
    } cases[] = {
        {"the login pages' key", {KEY}, false},
        {"the operator's key with one character off", {{"SECRET-KEY", one_off}}, false},
        {"no key", {}, false},
        {"the operator's key", {OPERATOR}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_calls();
        // The request comes from another address and names the client in `ip`. A rule call is made
        // only when the key is accepted.
        const std::string body = body_of(dispatch("GET", "/api_speed_limit", "10.200.0.20", 80,
                                                  c.headers, "ip=10.200.0.10&limit_speed=1"));
        EXPECT_EQ(c.taken ? "{\"Success\":true}" : "Not authorized", body);
        EXPECT_EQ(c.taken, !calls().empty());
    }
}

// With both configured keys empty, an empty header still does not match.
TEST_F(ApiTest, EmptyKeysInTheSettingsMatchNothing) {
    auto settings = std::make_shared<Settings>(*current_settings());
    settings->api_secret_key = "";
    settings->api_operator_key = "";
    settings_make_current(settings);
    log_in("10.200.0.10");
    const std::vector<std::pair<std::string, std::string>> empty = {{"SECRET-KEY", ""}};
    EXPECT_EQ("Not authorized", body_of(dispatch("GET", "/api_speed_limit", "10.200.0.10", 80,
                                                 empty, "limit_speed=1")));
    EXPECT_EQ("Not authorized", body_of(dispatch("GET", "/api_get_ad", "10.200.0.10", 80, empty)));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(fake.commands().empty());
}

TEST_F(ApiTest, IsHttpsAnswersOneWithTheArpMac) {
    EXPECT_EQ("{\"https\":1,\"mac\":\"02:00:00:00:01:01\"}",
              body_of(dispatch("GET", "/api_is_https", "10.200.0.10", 80, {KEY})));
}

TEST_F(ApiTest, SpeedLimitThrottlesAndReleasesALoggedInClient) {
    log_in("10.200.0.10");
    const std::string marks = " 2048kbit 1024kbit 0x12 0x4270 0";
    // Without `ip`, the caller's own address is throttled. The POST names the client in its body
    // from another address. Both calls use the same marks.
    EXPECT_EQ("{\"Success\":true}", body_of(dispatch("GET", "/api_speed_limit", "10.200.0.10", 80,
                                                     {OPERATOR}, "limit_speed=1")));
    EXPECT_EQ("{\"Success\":true}",
              body_of(dispatch("POST", "/api_speed_limit", "10.200.0.20", 80, {OPERATOR}, "",
                               "ip=10.200.0.10&limit_speed=0")));
    EXPECT_EQ(
        (std::vector<std::string>{"throttle 10.200.0.10" + marks, "release 10.200.0.10" + marks}),
        calls());
    clear_calls();
    EXPECT_EQ("{\"Success\":false}", body_of(dispatch("GET", "/api_speed_limit", "10.200.0.10", 80,
                                                      {OPERATOR}, "ip=10.200.0.30&limit_speed=1")));
    EXPECT_TRUE(calls().empty());
}

TEST_F(ApiTest, AdvertRequestGoesToTheCloudWithoutAShell) {
    // The empty age goes out as age=0. Only the first line of the cloud's output is relayed, so
    // Content-Length is 23, the length of {"Success":true,"Ad":1}.
    fake.script_output(curl_ad_prefix +
                           "'http://api.hotspot.example/api//ad?hotspotMAC=02-00-00-00-00-01"
                           "&userMAC=02-00-00-00-01-01&age=0&gender=f&showConnect=1&api_key=key-1'",
                       "{\"Success\":true,\"Ad\":1}\nmore\n");
    const std::string written =
        dispatch("GET", "/api_get_ad", "10.200.0.10", 80, {KEY}, "age=&gender=f");
    EXPECT_EQ(
        "HTTP/1.0 200 OK \r\nContent-Type: application/json\r\nContent-Length: 23\r\n\r\n"
        "{\"Success\":true,\"Ad\":1}",
        written);
}

TEST_F(ApiTest, CloudFailureIsRelayed) {
    // The fake has no output scripted for this request, and the answer reports failure.
    EXPECT_EQ("{\"Success\":false}",
              body_of(dispatch("GET", "/api_get_ad", "10.200.0.10", 80, {KEY})));
}

TEST_F(ApiTest, OneCloudCallPerClientAtATime) {
    HeldCloud cloud;
    ScopedEnv held(cloud);
    // A MAC for the second address, so its request can reach the cloud.
    arp["10.200.0.20"] = "02:00:00:00:01:02";
    CapturedConnection first, other;
    std::thread waiting(
        [&] { dispatch_on(first, "GET", "/api_get_ad", "10.200.0.10", 80, {KEY}, "", ""); });
    // The first client's request is now held inside the cloud call.
    EXPECT_TRUE(cloud.asked(1));
    for (const char* uri : {"/api_get_ad", "/api_new_user"}) {
        EXPECT_EQ(std::string(CLOUD_FAILURE),
                  body_of(dispatch("GET", uri, "10.200.0.10", 80, {KEY})))
            << uri << " from the same address is answered at once";
    }
    // The second address is not blocked by the first one's held call.
    std::thread elsewhere(
        [&] { dispatch_on(other, "GET", "/api_new_user", "10.200.0.20", 80, {KEY}, "", ""); });
    EXPECT_TRUE(cloud.asked(2)) << "another address reaches the cloud";
    // Once released, both held calls finish with the cloud's answer.
    cloud.release();
    waiting.join();
    elsewhere.join();
    EXPECT_EQ("{\"Success\":true}", body_of(first.written));
    EXPECT_EQ("{\"Success\":true}", body_of(other.written));
    EXPECT_EQ("{\"Success\":true}",
              body_of(dispatch("GET", "/api_get_ad", "10.200.0.10", 80, {KEY})))
        << "the address is free again";
}

TEST_F(ApiTest, HostileRegistrationValuesArriveEncoded) {
    // Every field goes out percent-encoded: ' as %27, the form's '+' as %20, ':' as %3A, and CR LF
    // as %0D%0A. Unsent fields go out empty, and a single command runs.
    dispatch("POST", "/api_new_user", "10.200.0.10", 80, {KEY}, "",
             "username=a'b%24(x)%60y%60%3B%26c+d%0A&password=p%22w&mac=02:00&firstName=%3Cb%3E&"
             "customField1=x%0d%0aHost:%20evil");
    ASSERT_EQ(1u, fake.commands().size());
    const std::string command = fake.commands()[0];
    EXPECT_NE(std::string::npos,
              command.find("'http://api.hotspot.example/api//user/new?userType=1"
                           "&username=a%27b%24%28x%29%60y%60%3B%26c%20d%0A&password=p%22w"
                           "&mac=02%3A00&internetPlanId=7&firstName=%3Cb%3E&lastName=&email="
                           "&mobile=&contactPermission=&gender=&birthday="
                           "&customField1=x%0D%0AHost%3A%20evil&customField2=&customField3="
                           "&api_key=key-1'"))
        << command;
}

TEST_F(ApiTest, RegistrationWithoutPasswordUsesGeneratedCredentials) {
    // A registration without a password replaces the username too: both are generated 8-4-4-4-12
    // hex strings that must differ.
    dispatch("GET", "/api_new_user", "10.200.0.10", 80, {KEY}, "username=ann");
    ASSERT_EQ(1u, fake.commands().size());
    const std::regex generated(
        ".*username=([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})"
        "&password=([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})&.*");
    const std::string command = fake.commands()[0];
    std::smatch match;
    ASSERT_TRUE(std::regex_match(command, match, generated)) << command;
    EXPECT_NE(match[1].str(), match[2].str());
}

}  // namespace
