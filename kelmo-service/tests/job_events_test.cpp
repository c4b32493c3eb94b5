// The hub of job event streams: who hears what, and the bounds.

#include "job_events.hpp"

#include <gtest/gtest.h>

namespace kelmo::service {
namespace {

using Wait = JobStream::Wait;

// Takes what is queued without waiting: the virtual clock passes the deadline at once when nothing is there.
std::vector<std::string> drain(JobStream& stream, VirtualClock& clock) {
    std::vector<std::string> blocks;
    std::string block;
    while (stream.next(block, clock.now()) == Wait::Block) blocks.push_back(block);
    return blocks;
}

TEST(JobEvents, ABlockReachesEveryStreamOfItsUserOnly) {
    VirtualClock clock;
    JobEvents hub(clock, {});
    auto mine = hub.open(1);
    auto other = hub.open(2);
    ASSERT_TRUE(mine && other);
    hub.publish(1, "job.updated", "{\"id\":7}");
    EXPECT_EQ(drain(**mine, clock), (std::vector<std::string>{"event: job.updated\ndata: {\"id\":7}\n\n"}));
    EXPECT_TRUE(drain(**other, clock).empty());
    EXPECT_EQ(event_block("x", "a\nb"), "event: x\ndata: a\ndata: b\n\n");
}

TEST(JobEvents, StreamsAreBoundedPerUserAndInAll) {
    VirtualClock clock;
    JobEvents hub(clock, {.streams = 3, .per_user = 2, .pending_blocks = 2});
    auto first = hub.open(1);
    auto second = hub.open(1);
    auto third = hub.open(1);  // ends the user's oldest
    ASSERT_TRUE(first && second && third);
    std::string block;
    EXPECT_EQ((*first)->next(block, clock.now()), Wait::Ended);
    EXPECT_EQ((*second)->next(block, clock.now()), Wait::Idle);
    EXPECT_EQ(hub.open_count(), 2u);

    auto fourth = hub.open(2);
    ASSERT_TRUE(fourth);
    auto refused = hub.open(3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Too many job event streams are open");

    // A stream that falls behind by more than it may hold ends (its reader reconnects and reads afresh).
    for (int i = 0; i < 3; ++i) hub.publish(2, "job.updated", std::to_string(i));
    EXPECT_EQ(drain(**fourth, clock).size(), 2u);
    EXPECT_EQ((*fourth)->next(block, clock.now()), Wait::Ended);

    hub.release(*second);
    EXPECT_EQ(hub.open_count(), 1u);
    hub.close();
    EXPECT_EQ((*third)->next(block, clock.now()), Wait::Ended);
    EXPECT_FALSE(hub.open(1)) << "a stopping service opens no new stream";
}

}  // namespace
}  // namespace kelmo::service
