// Replies reach the login waiting for them at once; late or foreign replies
// find nobody.
#include "portal/pending_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(PendingReplies, ReplyStoredBeforeTheWaitIsSeen) {
    auto entry = pending_reply_add(7);
    radius_accept_values values;
    values.session_timeout = 3600;
    EXPECT_TRUE(pending_reply_store(7, true, values));
    std::optional<PendingReply> reply = pending_reply_wait(entry, 0ms);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->accepted);
    EXPECT_EQ(3600u, reply->values.session_timeout);
    pending_reply_remove(entry);
    EXPECT_EQ(0u, pending_reply_count());
}

TEST(PendingReplies, WaiterWakesAsSoonAsItsReplyIsStored) {
    auto other = pending_reply_add(1);
    auto entry = pending_reply_add(2);
    std::thread receiver([] {
        std::this_thread::sleep_for(50ms);
        pending_reply_store(2, false, radius_accept_values{});
    });
    const auto started = std::chrono::steady_clock::now();
    std::optional<PendingReply> reply = pending_reply_wait(entry, 30s);
    receiver.join();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->accepted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(pending_reply_wait(other, 0ms));
    pending_reply_remove(entry);
    pending_reply_remove(other);
}

TEST(PendingReplies, LateReplyFindsNoEntry) {
    auto entry = pending_reply_add(9);
    EXPECT_FALSE(pending_reply_wait(entry, 10ms));
    pending_reply_remove(entry);
    EXPECT_FALSE(pending_reply_store(9, true, radius_accept_values{}));
    EXPECT_FALSE(pending_reply_store(10, true, radius_accept_values{}));
}

}  // namespace
