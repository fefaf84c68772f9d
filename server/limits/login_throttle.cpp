/*
 * Keeps four maps of failure records, keyed by address, by prefix, by (prefix, nick) pair and by
 * nick. failed() counts one failure in all four maps. standing() reads them to give a password
 * check its start time and its counts. succeeded() erases only the nick and pair records. A record
 * whose last failure is kFailureMemory old reads as absent, and restarts from zero when counted
 * again.
 */
#include "server/limits/login_throttle.h"

#include <algorithm>

#include "server/base/address_prefix.h"

namespace pochta::server {

template <class Key>
const LoginThrottle::Record* LoginThrottle::find(const Records<Key>& records, const Key& key,
                                                 TimePoint now) const {
    const auto it = records.byKey.find(key);
    // An expired record counts as none even before a sweep removes it.
    if (it == records.byKey.end() || now - it->second.last >= kFailureMemory)
        return nullptr;
    return &it->second;
}

template <class Key>
void LoginThrottle::count(Records<Key>& records, const Key& key, TimePoint now) {
    // Sweep forgotten keys whenever the map has doubled since the last sweep.
    if (records.byKey.size() >= records.sweepAt) {
        std::erase_if(records.byKey,
                      [&](const auto& entry) { return now - entry.second.last >= kFailureMemory; });
        // The next sweep waits until the map doubles, with a floor of 1024: a sweep that leaves
        // 700 keys sets the next one at 1400.
        records.sweepAt = std::max<std::size_t>(1024, records.byKey.size() * 2);
    }
    // operator[] makes a zeroed record for a new key. A stale record is reset so that its old
    // failures do not add to new ones.
    Record& record = records.byKey[key];
    if (now - record.last >= kFailureMemory)
        record.failures = 0;
    ++record.failures;
    record.last = now;
}

// When the slow-down after the record's last failure ends.
TimePoint LoginThrottle::end(const Record* record) const {
    if (record == nullptr || record->failures < settings_.freeFailures)
        return {};
    // With freeFailures 3, delay 500 ms and delayMax 16 s, the third failure gives 500 ms, the
    // fourth 1 s, and the eighth and later 16 s. Below freeFailures the epoch comes back, which
    // never outweighs `now`.
    const std::size_t doublings =
        std::min<std::size_t>(record->failures - settings_.freeFailures, 30);
    const auto delay = std::min<std::chrono::milliseconds>(
        settings_.delay * (std::int64_t{1} << doublings), settings_.delayMax);
    return record->last + delay;
}

// The prefix's text and the nick key, apart by a character neither holds.
std::u16string LoginThrottle::pairKey(const std::string& address, const std::u16string& nickKey) {
    const std::string prefix = prefixKey(address);
    std::u16string key(prefix.begin(), prefix.end());
    key.push_back(u'\0');
    key += nickKey;
    return key;
}

LoginThrottle::Standing LoginThrottle::standing(const std::string& address,
                                                const std::u16string& nickKey,
                                                TimePoint now) const {
    const Record* byAddress = find(addresses_, addressKey(address), now);
    const Record* byPrefix = find(prefixes_, prefixKey(address), now);
    const Record* byPair = find(pairs_, pairKey(address, nickKey), now);
    Standing s;
    s.pairFailures = byPair ? byPair->failures : 0;
    s.prefixFailures = byPrefix ? byPrefix->failures : 0;
    s.allowedAt = std::max({now, end(byAddress), end(byPair)});
    // The nick's slow-down applies only while this prefix has a live pair record, that is, while
    // it has failed on this nick recently. The prefix's own slow-down is never waited on; only its
    // count is reported.
    if (byPair != nullptr)
        s.allowedAt = std::max(s.allowedAt, end(find(nicks_, nickKey, now)));
    return s;
}

void LoginThrottle::failed(const std::string& address, const std::u16string& nickKey,
                           TimePoint now) {
    count(addresses_, addressKey(address), now);
    count(prefixes_, prefixKey(address), now);
    count(pairs_, pairKey(address, nickKey), now);
    count(nicks_, nickKey, now);
}

void LoginThrottle::succeeded(const std::string& address, const std::u16string& nickKey) {
    nicks_.byKey.erase(nickKey);
    pairs_.byKey.erase(pairKey(address, nickKey));
}

}  // namespace pochta::server
