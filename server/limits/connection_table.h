// Which connections are open, from which address, and which of them are
// still login links (not chat sessions): the listener asks it whether a new
// connection may stay. Without sockets, so that tests drive it directly.
//
// Bounds: `connections` in all and `perAddress` from one address (by
// addressKey: an IPv4 address, an IPv6 /64); over either the new connection
// is refused. Login links (every connection until its "LUS" makes it a chat
// session) are bounded apart by `loginLinks`. Over it, the prefix (by
// prefixKey: an IPv4 /24, an IPv6 /64) that holds the most login links (of
// equals, the one holding the oldest) loses its oldest one to make room, if
// that is older than `grace`; else the new connection is refused instead. So
// a login window is never closed within `grace` of opening it, nor while
// another prefix holds more login links than its own; one prefix, or a few,
// cannot keep everybody else from logging in: they only push out their own.
//
// Memory: one entry per address and per prefix with a connection open.
// Costs: a refusal or an admission is constant time; choosing a login link to
// close scans the prefixes that hold login links. Loop thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/base/clock.h"

namespace pochta::server {

class ConnectionTable {
  public:
    struct Settings {
        std::size_t connections = 10000;
        std::size_t perAddress = 64;
        std::size_t loginLinks = 1000;
        std::chrono::milliseconds grace{30000};
    };
    enum class Verdict { Open, TooMany, TooManyFromAddress, TooManyLoginLinks };
    struct Admission {
        Verdict verdict = Verdict::Open;
        std::optional<std::uint64_t> close;  // a login link to close to make room
    };

    explicit ConnectionTable(const Settings& settings) : settings_(settings) {}

    // A new connection (a login link). When the verdict is Open it is
    // counted until closed().
    Admission open(std::uint64_t id, const std::string& address, TimePoint now);
    void joinedChat(std::uint64_t id, const std::string& address);
    void closed(std::uint64_t id, const std::string& address);

    std::size_t connections() const { return connections_; }
    std::size_t loginLinks() const { return loginLinks_; }
    std::size_t from(const std::string& address) const;

  private:
    // Login links by id (ids grow with time: the first is the oldest), each
    // with the time it opened.
    using LoginLinks = std::map<std::uint64_t, TimePoint>;

    std::optional<std::uint64_t> linkToClose(TimePoint now) const;
    void leaveLogin(std::uint64_t id, const std::string& address);

    Settings settings_;
    std::unordered_map<std::string, std::size_t> addresses_;  // connections per address key
    std::unordered_map<std::string, LoginLinks> prefixes_;
    std::size_t connections_ = 0;
    std::size_t loginLinks_ = 0;
};

}  // namespace pochta::server
