// Support for the server's attack tests over TCP (and bench/attack_probe,
// which measures the same attacks): a flood of requests from many source
// addresses that sends again as soon as each reply arrives (a thread
// polling all its links), a user's login that tries again after a "busy"
// reply as a user would, and the server's resident memory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/tcp_client.h"

namespace pochta::server::testing {

// The login link's replies: "LOGTrue~r~g~b~" or "MSG" and one of its texts.
std::string busyReply();
std::string loginFailedReply();
std::string serverErrorReply();

// Reads one login-link reply (see above) within the bound.
std::string receiveLoginReply(TcpClient& link, std::chrono::milliseconds bound = kBound);

struct RetriedLogin {
    std::string reply;  // the last reply: "LOGTrue~..." when it worked
    int busy = 0;       // "busy" replies before it
    std::chrono::milliseconds took{0};
};
// Logs `nick` in with the password "pw" from `source` on one login link,
// sending "LOG" again `pause` after every "busy" reply, until another reply
// comes or the bound passes.
RetriedLogin logInRetrying(const std::string& address, const std::string& source,
                           const std::string& nick, std::chrono::milliseconds bound = kBound,
                           std::chrono::milliseconds pause = std::chrono::milliseconds(100));

// The resident memory of a process in KiB (VmRSS of /proc/PID/status); 0
// when it cannot be read.
std::size_t residentKib(pid_t pid);

// `linksPerSource` links from each source address to `address`, each sending
// `request` (or what `request` makes for the link's source address) and
// sending it again as soon as a reply comes. A link the server
// closes is opened again after 50 ms. Runs on its own thread from the
// constructor until stop().
class Flood {
  public:
    struct Counts {
        std::size_t sent = 0;
        std::size_t busy = 0;     // "busy" replies
        std::size_t refused = 0;  // the login failure message
        std::size_t other = 0;    // any other reply
        std::size_t closed = 0;   // closes by the server
    };

    using Request = std::function<std::string(const std::string& source)>;

    Flood(std::string address, std::vector<std::string> sources, std::size_t linksPerSource,
          std::string request);
    Flood(std::string address, std::vector<std::string> sources, std::size_t linksPerSource,
          Request request);
    ~Flood();
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // True once at least `replies` replies of any kind have come (within the
    // bound).
    bool waitForReplies(std::size_t replies);
    Counts stop();

  private:
    void run();

    std::string address_;
    std::vector<std::string> sources_;
    std::size_t linksPerSource_;
    Request request_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> replies_{0};
    Counts counts_;  // the thread's until stop() has joined it
    std::thread thread_;
};

// Source addresses 127.1.SUBNET.1 to 127.1.SUBNET.COUNT, to play as many hosts.
std::vector<std::string> sourceAddresses(int subnet, int count);

}  // namespace pochta::server::testing
