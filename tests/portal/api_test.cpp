// The portal API: which calls need the key, what they answer, the throttle
// calls into the client rules, and cloud requests that no value can bend.
#include <gtest/gtest.h>

#include <regex>

#include "portal/portal_api.h"
#include "portal_fixture.h"

namespace {

const std::pair<std::string, std::string> KEY{"SECRET-KEY", PORTAL_API_SECRET_KEY};

std::string body_of(const std::string& response) {
    return response.substr(response.find("\r\n\r\n") + 4);
}

class ApiTest : public PortalFixture {
  protected:
    std::string curl_ad_prefix =
        "curl --connect-timeout 5 --max-time 15 -X GET --header 'Accept: application/json' "
        "--header 'ApiKey: key-1' ";
};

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

TEST_F(ApiTest, KeyProtectedCallsRefuseAWrongKey) {
    const std::vector<std::pair<std::string, std::string>> wrong = {
        {"SECRET-KEY", std::string(PORTAL_API_SECRET_KEY) + "x"}};
    EXPECT_EQ("HTTP/1.0 200 OK \r\nContent-Type: application/json \r\n\r\n{\"success\": false}",
              dispatch("GET", "/api_is_https", "10.200.0.10", 80, wrong));
    for (const char* uri : {"/api_speed_limit", "/api_get_ad", "/api_new_user"}) {
        EXPECT_EQ("HTTP/1.0 200 OK \r\nContent-Type: application/json \r\n\r\nNot authorized",
                  dispatch("GET", uri, "10.200.0.10", 80, wrong))
            << uri;
    }
    EXPECT_TRUE(fake.commands().empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(ApiTest, IsHttpsAnswersOneWithTheArpMac) {
    EXPECT_EQ("{\"https\":1,\"mac\":\"02:00:00:00:01:01\"}",
              body_of(dispatch("GET", "/api_is_https", "10.200.0.10", 80, {KEY})));
}

TEST_F(ApiTest, SpeedLimitThrottlesAndReleasesALoggedInClient) {
    log_in("10.200.0.10");
    const std::string marks = " 2048kbit 1024kbit 0x12 0x4270 0";
    EXPECT_EQ("{\"Success\":true}", body_of(dispatch("GET", "/api_speed_limit", "10.200.0.10", 80,
                                                     {KEY}, "limit_speed=1")));
    EXPECT_EQ("{\"Success\":true}", body_of(dispatch("POST", "/api_speed_limit", "10.200.0.20", 80,
                                                     {KEY}, "", "ip=10.200.0.10&limit_speed=0")));
    EXPECT_EQ(
        (std::vector<std::string>{"throttle 10.200.0.10" + marks, "release 10.200.0.10" + marks}),
        calls());
    clear_calls();
    EXPECT_EQ("{\"Success\":false}", body_of(dispatch("GET", "/api_speed_limit", "10.200.0.10", 80,
                                                      {KEY}, "ip=10.200.0.30&limit_speed=1")));
    EXPECT_TRUE(calls().empty());
}

TEST_F(ApiTest, AdvertRequestGoesToTheCloudWithoutAShell) {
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
    EXPECT_EQ("{\"Success\":false}",
              body_of(dispatch("GET", "/api_get_ad", "10.200.0.10", 80, {KEY})));
}

TEST_F(ApiTest, HostileRegistrationValuesArriveEncoded) {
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
