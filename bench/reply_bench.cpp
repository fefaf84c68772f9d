// Reply handling, in bytes of the reply per second: code page 1251 decoding
// (a table look-up per byte) and field splitting of a 64 KiB "SCH" reply,
// with a memchr scan of the same reply for "~" as the floor of splitting;
// and the server's encoding of the same reply.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/cp1251.h"
#include "protocol/message.h"
#include "sample_reply.h"

namespace {

constexpr std::size_t kReplyBytes = 64 * 1024;
constexpr std::size_t kLineChars = 200;

// A reply of whole 200-character lines, cut to exactly 64 KiB.
const std::string& replyBytes() {
    static const std::string bytes = [] {
        std::string b = pochta::encodeCp1251(
            pochta::bench::sampleReply(kReplyBytes / (kLineChars + 1) + 1, kLineChars));
        b.resize(kReplyBytes);
        return b;
    }();
    return bytes;
}

void BM_DecodeCp1251(benchmark::State& state) {
    const std::string& bytes = replyBytes();
    for (auto _ : state) {
        std::u16string text = pochta::decodeCp1251(bytes);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeCp1251);

// The server's side: a chat reply back to bytes.
void BM_EncodeCp1251(benchmark::State& state) {
    const std::u16string text = pochta::decodeCp1251(replyBytes());
    for (auto _ : state) {
        std::string bytes = pochta::encodeCp1251(text);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeCp1251);

void BM_SplitFields(benchmark::State& state) {
    const std::u16string text = pochta::decodeCp1251(replyBytes());
    for (auto _ : state) {
        std::vector<std::u16string_view> fields = pochta::splitFields(text);
        benchmark::DoNotOptimize(fields.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitFields);

// The floor: the same fields found with memchr in the undecoded bytes.
void BM_SplitFloorMemchr(benchmark::State& state) {
    const std::string& bytes = replyBytes();
    for (auto _ : state) {
        std::vector<std::string_view> fields;
        const char* p = bytes.data() + 3;
        const char* end = bytes.data() + bytes.size();
        while (const void* hit = std::memchr(p, '~', static_cast<std::size_t>(end - p))) {
            const char* tilde = static_cast<const char*>(hit);
            fields.emplace_back(p, static_cast<std::size_t>(tilde - p));
            p = tilde + 1;
        }
        benchmark::DoNotOptimize(fields.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SplitFloorMemchr);

}  // namespace

BENCHMARK_MAIN();
