// The client against a real FreeRADIUS on loopback: password hiding, the
// values of an Access-Accept, accounting as the server records it, answers
// to radclient's Disconnect-Requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "freeradius_server.h"
#include "radius/messages.h"
#include "radius/radius.h"
#include "radius_test_util.h"
#include "recording_env.h"

namespace {

// The shared secret used by both the generated server configuration and the fixture's client;
// make_client can be given another one so that a client signs with a secret the server does not
// know.
constexpr const char* kSecret = "peer-secret-42";

// Cycles through a 16-character pattern, so a length of 17 gives the whole pattern followed by
// 'A'. The tested lengths fall on both sides of the 16-byte blocks in which User-Password is
// hidden.
std::string password_of(std::size_t length) {
    std::string password;
    for (std::size_t i = 0; i < length; ++i) password += "Ab9gR6sM4fJoLaBf"[i % 16];
    return password;
}

// One user whose Accept carries the values that AcceptYieldsTheGrantedValues checks, one whose
// reply asks for a Message-Authenticator, and one user named pwN with a password of N characters
// for each tested length.
std::string users_file() {
    std::string users =
        "granted Cleartext-Password := \"letmein\"\n"
        "\tSession-Timeout = 3600,\n"
        "\tWISPr-Bandwidth-Max-Up = 1048576,\n"
        "\tWISPr-Bandwidth-Max-Down = 2097152,\n"
        "\tMikrotik-Rate-Limit = \"1M/2M\",\n"
        "\tMikrotik-Total-Limit = 5,\n"
        "\tMikrotik-Total-Limit-Gigawords = 1,\n"
        "\tAcct-Interim-Interval = 300\n\n"
        // The server of 2024 and later signs every Access-Accept; 3.2.1 only
        // when the reply asks for it.
        "signer Cleartext-Password := \"signme\"\n"
        "\tMessage-Authenticator = 0x00\n\n";
    // These must be the same lengths that HiddenPasswordsOfEveryLengthAreRecognised logs in with,
    // or its logins fail for unknown users.
    for (std::size_t length : {1u, 16u, 17u, 100u}) {
        users += "pw" + std::to_string(length) + " Cleartext-Password := \"" + password_of(length) +
                 "\"\n\n";
    }
    return users;
}

// Owned by the suite: created before the first test and deleted after the last, so every test
// talks to the same server process and reads the same detail file.
FreeRadiusServer* server = nullptr;

class FreeRadiusPeer : public ::testing::Test {
  protected:
    // The constructor reports failure only through error(), which SetUp checks before each test.
    static void SetUpTestSuite() { server = new FreeRadiusServer(kSecret, users_file()); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // Members are built in declaration order, so scoped is made from a recorder that is already
    // constructed; logged_text reads the log lines from recorder.
    RecordingEnv recorder;
    ScopedEnv scoped{recorder};
    std::unique_ptr<radius_client> client;
    // These NAS values come back in the server's accounting records as Called-Station-Id,
    // NAS-Identifier, NAS-IP-Address and NAS-Port-Id.
    radius_nas nas{"02-00-00-AA-BB-CC", inet_addr("10.200.0.1"), "br-lan"};
    // Each handled reply adds one code, and a call without a reply adds 0. The handlers of every
    // client made by make_client write into these same vectors.
    std::vector<int> access_codes;
    std::vector<int> accounting_codes;
    // Overwritten only when an Access-Accept is handled.
    radius_accept_values granted;

    void SetUp() override {
        ASSERT_TRUE(server->error().empty()) << server->error();
        ASSERT_EQ(0, make_client(client, kSecret, "127.0.0.1"));
    }

    // The secret and server_ip arguments let tests make clients that the server ignores, or
    // clients that treat the sender of a request as no server. Returns -1 only if radius_create
    // fails.
    int make_client(std::unique_ptr<radius_client>& out, const char* secret,
                    const char* server_ip) {
        if (radius_create(out, inet_addr("127.0.0.1"), 0, 0, 0, 0, nullptr, nullptr, nullptr) !=
            0) {
            return -1;
        }
        // Five seconds, so that a silent server makes radius_ind return instead of blocking
        // forever.
        timeval limit{5, 0};
        setsockopt(out->socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        radius_set_servers(out.get(), 0, inet_addr(server_ip), 0, server->auth_port(),
                           server->acct_port(), secret);
        radius_set_access_reply_handler(
            out.get(),
            [this](radius_client*, const radius_packet* reply, const radius_packet&, void*) {
                // 0 marks a call made without a reply.
                access_codes.push_back(reply ? radius_code(*reply) : 0);
                if (reply && radius_code(*reply) == RADIUS_ACCESS_ACCEPT) {
                    granted = radius_read_accept(*reply);
                }
                return 1;
            });
        radius_set_accounting_reply_handler(
            out.get(),
            [this](radius_client*, const radius_packet* reply, const radius_packet&, void*) {
                accounting_codes.push_back(reply ? radius_code(*reply) : 0);
                return 1;
            });
        // Requests that arrive on the client's socket, such as radclient's Disconnect-Requests, go
        // to the library's disconnect_request_handler.
        radius_set_request_handler(out.get(), disconnect_request_handler);
        return 0;
    }

    // Returns the reply code, or -1 when sending fails, when receiving fails, or when the handler
    // did not run exactly once. For example, a dropped Accept or a timeout still lets radius_ind
    // return, but access_codes stays empty, which gives -1.
    int login(const std::string& user, const std::string& password) {
        // Cleared so that the size check counts only this exchange's reply.
        access_codes.clear();
        if (!radius_send_access_request(client.get(), nas, user, password, "de:ad:be:ef:00:01",
                                        inet_addr("10.200.0.57"))) {
            return -1;
        }
        if (radius_ind(client.get()) < 0 || access_codes.size() != 1) return -1;
        return access_codes[0];
    }
};

TEST_F(FreeRadiusPeer, HiddenPasswordsOfEveryLengthAreRecognised) {
    // Lengths 1 and 16 take one hidden block, 17 takes two, and 100 spans seven.
    for (std::size_t length : {1u, 16u, 17u, 100u}) {
        const std::string user = "pw" + std::to_string(length);
        EXPECT_EQ(RADIUS_ACCESS_ACCEPT, login(user, password_of(length))) << length;
        std::string wrong = password_of(length);
        // None of the tested passwords ends in 'x', so each wrong password ends in 'x'. It keeps
        // the length and differs only in the last block.
        wrong.back() = wrong.back() == 'x' ? 'y' : 'x';
        EXPECT_EQ(RADIUS_ACCESS_REJECT, login(user, wrong)) << length;
    }
}

// The server drops Access-Requests without a valid Message-Authenticator, so
// every login that passes here proves the client's; one signed with another
// secret gets no answer either.
TEST_F(FreeRadiusPeer, TheServerIgnoresAccessRequestsWithoutAValidSignature) {
    std::unique_ptr<radius_client> stranger;
    ASSERT_EQ(0, make_client(stranger, "not-the-secret", "127.0.0.1"));
    radius_packet request{};
    // Built by hand from the default pack with only a user name and a password, instead of with
    // radius_send_access_request, which the other logins use.
    ASSERT_EQ(0, radius_default_pack(client.get(), request, RADIUS_ACCESS_REQUEST));
    radius_add_attr(client.get(), request, RADIUS_ATTR_USER_NAME, 0, 0, 0, "granted", 7);
    radius_add_attr(client.get(), request, RADIUS_ATTR_USER_PASSWORD, 0, 0, 0, "letmein", 7);
    ASSERT_EQ(0, radius_send_request(client.get(), request, nullptr));
    ASSERT_TRUE(radius_send_access_request(stranger.get(), nas, "granted", "letmein",
                                           "de:ad:be:ef:00:01", inet_addr("10.200.0.57")));
    // Each client waits one second. A result of 0 with access_codes still empty shows that neither
    // request got an answer.
    for (radius_client* sender : {client.get(), stranger.get()}) {
        timeval short_wait{1, 0};
        setsockopt(sender->socket.get(), SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
        EXPECT_EQ(0, radius_ind(sender));
    }
    EXPECT_TRUE(access_codes.empty());
}

// A forged Access-Accept carries no valid Message-Authenticator: once the
// server has signed a reply, an unsigned one (here a genuine one from the
// same server, which a forger could have made) is dropped.
TEST_F(FreeRadiusPeer, AfterASignedAcceptUnsignedAcceptsAreDropped) {
    // Accepted while no signed reply has been seen yet.
    EXPECT_EQ(RADIUS_ACCESS_ACCEPT, login("granted", "letmein"));
    EXPECT_EQ(RADIUS_ACCESS_ACCEPT, login("signer", "signme"));
    // -1 means the Accept was dropped before the handler ran.
    EXPECT_EQ(-1, login("granted", "letmein"));
    EXPECT_TRUE(logged_text(recorder, 4, "Reply without Message-Authenticator dropped!"));
    // Signed Accepts are still taken after the drop.
    EXPECT_EQ(RADIUS_ACCESS_ACCEPT, login("signer", "signme"));
}

TEST_F(FreeRadiusPeer, AcceptYieldsTheGrantedValues) {
    ASSERT_EQ(RADIUS_ACCESS_ACCEPT, login("granted", "letmein"));
    EXPECT_EQ(3600u, granted.session_timeout);
    EXPECT_EQ(1048576u, granted.max_up);
    EXPECT_EQ(2097152u, granted.max_down);
    EXPECT_EQ("1M/2M", granted.rate_limit);
    // The total limit and its gigawords field arrive as two separate values.
    EXPECT_EQ(5u, granted.quota_low);
    EXPECT_EQ(1u, granted.quota_high);
    EXPECT_EQ(300, granted.interim_interval);
}

TEST_F(FreeRadiusPeer, AccountingIsAnsweredAndRecordedWithItsValues) {
    // The counters need more than 32 bits: the download (5<<32)+1000 is 5 gigawords and 1000
    // octets, and the upload (2<<32)+7 is 2 and 7. The session time is 125.
    radius_session_values session{
        "0A1B2C3D",          "granted", "DE-AD-BE-EF-00-01", inet_addr("10.200.0.57"), 125,
        (5ull << 32) + 1000,  // download
        (2ull << 32) + 7};    // upload
    // All four requests are sent before any reply is read, and the loop below then receives four
    // replies in any order.
    ASSERT_TRUE(radius_send_acct_start_roamed(client.get(), nas, session));
    ASSERT_TRUE(radius_send_acct_interim(client.get(), nas, session));
    ASSERT_TRUE(radius_send_acct_stop_logout(client.get(), nas, session));
    ASSERT_TRUE(radius_send_accounting_on(client.get(), nas));
    for (int i = 0; i < 4; ++i) ASSERT_LE(0, radius_ind(client.get())) << i;
    // Each of the four requests is answered with code 5.
    EXPECT_EQ((std::vector<int>{5, 5, 5, 5}), accounting_codes);

    // The server handles requests in parallel: records come in any order.
    std::map<std::string, std::map<std::string, std::string>> by_status;
    // Keyed by status type. A repeated status would overwrite its record and make the size check
    // below fail.
    for (const auto& record : detail_records(server->detail())) {
        by_status[record.at("Acct-Status-Type")] = record;
    }
    ASSERT_EQ(4u, by_status.size()) << server->detail();
    const auto& start = by_status["Start"];
    EXPECT_EQ("0A1B2C3D", start.at("Acct-Session-Id"));
    EXPECT_EQ("granted", start.at("User-Name"));
    EXPECT_EQ("DE-AD-BE-EF-00-01", start.at("Calling-Station-Id"));
    EXPECT_EQ("02-00-00-AA-BB-CC", start.at("Called-Station-Id"));
    EXPECT_EQ("02-00-00-AA-BB-CC", start.at("NAS-Identifier"));
    EXPECT_EQ("br-lan", start.at("NAS-Port-Id"));
    EXPECT_EQ("Wireless-802.11", start.at("NAS-Port-Type"));
    EXPECT_EQ("10.200.0.1", start.at("NAS-IP-Address"));
    EXPECT_EQ("10.200.0.57", start.at("Framed-IP-Address"));
    EXPECT_EQ("125", start.at("Acct-Session-Time"));

    // Input is what the client sent: its upload, in Starts too.
    for (const char* status : {"Start", "Interim-Update", "Stop"}) {
        const auto& record = by_status[status];
        EXPECT_EQ("7", record.at("Acct-Input-Octets")) << status;
        EXPECT_EQ("2", record.at("Acct-Input-Gigawords")) << status;
        EXPECT_EQ("1000", record.at("Acct-Output-Octets")) << status;
        EXPECT_EQ("5", record.at("Acct-Output-Gigawords")) << status;
    }

    const auto& stop = by_status["Stop"];
    EXPECT_EQ("User-Request", stop.at("Acct-Terminate-Cause"));
    EXPECT_EQ("125", stop.at("Acct-Session-Time"));

    const auto& on = by_status["Accounting-On"];
    // The server records the Accounting-On's session id as 16 characters.
    EXPECT_EQ(16u, on.at("Acct-Session-Id").size());
    EXPECT_EQ("0", on.at("Acct-Delay-Time"));
    EXPECT_EQ("02-00-00-AA-BB-CC", on.at("NAS-Identifier"));
}

// Runs radclient with a Disconnect-Request of these attributes to the
// client's port while the client receives once; returns radclient's output.
std::string radclient_disconnect(radius_client* client, int* ind_result, int timeout_seconds,
                                 const std::string& attributes = "Framed-IP-Address = 10.200.0.9") {
    // The receiver thread starts before radclient so that the client is already waiting when the
    // request arrives. ind_result is read only after the join below.
    std::thread receiver([&] { *ind_result = radius_ind(client); });
    // radclient makes one attempt (-r 1) with the given timeout and sends to the port the client
    // is bound to, signed with kSecret. Its stderr is collected too. The attributes are placed
    // inside single quotes, so they must not contain one.
    const std::string command = "echo '" + attributes + "' | radclient -x -r 1 -t " +
                                std::to_string(timeout_seconds) +
                                " 127.0.0.1:" + std::to_string(radius_bound_port(*client)) +
                                " disconnect " + kSecret + " 2>&1";
    std::string output;
    // If popen fails, the output stays empty and the callers' find checks fail.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    receiver.join();
    return output;
}

TEST_F(FreeRadiusPeer, RadclientDisconnectGetsAVerifiedNak) {
    int result = -2;
    const std::string output = radclient_disconnect(client.get(), &result, 5);
    EXPECT_EQ(0, result);
    EXPECT_NE(std::string::npos, output.find("Received Disconnect-NAK")) << output;
    // "nvalid" matches both "Invalid" and "invalid", so any complaint radclient prints makes the
    // test fail.
    EXPECT_EQ(std::string::npos, output.find("nvalid")) << output;
}

TEST_F(FreeRadiusPeer, ASignedDisconnectGetsASignedAnswer) {
    int result = -2;
    const std::string output = radclient_disconnect(
        client.get(), &result, 5, "Framed-IP-Address = 10.200.0.9, Message-Authenticator = 0x00");
    EXPECT_EQ(0, result);
    EXPECT_NE(std::string::npos, output.find("Received Disconnect-NAK")) << output;
    // radclient checks the answer's signature and says so when it is wrong.
    const std::size_t received = output.find("Received");
    EXPECT_NE(std::string::npos, output.find("Message-Authenticator = 0x", received)) << output;
    EXPECT_EQ(std::string::npos, output.find("nvalid")) << output;
}

TEST_F(FreeRadiusPeer, ADisconnectWithAStaleEventTimestampIsRefused) {
    // Fixes the recorder's clock to the current time, so the two timestamps below are 600 and 5
    // seconds old relative to it.
    recorder.clock = std::time(nullptr);
    int result = -2;
    const std::string stale =
        "Framed-IP-Address = 10.200.0.9, Event-Timestamp = " + std::to_string(recorder.clock - 600);
    std::string output = radclient_disconnect(client.get(), &result, 5, stale);
    EXPECT_EQ(0, result);
    EXPECT_NE(std::string::npos, output.find("Received Disconnect-NAK")) << output;
    EXPECT_NE(std::string::npos, output.find("Error-Cause = Invalid-Request")) << output;

    const std::string fresh =
        "Framed-IP-Address = 10.200.0.9, Event-Timestamp = " + std::to_string(recorder.clock - 5);
    output = radclient_disconnect(client.get(), &result, 5, fresh);
    EXPECT_NE(std::string::npos, output.find("Received Disconnect-NAK")) << output;
    // With a five-second-old timestamp the answer is still a NAK, but it carries no Error-Cause.
    EXPECT_EQ(std::string::npos, output.find("Error-Cause")) << output;
}

TEST_F(FreeRadiusPeer, DisconnectFromAnAddressThatIsNoServerIsDropped) {
    std::unique_ptr<radius_client> elsewhere;
    ASSERT_EQ(0, make_client(elsewhere, kSecret, "127.0.0.2"));
    int result = 0;
    // No answer comes: a short wait is enough.
    const std::string output = radclient_disconnect(elsewhere.get(), &result, 1);
    // -1 from radius_ind: the request was dropped and no answer was sent.
    EXPECT_EQ(-1, result);
    EXPECT_TRUE(logged_text(recorder, 4, "Received radius request from wrong address 7f000001!"));
    EXPECT_EQ(std::string::npos, output.find("Received Disconnect")) << output;
}

}  // namespace
