// The controller's links on loopback: the owning threads update and take
// what arrived while other threads send on the same links. Run under
// ThreadSanitizer, this shows that every use of a udplink object is
// serialised by its link.
#include "controller/sctrl_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Server config and signed tokens must carry the same protocol id.
constexpr uint64_t kProtocolId = 0x5C7A11ULL;
// Slots the server is started with; the server thread and senders walk all of them.
constexpr int kSlots = 8;

class InitEnvironment : public ::testing::Environment {
  public:
    // udplink_init returns 1 on success; it runs once before all tests, and term runs after them.
    void SetUp() override { ASSERT_EQ(1, udplink_init()); }
    void TearDown() override { udplink_term(); }
};

// Kept in a static so the registration runs during static initialisation, before gtest starts.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new InitEnvironment);

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        udplink_server_config config;
        udplink_default_server_config(&config);
        config.protocol_id = kProtocolId;
        // The same 0x42-filled key is copied into the fixture so that open() signs tokens the
        // server will accept.
        std::memset(config.private_key, 0x42, sizeof(config.private_key));
        std::memcpy(private_key, config.private_key, sizeof(private_key));
        // Port 0 lets the system choose a port; it is read back once the server has started to
        // build the address clients use.
        udplink_server* server = udplink_server_create("127.0.0.1:0", &config, 0.0);
        ASSERT_NE(nullptr, server);
        udplink_server_start(server, kSlots);
        server_address = "127.0.0.1:" + std::to_string(udplink_server_get_port(server));
        server_link.replace(server);
    }

    // Opens a client on the link the way the controller does: time 0.0, a
    // fresh token with one server address.
    void open(sctrl_client_link* link, uint64_t client_id) {
        udplink_client_config config;
        udplink_default_client_config(&config);
        udplink_client* client = udplink_client_create("0.0.0.0", &config, 0.0);
        ASSERT_NE(nullptr, client);
        const char* addresses[] = {server_address.c_str()};
        uint8_t user_data[UDPLINK_USER_DATA_BYTES] = {};
        uint8_t token[UDPLINK_CONNECT_TOKEN_BYTES];
        // Public and internal address lists are the same one entry; each client passes its own id.
        ASSERT_EQ(1, udplink_generate_connect_token(1, addresses, addresses, 30, 5, client_id,
                                                    kProtocolId, private_key, user_data, token));
        // This only starts the handshake: the state becomes connected only through the update
        // rounds in connect_all, and sends before that are refused.
        udplink_client_connect(client, token);
        link->replace(client);
    }

    // Steps the links on one thread until every client is connected (bounded).
    bool connect_all(std::vector<sctrl_client_link>& links) {
        // At most 100 rounds of 0.11, eleven simulated seconds, before giving up.
        for (int i = 0; i < 100; ++i) {
            bool all = true;
            for (auto& link : links) {
                link.advance(0.11);
                link.update();
                all = all && link.state() == UDPLINK_CLIENT_STATE_CONNECTED;
            }
            // The server steps after the clients in each round so it handles what they sent that
            // round.
            server_link.advance(0.11);
            server_link.update();
            // all was computed before this server step, so success also waits for one more server
            // update.
            if (all) return true;
        }
        return false;
    }

    // Owned by the server thread for update, receive and advance, while both sender threads call
    // send and client_address on it at once.
    sctrl_server_link server_link;
    std::string server_address;
    uint8_t private_key[UDPLINK_KEY_BYTES];
};

TEST_F(LinkTest, OwnersAndSendersShareTheLinksAcrossThreads) {
    std::vector<sctrl_client_link> uplinks(2);
    open(&uplinks[0], 1);
    open(&uplinks[1], 2);
    ASSERT_TRUE(connect_all(uplinks));

    // Each owner thread runs 300 steps of 0.01; each sender makes 100 rounds.
    const int kTurns = 300;
    // Several threads count at once; totals are only checked above zero because UDP delivery and
    // interleaving vary.
    std::atomic<int> at_server{0};
    std::atomic<int> at_clients{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the server thread
        std::vector<uint8_t> payload;
        for (int turn = 0; turn < kTurns; ++turn) {
            server_link.update();
            for (int slot = 0; slot < kSlots; ++slot) {
                while (server_link.receive(slot, &payload)) ++at_server;
            }
            server_link.advance(0.01);
        }
    });
    for (auto& uplink : uplinks) {
        // uplink is a reference to a vector element; the vector is never resized, so each thread
        // keeps its own link throughout.
        threads.emplace_back([&] {  // an uplink thread
            std::vector<uint8_t> payload;
            for (int turn = 0; turn < kTurns; ++turn) {
                uplink.update();
                while (uplink.receive(&payload)) ++at_clients;
                uplink.advance(0.01);
            }
        });
    }
    for (int sender = 0; sender < 2; ++sender) {
        // sizeof(text) includes the terminating NUL, so each message is 17 bytes.
        threads.emplace_back([&] {  // broadcasts from the portal and accounting threads
            const char text[] = "050 device event";
            auto data = reinterpret_cast<const uint8_t*>(text);
            for (int turn = 0; turn < kTurns / 3; ++turn) {
                for (int slot = 0; slot < kSlots; ++slot) {
                    // An empty address marks a free slot, so sends go only to occupied slots.
                    if (!server_link.client_address(slot).empty()) {
                        server_link.send(slot, data, sizeof(text));
                    }
                }
                // These sends hit each uplink from a thread other than its owner, at the same time
                // as the owner's update.
                for (auto& uplink : uplinks) uplink.send(data, sizeof(text));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // What was sent after the owners' last turn is still waiting.
    server_link.update();
    std::vector<uint8_t> payload;
    for (int slot = 0; slot < kSlots; ++slot) {
        while (server_link.receive(slot, &payload)) ++at_server;
    }
    for (auto& uplink : uplinks) {
        uplink.update();
        while (uplink.receive(&payload)) ++at_clients;
        // The concurrent run must not have dropped either connection.
        EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, uplink.state());
    }
    EXPECT_GT(at_server.load(), 0);
    EXPECT_GT(at_clients.load(), 0);
}

TEST_F(LinkTest, SendsAreRefusedWithoutAConnectionOrOutOfRange) {
    // A default-constructed link holds no client.
    sctrl_client_link none;
    // One byte over the limit so the oversize sends can use the same buffer.
    uint8_t data[UDPLINK_MAX_PAYLOAD_BYTES + 1] = {};
    EXPECT_FALSE(none.exists());
    EXPECT_FALSE(none.send(data, 1));
    EXPECT_EQ(UDPLINK_CLIENT_STATE_DISCONNECTED, none.state());
    EXPECT_EQ("", none.server_address());

    std::vector<sctrl_client_link> uplinks(1);
    open(&uplinks[0], 1);
    EXPECT_FALSE(uplinks[0].send(data, 1));  // not connected yet
    ASSERT_TRUE(connect_all(uplinks));
    EXPECT_EQ(server_address, uplinks[0].server_address());
    // Exactly the maximum is accepted; one byte more and zero bytes are both refused.
    EXPECT_TRUE(uplinks[0].send(data, UDPLINK_MAX_PAYLOAD_BYTES));
    EXPECT_FALSE(uplinks[0].send(data, UDPLINK_MAX_PAYLOAD_BYTES + 1));
    EXPECT_FALSE(uplinks[0].send(data, 0));

    // The single client sits in slot 0, leaving slot 1 free.
    EXPECT_TRUE(server_link.send(0, data, 1));
    EXPECT_FALSE(server_link.send(1, data, 1));  // a free slot
    // UDPLINK_MAX_CLIENTS is one past the last slot, and -1 below the first; both are refused.
    EXPECT_FALSE(server_link.send(UDPLINK_MAX_CLIENTS, data, 1));
    EXPECT_FALSE(server_link.send(0, data, UDPLINK_MAX_PAYLOAD_BYTES + 1));
    EXPECT_EQ("", server_link.client_address(1));
    EXPECT_EQ("", server_link.client_address(-1));

    // After disconnect the client object remains, so state still reads; replacing it with nullptr
    // drops it.
    uplinks[0].disconnect();
    EXPECT_EQ(UDPLINK_CLIENT_STATE_DISCONNECTED, uplinks[0].state());
    uplinks[0].replace(nullptr);
    EXPECT_FALSE(uplinks[0].exists());
}

}  // namespace
