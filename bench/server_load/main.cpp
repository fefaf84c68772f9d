// server_load: drives a Pochta server (pochta-server or floor_server) with
// client sessions on loopback and prints the results as key=value lines.
// See generator.h for what a session does and options.cpp for the options.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server_load/generator.h"
#include "server_load/options.h"

int main(int argc, char** argv) {
    using namespace pochta::bench;
    const ParsedLoadOptions parsed = parseLoadOptions({argv + 1, argv + argc});
    if (!parsed.options) {
        std::fputs(parsed.error.empty() ? loadHelpText() : (parsed.error + "\n").c_str(),
                   parsed.error.empty() ? stdout : stderr);
        return parsed.error.empty() ? 0 : 2;
    }
    // A server that closed a link must not end the generator on its next
    // write (a TLS link writes its close_notify without asking).
    signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    const LoadResult r = runLoad(*parsed.options);
    std::printf(
        "ok=%d\nsessions_ready=%d\nramp_s=%.2f\nlogins_per_s=%.0f\nrequests=%llu\n"
        "requests_per_s=%.1f\np50_ms=%.3f\np99_ms=%.3f\nmax_ms=%.3f\nmean_reply_bytes=%.0f\n"
        "errors=%llu\nstray_replies=%llu\ngenerator_cpu_pct=%.2f\nserver_cpu_pct=%.2f\n"
        "server_rss_base_kib=%ld\nserver_rss_kib=%ld\nsch_p50_ms=%.3f\nsch_p99_ms=%.3f\n"
        "aus_p50_ms=%.3f\naus_p99_ms=%.3f\nmean_sch_reply_bytes=%.0f\nmean_aus_reply_bytes=%.0f\n"
        "reply_bytes_per_s=%.0f\n",
        r.ok ? 1 : 0, r.sessionsReady, r.rampS, r.loginsPerS,
        static_cast<unsigned long long>(r.requests), r.requestsPerS, r.p50Ms, r.p99Ms, r.maxMs,
        r.meanReplyBytes, static_cast<unsigned long long>(r.errors),
        static_cast<unsigned long long>(r.strayReplies), r.generatorCpuPct, r.serverCpuPct,
        r.serverRssBaseKib, r.serverRssKib, r.schP50Ms, r.schP99Ms, r.ausP50Ms, r.ausP99Ms,
        r.meanSchReplyBytes, r.meanAusReplyBytes, r.replyBytesPerS);
    std::printf(
        "unasked_replies=%llu\nwindow_bytes_per_s=%.0f\npushed_bytes_per_s=%.0f\n"
        "pushed_bytes_max_s=%.0f\n",
        static_cast<unsigned long long>(r.unaskedReplies), r.windowBytesPerS, r.pushedBytesPerS,
        r.pushedBytesMaxS);
    if (parsed.options->lineMs > 0) {
        std::printf(
            "line_samples=%llu\nline_expected=%llu\nline_p50_ms=%.3f\nline_p99_ms=%.3f\n"
            "line_max_ms=%.3f\n",
            static_cast<unsigned long long>(r.lineSamples),
            static_cast<unsigned long long>(r.lineExpected), r.lineP50Ms, r.lineP99Ms, r.lineMaxMs);
    }
    for (const auto& [name, pct] : r.cpuOfPct)
        std::printf("cpu_pct_%s=%.2f\n", name.c_str(), pct);
    if (!r.ok) {
        std::fprintf(stderr, "server_load: %s\n", r.failure.c_str());
        return 1;
    }
    return 0;
}
