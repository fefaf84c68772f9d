// lockout_probe: the attacks on other users, each against a fresh
// pochta-server with real password hashing, and what the attacked user sees,
// as key=value lines for scripts/bench-lockout:
//   guessN_*    N addresses, each in a /24 of its own, two links each,
//               sending a wrong password for the victim's nick again at
//               every answer; meanwhile the victim logs in 8 times, one
//               second apart, each time from a prefix that never failed,
//               and once more right after the attack
//   freshA_*    1000 addresses (four /24s, or 1000 /24s), one link each,
//               each guessing a nick of its own; meanwhile a user logs in 8
//               times as above (--max-login-links 2000, so that the links
//               all fit: this attack is on the check queue)
//   evictN_*    N addresses in /24s of 250 opening one login link each at
//               150 a second and holding it, with the default limits; three
//               users opened their login windows just before, and log in
//               40 s later (past the grace); a newcomer then tries to log in
// A login sends "LOG" again one second after every "busy" (a user pressing
// the button again) and counts from its first "LOG" to "True". Loopback
// only: the server listens on ADDR, attackers are 127.1.x.y and 127.4.x.y,
// users 127.2.x.y.
//
//   lockout_probe --server PATH [--listen ADDR] [--quick]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "probe_server.h"
#include "support/attacks.h"
#include "support/tcp_client.h"

namespace {

using pochta::bench::ProbeServer;
using pochta::server::testing::Flood;
using pochta::server::testing::TcpClient;
using std::chrono::milliseconds;

std::string listenAddress = "127.0.0.161";
bool quick = false;

std::string dotted(int a, int b, int c, int d) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
           std::to_string(d);
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Logs `nick` in from `source`, again a second after each "busy"; the time
// to "True", or -1 when it did not come within 60 s.
double logIn(const std::string& nick, const std::string& source, int& busy) {
    try {
        const auto login = pochta::server::testing::logInRetrying(
            listenAddress, source, nick, milliseconds(60000), milliseconds(1000));
        busy += login.busy;
        return login.reply.starts_with("LOGTrue~") ? static_cast<double>(login.took.count()) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// `count` logins of `nick`, a second apart, each from the next fresh /24 of
// 127.2.SUBNET+i.1; prints PREFIX_login_ms_median/max, _busy and _failed.
void logIns(const std::string& prefix, const std::string& nick, int subnet, int count) {
    std::vector<double> took;
    int busy = 0, failed = 0;
    for (int i = 0; i < count; ++i) {
        const double ms = logIn(nick, dotted(127, 2, subnet + i, 1), busy);
        if (ms < 0)
            ++failed;
        else
            took.push_back(ms);
        std::this_thread::sleep_for(milliseconds(1000));
    }
    std::printf(
        "%s_login_ms_median=%.0f\n%s_login_ms_max=%.0f\n%s_login_busy=%d\n"
        "%s_login_failed=%d\n",
        prefix.c_str(), median(took), prefix.c_str(),
        took.empty() ? 0.0 : *std::max_element(took.begin(), took.end()), prefix.c_str(), busy,
        prefix.c_str(), failed);
}

void signUp(const std::string& nick) {
    pochta::server::testing::signUp(listenAddress, nick, " 1~ 1~ 1~", "127.2.255.1");
}

void guess(const std::string& binary, int addresses) {
    const std::string prefix = "guess" + std::to_string(addresses);
    ProbeServer server(binary, listenAddress, {});
    signUp("anna");
    std::vector<std::string> sources;
    for (int i = 0; i < addresses; ++i)
        sources.push_back(dotted(127, 1, 100 + i, 1));
    {
        Flood flood(listenAddress, sources, 2, "LOGanna~wrong~");
        std::this_thread::sleep_for(milliseconds(quick ? 1000 : 3000));
        logIns(prefix, "anna", 10, quick ? 3 : 8);
        const Flood::Counts counts = flood.stop();
        std::printf("%s_attack_refused=%zu\n%s_attack_busy=%zu\n", prefix.c_str(), counts.refused,
                    prefix.c_str(), counts.busy);
    }
    int busy = 0;
    std::printf("%s_after_ms=%.0f\n", prefix.c_str(), logIn("anna", "127.2.30.1", busy));
}

void fresh(const std::string& binary, const std::string& prefix, int subnets) {
    ProbeServer server(binary, listenAddress, {"--max-login-links", "2000"});
    signUp("anna");
    std::vector<std::string> sources;
    for (int i = 0; i < 1000; ++i)
        sources.push_back(dotted(127, 4, i % subnets, 1 + i / subnets));
    Flood flood(listenAddress, sources, 1,
                [](const std::string& source) { return "LOGghost" + source + "~wrong~"; });
    std::this_thread::sleep_for(milliseconds(quick ? 1000 : 3000));
    logIns(prefix, "anna", 40, quick ? 3 : 8);
    const Flood::Counts counts = flood.stop();
    std::printf("%s_attack_refused=%zu\n%s_attack_busy=%zu\n", prefix.c_str(), counts.refused,
                prefix.c_str(), counts.busy);
}

void evict(const std::string& binary, int addresses) {
    const std::string prefix = "evict" + std::to_string(addresses);
    ProbeServer server(binary, listenAddress, {});
    signUp("anna");
    std::vector<TcpClient> windows;
    for (int i = 0; i < 3; ++i)
        windows.emplace_back(listenAddress, dotted(127, 2, 60 + i, 1));
    const auto began = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0}, refused{0};
    std::thread attacker([&] {
        std::vector<std::unique_ptr<TcpClient>> held;
        for (int i = 0; !stop && i < addresses; ++i) {
            try {
                held.push_back(std::make_unique<TcpClient>(
                    listenAddress, dotted(127, 1, 150 + i / 250, 1 + i % 250)));
                ++opened;
            } catch (const std::exception&) {
                ++refused;
            }
            std::this_thread::sleep_until(began + milliseconds((i + 1) * 1000 / 150));
        }
        while (!stop)
            std::this_thread::sleep_for(milliseconds(50));
    });
    std::this_thread::sleep_until(began + milliseconds(quick ? 32000 : 40000));
    int open = 0;
    for (TcpClient& window : windows) {
        window.send("LOGanna~pw~");
        open += pochta::server::testing::receiveLoginReply(window).starts_with("LOGTrue~");
    }
    int busy = 0;
    const double newcomer = logIn("anna", "127.2.70.1", busy);
    stop = true;
    attacker.join();
    const std::string log = server.log();
    std::size_t closed = 0;
    for (std::size_t at = log.find("(login link closed for a newer connection)");
         at != std::string::npos; at = log.find("(login link closed", at + 1))
        ++closed;
    std::printf(
        "%s_windows_open=%d\n%s_windows=3\n%s_attack_opened=%d\n%s_links_closed=%zu\n"
        "%s_newcomer_ms=%.0f\n",
        prefix.c_str(), open, prefix.c_str(), prefix.c_str(), opened.load(), prefix.c_str(), closed,
        prefix.c_str(), newcomer);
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
            binary.clear();
            break;
        }
    }
    if (binary.empty()) {
        std::fprintf(stderr, "usage: lockout_probe --server PATH [--listen ADDR] [--quick]\n");
        return 2;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    guess(binary, 10);
    guess(binary, 50);
    fresh(binary, "fresh4", 4);
    fresh(binary, "fresh1000", 1000);
    evict(binary, 1500);
    evict(binary, 3000);
    return 0;
}
