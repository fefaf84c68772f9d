#include "server/base/log.h"

#include "server/base/limits.h"

namespace pochta::server {

void Log::line(std::string_view text) {
    out_ << "pochta-server: " << text << '\n';
    out_.flush();
}

void Log::peer(const std::string& address, std::string_view text) {
    if (clock_ == nullptr) {
        line(text);
        return;
    }
    const TimePoint now = clock_->now();
    auto [it, added] = budgets_.try_emplace(address);
    Budget& budget = it->second;
    if (added) {
        budget.start = now;
    } else if (now - budget.start >= kLogInterval) {
        summarise(address, budget);
        budget = {now, 0, 0};
    }
    if (budget.lines < linesPerAddress_) {
        ++budget.lines;
        line(text);
    } else {
        ++budget.leftOut;
    }
}

void Log::flush() {
    if (clock_ == nullptr)
        return;
    const TimePoint now = clock_->now();
    for (auto it = budgets_.begin(); it != budgets_.end();) {
        if (now - it->second.start >= kLogInterval) {
            summarise(it->first, it->second);
            it = budgets_.erase(it);
        } else {
            ++it;
        }
    }
}

void Log::summarise(const std::string& address, const Budget& budget) {
    if (budget.leftOut == 0)
        return;
    line(std::to_string(budget.leftOut) + (budget.leftOut == 1 ? " line" : " lines") + " about " +
         address + " left out (over " + std::to_string(linesPerAddress_) + " in " +
         std::to_string(kLogInterval.count()) + " s)");
}

std::string logText(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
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
