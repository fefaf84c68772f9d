// The store's writer: grouped commits on its own thread, outcomes posted to
// the loop in order, a failed write taken back alone, nothing lost at stop.
// The "loop" is a queue the test drains; the store a real SQLite file, read
// back through a second connection as the program's loop does.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "server/store/sqlite/sqlite_store.h"
#include "server/store/store_reader_pool.h"
#include "server/store/store_writer_thread.h"
#include "support/temp_dir.h"

namespace pochta::server {
namespace {

Account account(std::u16string nick) {
    return {{std::move(nick), u"", u"", u"", u"", u""}, "$hash$", {1, 2, 3}};
}

// What the program's loop would run: functions posted by the writer thread.
class FakeLoop {
  public:
    StoreWriterThread::Post post() {
        return [this](std::function<void()> f) {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(f));
        };
    }
    // Runs what was posted; how many.
    std::size_t run() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(posted_);
        }
        for (auto& f : now)
            f();
        return now.size();
    }

  private:
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
};

class StoreWriterTest : public ::testing::Test {
  protected:
    StoreWriterTest() { writes_.addAccount(account(u"anna")); }

    WriteOp line(std::u16string text) {
        return [text = std::move(text)](Store& s) { return s.addLine(u"anna", text); };
    }
    // Runs the loop until `outcomes` holds `count` entries.
    void runUntil(const std::vector<std::string>& outcomes, std::size_t count) {
        for (int i = 0; i < 20000 && outcomes.size() < count; ++i) {
            if (loop_.run() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(outcomes.size(), count);
    }
    std::vector<std::u16string> storedTexts() {
        std::vector<std::u16string> texts;
        for (const ChatLine& l : reads_.latestLines(1000))
            texts.push_back(l.text);
        return texts;
    }

    testing::TempDir dir_;
    SqliteStore writes_{dir_.file("pochta.db")};
    SqliteStore reads_{dir_.file("pochta.db")};
    FakeLoop loop_;
};

TEST_F(StoreWriterTest, WritesQueuedDuringACommitShareTheNextOneAndReportInOrder) {
    StoreWriterThread writer(writes_, loop_.post());
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::vector<std::string> outcomes;
    writer.write(
        [open](Store& s) {
            open.wait();  // the first commit lasts until every other write is queued
            return s.addLine(u"anna", u"first");
        },
        [&](const std::string& error) { outcomes.push_back("first:" + error); });
    for (int i = 0; i < 50; ++i) {
        writer.write(line(u"line " + std::u16string(1, u'A' + i % 26)),
                     [&, i](const std::string& error) {
                         outcomes.push_back(std::to_string(i) + ":" + error);
                     });
    }
    EXPECT_EQ(loop_.run(), 0u) << "nothing is reported before its commit";
    gate.set_value();
    runUntil(outcomes, 51);
    EXPECT_EQ(outcomes.front(), "first:");
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(outcomes[static_cast<std::size_t>(i) + 1], std::to_string(i) + ":");
    EXPECT_LE(writer.groups(), 2u);
    const std::vector<std::u16string> texts = storedTexts();
    ASSERT_EQ(texts.size(), 51u);
    EXPECT_EQ(texts.front(), u"first");
    EXPECT_EQ(texts.back(), u"line X");
}

TEST_F(StoreWriterTest, AFailedWriteIsTakenBackAloneAndSaysWhy) {
    StoreWriterThread writer(writes_, loop_.post());
    std::vector<std::string> outcomes;
    const auto record = [&](const std::string& error) { outcomes.push_back(error); };
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    writer.write(
        [open](Store& s) {
            open.wait();
            return s.addLine(u"anna", u"kept 1");
        },
        record);
    writer.write(
        [](Store& s) {
            // A write that changes something, then fails.
            s.addLine(u"anna", u"taken back");
            return s.addLine(u"nobody", u"x");
        },
        record);
    writer.write(line(u"kept 2"), record);
    gate.set_value();
    runUntil(outcomes, 3);
    EXPECT_EQ(outcomes[0], "");
    EXPECT_NE(outcomes[1], "");
    EXPECT_EQ(outcomes[2], "");
    EXPECT_EQ(storedTexts(), (std::vector<std::u16string>{u"kept 1", u"kept 2"}));
}

// A write that throws (no memory) fails its group, not the thread: the
// server goes on and later writes are kept.
TEST_F(StoreWriterTest, AWriteThatThrowsFailsAndTheThreadGoesOn) {
    StoreWriterThread writer(writes_, loop_.post());
    std::vector<std::string> outcomes;
    const auto record = [&](const std::string& error) { outcomes.push_back(error); };
    writer.write(
        [](Store& s) {
            s.addLine(u"anna", u"taken back");
            throw std::bad_alloc();
            return true;
        },
        record);
    runUntil(outcomes, 1);
    writer.write(line(u"kept"), record);
    runUntil(outcomes, 2);
    EXPECT_NE(outcomes[0].find("write failed: "), std::string::npos) << outcomes[0];
    EXPECT_EQ(outcomes[1], "");
    EXPECT_EQ(storedTexts(), std::vector<std::u16string>{u"kept"});
}

// The same for a reader thread: a read that throws ends (its result stays
// as it was, failed), and the next read on that thread is answered.
TEST_F(StoreWriterTest, AReadThatThrowsEndsAndTheReaderGoesOn) {
    std::vector<std::unique_ptr<Store>> connections;
    connections.push_back(std::make_unique<SqliteStore>(dir_.file("pochta.db")));
    StoreReaderPool reader(std::move(connections), loop_.post());
    std::vector<std::string> outcomes;
    AccountLookup found = AccountLookup::failure();
    reader.read([](Store&) { throw std::bad_alloc(); }, [&] { outcomes.push_back("thrown"); });
    reader.read([&](Store& s) { found = s.findAccount(u"anna"); },
                [&] { outcomes.push_back("read"); });
    runUntil(outcomes, 2);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"thrown", "read"}));
    EXPECT_TRUE(found);
}

TEST_F(StoreWriterTest, AnotherThreadMayWaitForItsWrite) {
    StoreWriterThread writer(writes_, loop_.post());
    Store::AddResult added = Store::AddResult::Failed;
    std::string error = "not run";
    std::thread worker([&] {
        error = writer.writeAndWait([&](Store& s) {
            added = s.addAccount(account(u"boris"));
            return added != Store::AddResult::Failed;
        });
    });
    worker.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(added, Store::AddResult::Added);
    EXPECT_TRUE(reads_.findAccount(u"boris"));
    EXPECT_EQ(loop_.run(), 0u) << "a waited write posts nothing";
}

TEST_F(StoreWriterTest, StopCommitsWhatWaitsAndRefusesLaterWrites) {
    std::vector<std::string> outcomes;
    {
        StoreWriterThread writer(writes_, loop_.post(), std::chrono::milliseconds(5));
        for (int i = 0; i < 200; ++i)
            writer.write(line(u"x"), [&](const std::string& e) { outcomes.push_back(e); });
        writer.stop();
        writer.write(line(u"late"), [&](const std::string& e) { outcomes.push_back(e); });
        EXPECT_EQ(writer.writeAndWait(line(u"late")), "server stopping");
    }
    EXPECT_EQ(storedTexts().size(), 200u);
    loop_.run();
    ASSERT_EQ(outcomes.size(), 201u);
    EXPECT_EQ(outcomes.back(), "server stopping");
}

}  // namespace
}  // namespace pochta::server
