// pochta-server on a SQLite file on a full disk: a small tmpfs that the test
// mounts and fills. The chat lines said from many addresses (each its own
// prefix, so the log's budgets per address never group them) are all lost,
// and the log says so in one line at once and one summary line with their
// number and the reason, not one line per line. Skipped, saying why, where
// the test may not mount a file system (not root, or no CAP_SYS_ADMIN in a
// container).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::ServerProcess;
using testing::TcpClient;

const std::string kAddress = addresses::kTcpFullDisk;
constexpr int kSpeakers = 12;
constexpr int kLinesEach = 20;

// A tmpfs of `size` mounted on a folder of the test, unmounted at the end.
class SmallDisk {
  public:
    SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
        std::filesystem::create_directory(folder_);
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

    // Writes a file until the disk is full: true once a write failed so.
    bool fill() const {
        std::FILE* f = std::fopen(file("filler").c_str(), "wb");
        if (f == nullptr)
            return false;
        const std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        const bool full = errno == ENOSPC;
        std::fclose(f);
        return full;
    }

  private:
    std::string folder_;
    bool mounted_ = false;
    std::string error_;
};

// Peers from 127.3.N.1: a /24 prefix of their own each.
std::string speaker(int n) {
    return "127.3." + std::to_string(n + 1) + ".1";
}

TEST(ServerTcpFullDisk, LostLinesAreOneLineAtOnceAndOneSummaryNotOneLineEach) {
    testing::TempDir dir;
    SmallDisk disk(dir.file("disk"), "2m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs to fill (" << disk.error()
                     << "): this test needs root with CAP_SYS_ADMIN";
    }
    ServerProcess server(
        testing::polledServerArgs(kAddress, disk.file("pochta.db"),
                                  {"--poll-interval-ms", "0", "--lines-per-second", "1000",
                                   "--lines-per-second-per-address", "1000"}));
    std::vector<TcpClient> links;
    for (int n = 0; n < kSpeakers; ++n) {
        const std::string nick = "user" + std::to_string(n);
        ASSERT_TRUE(testing::signUp(kAddress, nick, " 1~ 1~ 1~", speaker(n))) << server.log();
        testing::ChatLink chat = testing::openChat(kAddress, nick, speaker(n));
        ASSERT_EQ(chat.loginReply, "LOGTrue~1~1~1~") << server.log();
        links.push_back(std::move(chat.link));
    }
    ASSERT_TRUE(disk.fill());

    // Each link's "SCH" is answered once its lines were tried: the writes
    // are over when every link has its answer.
    for (int n = 0; n < kSpeakers; ++n) {
        std::string lines;
        for (int i = 0; i < kLinesEach; ++i)
            lines += "RCHuser" + std::to_string(n) + "~line " + std::to_string(i) + "~";
        links[n].send(lines + "SCH~");
    }
    for (TcpClient& link : links)
        EXPECT_EQ(link.receive(3), "SCH") << "no line was written";

    const std::string summary =
        "pochta-server: chat lines lost: " + std::to_string(kSpeakers * kLinesEach - 1) +
        " in the last 10 s (database or disk is full)";
    EXPECT_TRUE(server.waitForLog(summary)) << server.log();
    const std::string log = server.log();
    std::size_t each = 0;
    for (auto at = log.find("chat line lost ("); at != std::string::npos;
         at = log.find("chat line lost (", at + 1)) {
        ++each;
    }
    EXPECT_EQ(each, 1u) << log;
    EXPECT_NE(log.find("chat line lost (database or disk is full) user"), std::string::npos) << log;
}

}  // namespace
}  // namespace pochta::server
