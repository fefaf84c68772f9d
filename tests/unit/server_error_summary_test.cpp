// The summary of one kind of error in the log, on a clock the test moves: the
// first of a run at once, then one line per period with the number and the
// reasons, a last line when a summarised run stops, and every error counted.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/base/error_summary.h"
#include "support/fake_clock.h"

namespace pochta::server {
namespace {

using std::chrono::seconds;

class ErrorSummaryTest : public ::testing::Test {
  protected:
    // The lines written since the last call.
    std::vector<std::string> written() {
        std::vector<std::string> lines;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        out_.str({});
        return lines;
    }

    std::ostringstream out_;
    Log log_{out_};
    testing::FakeClock clock_;
    ErrorSummary lost_{log_, clock_, "chat lines lost", seconds(10)};
};

TEST_F(ErrorSummaryTest, ARunIsOneLineAtOnceThenOnePerPeriodAndALastOne) {
    lost_.report("database or disk is full", "chat line lost (database or disk is full) anna");
    EXPECT_EQ(written(), std::vector<std::string>{
                             "pochta-server: chat line lost (database or disk is full) anna; more "
                             "like it are counted, one line per 10 s"});
    for (int i = 0; i < 1204; ++i) {
        clock_.advance(std::chrono::milliseconds(5));
        lost_.report("database or disk is full", "chat line lost");
    }
    lost_.flush();
    EXPECT_TRUE(written().empty()) << "nothing more within the period";
    clock_.advance(seconds(4));
    lost_.flush();
    EXPECT_EQ(written(), std::vector<std::string>{"pochta-server: chat lines lost: 1,204 in the "
                                                  "last 10 s (database or disk is full)"});
    clock_.advance(seconds(1));
    lost_.report("database or disk is full", "chat line lost");
    clock_.advance(seconds(9));
    lost_.flush();
    EXPECT_EQ(written(), std::vector<std::string>{"pochta-server: chat lines lost: 1 in the last "
                                                  "10 s (database or disk is full)"});
    clock_.advance(seconds(10));
    lost_.flush();
    EXPECT_EQ(written(), std::vector<std::string>{"pochta-server: chat lines lost: none in the "
                                                  "last 10 s (1,206 in all over 20 s)"});
    lost_.flush();
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(lost_.total(), 1206u);

    // The next run starts with a line of its own.
    clock_.advance(seconds(60));
    lost_.report("disk I/O error", "chat line lost (disk I/O error) boris");
    EXPECT_EQ(written().size(), 1u);
    EXPECT_EQ(lost_.total(), 1207u);
}

// The reasons of a period, each with its number, up to kMaxReasons of them.
TEST_F(ErrorSummaryTest, APeriodNamesItsReasons) {
    lost_.report("a", "first");
    for (const char* reason : {"a", "b", "a", "c", "d", "e", "d"})
        lost_.report(reason, "more");
    written();
    clock_.advance(seconds(10));
    lost_.flush();
    EXPECT_EQ(written(),
              std::vector<std::string>{"pochta-server: chat lines lost: 7 in the last 10 "
                                       "s (a: 2; b: 1; c: 1; other reasons: 3)"});
}

// One error alone is its own line and needs no last one; periods that pass
// while nothing flushes are ended by the next error, each in its place.
TEST_F(ErrorSummaryTest, ALoneErrorAndTheGapsBetweenFlushes) {
    lost_.report("full", "chat line lost (full) anna");
    clock_.advance(seconds(30));
    lost_.flush();
    EXPECT_EQ(written().size(), 1u) << "the first line alone";

    lost_.report("full", "chat line lost (full) anna");
    clock_.advance(seconds(5));
    lost_.report("full", "chat line lost (full) boris");
    clock_.advance(seconds(30));
    lost_.report("full", "chat line lost (full) carl");
    EXPECT_EQ(written(), (std::vector<std::string>{
                             "pochta-server: chat line lost (full) anna; more like it are counted, "
                             "one line per 10 s",
                             "pochta-server: chat lines lost: 1 in the last 10 s (full)",
                             "pochta-server: chat lines lost: none in the last 10 s (2 in all over "
                             "10 s)",
                             "pochta-server: chat line lost (full) carl; more like it are counted, "
                             "one line per 10 s"}));
}

TEST(GroupedNumber, GroupsThousands) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1204, "1,204"}, {1234567, "1,234,567"}};
    for (const auto& [n, shown] : cases)
        EXPECT_EQ(groupedNumber(n), shown);
}

}  // namespace
}  // namespace pochta::server
