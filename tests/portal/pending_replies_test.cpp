// Replies reach the login waiting for them at once; late or foreign replies
// find nobody.
#include "portal/pending_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

radius_packet reply(int code, int id) {
    radius_packet packet{};
    packet.bytes[0] = static_cast<unsigned char>(code);
    packet.bytes[1] = static_cast<unsigned char>(id);
    radius_set_length(packet, RADIUS_HEADER_SIZE);
    return packet;
}

// No wait is running when the reply is stored, yet a zero timeout still returns it, so a stored
// reply stays on the entry until it is read; accepted is true for the Access-Accept code.
TEST(PendingReplies, ReplyStoredBeforeTheWaitIsSeen) {
    auto entry = pending_reply_add();
    pending_reply_store(entry, reply(RADIUS_ACCESS_ACCEPT, 7));
    std::optional<PendingReply> seen = pending_reply_wait(entry, 0ms);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->accepted);
    pending_reply_remove(entry);
    // Removing the only entry empties the table, so each test must remove every entry it adds or
    // the count check of a later test breaks.
    EXPECT_EQ(0u, pending_reply_count());
}

TEST(PendingReplies, WaiterWakesAsSoonAsItsReplyIsStored) {
    auto other = pending_reply_add();
    pending_reply_set_id(other, 1);
    // Two entries with identifiers 1 and 2; the reply built with identifier 2 must reach only the
    // second.
    auto entry = pending_reply_add();
    pending_reply_set_id(entry, 2);
    std::thread receiver([] {
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(pending_reply_store_by_id(reply(RADIUS_ACCESS_REJECT, 2)));
    });
    const auto started = std::chrono::steady_clock::now();
    // The 30 s timeout is far above the 10 s bound checked below, so passing shows the wait ended
    // when the reply was stored, not at its timeout.
    std::optional<PendingReply> seen = pending_reply_wait(entry, 30s);
    receiver.join();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->accepted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The entry with identifier 1 got nothing, so store_by_id chose its entry by the packet's
    // identifier byte.
    EXPECT_FALSE(pending_reply_wait(other, 0ms));
    pending_reply_remove(entry);
    pending_reply_remove(other);
}

TEST(PendingReplies, GivenUpRequestWakesItsWaiterWithoutReply) {
    auto entry = pending_reply_add();
    pending_reply_set_id(entry, 4);
    std::thread receiver([entry] {
        std::this_thread::sleep_for(50ms);
        // Giving up from another thread ends the running wait early and without a reply.
        pending_reply_give_up(entry);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(pending_reply_wait(entry, 30s));
    receiver.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    pending_reply_remove(entry);
}

TEST(PendingReplies, LateOrForeignRepliesFindNoEntry) {
    auto entry = pending_reply_add();
    pending_reply_set_id(entry, 9);
    // An Accounting-Response is refused even though identifier 9 is pending, and the entry's wait
    // then times out empty.
    EXPECT_FALSE(pending_reply_store_by_id(reply(RADIUS_ACCOUNTING_RESPONSE, 9)));
    EXPECT_FALSE(pending_reply_wait(entry, 10ms));
    pending_reply_remove(entry);
    // Once the entry is removed its identifier finds nothing; an identifier never set finds
    // nothing either.
    EXPECT_FALSE(pending_reply_store_by_id(reply(RADIUS_ACCESS_ACCEPT, 9)));
    EXPECT_FALSE(pending_reply_store_by_id(reply(RADIUS_ACCESS_ACCEPT, 10)));
}

}  // namespace
