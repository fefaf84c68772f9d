// A loopback relay for tests: it stands between the client and a real
// pochta-server and delivers the server's bytes the way a network between
// two machines does, in segments some time apart, so that a reply longer
// than one segment reaches the client in several arrivals. Loopback alone
// hands the client up to 64 KiB at once and hides that.
//
// The client connects to `listen`:12345; for each connection the relay
// opens one to `server`:12345 from the address `listen`, so the server sees
// one peer address for every link that comes through the relay.
// - The client's bytes go to the server as they come.
// - The server's bytes are taken as replies: what the server writes without
//   a pause of kReplyGap between bytes is one reply (pochta-server sends
//   replies at least 30 ms apart). Each reply goes to the client in pieces
//   of at most `pieceBytes`, `pause` apart; a piece never holds bytes of two
//   replies, and the next reply's first piece also waits `pause`.
// - A reply that begins with one of `cutCodes` is cut in two at its middle,
//   and the second half follows the first `cutPause` later.
// - When either side closes, the relay delivers what it holds from the
//   server and closes both.
// - With `record`, it keeps a copy of every byte it passes, both ways, in
//   the order it passed them, so that a test can tell what an eavesdropper
//   on the network would have seen.
// The client-side socket has Nagle off, so each piece leaves as its own
// segment. One thread for the whole relay; the destructor stops it and
// closes every connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pochta::testing {

struct RelayOptions {
    std::string listen;  // the address the client connects to
    std::string server;  // the address of the real server
    std::size_t pieceBytes = 1448;
    std::chrono::milliseconds pause{10};
    std::vector<std::string> cutCodes;  // three letters each, as on the wire
    std::chrono::milliseconds cutPause{300};
    bool record = false;  // off where the relay runs long (pochta-test-relay)
};

// What went to the clients, for a test to check that replies really were
// delivered in pieces.
struct RelayCounts {
    std::size_t replies = 0;     // server replies delivered whole
    std::size_t pieces = 0;      // pieces they were sent in
    std::size_t mostPieces = 0;  // pieces of the reply sent in the most
    std::size_t cuts = 0;        // replies cut in two
};

class LoopbackRelay {
  public:
    static constexpr std::chrono::milliseconds kReplyGap{5};

    // Listening when it returns; throws std::runtime_error when the address
    // cannot be had.
    explicit LoopbackRelay(RelayOptions options);
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    RelayCounts counts() const;
    // With `record`: every byte passed so far, from the client and from the
    // server alike, over all connections.
    std::string recorded() const;

  private:
    void run();

    RelayOptions options_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // a byte in the pipe stops the thread
    mutable std::mutex mutex_;
    RelayCounts counts_;
    std::string recorded_;
    std::thread thread_;
};

}  // namespace pochta::testing
