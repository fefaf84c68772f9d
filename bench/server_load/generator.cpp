#include "server_load/generator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <string_view>

#include "proc_stats.h"
#include "server_load/line_watch.h"
#include "server_load/summary.h"
#include "tls_link.h"

#ifndef IP_BIND_ADDRESS_NO_PORT
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

namespace pochta::bench {
namespace {

using Ns = std::int64_t;
constexpr Ns kMs = 1'000'000;
constexpr Ns kS = 1'000'000'000;
constexpr Ns kTail = 2 * kS;  // replies of the window's last requests may come after it
// A line said near the window's end reaches the other sessions by the next
// poll at the latest: a poll interval and its reply later.
constexpr Ns kLineTail = 8 * kS;
constexpr Ns kDueDelay = 2 * kMs;

Ns nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return Ns(t.tv_sec) * kS + t.tv_nsec;
}

Ns selfCpuNs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (Ns(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000 + u.ru_utime.tv_usec +
            u.ru_stime.tv_usec) *
           1000;
}

enum class Phase : std::uint8_t { LoginConnecting, LoginWaiting, ChatConnecting, Polling, Dead };

struct Session {
    int fd = -1;
    std::unique_ptr<TlsLink> tls;  // with --tls, once the link has connected
    Phase phase = Phase::Dead;
    bool outstanding = false;
    bool schDue = false;
    bool ausDue = false;
    Kind pending = Kind::Sch;      // of the outstanding request
    Ns lastSch = 0, lastAus = 0;   // when the last of each was sent
    bool mayContinue = false;      // the last reply may go on (no other has begun)
    std::int64_t lastSample = -1;  // its sample, when it counts
    Ns lastSentAt = 0;             // the request of that sample
    std::uint32_t replyBytes = 0;
    std::uint32_t sent = 0;  // requests sent (the closed loop's mix counts them)
    Ns sentAt = 0;
    std::string loginReply;
    bool inPush = false;  // the bytes coming are a pushed reply's
};

struct Timer {
    Ns at;
    int session;
    Kind kind;
    bool operator>(const Timer& other) const { return at > other.at; }
};

class Generator {
  public:
    explicit Generator(const LoadOptions& o)
        : o_(o), sessions_(std::size_t(o.sessions)), lines_(o.lineMs > 0 ? o.sessions : 0) {
        if (o.tls)
            tls_.emplace();
    }

    LoadResult run();

  private:
    std::string nick(int i) const {
        return "bench" + std::to_string(o_.accounts > 0 ? i % o_.accounts : i);
    }
    bool openLink(int i, Phase phase);
    void closeLink(Session& s);
    void startNext();
    void onConnecting(int i);
    void onReadable(int i);
    bool send(Session& s, std::string_view bytes);
    ssize_t receive(Session& s, char* buffer, std::size_t capacity);
    void onReply(int i, Ns now);
    void sendDue(int i, Ns now);
    bool continues(int i, Ns now, const char* bytes, std::size_t n);
    void countPushed(Ns now, std::size_t n);
    void becomeReady(int i, Ns now);
    void fail(int i, const std::string& why = {});
    void sendRequest(int i, Kind kind, Ns now);
    void fire(const Timer& timer, Ns now);
    void watch(int fd, int i, std::uint32_t events, int op);

    const LoadOptions& o_;
    std::optional<TlsClientContext> tls_;
    std::vector<Session> sessions_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    std::mt19937_64 random_{12345};
    int epoll_ = -1;
    int started_ = 0;
    int inFlight_ = 0;
    int ready_ = 0;
    Ns startAt_ = 0;
    Ns windowStart_ = 0;  // 0 until every session is ready
    Ns windowEnd_ = 0;
    LoadResult result_;
    std::vector<Sample> samples_;
    LineWatch lines_;
    std::uint32_t lineNumber_ = 0;
    std::uint64_t windowBytes_ = 0;  // every byte the polling sessions read in the window
    std::vector<std::uint64_t> pushedBySecond_;  // pushed bytes read in each second of it
};

void Generator::watch(int fd, int i, std::uint32_t events, int op) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u32 = static_cast<std::uint32_t>(i);
    epoll_ctl(epoll_, op, fd, &ev);
}

bool Generator::openLink(int i, Phase phase) {
    Session& s = sessions_[std::size_t(i)];
    s.phase = phase;
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0)
        return false;
    const int one = 1;
    setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(s.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr =
        htonl((127u << 24) | std::uint32_t(o_.sourceFirst + i % o_.sourceCount));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(12345);
    const bool writer = i == 0 && o_.lineMs > 0 && !o_.writerServer.empty();
    inet_pton(AF_INET, (writer ? o_.writerServer : o_.server).c_str(), &server.sin_addr);
    if (bind(s.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) < 0 ||
        (connect(s.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0 &&
         errno != EINPROGRESS)) {
        close(s.fd);
        s.fd = -1;
        return false;
    }
    watch(s.fd, i, EPOLLOUT, EPOLL_CTL_ADD);
    return true;
}

// Ends a link: with TLS it says close_notify first, as the client does.
void Generator::closeLink(Session& s) {
    if (s.tls) {
        s.tls->shutdown();
        s.tls.reset();
    }
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
}

// All of `bytes`, plain or in one TLS record; false when the link broke or
// its socket's buffer is full (a request is a few bytes: that is a link gone
// wrong).
bool Generator::send(Session& s, std::string_view bytes) {
    if (s.tls)
        return s.tls->write(bytes) == TlsLink::Io::Done;
    return write(s.fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// As read(2): the bytes read, 0 when the server closed, -1 with errno
// EAGAIN when nothing more is there now, -1 otherwise.
ssize_t Generator::receive(Session& s, char* buffer, std::size_t capacity) {
    if (!s.tls)
        return read(s.fd, buffer, capacity);
    const TlsLink::Read r = s.tls->read(buffer, capacity);
    switch (r.io) {
        case TlsLink::Io::Done:
            return static_cast<ssize_t>(r.bytes);
        case TlsLink::Io::WantRead:
            errno = EAGAIN;
            return -1;
        case TlsLink::Io::Closed:
            return 0;
        default:
            errno = EIO;
            return -1;
    }
}

void Generator::startNext() {
    while (started_ < o_.sessions && inFlight_ < o_.loginsInFlight) {
        const int i = started_++;
        ++inFlight_;
        if (!openLink(i, o_.login ? Phase::LoginConnecting : Phase::ChatConnecting))
            fail(i, "cannot open a link");
    }
}

// Ends session i for good. The first failure's reason, with the step it
// was at, is kept for the result.
void Generator::fail(int i, const std::string& why) {
    Session& s = sessions_[std::size_t(i)];
    static constexpr const char* kPhases[] = {"opening the login link", "waiting for the login",
                                              "opening the chat link", "polling", "ended"};
    if (result_.failure.empty() && !why.empty())
        result_.failure = why + " (" + kPhases[static_cast<int>(s.phase)] + ")";
    s.tls.reset();
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
    if (s.phase != Phase::Polling && s.phase != Phase::Dead)
        --inFlight_;
    if (s.phase == Phase::Polling)
        --ready_;
    s.phase = Phase::Dead;
    ++result_.errors;
}

void Generator::sendRequest(int i, Kind kind, Ns now) {
    Session& s = sessions_[std::size_t(i)];
    std::string request;
    switch (kind) {
        case Kind::Sch:
            request = "SCH~";
            break;
        case Kind::Aus:
            request = "AUS~";
            break;
        case Kind::Chat:
            request = "RCH" + nick(i) + "~line " + std::to_string(s.sent) + "~";
            break;
        case Kind::Line:
            request = "RCH" + nick(i) + "~" + LineWatch::text(++lineNumber_) + "~";
            lines_.sent(lineNumber_, now,
                        windowStart_ != 0 && now >= windowStart_ && now < windowEnd_);
            break;
        case Kind::Due:
            return;
    }
    if (!send(s, request)) {
        fail(i, "a request could not be sent");
        return;
    }
    ++s.sent;
    if (kind == Kind::Chat || kind == Kind::Line)
        return;  // no reply
    s.outstanding = true;
    s.pending = kind;
    s.sentAt = now;
    (kind == Kind::Aus ? s.lastAus : s.lastSch) = now;
    s.replyBytes = 0;
}

void Generator::becomeReady(int i, Ns now) {
    Session& s = sessions_[std::size_t(i)];
    s.phase = Phase::Polling;
    --inFlight_;
    ++ready_;
    if (o_.closedLoop || !o_.poll)
        return;  // every session starts when all are ready, or stays idle
    std::uniform_int_distribution<Ns> phase(0, Ns(o_.schMs) * kMs - 1);
    const Ns sch = now + phase(random_);
    std::uniform_int_distribution<Ns> wholeSeconds(0, std::max(0, o_.ausMs / 1000 - 1));
    const Ns aus = sch + kS / 2 + wholeSeconds(random_) * kS;
    timers_.push({sch, i, Kind::Sch});
    timers_.push({aus, i, Kind::Aus});
    if (o_.chatMs > 0 && o_.login) {
        std::uniform_int_distribution<Ns> chat(0, Ns(o_.chatMs) * kMs - 1);
        timers_.push({now + chat(random_), i, Kind::Chat});
    }
    if (o_.lineMs > 0 && o_.login && i == 0)
        timers_.push({now + Ns(o_.lineMs) * kMs, i, Kind::Line});
}

// A link on its way: the connection, then with TLS the handshake (called
// again each time the socket is ready for what it waits for), then the
// link's first request.
void Generator::onConnecting(int i) {
    Session& s = sessions_[std::size_t(i)];
    if (!s.tls) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            fail(i, "the connection failed");
            return;
        }
        if (tls_)
            s.tls = std::make_unique<TlsLink>(*tls_, s.fd);
    }
    if (s.tls) {
        switch (s.tls->handshake()) {
            case TlsLink::Io::Done:
                break;
            case TlsLink::Io::WantRead:
                watch(s.fd, i, EPOLLIN, EPOLL_CTL_MOD);
                return;
            case TlsLink::Io::WantWrite:
                watch(s.fd, i, EPOLLOUT, EPOLL_CTL_MOD);
                return;
            default:
                fail(i, "a TLS handshake failed");
                return;
        }
    }
    watch(s.fd, i, EPOLLIN, EPOLL_CTL_MOD);
    const Ns now = nowNs();
    const std::string who = nick(i);
    if (s.phase == Phase::LoginConnecting) {
        if (!send(s, "LOG" + who + "~pass~")) {
            fail(i, "\"LOG\" could not be sent");
            return;
        }
        s.phase = Phase::LoginWaiting;
        return;
    }
    if (o_.login && !send(s, "LUS" + who + "~")) {
        fail(i, "\"LUS\" could not be sent");
        return;
    }
    becomeReady(i, now);
}

void Generator::onReply(int i, Ns now) {
    Session& s = sessions_[std::size_t(i)];
    s.outstanding = false;
    s.mayContinue = true;
    s.lastSample = -1;
    if (windowStart_ != 0 && s.sentAt >= windowStart_ && s.sentAt < windowEnd_) {
        s.lastSample = std::int64_t(samples_.size());
        s.lastSentAt = s.sentAt;
        samples_.push_back(
            {static_cast<std::uint32_t>((now - s.sentAt) / 1000), s.replyBytes, s.pending});
    }
    if (o_.closedLoop) {
        // "SCH" and "AUS" 7 to 5, evenly interleaved.
        const bool aus = (s.sent + 1) * 5 / 12 > s.sent * 5 / 12;
        sendRequest(i, aus ? Kind::Aus : Kind::Sch, now);
    } else if (s.schDue || s.ausDue) {
        // A little later, so that the rest of a reply that only seemed whole
        // comes first.
        timers_.push({now + kDueDelay, i, Kind::Due});
    }
}

// A poll that fell due while another was outstanding. One that would come
// within a second of the last of its kind is skipped: the server ignores
// such polls, as it does the client's.
void Generator::sendDue(int i, Ns now) {
    Session& s = sessions_[std::size_t(i)];
    if (s.outstanding)
        return;
    if (s.schDue) {
        s.schDue = false;
        if (now - s.lastSch >= kS) {
            sendRequest(i, Kind::Sch, now);
            return;
        }
    }
    if (s.ausDue) {
        s.ausDue = false;
        if (now - s.lastAus >= kS)
            sendRequest(i, Kind::Aus, now);
    }
}

// A reply may end with "~" where a read ends without being whole (an "AUS"
// reply is nicks each followed by "~", and the server writes a long reply
// as its socket drains). Bytes that come while no reply is awaited, or that
// begin no reply, continue the last one: its sample grows.
bool Generator::continues(int i, Ns now, const char* bytes, std::size_t n) {
    Session& s = sessions_[std::size_t(i)];
    const std::string_view code = n >= 3 ? std::string_view(bytes, 3) : std::string_view();
    const bool startsReply = code == "SCH" || code == "AUS";
    // In a live room a push may come while a poll of the other code waits
    // for its answer (a large "AUS" reply takes a while): that push is not
    // the answer. Elsewhere any reply answers (the floor says "SCH" to all).
    const bool answers =
        !startsReply || o_.lineMs == 0 || code == (s.pending == Kind::Aus ? "AUS" : "SCH");
    if (s.outstanding &&
        (s.replyBytes > 0 || (startsReply && answers) || (!startsReply && !s.mayContinue))) {
        s.mayContinue = false;
        s.inPush = false;
        return false;
    }
    if (startsReply) {
        // A reply nobody asked for: the server pushed it. Its bytes, and any
        // that continue it, belong to no request.
        ++result_.unaskedReplies;
        s.mayContinue = true;
        s.lastSample = -1;
        s.inPush = true;
        countPushed(now, n);
        return true;
    }
    if (s.inPush)
        countPushed(now, n);
    if (!s.mayContinue) {
        ++result_.strayReplies;
        return true;
    }
    if (s.lastSample >= 0) {
        Sample& sample = samples_[std::size_t(s.lastSample)];
        sample.microseconds = static_cast<std::uint32_t>((now - s.lastSentAt) / 1000);
        sample.bytes += std::uint32_t(n);
    }
    return true;
}

void Generator::countPushed(Ns now, std::size_t n) {
    if (windowStart_ == 0 || now < windowStart_ || now >= windowEnd_)
        return;
    const auto second = std::size_t((now - windowStart_) / kS);
    if (pushedBySecond_.size() <= second)
        pushedBySecond_.resize(second + 1);
    pushedBySecond_[second] += n;
}

void Generator::onReadable(int i) {
    static char buffer[64 * 1024];
    Session& s = sessions_[std::size_t(i)];
    for (;;) {
        const ssize_t n = receive(s, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            fail(i, n == 0 ? "the server closed a link" : "a read failed");
            return;
        }
        const Ns now = nowNs();
        if (s.phase == Phase::LoginWaiting) {
            s.loginReply.append(buffer, std::size_t(n));
            if (s.loginReply.back() != '~')
                continue;
            if (s.loginReply.rfind("LOGTrue~", 0) != 0) {
                result_.failure = "login refused: " + s.loginReply.substr(0, 80);
                fail(i);
                return;
            }
            std::string().swap(s.loginReply);
            closeLink(s);
            if (!openLink(i, Phase::ChatConnecting))
                fail(i, "cannot open the chat link");
            return;
        }
        if (s.phase != Phase::Polling)
            continue;
        if (windowStart_ != 0 && now >= windowStart_ && now < windowEnd_)
            windowBytes_ += std::uint64_t(n);
        if (o_.lineMs > 0 && i != 0)
            lines_.seen(i, buffer, std::size_t(n), now);
        if (continues(i, now, buffer, std::size_t(n)))
            continue;
        s.replyBytes += std::uint32_t(n);
        if (buffer[n - 1] == '~')
            onReply(i, now);
    }
}

void Generator::fire(const Timer& timer, Ns now) {
    Session& s = sessions_[std::size_t(timer.session)];
    if (s.phase != Phase::Polling)
        return;
    if (timer.kind == Kind::Due) {
        sendDue(timer.session, now);
        return;
    }
    const Ns interval = Ns(timer.kind == Kind::Sch    ? o_.schMs
                           : timer.kind == Kind::Aus  ? o_.ausMs
                           : timer.kind == Kind::Line ? o_.lineMs
                                                      : o_.chatMs) *
                        kMs;
    timers_.push({timer.at + interval, timer.session, timer.kind});
    if (timer.kind == Kind::Chat || timer.kind == Kind::Line || !s.outstanding) {
        sendRequest(timer.session, timer.kind, now);
    } else if (timer.kind == Kind::Sch) {
        s.schDue = true;
    } else {
        s.ausDue = true;
    }
}

LoadResult Generator::run() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (o_.serverPid)
        result_.serverRssBaseKib = rssKib(*o_.serverPid);
    startAt_ = nowNs();
    Ns serverCpuStart = 0, selfCpuStart = 0;
    std::vector<std::map<pid_t, long long>> cpuOfStart(o_.cpuOf.size());
    bool windowOpen = false;
    std::vector<epoll_event> events(1024);
    for (;;) {
        Ns now = nowNs();
        while (!timers_.empty() && timers_.top().at <= now) {
            const Timer timer = timers_.top();
            timers_.pop();
            fire(timer, now);
        }
        startNext();
        if (windowStart_ == 0 && ready_ == o_.sessions) {
            result_.rampS = double(now - startAt_) / kS;
            result_.loginsPerS = o_.sessions / std::max(result_.rampS, 1e-9);
            windowStart_ = now + Ns(o_.warmupS * kS);
            windowEnd_ = windowStart_ + Ns(o_.durationS * kS);
            if (o_.closedLoop) {
                for (int i = 0; i < o_.sessions; ++i)
                    sendRequest(i, Kind::Sch, now);
            }
        }
        if (windowStart_ == 0 && started_ == o_.sessions && inFlight_ == 0 &&
            ready_ < o_.sessions) {
            result_.failure = "sessions lost while starting: " + result_.failure;
            break;
        }
        if (windowStart_ == 0 && now - startAt_ > Ns(o_.rampLimitS * kS)) {
            result_.failure = "ramp limit reached with " + std::to_string(ready_) +
                              " sessions ready " + result_.failure;
            break;
        }
        if (windowStart_ != 0 && !windowOpen && now >= windowStart_) {
            windowOpen = true;
            selfCpuStart = selfCpuNs();
            if (o_.serverPid)
                serverCpuStart = cpuNs(*o_.serverPid);
            for (std::size_t k = 0; k < o_.cpuOf.size(); ++k)
                cpuOfStart[k] = treeCpuNs(o_.cpuOf[k].roots);
        }
        if (windowOpen && now >= windowEnd_ && selfCpuStart >= 0) {
            const double seconds = double(now - windowStart_) / kS;
            result_.generatorCpuPct = double(selfCpuNs() - selfCpuStart) / kS / seconds * 100;
            if (o_.serverPid) {
                result_.serverCpuPct =
                    double(cpuNs(*o_.serverPid) - serverCpuStart) / kS / seconds * 100;
                result_.serverRssKib = rssKib(*o_.serverPid);
            }
            for (std::size_t k = 0; k < o_.cpuOf.size(); ++k) {
                const long long used = treeCpuDeltaNs(cpuOfStart[k], treeCpuNs(o_.cpuOf[k].roots));
                result_.cpuOfPct.emplace_back(o_.cpuOf[k].name, double(used) / kS / seconds * 100);
            }
            result_.sessionsReady = ready_;
            selfCpuStart = -1;  // sampled
        }
        const bool linesIn = o_.lineMs > 0 && now >= windowEnd_ + kTail &&
                             lines_.latencies().count() >=
                                 lines_.timedLines() * std::uint64_t(std::max(0, ready_ - 1));
        if (windowOpen && (now >= windowEnd_ + (o_.lineMs > 0 ? kLineTail : kTail) || linesIn)) {
            result_.ok = true;
            break;
        }
        Ns wait = 100 * kMs;
        if (!timers_.empty())
            wait = std::min(wait, timers_.top().at - now);
        if (windowStart_ != 0 && !windowOpen)
            wait = std::min(wait, windowStart_ - now);
        if (windowOpen && selfCpuStart >= 0)
            wait = std::min(wait, windowEnd_ - now);
        const int n = epoll_wait(epoll_, events.data(), int(events.size()),
                                 int(std::max<Ns>(0, (wait + kMs - 1) / kMs)));
        for (int k = 0; k < n; ++k) {
            const int i = int(events[std::size_t(k)].data.u32);
            const Phase phase = sessions_[std::size_t(i)].phase;
            if (phase == Phase::Dead)
                continue;
            if (phase == Phase::LoginConnecting || phase == Phase::ChatConnecting) {
                onConnecting(i);
            } else {
                onReadable(i);
            }
        }
    }
    if (!result_.ok && result_.sessionsReady == 0)
        result_.sessionsReady = ready_;
    summarize(samples_, o_.durationS, result_);
    result_.windowBytesPerS = double(windowBytes_) / o_.durationS;
    for (const std::uint64_t bytes : pushedBySecond_) {
        result_.pushedBytesPerS += double(bytes) / o_.durationS;
        result_.pushedBytesMaxS = std::max(result_.pushedBytesMaxS, double(bytes));
    }
    if (o_.lineMs > 0) {
        Latencies& line = lines_.latencies();
        result_.lineSamples = line.count();
        result_.lineExpected = lines_.timedLines() * std::uint64_t(std::max(0, ready_ - 1));
        result_.lineP50Ms = line.quantileMs(0.50);
        result_.lineP99Ms = line.quantileMs(0.99);
        result_.lineMaxMs = line.quantileMs(1.0);
    }
    for (Session& s : sessions_)
        closeLink(s);
    close(epoll_);
    return result_;
}

}  // namespace

LoadResult runLoad(const LoadOptions& options) {
    return Generator(options).run();
}

}  // namespace pochta::bench
