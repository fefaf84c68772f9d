// Which connections are open, from which address, and which of them are
// still login links (not chat sessions): the listener asks it whether a new
// connection may stay. Without sockets, so that tests drive it directly.
//
// Bounds: `connections` in all and `perAddress` from one address; over
// either the new connection is refused. Login links (every connection until
// its "LUS" makes it a chat session) are bounded apart by `loginLinks`: over
// it the new connection stays, and the oldest login link of the address
// that holds the most (of equals, the oldest) is to be closed instead. So one address, or a few,
// cannot keep everybody else from logging in; they only push out their own.
//
// Memory: one entry per address with a connection open. Costs: a refusal or
// an admission is constant time; choosing a login link to close scans the
// addresses that hold login links. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace pochta::server {

class ConnectionTable {
  public:
    struct Settings {
        std::size_t connections = 10000;
        std::size_t perAddress = 64;
        std::size_t loginLinks = 1000;
    };
    enum class Verdict { Open, TooMany, TooManyFromAddress };
    struct Admission {
        Verdict verdict = Verdict::Open;
        std::optional<std::uint64_t> close;  // a login link to close to make room
    };

    explicit ConnectionTable(const Settings& settings) : settings_(settings) {}

    // A new connection (a login link). When the verdict is Open it is
    // counted until closed().
    Admission open(std::uint64_t id, const std::string& address);
    void joinedChat(std::uint64_t id, const std::string& address);
    void closed(std::uint64_t id, const std::string& address);

    std::size_t connections() const { return connections_; }
    std::size_t loginLinks() const { return loginLinks_; }
    std::size_t from(const std::string& address) const;

  private:
    struct Address {
        std::size_t connections = 0;
        std::set<std::uint64_t> loginLinks;  // ids grow with time: the first is the oldest
    };

    Settings settings_;
    std::unordered_map<std::string, Address> addresses_;
    std::size_t connections_ = 0;
    std::size_t loginLinks_ = 0;
};

}  // namespace pochta::server
