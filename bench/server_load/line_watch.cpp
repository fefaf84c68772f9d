#include "server_load/line_watch.h"

#include <cstring>

namespace pochta::bench {
namespace {

constexpr char kOpen[] = "QZ";
constexpr char kClose[] = "ZQ";
constexpr std::size_t kTail = 16;        // longer than any mark
constexpr std::size_t kLineChars = 180;  // of text, before "nick: " and the colours

}  // namespace

std::string LineWatch::text(std::uint32_t number) {
    // Words after the mark make the line as long as the seeded ones (about
    // 200 characters shown), so that the room's "SCH" reply keeps its size
    // as the writer's lines take the place of the seeded lines.
    std::string line = kOpen + std::to_string(number) + kClose;
    static constexpr char kWords[] = " the quick brown fox jumps over the lazy dog";
    while (line.size() < kLineChars)
        line += kWords;
    line.resize(kLineChars);
    return line;
}

void LineWatch::sent(std::uint32_t number, Ns at, bool counts) {
    if (lines_.size() < number)
        lines_.resize(number);
    lines_[number - 1] = {at, counts};
    if (counts)
        ++timedLines_;
}

void LineWatch::scan(int i, const char* bytes, std::size_t n, Ns now) {
    const char* end = bytes + n;
    for (const char* p = bytes; p + 2 <= end;) {
        const void* found = memmem(p, std::size_t(end - p), kOpen, 2);
        if (found == nullptr)
            return;
        p = static_cast<const char*>(found) + 2;
        std::uint32_t number = 0;
        const char* digit = p;
        while (digit < end && *digit >= '0' && *digit <= '9' && digit - p < 9)
            number = number * 10 + std::uint32_t(*digit++ - '0');
        if (digit == p || digit + 2 > end || std::memcmp(digit, kClose, 2) != 0)
            continue;
        p = digit + 2;
        std::uint32_t& newest = seen_[std::size_t(i)];
        if (number == 0 || number > lines_.size() || number <= newest)
            continue;
        // Lines go out in order and the reply holds the latest ones, so a
        // newer line seen means every older one was seen by now as well.
        for (std::uint32_t k = newest + 1; k <= number; ++k) {
            const Line& line = lines_[k - 1];
            if (line.counts)
                latencies_.add(std::uint32_t((now - line.at) / 1000));
        }
        newest = number;
    }
}

void LineWatch::seen(int i, const char* bytes, std::size_t n, Ns now) {
    std::string& tail = tails_[std::size_t(i)];
    if (!tail.empty()) {
        // Only a mark that spans the two reads: the rest of each is scanned alone.
        std::string joint = tail;
        joint.append(bytes, std::min(n, kTail));
        scan(i, joint.data(), joint.size(), now);
    }
    scan(i, bytes, n, now);
    if (n >= kTail) {
        tail.assign(bytes + n - kTail, kTail);
    } else {
        tail.append(bytes, n);
        if (tail.size() > kTail)
            tail.erase(0, tail.size() - kTail);
    }
}

}  // namespace pochta::bench
