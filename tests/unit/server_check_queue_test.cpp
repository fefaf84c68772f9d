// The password check queue without threads: its bounds per address and in
// all, round robin over addresses, failing addresses last and put out for
// others, checks that must wait for their time, and dropped checks.
#include <gtest/gtest.h>

#include <string>

#include "server/check_queue.h"
#include "server_fake_clock.h"

namespace pochta::server {
namespace {

using namespace std::chrono_literals;

class CheckQueueTest : public ::testing::Test {
  protected:
    // Adds check `id` from `address`; "queued", "busy" or "queued, put out N".
    std::string add(std::uint64_t id, const std::string& address, std::size_t failures = 0,
                    TimePoint notBefore = {}) {
        const CheckQueue::Admission a = queue_.add({id, address, failures, notBefore});
        if (!a.queued)
            return "busy";
        return a.evicted ? "queued, put out " + std::to_string(*a.evicted) : "queued";
    }
    // The ids next() gives, in order, until it gives none; each is finished
    // at once when `finish` is set.
    std::string runAll(bool finish = true) {
        std::string order;
        while (const auto id = queue_.next(clock_.now())) {
            order += (order.empty() ? "" : " ") + std::to_string(*id);
            if (finish)
                queue_.finished(*id);
        }
        return order;
    }

    testing::FakeClock clock_;
    CheckQueue queue_{{2, 4}};
};

TEST_F(CheckQueueTest, BoundsChecksPerAddressAndWaitingChecksInAll) {
    EXPECT_EQ(add(1, "a"), "queued");
    EXPECT_EQ(add(2, "a"), "queued");
    EXPECT_EQ(add(3, "a"), "busy") << "two in progress from one address";
    EXPECT_EQ(add(4, "b"), "queued");
    EXPECT_EQ(add(5, "c"), "queued");
    EXPECT_EQ(add(6, "d"), "busy") << "four waiting in all";
    EXPECT_EQ(queue_.waiting(), 4u);

    // A running check no longer waits, but still counts for its address.
    ASSERT_EQ(queue_.next(clock_.now()), 1u);
    EXPECT_EQ(add(7, "a"), "busy");
    EXPECT_EQ(add(8, "d"), "queued");
    queue_.finished(1);
    EXPECT_EQ(add(9, "a"), "busy") << "four waiting again";
    EXPECT_EQ(queue_.running(), 0u);
}

TEST_F(CheckQueueTest, TakesAddressesInTurnNotInArrivalOrder) {
    queue_ = CheckQueue({3, 100});
    for (std::uint64_t id : {1, 2, 3})
        add(id, "a");
    add(4, "b");
    add(5, "b");
    add(6, "c");
    EXPECT_EQ(runAll(), "1 4 6 2 5 3");

    // An address served a moment ago waits behind those served before it.
    add(7, "a");
    add(8, "c");
    add(9, "b");
    EXPECT_EQ(runAll(), "8 9 7");
}

TEST_F(CheckQueueTest, AddressesWithFewerFailuresGoFirstAndPutOutTheMostFailing) {
    EXPECT_EQ(add(1, "a", 5), "queued");
    EXPECT_EQ(add(2, "a", 5), "queued");
    EXPECT_EQ(add(3, "b", 1), "queued");
    EXPECT_EQ(add(4, "c", 9), "queued");
    EXPECT_EQ(add(5, "d", 9), "busy") << "none fails more than d";
    EXPECT_EQ(add(6, "e", 0), "queued, put out 4") << "c fails most";
    EXPECT_EQ(add(7, "f", 0), "queued, put out 2") << "then a's newest";
    EXPECT_EQ(add(8, "g", 1), "queued, put out 1");
    EXPECT_EQ(add(9, "h", 1), "busy") << "b and g fail as often";
    EXPECT_EQ(add(10, "a", 0), "queued, put out 8") << "of b and g, the newest";
    EXPECT_EQ(runAll(), "6 7 10 3");
}

TEST_F(CheckQueueTest, ACheckWaitsForItsTime) {
    add(1, "a", 3, clock_.now() + 2s);
    add(2, "b", 3, clock_.now() + 1s);
    EXPECT_EQ(runAll(), "");
    EXPECT_EQ(queue_.nextStart(), clock_.now() + 1s);
    add(3, "c", 4);
    EXPECT_EQ(runAll(), "3") << "a check that may start goes, whatever its failures";
    clock_.advance(1s);
    EXPECT_EQ(runAll(), "2");
    EXPECT_EQ(queue_.nextStart(), clock_.now() + 1s);
    clock_.advance(1s);
    EXPECT_EQ(runAll(), "1");
    EXPECT_EQ(queue_.nextStart(), std::nullopt);
}

TEST_F(CheckQueueTest, ADroppedCheckFreesItsPlaceButARunningOneRunsOn) {
    add(1, "a");
    add(2, "a");
    ASSERT_EQ(queue_.next(clock_.now()), 1u);
    EXPECT_FALSE(queue_.drop(1)) << "running";
    EXPECT_TRUE(queue_.drop(2));
    EXPECT_FALSE(queue_.drop(2));
    EXPECT_EQ(add(3, "a"), "queued");
    EXPECT_EQ(add(4, "a"), "busy") << "1 still runs";
    queue_.finished(1);
    EXPECT_EQ(add(4, "a"), "queued");
    EXPECT_EQ(runAll(), "3 4");
    EXPECT_EQ(queue_.waiting() + queue_.running(), 0u);
}

}  // namespace
}  // namespace pochta::server
