// The load generator: N client sessions on one epoll loop.
//
// A session with login does what the client does: a login link sends
// "LOG<nick>~pass~", waits for "LOGTrue~...", closes; a chat link then sends
// "LUS<nick>~" and polls (or, with --no-poll, stays idle). With --tls every
// link makes a full TLS handshake once it has connected and then sends the
// same bytes inside TLS (tls_link.h). A session without login (the floor) opens its chat
// link and polls at once. Polling: "SCH~" every schMs and "AUS~" every ausMs,
// each session at its own random phase, the "AUS" phase half a second off
// the "SCH" phase so that the two never fall within the server's reply gap
// of each other. At most one request is outstanding per session; one that
// falls due meanwhile goes out 2 ms after the reply is in, unless it would
// come within a second of the last of its kind (the server ignores those). Closed loop: the next
// request goes out as soon as the reply is in.
//
// A reply is complete when the bytes received since the request end with
// "~" (every reply of these codes does; the server writes each reply at once
// with Nagle off). A long "AUS" reply may seem whole where a read ends after
// one of its nicks: bytes that follow and begin no reply continue it, and its
// latency runs to them. Latency is from the request's send() to the read that
// completes its reply. Only requests sent inside the measured window count.
// Session i logs in as bench<i mod accounts> (by default every session is a
// user of its own, so "AUS" lists them all, as in a real room).
// Live room (--line-ms): session 0 also says a numbered line that often and
// every other session times its arrival in whatever it reads (line_watch.h);
// a reply that begins while no request is outstanding is a push and is
// counted apart. A push that comes while a poll is outstanding is taken for
// that poll's reply (the poll latencies of such a run are not the server's).
// Single-threaded; one run per object.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server_load/latencies.h"
#include "server_load/options.h"

namespace pochta::bench {

struct LoadResult {
    bool ok = false;
    std::string failure;
    int sessionsReady = 0;
    double rampS = 0;
    double loginsPerS = 0;
    std::uint64_t requests = 0;  // replies completed for requests sent in the window
    double requestsPerS = 0;
    double p50Ms = 0, p99Ms = 0, maxMs = 0;
    double schP50Ms = 0, schP99Ms = 0;  // of "SCH" requests alone
    double ausP50Ms = 0, ausP99Ms = 0;  // of "AUS" requests alone
    double meanReplyBytes = 0;
    double meanSchReplyBytes = 0, meanAusReplyBytes = 0;
    double replyBytesPerS = 0;         // reply bytes received in the window, a second
    std::uint64_t errors = 0;          // connections refused, reset or closed by the server
    std::uint64_t strayReplies = 0;    // bytes with no request outstanding
    std::uint64_t unaskedReplies = 0;  // "SCH"/"AUS" replies with no request outstanding: pushes
    double windowBytesPerS = 0;        // every byte the sessions read in the window, a second
    // Bytes of pushed replies read in the window: a second on the mean, and
    // in its busiest whole second.
    double pushedBytesPerS = 0, pushedBytesMaxS = 0;
    // --line-ms: from a line's "RCH" leaving session 0 to the first read of
    // each other session that holds it, of lines said in the window.
    std::uint64_t lineSamples = 0, lineExpected = 0;
    double lineP50Ms = 0, lineP99Ms = 0, lineMaxMs = 0;
    double generatorCpuPct = 0;  // this process, % of one core during the window
    double serverCpuPct = -1;    // % of one core during the window
    long serverRssBaseKib = -1;  // before the first session
    long serverRssKib = -1;      // at the end of the window
    // Each --cpu-of name with its processes' CPU in the window, % of one core.
    std::vector<std::pair<std::string, double>> cpuOfPct;
};

LoadResult runLoad(const LoadOptions& options);

}  // namespace pochta::bench
