/*
 * Keeps, per (nick key, address), issue times oldest first; issue appends and redeem takes the
 * oldest, each first dropping expired times from the front, and a sweep of the whole map runs only
 * when its size reaches sweepAt_.
 */
#include "server/room/login_tickets.h"

#include <algorithm>
#include <iterator>

namespace pochta::server {

void LoginTickets::forgetExpired(std::deque<TimePoint>& tickets, TimePoint now) {
    while (!tickets.empty() && now - tickets.front() >= kTicketLifetime)
        tickets.pop_front();
}

void LoginTickets::issue(const std::u16string& nickKey, const std::string& address, TimePoint now) {
    if (tickets_.size() >= sweepAt_) {
        for (auto it = tickets_.begin(); it != tickets_.end();) {
            forgetExpired(it->second, now);
            it = it->second.empty() ? tickets_.erase(it) : std::next(it);
        }
        // The next sweep waits for twice the surviving keys, at least 1024: 700 left after
        // sweeping sets it to 1400.
        sweepAt_ = std::max<std::size_t>(1024, tickets_.size() * 2);
    }
    std::deque<TimePoint>& tickets = tickets_[{nickKey, address}];
    forgetExpired(tickets, now);
    // Dropping the oldest before pushing keeps each key at kMaxTicketsPerKey times at most.
    if (tickets.size() >= kMaxTicketsPerKey)
        tickets.pop_front();
    tickets.push_back(now);
}

bool LoginTickets::redeem(const std::u16string& nickKey, const std::string& address,
                          TimePoint now) {
    const auto it = tickets_.find({nickKey, address});
    if (it == tickets_.end())
        return false;
    forgetExpired(it->second, now);
    const bool live = !it->second.empty();
    if (live)
        it->second.pop_front();
    // Emptied keys are erased so spent or expired pairs leave the map.
    if (it->second.empty())
        tickets_.erase(it);
    return live;
}

}  // namespace pochta::server
