// attack_probe: runs the attacks on pochta-server that its limits answer,
// each against a fresh server with its default limits and real password
// hashing, and prints what they cost as key=value lines for scripts/bench:
//   one_*       400 links from one address flooding wrong-password "LOG"s
//               for one nick, sending again at every answer
//   forty_*     10 links from each of 40 addresses doing the same
//   ghosts_*    the same with a nick of its own (without an account) per
//               address, so that no nick's failures mark the attackers
//   closing_*   2 x 5000 links each sending a "LOG" with a 16 KB password
//               and closing at once, with 1 and with 2 hashing threads
//   nicks_*     refusals of nicks with and without an account, each from
//               an address of its own, alternating
//   readers_*   200 chat links of 25 accounts asking for "SCH" and never
//               reading, with the kernel's unsent bytes of the server's
//               sockets sampled from /proc/net/tcp for 60 s; readers8_*
//               the same with 8 chat sessions allowed per account, so that
//               all 200 stay
//   churn_*     4 links from one address reconnecting 50 times a second,
//               each with a refused "LUS", for 10 s: the log's growth
//   spread_*    one link from each of 500 addresses in /24s of their own
//               (127.20-21.x.1), each reconnecting 50 ms after the refusal
//               of its "LUS", for 60 s: the log's growth a minute
// While an attack runs, a user (another nick, another address) logs in five
// times; each login counts from its first "LOG" to "True", sending again
// 200 ms after every "busy" reply. Loopback only: the server listens on
// ADDR, attackers are 127.1.x.y, users 127.2.x.y and 127.3.x.y. The links are
// the tests' (tests/support: TcpClient, the flood, the retried login).
//
//   attack_probe --server PATH [--listen ADDR] [--quick]
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "probe_server.h"
#include "proc_stats.h"
#include "support/attacks.h"
#include "support/tcp_client.h"

namespace {

using pochta::server::testing::Flood;
using pochta::server::testing::TcpClient;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string listenAddress = "127.0.0.160";
bool quick = false;

// PREFIX followed by the number (appended, not concatenated: gcc 12 warns
// wrongly about "x" + std::to_string(n)).
std::string numbered(std::string prefix, long n) {
    prefix += std::to_string(n);
    return prefix;
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// --- links ------------------------------------------------------------------

// A link to the server from `source`; none when the connection failed.
std::unique_ptr<TcpClient> connectFrom(const std::string& source) {
    try {
        return std::make_unique<TcpClient>(listenAddress, source);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// --- the server ------------------------------------------------------------

class Server : public pochta::bench::ProbeServer {
  public:
    Server(const std::string& binary, std::vector<std::string> extra)
        : ProbeServer(binary, listenAddress, std::move(extra)) {}
};

// A sign-up, from its own address.
void signUp(const std::string& nick, const std::string& source) {
    try {
        pochta::server::testing::signUp(listenAddress, nick, " 1~ 1~ 1~", source);
    } catch (const std::exception&) {
        // not connected: the runs that need the account show it
    }
}

// One user's login, sending again 200 ms after each "busy"; ms to "True",
// or -1 when it did not come within 30 s.
double userLogin(const std::string& nick, const std::string& source, int& busy) {
    try {
        const pochta::server::testing::RetriedLogin login = pochta::server::testing::logInRetrying(
            listenAddress, source, nick, milliseconds(30000), milliseconds(200));
        busy += login.busy;
        return login.reply.starts_with("LOGTrue~") ? static_cast<double>(login.took.count()) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// Five logins one second apart; prints PREFIX_login_ms_median/max and the
// "busy" replies before them.
void usersLogIn(const std::string& prefix, const std::string& nick, int subnet) {
    std::vector<double> took;
    int busy = 0, failed = 0;
    for (int i = 0; i < 5; ++i) {
        const double ms =
            userLogin(nick, "127.2." + std::to_string(subnet) + "." + std::to_string(i + 1), busy);
        if (ms < 0)
            ++failed;
        else
            took.push_back(ms);
        std::this_thread::sleep_for(milliseconds(1000));
    }
    std::printf(
        "%s_login_ms_median=%.0f\n%s_login_ms_max=%.0f\n%s_login_busy=%d\n%s_login_failed=%d\n",
        prefix.c_str(), median(took), prefix.c_str(),
        took.empty() ? 0.0 : *std::max_element(took.begin(), took.end()), prefix.c_str(), busy,
        prefix.c_str(), failed);
}

// --- the attacks -----------------------------------------------------------

void loginFlood(const std::string& binary, const std::string& prefix,
                std::vector<std::string> sources, int links, bool nickPerAddress) {
    Server server(binary, {});
    signUp("anna", "127.3.0.1");
    signUp("boris", "127.3.0.2");
    long peak = 0;
    {
        Flood flood(listenAddress, std::move(sources), static_cast<std::size_t>(links),
                    Flood::Request([&](const std::string& source) {
                        const std::string nick =
                            nickPerAddress ? "ghost" + source.substr(source.rfind('.') + 1)
                                           : "anna";
                        return "LOG" + nick + "~wrong~";
                    }));
        std::this_thread::sleep_for(milliseconds(quick ? 1000 : 3000));
        usersLogIn(prefix, "boris", prefix == "one" ? 1 : prefix == "forty" ? 2 : 3);
        peak = pochta::bench::rssKib(server.pid());
        const Flood::Counts answered = flood.stop();
        std::printf("%s_attack_answers=%zu\n", prefix.c_str(),
                    answered.busy + answered.refused + answered.other);
    }
    std::printf("%s_rss_kib=%ld\n%s_peak_rss_kib=%ld\n", prefix.c_str(), peak, prefix.c_str(),
                server.peakRssKib());
}

void closing(const std::string& binary, int threads) {
    const std::string prefix = "closing" + std::to_string(threads);
    Server server(binary, {"--hash-threads", std::to_string(threads)});
    signUp("anna", "127.3.0.1");
    signUp("boris", "127.3.0.2");
    const std::string request = "LOGanna~" + std::string(16 * 1024 - 20, 'p') + "~";
    const int links = quick ? 1000 : 5000;
    std::atomic<long> maxRss{0};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            maxRss = std::max(maxRss.load(), pochta::bench::rssKib(server.pid()));
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    const auto began = Clock::now();
    std::vector<std::thread> attackers;
    for (const char* source : {"127.1.3.1", "127.1.3.2"}) {
        attackers.emplace_back([&, source] {
            for (int i = 0; i < links; ++i) {
                if (const auto link = connectFrom(source))
                    link->send(request);
            }
        });
    }
    for (std::thread& t : attackers)
        t.join();
    const double attackMs = msSince(began);
    int busy = 0;
    const double after = userLogin("boris", "127.2.4.1", busy);
    done = true;
    sampler.join();
    std::printf(
        "%s_attack_ms=%.0f\n%s_user_login_after_ms=%.0f\n%s_rss_max_kib=%ld\n"
        "%s_peak_rss_kib=%ld\n",
        prefix.c_str(), attackMs, prefix.c_str(), after, prefix.c_str(), maxRss.load(),
        prefix.c_str(), server.peakRssKib());
}

void nicks(const std::string& binary) {
    Server server(binary, {});
    const int pairs = quick ? 6 : 20;
    for (int i = 0; i < pairs; ++i)
        signUp(numbered("known", i), numbered("127.3.1.", i + 1));
    std::vector<double> known, unknown;
    for (int i = 0; i < pairs; ++i) {
        for (const bool isKnown : {true, false}) {
            const std::string nick = (isKnown ? "known" : "nobody") + std::to_string(i);
            const auto link =
                connectFrom("127.3." + std::string(isKnown ? "2." : "3.") + std::to_string(i + 1));
            if (!link)
                continue;
            const auto began = Clock::now();
            link->send("LOG" + nick + "~wrong~");
            pochta::server::testing::receiveLoginReply(*link, milliseconds(10000));
            (isKnown ? known : unknown).push_back(msSince(began));
        }
    }
    std::printf("nicks_known_ms=%.1f\nnicks_unknown_ms=%.1f\nnicks_ratio=%.2f\n", median(known),
                median(unknown), median(unknown) / median(known));
}

// The bytes queued in the kernel for the server's sockets (tx_queue) and
// for the peers' (rx_queue of sockets whose remote end is the server).
void kernelQueues(long long& serverTx, long long& peerRx) {
    in_addr a{};
    inet_pton(AF_INET, listenAddress.c_str(), &a);
    char local[16];
    std::snprintf(local, sizeof local, "%08X:3039", a.s_addr);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    serverTx = peerRx = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, localAddr, remoteAddr, state, queues;
        fields >> slot >> localAddr >> remoteAddr >> state >> queues;
        const long long tx = std::stoll(queues.substr(0, 8), nullptr, 16);
        const long long rx = std::stoll(queues.substr(9), nullptr, 16);
        if (localAddr == local)
            serverTx += tx;
        else if (remoteAddr == local)
            peerRx += rx;
    }
}

// `perAccount` chat links for each of 25 accounts; with the default limit
// of 2 chat sessions an account, the others are closed at once.
void readers(const std::string& binary, const std::string& prefix, int sessionsPerAccount) {
    Server server(binary, {"--weak-password-hash", "--chat-sessions-per-account",
                           std::to_string(sessionsPerAccount)});
    const int accounts = 25, perAccount = 8;
    for (int a = 0; a < accounts; ++a)
        signUp(numbered("r", a), numbered("127.3.4.", a + 1));
    for (int w = 0; w < 4; ++w)
        signUp(numbered("w", w), numbered("127.3.5.", w + 1));
    // Twenty lines of 500 characters: every "SCH" reply is about 10 KB.
    for (int w = 0; w < 4; ++w) {
        const std::string source = numbered("127.3.5.", w + 1);
        const std::string nick = numbered("w", w);
        int busy = 0;
        if (userLogin(nick, source, busy) < 0)
            continue;
        const auto link = connectFrom(source);
        if (!link)
            continue;
        link->send("LUS" + nick + "~");
        for (int l = 0; l < 5; ++l)
            link->send("RCH" + nick + "~" + std::string(500, 'a' + l) + "~");
        link->send("AUS~");
        // Reads for 2 s (or until a close): the lines are stored by then.
        link->receiveUntilDone([](const std::string&) { return false; }, milliseconds(2000));
    }
    std::vector<std::unique_ptr<TcpClient>> silent;
    for (int a = 0; a < accounts; ++a) {
        for (int k = 0; k < perAccount; ++k) {
            const std::string source = numbered("127.1.10.", a * perAccount + k + 1);
            const std::string nick = numbered("r", a);
            int busy = 0;
            if (userLogin(nick, source, busy) < 0)
                continue;
            auto link = connectFrom(source);
            if (!link)
                continue;
            link->send("LUS" + nick + "~");
            silent.push_back(std::move(link));
        }
    }
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "SCH~";
    long long maxTx = 0, maxRx = 0;
    const int seconds = quick ? 15 : 60;
    const auto began = Clock::now();
    for (const auto& link : silent)
        link->send(many);
    while (msSince(began) < seconds * 1000.0) {
        for (const auto& link : silent)
            send(link->fd(), "SCH~", 4, MSG_NOSIGNAL | MSG_DONTWAIT);
        long long tx = 0, rx = 0;
        kernelQueues(tx, rx);
        maxTx = std::max(maxTx, tx);
        maxRx = std::max(maxRx, rx);
        std::this_thread::sleep_for(milliseconds(250));
    }
    int open = 0;
    for (const auto& link : silent) {
        // A link the server closed has its end (and maybe unread bytes).
        pollfd p{link->fd(), POLLRDHUP, 0};
        if (poll(&p, 1, 0) == 0 || !(p.revents & (POLLRDHUP | POLLHUP)))
            ++open;
    }
    const std::size_t links = silent.size();
    silent.clear();
    std::printf(
        "%s_links=%zu\n%s_server_unsent_max_kib=%lld\n%s_peer_unread_max_kib=%lld\n"
        "%s_still_open=%d\n",
        prefix.c_str(), links, prefix.c_str(), maxTx / 1024, prefix.c_str(), maxRx / 1024,
        prefix.c_str(), open);
}

void churn(const std::string& binary) {
    Server server(binary, {"--weak-password-hash"});
    signUp("anna", "127.3.0.1");
    const auto before = server.logBytes();
    std::atomic<long> tries{0};
    const int seconds = quick ? 3 : 10;
    const auto began = Clock::now();
    std::vector<std::thread> links;
    for (int i = 0; i < 4; ++i) {
        links.emplace_back([&] {
            while (msSince(began) < seconds * 1000.0) {
                if (const auto link = connectFrom("127.1.7.1")) {
                    link->send("LUSanna~");
                    link->closedByServer(milliseconds(1000));  // the refusal closes it
                    ++tries;
                }
                std::this_thread::sleep_for(milliseconds(20));
            }
        });
    }
    for (std::thread& t : links)
        t.join();
    std::this_thread::sleep_for(milliseconds(11000));  // the summary line of the last interval
    std::printf("churn_tries=%ld\nchurn_seconds=%d\nchurn_log_bytes=%llu\n", tries.load(), seconds,
                static_cast<unsigned long long>(server.logBytes() - before));
}

void spread(const std::string& binary) {
    Server server(binary, {"--weak-password-hash"});
    std::vector<std::string> sources;
    for (int i = 0; i < 500; ++i)
        sources.push_back(numbered(numbered("127.", 20 + i / 250) + ".", i % 250) + ".1");
    const int seconds = quick ? 20 : 60;
    const auto before = server.logBytes();
    Flood flood(listenAddress, std::move(sources), 1, "LUSanna~");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Flood::Counts tries = flood.stop();
    const auto during = server.logBytes() - before;
    std::printf("spread_tries=%zu\nspread_seconds=%d\nspread_log_bytes_per_minute=%.0f\n",
                tries.closed, seconds, static_cast<double>(during) * 60 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    std::string binary;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--server" && i + 1 < argc) {
            binary = argv[++i];
        } else if (arg == "--listen" && i + 1 < argc) {
            listenAddress = argv[++i];
        } else if (arg == "--quick") {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: attack_probe --server PATH [--listen ADDR] [--quick]\n");
            return 2;
        }
    }
    if (binary.empty()) {
        std::fprintf(stderr, "usage: attack_probe --server PATH [--listen ADDR] [--quick]\n");
        return 2;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    using pochta::server::testing::sourceAddresses;
    loginFlood(binary, "one", sourceAddresses(1, 1), 400, false);
    loginFlood(binary, "forty", sourceAddresses(2, 40), 10, false);
    loginFlood(binary, "ghosts", sourceAddresses(2, 40), 10, true);
    closing(binary, 1);
    closing(binary, 2);
    nicks(binary);
    readers(binary, "readers", 2);
    readers(binary, "readers8", 8);
    churn(binary);
    spread(binary);
    return 0;
}
