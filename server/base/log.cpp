/*
 * Writes log lines, with two rate budgets for lines about peers. Each prefix's Budget counts lines
 * in its own interval, which starts at that prefix's first line. InAll counts all peer lines in
 * one shared interval, numbered by `number`. peer() opens or restarts the prefix's interval, then
 * passes the line to write(), which checks the budget in all. What either budget leaves out is
 * counted and later written by summarise() or endInAll(). flush() closes the intervals that no
 * line came to close and drops the prefixes no longer needed.
 */
#include "server/base/log.h"

#include "server/base/address_prefix.h"
#include "server/base/limits.h"

namespace pochta::server {
namespace {

// "1 line", "2 lines".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

Log::Log(std::ostream& out, const Clock& clock, std::size_t linesPerPrefix, std::size_t linesInAll)
    : out_(out), clock_(&clock), linesPerPrefix_(linesPerPrefix), linesInAll_(linesInAll) {
    inAll_.start = clock.now();
}

void Log::line(std::string_view text) {
    out_ << "pochta-server: " << text << '\n';
    out_.flush();
}

void Log::peer(const std::string& address, std::string_view text) {
    // Without a clock (the one-argument constructor) no budget applies, and every peer line is
    // written.
    if (clock_ == nullptr) {
        line(text);
        return;
    }
    const TimePoint now = clock_->now();
    if (now - inAll_.start >= kLogInterval)
        endInAll(now);
    std::string prefix = prefixKey(address);
    auto it = budgets_.find(prefix);
    if (it == budgets_.end()) {
        // A new prefix past kMaxLogPrefixes gets no entry; its line counts only in the budget in
        // all, both as cut and as unfollowed.
        if (budgets_.size() >= kMaxLogPrefixes) {
            ++inAll_.cut;
            ++inAll_.unfollowed;
            return;
        }
        it = budgets_.emplace(std::move(prefix), Budget{now}).first;
    } else if (now - it->second.start >= kLogInterval) {
        // The old interval's left-out count is summarised before the reset, so it is not lost or
        // mixed into the new interval.
        summarise(it->first, it->second);
        it->second.start = now;
        it->second.lines = 0;
    }
    Budget& budget = it->second;
    if (budget.lines < linesPerPrefix_) {
        ++budget.lines;
        write(it->first, budget, text, 1);
    } else {
        ++budget.leftOut;
    }
}

// A line about `prefix` (standing for `lines` lines: a summary) is written
// while the budget in all allows, else counted in the summary in all.
void Log::write(const std::string& prefix, Budget& budget, std::string_view text,
                std::size_t lines) {
    if (inAll_.lines < linesInAll_) {
        ++inAll_.lines;
        line(text);
        return;
    }
    // cutIn marks which interval in all this prefix's cut belongs to. So cut restarts at zero in
    // each new interval, and the prefix adds one to `prefixes` only once.
    if (budget.cutIn != inAll_.number) {
        budget.cutIn = inAll_.number;
        budget.cut = 0;
        ++inAll_.prefixes;
    }
    budget.cut += lines;
    inAll_.cut += lines;
    // A summary adds all its `lines` at once, so a prefix summary of 40 left-out lines weighs 40
    // when picking top.
    if (budget.cut > inAll_.topCut) {
        if (inAll_.top != prefix)
            inAll_.top = prefix;
        inAll_.topCut = budget.cut;
    }
}

void Log::flush() {
    if (clock_ == nullptr)
        return;
    const TimePoint now = clock_->now();
    for (auto& [prefix, budget] : budgets_) {
        if (now - budget.start >= kLogInterval)
            summarise(prefix, budget);
    }
    if (now - inAll_.start >= kLogInterval)
        endInAll(now);
    // A prefix counted in the interval in all keeps its entry until that
    // interval is over, so that it counts there once.
    std::erase_if(budgets_, [&](const auto& entry) {
        // A prefix cut in the current interval in all keeps its entry even when its own interval
        // is over.
        return now - entry.second.start >= kLogInterval && entry.second.cutIn != inAll_.number;
    });
}

// The summary of a prefix's interval that is over; it is a line about the
// prefix, under the budget in all.
void Log::summarise(const std::string& prefix, Budget& budget) {
    if (budget.leftOut == 0)
        return;
    const std::size_t leftOut = budget.leftOut;
    budget.leftOut = 0;
    write(prefix, budget,
          counted(leftOut, "line", "lines") + " about " + prefix + " left out (over " +
              std::to_string(linesPerPrefix_) + " in " + std::to_string(kLogInterval.count()) +
              " s)",
          leftOut);
}

// The interval in all is over: its summary, and the next one starts.
void Log::endInAll(TimePoint now) {
    if (inAll_.cut > 0) {
        std::string text = counted(inAll_.cut, "line", "lines");
        if (inAll_.prefixes > 0)
            text += " about " + counted(inAll_.prefixes, "prefix", "prefixes");
        text += " left out (server-wide budget of " + std::to_string(linesInAll_) + " in " +
                std::to_string(kLogInterval.count()) + " s)";
        if (inAll_.topCut > 0)
            text += ", most about " + inAll_.top + " (" + std::to_string(inAll_.topCut) + ")";
        if (inAll_.unfollowed > 0) {
            text += "; " + std::to_string(inAll_.unfollowed) + " of them about prefixes past the " +
                    std::to_string(kMaxLogPrefixes) + " followed at once";
        }
        line(text);
    }
    // number survives the reset, so cutIn values from earlier intervals never match the new one.
    const std::uint64_t next = inAll_.number + 1;
    inAll_ = InAll{};
    inAll_.start = now;
    inAll_.number = next;
}

std::string logText(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // Control characters, C1 controls and lone surrogate units become "?". The rest becomes
        // UTF-8 of one to three bytes: U+0416 is below 0x800, so it gives 0xD0 0x96.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c < 0xE000)) {
            out.push_back('?');
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace pochta::server
