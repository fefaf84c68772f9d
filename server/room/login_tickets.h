// Login tickets: what makes "LUS" trustworthy. Every successful "LOG" issues
// one ticket for (nick key, peer address); "LUS" from that address redeems one
// ticket of the nick if it was issued less than kTicketLifetime ago. Each
// ticket is used once. At most kMaxTicketsPerKey unused tickets are kept per
// key (the oldest go first) and expired ones are swept, so the table stays
// bounded. Loop thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "server/base/clock.h"
#include "server/base/limits.h"

namespace pochta::server {

class LoginTickets {
  public:
    void issue(const std::u16string& nickKey, const std::string& address, TimePoint now);
    // True, and the ticket is gone, when a live ticket was there.
    bool redeem(const std::u16string& nickKey, const std::string& address, TimePoint now);

  private:
    using Key = std::pair<std::u16string, std::string>;
    static void forgetExpired(std::deque<TimePoint>& tickets, TimePoint now);

    std::map<Key, std::deque<TimePoint>> tickets_;
    std::size_t sweepAt_ = 1024;
};

}  // namespace pochta::server
