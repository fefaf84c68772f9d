// tls_probe: what TLS handshakes cost pochta-server and what a user's login
// sees meanwhile, as key=value lines for scripts/bench's tls section.
//
//   tls_probe --server ADDR [--server-pid PID] [--handshakes closed|RATE]
//             [--in-flight K] [--duration S] [--sources FIRST:N]
//             [--user NICK --logins M]
//
// Handshakes come from 127.6.<FIRST..FIRST+N-1>.1 (default 0:50), for
// --duration seconds (default 10) or until the user's logins below are done,
// if that is later: each connection makes a full TLS
// handshake (tls_link.h), sends close_notify and its end of the stream as
// soon as its side is done, and counts once the server has closed it: the
// close_notify is under the keys the handshake made, so a server that read
// it had completed the handshake. "closed" keeps K connections (--in-flight,
// default 32) on their way, each replaced as soon as it is done: the most the
// server completes a second. A RATE begins that many a second whatever the
// server does (open loop; at most 4096 at once, beyond that a beginning is
// counted as skipped). Each handshake's time runs from connect() to the
// server's close.
//
// The user (--user): signs NICK up (password "pw", hashed at the server's own
// cost) from 127.7.0.1 before any handshake, logs in M times a second apart
// with no handshakes, then M times while they arrive, the first after one
// second of them. A login is what the client does: a TLS login link with
// "LOG" until "LOGTrue", closed; then a TLS chat link with "LUS" and at once
// "SCH~", until the "SCH" reply (the room shown), from the same address. It
// counts from the login link's connect(); one not done in 30 s fails. The
// previous login's chat link is closed before the next one begins. Where
// the time goes is reported too: the login link's part (to "LOGTrue") and
// its connect and handshake alone. The probe's own CPU in the window
// (probe_cpu_pct) tells whether it, not the server, set the pace.
//
// Loopback only; every wait is bounded; the probe stops by itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "tls_link.h"

#ifndef IP_BIND_ADDRESS_NO_PORT
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

namespace {

using pochta::bench::TlsClientContext;
using pochta::bench::TlsLink;
using Clock = std::chrono::steady_clock;
using Io = TlsLink::Io;

struct Options {
    std::string server = "127.0.0.203";
    std::optional<pid_t> serverPid;
    int rate = 0;  // 0: the closed loop
    bool handshakes = false;
    int inFlight = 32;
    double durationS = 10;
    int sourceFirst = 0, sourceCount = 50;
    std::string user;
    int logins = 5;
};

constexpr int kMaxOpen = 4096;
constexpr auto kLoginBound = std::chrono::seconds(30);

// This process's CPU time, all threads, in nanoseconds.
long long selfCpuNs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<long long>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000 +
            u.ru_utime.tv_usec + u.ru_stime.tv_usec) *
           1000;
}

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())))];
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A non-blocking connection to ADDR:12345 from `source` on its way; -1 when
// it could not begin.
int connectFrom(const std::string& server, const std::string& source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(12345);
    inet_pton(AF_INET, server.c_str(), &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) < 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool connected(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// --- the user's login: one link at a time, waits bounded by poll() ----------

class UserLink {
  public:
    UserLink(const TlsClientContext& context, const std::string& server, Clock::time_point until)
        : until_(until), fd_(connectFrom(server, "127.7.0.1")) {
        if (fd_ >= 0 && waitFor(POLLOUT) && connected(fd_)) {
            tls_ = std::make_unique<TlsLink>(context, fd_);
            ok_ = drive([&] { return tls_->handshake(); });
        }
    }
    ~UserLink() {
        if (tls_)
            tls_->shutdown();
        tls_.reset();
        if (fd_ >= 0)
            close(fd_);
    }
    UserLink(const UserLink&) = delete;
    UserLink& operator=(const UserLink&) = delete;

    bool ok() const { return ok_; }
    bool send(const std::string& bytes) {
        ok_ = ok_ && drive([&] { return tls_->write(bytes); });
        return ok_;
    }
    // What arrived once `done` holds for it, or when the server closed or
    // the time ran out.
    template <typename Done>
    std::string receive(Done done) {
        std::string got;
        char buffer[16 * 1024];
        while (ok_ && !done(got)) {
            const TlsLink::Read r = tls_->read(buffer, sizeof buffer);
            if (r.io == Io::Done)
                got.append(buffer, r.bytes);
            else if (r.io != Io::WantRead || !waitFor(POLLIN))
                ok_ = false;
        }
        return got;
    }

  private:
    bool waitFor(short events) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now());
        pollfd p{fd_, events, 0};
        return left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) == 1;
    }
    template <typename Step>
    bool drive(Step step) {
        for (;;) {
            const Io io = step();
            if (io == Io::Done)
                return true;
            if ((io != Io::WantRead && io != Io::WantWrite) ||
                !waitFor(io == Io::WantRead ? POLLIN : POLLOUT))
                return false;
        }
    }

    Clock::time_point until_;
    int fd_ = -1;
    std::unique_ptr<TlsLink> tls_;
    bool ok_ = false;
};

// A chat link's bytes hold the "SCH" reply: it begins them, or follows a
// reply the server pushed first (a new "AUS" after the join), and the bytes
// end with its "~".
bool holdsChatLines(const std::string& got) {
    return got.size() > 3 && got.back() == '~' &&
           (got.starts_with("SCH") || got.find("~SCH") != std::string::npos);
}

int tildes(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '~'));
}

// The times of one login, in ms: in all, of its login link alone (connect,
// handshake, "LOG", the password's check, "LOGTrue") and of that link's
// connect and handshake.
struct Login {
    double ms = -1;  // -1: it failed
    double loginLinkMs = 0;
    double handshakeMs = 0;
};

// One login as the client makes it. `chat` keeps the chat link open until
// the next login.
Login logIn(const TlsClientContext& context, const Options& o, std::unique_ptr<UserLink>& chat) {
    chat.reset();
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point until = t0 + kLoginBound;
    double handshakeMs = 0;
    {
        UserLink login(context, o.server, until);
        handshakeMs = msBetween(t0, Clock::now());
        if (!login.send("LOG" + o.user + "~pw~"))
            return {};
        const std::string reply = login.receive([](const std::string& got) {
            return got.starts_with("LOGTrue~") ? tildes(got) >= 4
                                               : !got.empty() && got.back() == '~' &&
                                                     !std::string("LOGTrue~").starts_with(got);
        });
        if (!reply.starts_with("LOGTrue~") || tildes(reply) < 4)
            return {};
    }
    const double loginLinkMs = msBetween(t0, Clock::now());
    chat = std::make_unique<UserLink>(context, o.server, until);
    if (!chat->send("LUS" + o.user + "~SCH~"))
        return {};
    const std::string shown = chat->receive(holdsChatLines);
    if (!holdsChatLines(shown))
        return {};
    return {msBetween(t0, Clock::now()), loginLinkMs, handshakeMs};
}

// A user's logins: their times, and how many failed.
struct Logins {
    std::vector<double> ms, loginLinkMs, handshakeMs;
    int failed = 0;
    void add(const Login& login) {
        if (login.ms < 0) {
            ++failed;
            return;
        }
        ms.push_back(login.ms);
        loginLinkMs.push_back(login.loginLinkMs);
        handshakeMs.push_back(login.handshakeMs);
    }
    // PREFIX_login_ms_median/max, the medians of the login link's part and
    // of its handshake, and PREFIX_login_failed.
    void print(const char* prefix) const {
        std::printf(
            "%s_login_ms_median=%.1f\n%s_login_ms_max=%.1f\n%s_login_link_ms_median=%.1f\n"
            "%s_login_handshake_ms_median=%.1f\n%s_login_failed=%d\n",
            prefix, median(ms), prefix, ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()),
            prefix, median(loginLinkMs), prefix, median(handshakeMs), prefix, failed);
    }
};

bool signUp(const TlsClientContext& context, const Options& o) {
    UserLink link(context, o.server, Clock::now() + kLoginBound);
    if (!link.send("REG" + o.user + "~pw~~~~~~ 1~ 1~ 1~"))
        return false;
    const std::string reply =
        link.receive([](const std::string& got) { return got.size() > 3 && got.back() == '~'; });
    return reply.starts_with("MSG");
}

// --- the handshakes: one epoll loop ------------------------------------------

class Handshakes {
  public:
    explicit Handshakes(const Options& o) : o_(o), slots_(kMaxOpen) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
    }
    ~Handshakes() {
        for (std::size_t k = 0; k < slots_.size(); ++k)
            end(k);
        close(epoll_);
    }

    // Runs until `stop` is set.
    void run(const std::atomic<bool>& stop);
    // The handshakes that began at `from` or later and were done before
    // `to`: their number, rate and times.
    void print(Clock::time_point from, Clock::time_point to) const;

  private:
    struct Slot {
        int fd = -1;
        std::unique_ptr<TlsLink> tls;
        bool handshaken = false;
        Clock::time_point began;
    };
    bool begin();
    void step(std::size_t k);
    void end(std::size_t k);
    void watch(std::size_t k, std::uint32_t events, int op) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = k;
        epoll_ctl(epoll_, op, slots_[k].fd, &ev);
    }

    const Options& o_;
    TlsClientContext context_;
    std::vector<Slot> slots_;
    std::vector<std::size_t> free_;
    int epoll_ = -1;
    int open_ = 0;
    std::uint64_t begun_ = 0, skipped_ = 0, failed_ = 0, next_source_ = 0;
    struct Done {
        Clock::time_point began, at;
    };
    std::vector<Done> done_;
};

bool Handshakes::begin() {
    if (free_.empty()) {
        ++skipped_;
        return false;
    }
    const std::size_t k = free_.back();
    const int source = o_.sourceFirst + int(next_source_++ % std::uint64_t(o_.sourceCount));
    Slot& s = slots_[k];
    s.began = Clock::now();
    s.fd = connectFrom(o_.server, "127.6." + std::to_string(source) + ".1");
    ++begun_;
    if (s.fd < 0) {
        ++failed_;
        return false;
    }
    free_.pop_back();
    ++open_;
    s.handshaken = false;
    watch(k, EPOLLOUT, EPOLL_CTL_ADD);
    return true;
}

void Handshakes::end(std::size_t k) {
    Slot& s = slots_[k];
    if (s.fd < 0)
        return;
    s.tls.reset();
    close(s.fd);
    s.fd = -1;
    --open_;
    free_.push_back(k);
}

void Handshakes::step(std::size_t k) {
    Slot& s = slots_[k];
    if (!s.tls) {
        if (!connected(s.fd)) {
            ++failed_;
            end(k);
            return;
        }
        s.tls = std::make_unique<TlsLink>(context_, s.fd);
    }
    if (!s.handshaken) {
        const Io io = s.tls->handshake();
        if (io == Io::WantRead || io == Io::WantWrite) {
            watch(k, io == Io::WantRead ? EPOLLIN : EPOLLOUT, EPOLL_CTL_MOD);
            return;
        }
        if (io != Io::Done) {
            ++failed_;
            end(k);
            return;
        }
        s.handshaken = true;
        s.tls->shutdown();
        ::shutdown(s.fd, SHUT_WR);
        watch(k, EPOLLIN, EPOLL_CTL_MOD);
    }
    // Whatever the server still sends (session tickets), then its close.
    char buffer[4096];
    for (;;) {
        const TlsLink::Read r = s.tls->read(buffer, sizeof buffer);
        if (r.io == Io::Done)
            continue;
        if (r.io == Io::WantRead)
            return;
        if (r.io == Io::Closed)
            done_.push_back({s.began, Clock::now()});
        else
            ++failed_;
        end(k);
        return;
    }
}

void Handshakes::run(const std::atomic<bool>& stop) {
    for (std::size_t k = slots_.size(); k-- > 0;)
        free_.push_back(k);
    const Clock::time_point t0 = Clock::now();
    std::uint64_t due = 0;  // beginnings due so far (open loop)
    std::vector<epoll_event> events(256);
    while (!stop.load()) {
        const Clock::time_point now = Clock::now();
        if (o_.rate == 0) {
            while (open_ < o_.inFlight && begin()) {
            }
        } else {
            const auto dueNow =
                std::uint64_t(std::chrono::duration<double>(now - t0).count() * o_.rate);
            for (; due < dueNow; ++due)
                begin();
        }
        const int n = epoll_wait(epoll_, events.data(), int(events.size()), 1);
        for (int e = 0; e < n; ++e)
            step(std::size_t(events[std::size_t(e)].data.u64));
    }
}

void Handshakes::print(Clock::time_point from, Clock::time_point to) const {
    std::vector<double> times;
    for (const Done& d : done_) {
        if (d.began >= from && d.at < to)
            times.push_back(msBetween(d.began, d.at));
    }
    const double seconds = std::chrono::duration<double>(to - from).count();
    std::printf(
        "handshakes=%zu\nhandshakes_per_s=%.1f\nhandshake_p50_ms=%.3f\nhandshake_p99_ms=%.3f\n"
        "handshakes_begun=%llu\nhandshakes_failed=%llu\nhandshakes_skipped=%llu\n",
        times.size(), double(times.size()) / seconds, quantile(times, 0.5), quantile(times, 0.99),
        static_cast<unsigned long long>(begun_), static_cast<unsigned long long>(failed_),
        static_cast<unsigned long long>(skipped_));
}

// --- the command line ----------------------------------------------------------

template <typename T>
bool number(const char* text, T& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && out >= 0;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        const char* v = argv[++i];
        bool ok = true;
        if (arg == "--server") {
            o.server = v;
            ok = o.server.starts_with("127.");
        } else if (arg == "--server-pid") {
            pid_t pid = 0;
            ok = number(v, pid) && pid > 0;
            o.serverPid = pid;
        } else if (arg == "--handshakes") {
            o.handshakes = true;
            ok = std::string(v) == "closed" || (number(v, o.rate) && o.rate > 0);
        } else if (arg == "--in-flight") {
            ok = number(v, o.inFlight) && o.inFlight > 0 && o.inFlight <= kMaxOpen;
        } else if (arg == "--duration") {
            ok = number(v, o.durationS) && o.durationS > 0;
        } else if (arg == "--sources") {
            const std::string s = v;
            const auto colon = s.find(':');
            ok = colon != std::string::npos && number(s.substr(0, colon).c_str(), o.sourceFirst) &&
                 number(s.substr(colon + 1).c_str(), o.sourceCount) && o.sourceCount > 0 &&
                 o.sourceFirst + o.sourceCount <= 256;
        } else if (arg == "--user") {
            o.user = v;
            ok = !o.user.empty() && o.user.find('~') == std::string::npos;
        } else if (arg == "--logins") {
            ok = number(v, o.logins);
        } else {
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    if (!o.handshakes && o.user.empty())
        return std::nullopt;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> parsed = parse(argc, argv);
    if (!parsed) {
        std::fputs(
            "usage: tls_probe --server ADDR [--server-pid PID] [--handshakes closed|RATE]\n"
            "                 [--in-flight K] [--duration S] [--sources FIRST:N]\n"
            "                 [--user NICK --logins M]   (see the source's first comment)\n",
            stderr);
        return 2;
    }
    const Options& o = *parsed;
    signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    TlsClientContext context;
    std::unique_ptr<UserLink> chat;
    Logins quiet, flood;
    const bool user = !o.user.empty();
    if (user) {
        if (!signUp(context, o)) {
            std::fprintf(stderr, "tls_probe: signing %s up failed\n", o.user.c_str());
            std::puts("ok=0");
            return 1;
        }
        for (int i = 0; i < o.logins; ++i) {
            quiet.add(logIn(context, o, chat));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        quiet.print("quiet");
        std::fflush(stdout);
    }
    if (!o.handshakes)
        return quiet.failed == 0 ? 0 : 1;

    std::atomic<bool> stop{false};
    const Clock::time_point from = Clock::now();
    Clock::time_point to = from + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(o.durationS));
    const long long cpuFrom = o.serverPid ? pochta::bench::cpuNs(*o.serverPid) : 0;
    const long long selfFrom = selfCpuNs();
    double serverCpuPct = -1;
    Handshakes handshakes(o);
    std::thread loop([&] { handshakes.run(stop); });
    if (user) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int i = 0; i < o.logins; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::seconds(1));
            flood.add(logIn(context, o, chat));
        }
        chat.reset();
        to = std::max(to, Clock::now());
    }
    std::this_thread::sleep_until(to);
    const double seconds = std::chrono::duration<double>(to - from).count();
    if (o.serverPid)
        serverCpuPct = double(pochta::bench::cpuNs(*o.serverPid) - cpuFrom) / 1e9 / seconds * 100;
    const double probeCpuPct = double(selfCpuNs() - selfFrom) / 1e9 / seconds * 100;
    // The last handshakes end after the window (they no longer count).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    loop.join();
    handshakes.print(from, to);
    std::printf("server_cpu_pct=%.2f\nprobe_cpu_pct=%.2f\n", serverCpuPct, probeCpuPct);
    if (user)
        flood.print("flood");
    const bool ok =
        quiet.failed == 0 && flood.failed == 0 && int(flood.ms.size()) == (user ? o.logins : 0);
    std::printf("ok=%d\n", ok ? 1 : 0);
    return ok ? 0 : 1;
}
