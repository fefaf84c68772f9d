// The password check queue without threads: its bounds per address, per
// guessed nick and in all, round robin over prefixes, known prefixes first,
// failing prefixes and prefixes that keep asking while it is full last and
// put out for others, checks that must wait for their time, and dropped
// checks. Addresses that are no IP address ("a") are their own prefix.
#include <gtest/gtest.h>

#include <string>

#include "server/limits/check_queue.h"
#include "support/fake_clock.h"

namespace pochta::server {
namespace {

using namespace std::chrono_literals;

// A check's terms, named where they are set: Terms().failed(5).known().
struct Terms : CheckQueue::Terms {
    Terms& nick(std::u16string key) {
        nickKey = std::move(key);
        return *this;
    }
    Terms& known() {
        knownPrefix = true;
        return *this;
    }
    Terms& guessed(std::size_t failures) {
        pairFailures = failures;
        return *this;
    }
    Terms& failed(std::size_t failures) {
        prefixFailures = failures;
        return *this;
    }
    Terms& from(TimePoint time) {
        notBefore = time;
        return *this;
    }
};

class CheckQueueTest : public ::testing::Test {
  protected:
    // Adds check `id` from `address`; "queued", "busy" or "queued, put out N".
    std::string add(std::uint64_t id, const std::string& address, CheckQueue::Terms terms = {}) {
        const CheckQueue::Admission a = queue_.add({id, address, std::move(terms)}, clock_.now());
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
    for (std::uint64_t id : {1, 2, 3, 4})
        EXPECT_EQ(add(id, std::string(1, static_cast<char>('a' + id - 1))), "queued");
    EXPECT_EQ(add(5, "e"), "busy") << "four waiting in all";
    ASSERT_EQ(queue_.next(clock_.now()), 1u);
    EXPECT_EQ(add(6, "f"), "queued") << "a running check no longer waits";
    EXPECT_EQ(add(7, "g"), "busy");
    EXPECT_EQ(queue_.waiting(), 4u);
    EXPECT_EQ(queue_.running(), 1u);

    // Per address, a running check and a waiting one are two in progress.
    queue_ = CheckQueue({2, 100});
    EXPECT_EQ(add(11, "a"), "queued");
    EXPECT_EQ(add(12, "a"), "queued");
    EXPECT_EQ(add(13, "a"), "busy");
    ASSERT_EQ(queue_.next(clock_.now()), 11u);
    EXPECT_EQ(add(14, "a"), "busy");
    queue_.finished(11);
    EXPECT_EQ(add(15, "a"), "queued");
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

TEST_F(CheckQueueTest, AddressesAnsweredBusyGoLastAndMakeWayForOthers) {
    queue_ = CheckQueue({1, 4});
    for (std::uint64_t id : {1, 2, 3, 4})
        add(id, std::string(1, static_cast<char>('a' + id - 1)));
    // a asks three times more and b once more, each over its own bound.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(add(5, "a"), "busy");
    EXPECT_EQ(add(6, "b"), "busy");
    EXPECT_EQ(add(7, "e"), "queued, put out 1") << "a was answered busy most";
    EXPECT_EQ(add(8, "f"), "queued, put out 2") << "then b";
    EXPECT_EQ(add(9, "a"), "busy") << "a's score is the highest now";
    EXPECT_EQ(runAll(), "3 4 7 8");

    // Busy answers are forgotten after 10 to 20 s: then a's waiting check
    // is as good as anyone's.
    add(10, "a");
    EXPECT_EQ(runAll(), "10");
    clock_.advance(20s);
    for (std::uint64_t id : {11, 12, 13, 14})
        add(id, id == 11 ? "a" : std::string(1, static_cast<char>('t' + id - 11)));
    EXPECT_EQ(add(15, "z"), "busy");
}

TEST_F(CheckQueueTest, WhenFullFailingOrWaitingPrefixesAreRefusedAndOthersPutOutTheWorst) {
    EXPECT_EQ(add(1, "a", Terms().failed(5)), "queued");
    EXPECT_EQ(add(2, "a", Terms().failed(5)), "queued");
    EXPECT_EQ(add(3, "b", Terms().failed(1)), "queued");
    EXPECT_EQ(add(4, "c", Terms().failed(9)), "queued");
    EXPECT_EQ(add(5, "d", Terms().failed(1)), "busy") << "d failed lately";
    EXPECT_EQ(add(6, "e"), "queued, put out 4") << "c fails most";
    EXPECT_EQ(add(7, "f"), "queued, put out 2") << "then a's newest";
    EXPECT_EQ(add(8, "g"), "queued, put out 1") << "a, answered busy once now, still";
    EXPECT_EQ(add(9, "h"), "queued, put out 3") << "b failed once";
    EXPECT_EQ(add(10, "i"), "busy") << "nobody waiting is worse than i";
    EXPECT_EQ(add(11, "e"), "busy") << "e has a check waiting";
    EXPECT_EQ(runAll(), "7 8 9 6") << "e was answered busy just now";

    // Fresh addresses flooding from one /24 make way for a user from
    // another: their prefix holds the most waiting checks.
    queue_ = CheckQueue({2, 8});
    for (std::uint64_t id = 1; id <= 8; ++id)
        EXPECT_EQ(add(id, "127.2.3." + std::to_string(id)), "queued");
    EXPECT_EQ(add(20, "127.2.3.99"), "busy") << "its /24 has checks waiting";
    EXPECT_EQ(add(21, "192.0.2.1"), "queued, put out 8");
}

TEST_F(CheckQueueTest, KnownPrefixesGoFirstAndAreNeverPutOutForOthers) {
    queue_ = CheckQueue({2, 3});
    add(1, "a");
    add(2, "b");
    add(3, "c");
    EXPECT_EQ(add(4, "k", Terms().known()), "queued, put out 3");
    EXPECT_EQ(add(5, "d"), "busy") << "nobody waiting is worse than d";
    EXPECT_EQ(add(6, "m", Terms().known().failed(3)), "queued, put out 2");
    EXPECT_EQ(add(7, "n", Terms().known()), "queued, put out 1");
    EXPECT_EQ(add(8, "o", Terms().known()), "queued, put out 6") << "m failed";
    EXPECT_EQ(add(9, "p"), "busy") << "every waiting check is known";
    EXPECT_EQ(runAll(), "4 7 8");

    add(10, "p");
    add(11, "q", Terms().known().guessed(2).failed(2));
    EXPECT_EQ(runAll(), "11 10") << "known first, whatever its failures";
}

TEST_F(CheckQueueTest, PrefixesThatFailedOnANickTakeTurnsOneCheckAtATime) {
    queue_ = CheckQueue({2, 100});
    EXPECT_EQ(add(1, "a", Terms().nick(u"anna").guessed(1)), "queued");
    EXPECT_EQ(add(2, "b", Terms().nick(u"anna").guessed(4)), "busy");
    EXPECT_EQ(add(3, "c", Terms().nick(u"anna")), "queued") << "c never failed on anna";
    EXPECT_EQ(add(4, "b", Terms().nick(u"boris").guessed(1)), "queued");
    ASSERT_EQ(queue_.next(clock_.now()), 3u) << "fewest failures first";
    ASSERT_EQ(queue_.next(clock_.now()), 1u);
    EXPECT_EQ(add(5, "b", Terms().nick(u"anna").guessed(4)), "busy") << "1 still runs";
    queue_.finished(1);
    EXPECT_EQ(add(5, "b", Terms().nick(u"anna").guessed(4)), "queued");
    EXPECT_TRUE(queue_.drop(5));
    EXPECT_EQ(add(6, "d", Terms().nick(u"anna").guessed(1)), "queued");
}

TEST_F(CheckQueueTest, ACheckWaitsForItsTime) {
    add(1, "a", Terms().failed(3).from(clock_.now() + 2s));
    add(2, "b", Terms().failed(3).from(clock_.now() + 1s));
    EXPECT_EQ(runAll(), "");
    EXPECT_EQ(queue_.nextStart(), clock_.now() + 1s);
    add(3, "c", Terms().failed(4));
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
