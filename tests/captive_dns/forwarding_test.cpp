// The bounds of forwarding: the table of queries in flight with their
// deadlines, and each client's rate.
#include <gtest/gtest.h>

#include <set>

#include "captive_dns/client_rates.h"
#include "captive_dns/forward_table.h"

namespace {

ForwardedQuery query_of(uint8_t client, uint16_t id) {
    ForwardedQuery query;
    query.client.address = {10, 200, 0, client};
    query.client.port = 40000;
    query.client_id = id;
    return query;
}

TEST(ForwardTable, HoldsAFixedNumberOfQueriesUntilTheirDeadline) {
    ForwardTable table;
    const int64_t start = 1000000;
    std::set<uint16_t> ids;
    for (size_t i = 0; i < FORWARD_TABLE_SLOTS; ++i) {
        std::optional<uint16_t> id = table.add(query_of(static_cast<uint8_t>(i), 7), start);
        ASSERT_TRUE(id);
        ids.insert(*id);
    }
    EXPECT_EQ(FORWARD_TABLE_SLOTS, ids.size());
    EXPECT_EQ(std::nullopt, table.add(query_of(99, 7), start + FORWARD_DEADLINE_MS - 1));
    // An answer frees its slot at once.
    ASSERT_TRUE(table.take(*ids.begin(), start + 10));
    EXPECT_TRUE(table.add(query_of(99, 7), start + 10));
    EXPECT_EQ(std::nullopt, table.add(query_of(100, 7), start + 10));
    // Past their deadline every other slot is free again.
    for (size_t i = 1; i < FORWARD_TABLE_SLOTS; ++i) {
        EXPECT_TRUE(table.add(query_of(100, 7), start + FORWARD_DEADLINE_MS)) << i;
    }
}

TEST(ForwardTable, AnAnswerReachesOnlyItsOwnQueryWithinTheDeadline) {
    ForwardTable table;
    const int64_t start = 5000;
    const uint16_t first = *table.add(query_of(11, 0xaaaa), start);
    std::optional<ForwardedQuery> taken = table.take(first, start + 100);
    ASSERT_TRUE(taken);
    EXPECT_EQ(query_of(11, 0xaaaa).client, taken->client);
    EXPECT_EQ(0xaaaa, taken->client_id);
    EXPECT_EQ(std::nullopt, table.take(first, start + 100)) << "taken once";
    const uint16_t late = *table.add(query_of(12, 0xbbbb), start);
    EXPECT_EQ(std::nullopt, table.take(late, start + FORWARD_DEADLINE_MS)) << "past its deadline";
    // The slot's next query has an id of its own: the late answer of the one
    // before never reaches it.
    const uint16_t next = *table.add(query_of(13, 0xcccc), start + FORWARD_DEADLINE_MS);
    EXPECT_NE(late, next);
    EXPECT_EQ(std::nullopt, table.take(late, start + FORWARD_DEADLINE_MS + 1));
    EXPECT_EQ(0xcccc, table.take(next, start + FORWARD_DEADLINE_MS + 1)->client_id);
    EXPECT_EQ(std::nullopt, table.take(0xffff, start)) << "an id never given";
}

TEST(ClientRates, ABurstThenTheSteadyRateForEachClient) {
    ClientRates rates;
    const std::array<uint8_t, 16> guest{10, 200, 0, 11}, other{10, 200, 0, 12};
    const int64_t start = 100000;
    for (int i = 0; i < CLIENT_RATE_BURST; ++i) EXPECT_TRUE(rates.allow(guest, start)) << i;
    EXPECT_FALSE(rates.allow(guest, start));
    EXPECT_TRUE(rates.allow(other, start)) << "another client keeps its own";
    const int64_t one_query = 1000 / CLIENT_RATE_PER_SECOND;
    EXPECT_FALSE(rates.allow(guest, start + one_query - 1));
    EXPECT_TRUE(rates.allow(guest, start + one_query));
    EXPECT_FALSE(rates.allow(guest, start + one_query));
    // A second brings the rate's worth back, an idle while the whole burst.
    int allowed = 0;
    while (rates.allow(guest, start + one_query + 1000)) ++allowed;
    EXPECT_EQ(CLIENT_RATE_PER_SECOND, allowed);
    allowed = 0;
    while (rates.allow(guest, start + 60000)) ++allowed;
    EXPECT_EQ(CLIENT_RATE_BURST, allowed);
}

}  // namespace
