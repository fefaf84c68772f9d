/*
 * Turns the window's reply samples into a LoadResult: every reply feeds one Latencies for all, and
 * each also feeds either the AUS set or, for any other kind, the SCH set, with byte totals kept
 * alongside.
 */
#include "server_load/summary.h"

#include "server_load/latencies.h"

namespace pochta::bench {

void summarize(const std::vector<Sample>& samples, double durationS, LoadResult& result) {
    Latencies all, sch, aus;
    std::uint64_t bytes = 0, schBytes = 0, ausBytes = 0;
    for (const Sample& sample : samples) {
        all.add(sample.microseconds);
        bytes += sample.bytes;
        // Chat, Line and Due samples take the else branch and count as SCH.
        if (sample.kind == Kind::Aus) {
            aus.add(sample.microseconds);
            ausBytes += sample.bytes;
        } else {
            sch.add(sample.microseconds);
            schBytes += sample.bytes;
        }
    }
    result.requests = all.count();
    result.requestsPerS = double(result.requests) / durationS;
    result.p50Ms = all.quantileMs(0.50);
    result.p99Ms = all.quantileMs(0.99);
    // q 1.0 gives a rank equal to the count, so this is the largest sample.
    result.maxMs = all.quantileMs(1.0);
    result.meanReplyBytes = result.requests ? double(bytes) / double(result.requests) : 0;
    result.schP50Ms = sch.quantileMs(0.50);
    result.schP99Ms = sch.quantileMs(0.99);
    result.ausP50Ms = aus.quantileMs(0.50);
    result.ausP99Ms = aus.quantileMs(0.99);
    // With no samples of a kind, the mean keeps whatever value the result already held.
    if (sch.count() > 0)
        result.meanSchReplyBytes = double(schBytes) / double(sch.count());
    if (aus.count() > 0)
        result.meanAusReplyBytes = double(ausBytes) / double(aus.count());
    result.replyBytesPerS = double(bytes) / durationS;
}

}  // namespace pochta::bench
