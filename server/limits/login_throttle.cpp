#include "server/limits/login_throttle.h"

#include <algorithm>

namespace pochta::server {

template <class Key>
const LoginThrottle::Record* LoginThrottle::find(const Records<Key>& records, const Key& key,
                                                 TimePoint now) const {
    const auto it = records.find(key);
    if (it == records.end() || now - it->second.last >= kFailureMemory)
        return nullptr;
    return &it->second;
}

template <class Key>
void LoginThrottle::count(Records<Key>& records, std::size_t& sweepAt, const Key& key,
                          TimePoint now) {
    // Sweep forgotten keys whenever the map has doubled since the last sweep.
    if (records.size() >= sweepAt) {
        std::erase_if(records,
                      [&](const auto& entry) { return now - entry.second.last >= kFailureMemory; });
        sweepAt = std::max<std::size_t>(1024, records.size() * 2);
    }
    Record& record = records[key];
    if (now - record.last >= kFailureMemory)
        record.failures = 0;
    ++record.failures;
    record.last = now;
}

// When the slow-down after the record's last failure ends.
TimePoint LoginThrottle::end(const Record* record) const {
    if (record == nullptr || record->failures < settings_.freeFailures)
        return {};
    const std::size_t doublings =
        std::min<std::size_t>(record->failures - settings_.freeFailures, 30);
    const auto delay = std::min<std::chrono::milliseconds>(
        settings_.delay * (std::int64_t{1} << doublings), settings_.delayMax);
    return record->last + delay;
}

TimePoint LoginThrottle::allowedAt(const std::string& address, const std::u16string& nickKey,
                                   TimePoint now) const {
    return std::max({now, end(find(addresses_, address, now)), end(find(nicks_, nickKey, now))});
}

std::size_t LoginThrottle::failures(const std::string& address, const std::u16string& nickKey,
                                    TimePoint now) const {
    const Record* byAddress = find(addresses_, address, now);
    const Record* byNick = find(nicks_, nickKey, now);
    return std::max(byAddress ? byAddress->failures : 0, byNick ? byNick->failures : 0);
}

void LoginThrottle::failed(const std::string& address, const std::u16string& nickKey,
                           TimePoint now) {
    count(addresses_, addressSweepAt_, address, now);
    count(nicks_, nickSweepAt_, nickKey, now);
}

void LoginThrottle::succeeded(const std::u16string& nickKey) {
    nicks_.erase(nickKey);
}

}  // namespace pochta::server
