// pochtactl backup while the real server takes lines from
// five writers: the copy is one self-contained SQLite file that passes the
// integrity check, holds every line the room showed before the backup began,
// and is a consistent snapshot (no gap in the line ids).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/ctl_run.h"
#include "support/database_rows.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::CtlResult;
using testing::databaseRows;
using testing::runCtl;
using testing::TcpClient;

const std::string kAddress = addresses::kCtlBackup;
constexpr int kWriters = 5;

// The "nick: text" of each line of an "SCH" answer (the colour suffix cut).
std::vector<std::string> shownLines(const std::string& reply) {
    std::vector<std::string> lines;
    std::size_t start = 3;
    for (std::size_t end; (end = reply.find('~', start)) != std::string::npos; start = end + 1) {
        const std::string line = reply.substr(start, end - start);
        lines.push_back(line.substr(0, line.size() - 13));
    }
    return lines;
}

TEST(ServerTcpCtlBackup, ACopyTakenWhileFiveWritersPostHoldsEveryLineServedBefore) {
    testing::TempDir dir;
    testing::ServerProcess server(testing::polledServerArgs(
        kAddress, dir,
        {"--control", dir.file("control"), "--poll-interval-ms", "0", "--chat-sessions-per-account",
         "64", "--login-checks-per-address", "8"}));
    for (int i = 0; i < kWriters; ++i)
        ASSERT_TRUE(testing::signUp(kAddress, "w" + std::to_string(i)));
    ASSERT_TRUE(testing::signUp(kAddress, "reader"));

    // Each writer posts a line and waits for the answer to an "IUS", so it
    // writes as fast as the server answers (over 5 a second the server drops
    // the surplus, which the room then never shows).
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, nick = "w" + std::to_string(i)] {
            testing::ChatLink chat = testing::openChat(kAddress, nick);
            for (int n = 0; !stop; ++n) {
                if (!chat.link.send("RCH" + nick + "~line " + nick + "-" + std::to_string(n) +
                                    "~IUS" + nick + "~") ||
                    chat.link.receiveTildes(6).empty()) {
                    return;
                }
                ++sent;
            }
        });
    }

    TcpClient reader = testing::openChat(kAddress, "reader").link;
    const auto ask = [&] {
        reader.send("SCH~");
        return reader.receiveTildes(20, std::chrono::milliseconds(500));
    };
    std::string served;
    for (int i = 0; i < 100 && shownLines(served).size() < 20; ++i)
        served = ask();
    ASSERT_EQ(shownLines(served).size(), 20u) << served << server.log();

    const CtlResult backup = runCtl({"--db", dir.file("pochta.db"), "--control",
                                     dir.file("control"), "backup", dir.file("copy.db")});
    const int sentAtBackup = sent;

    // The writers go on until the room shows a line the copy lacks, so the
    // backup is known to have run while they wrote.
    std::set<std::string> copied;
    for (const std::string& row :
         databaseRows(dir.file("copy.db"), "SELECT nick || ': ' || text FROM lines")) {
        copied.insert(row);
    }
    bool newer = false;
    for (int i = 0; i < 100 && !newer; ++i) {
        for (const std::string& line : shownLines(ask()))
            newer = newer || !copied.count(line);
    }
    stop = true;
    for (std::thread& w : writers)
        w.join();

    ASSERT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(backup.out, "backup written to " + dir.file("copy.db") + " (integrity check: ok)\n");
    EXPECT_TRUE(newer) << "no line came after the backup; " << sentAtBackup << " sent before it";
    for (const std::string& line : shownLines(served))
        EXPECT_TRUE(copied.count(line)) << line << " was served before the backup began";

    // One file on its own, sound, and a snapshot: ids from the first to the
    // last with none missing.
    EXPECT_FALSE(std::filesystem::exists(dir.file("copy.db-wal")));
    EXPECT_EQ(databaseRows(dir.file("copy.db"), "PRAGMA journal_mode"),
              std::vector<std::string>{"delete"});
    EXPECT_EQ(databaseRows(dir.file("copy.db"), "PRAGMA integrity_check"),
              std::vector<std::string>{"ok"});
    EXPECT_EQ(
        databaseRows(dir.file("copy.db"), "SELECT max(id) - min(id) + 1 = count(*) FROM lines"),
        std::vector<std::string>{"1"});
    EXPECT_EQ(databaseRows(dir.file("copy.db"), "SELECT count(*) FROM accounts"),
              std::vector<std::string>{std::to_string(kWriters + 1)});
    const CtlResult check = runCtl({"--db", dir.file("copy.db"), "check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "ok\n");
    EXPECT_EQ(
        std::filesystem::status(dir.file("copy.db")).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "the copy holds password hashes";
}

}  // namespace
}  // namespace pochta::server
