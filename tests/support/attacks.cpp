/*
 * Test helpers that drive the server over TCP: canned message replies to compare against, a login
 * that retries while the server answers busy, a reader of a process's resident memory, loopback
 * source addresses, and a Flood that works many links from a background thread. The Flood's thread
 * starts in the constructor and runs until stop(), which the destructor also calls. Each of its
 * links sends its request, gathers one whole login reply, counts it by kind and sends again; a
 * link the server closes is reopened 50 ms later. waitForReplies watches the reply counter that
 * thread raises.
 */
#include "support/attacks.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"

namespace pochta::server::testing {

std::string busyReply() {
    return "MSG" + encodeCp1251(msg::kServerBusy);
}
std::string loginFailedReply() {
    return "MSG" + encodeCp1251(msg::kLoginFailed);
}
std::string serverErrorReply() {
    return "MSG" + encodeCp1251(msg::kServerError);
}

namespace {

// True when `out` is one whole login-link reply.
bool wholeLoginReply(const std::string& out) {
    // A LOG reply is whole once its four tildes have arrived, as in "LOGTrue~1~1~1~"; anything
    // else must equal one of the three message replies exactly, so a message still arriving reads
    // as not whole.
    if (out.starts_with("LOG"))
        return std::count(out.begin(), out.end(), '~') >= 4;
    return out == busyReply() || out == loginFailedReply() || out == serverErrorReply();
}

}  // namespace

std::string receiveLoginReply(TcpClient& link, std::chrono::milliseconds bound) {
    return link.receiveUntilDone(wholeLoginReply, bound);
}

RetriedLogin logInRetrying(const std::string& address, const std::string& source,
                           const std::string& nick, std::chrono::milliseconds bound,
                           std::chrono::milliseconds pause) {
    RetriedLogin result;
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + bound;
    TcpClient link(address, source);
    // Every try goes over the same link and waits only for the time left; the loop ends at the
    // deadline, on a failed send, or on any reply but busy, which stays in result.reply.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !link.send("LOG" + nick + "~pw~"))
            break;
        result.reply = receiveLoginReply(link, left);
        if (result.reply != busyReply())
            break;
        ++result.busy;
        std::this_thread::sleep_for(pause);
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    return result;
}

// stoul skips the spaces after "VmRSS:" and stops at the " kB" unit; with no such file or line the
// result is 0.
std::size_t residentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    }
    return 0;
}

std::vector<std::string> sourceAddresses(int subnet, int count) {
    std::vector<std::string> sources;
    for (int i = 1; i <= count; ++i)
        sources.push_back("127.1." + std::to_string(subnet) + "." + std::to_string(i));
    return sources;
}

// The fixed request becomes a function that ignores the link's source.
Flood::Flood(std::string address, std::vector<std::string> sources, std::size_t linksPerSource,
             std::string request)
    : Flood(std::move(address), std::move(sources), linksPerSource,
            [request = std::move(request)](const std::string&) { return request; }) {}

Flood::Flood(std::string address, std::vector<std::string> sources, std::size_t linksPerSource,
             Request request)
    : address_(std::move(address)),
      sources_(std::move(sources)),
      linksPerSource_(linksPerSource),
      request_(std::move(request)),
      thread_([this] { run(); }) {}

Flood::~Flood() {
    stop();
}

// Checks every 10 ms and gives up once kBound has passed.
bool Flood::waitForReplies(std::size_t replies) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (replies_ < replies) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Joining before reading means the counts returned hold everything the thread recorded; a second
// call finds the thread already joined and returns the same counts.
Flood::Counts Flood::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    return counts_;
}

void Flood::run() {
    struct Link {
        std::string source;
        std::unique_ptr<TcpClient> client;
        std::string arrived;
        std::chrono::steady_clock::time_point reopenAt{};
    };
    std::vector<Link> links;
    for (const std::string& source : sources_) {
        for (std::size_t i = 0; i < linksPerSource_; ++i)
            links.push_back({source, nullptr, {}, {}});
    }
    // A connect that throws leaves the link closed until 50 ms later; clearing arrived keeps bytes
    // of an earlier connection out of the next reply.
    const auto open = [&](Link& link) {
        try {
            link.client = std::make_unique<TcpClient>(address_, link.source);
        } catch (const std::exception&) {
            link.reopenAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            return;
        }
        link.arrived.clear();
        if (link.client->send(request_(link.source)))
            ++counts_.sent;
    };
    const auto closed = [&](Link& link) {
        link.client.reset();
        ++counts_.closed;
        link.reopenAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    };
    for (Link& link : links)
        open(link);
    std::vector<pollfd> fds;
    std::vector<Link*> polled;
    // Each pass reopens links whose pause is over and polls only connected ones; the 20 ms timeout
    // keeps stopping_ checked often, and polled[i] is the link of fds[i].
    while (!stopping_) {
        fds.clear();
        polled.clear();
        const auto now = std::chrono::steady_clock::now();
        for (Link& link : links) {
            if (!link.client && now >= link.reopenAt)
                open(link);
            if (link.client) {
                fds.push_back({link.client->fd(), POLLIN, 0});
                polled.push_back(&link);
            }
        }
        if (poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            Link& link = *polled[i];
            char buffer[4096];
            const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // Zero bytes or an error both count as the server closing the link.
            if (n <= 0) {
                closed(link);
                continue;
            }
            link.arrived.append(buffer, static_cast<std::size_t>(n));
            // A partial reply stays in arrived until more bytes complete it.
            if (!wholeLoginReply(link.arrived))
                continue;
            if (link.arrived == busyReply()) {
                ++counts_.busy;
            } else if (link.arrived == loginFailedReply()) {
                ++counts_.refused;
            } else {
                ++counts_.other;
            }
            ++replies_;
            link.arrived.clear();
            if (link.client->send(request_(link.source)))
                ++counts_.sent;
        }
    }
}

}  // namespace pochta::server::testing
