// What the servers on one database share beyond the store (store.h): the
// login tickets, so that a "LOG" answered by one server lets its "LUS" in at
// another; the chat sessions of every server, so that "AUS" lists the whole
// room; the recent sign-ups of each address, so that its bound holds over
// all servers; and notices to every server. The request handling sees only
// this interface; PostgresSharedRoom (store/postgres) is the one kind. One
// server on SQLite has none of this: its request handler keeps its own.
//
// Threads: joined(), left() and announce() are for the loop thread and only
// queue; the others wait for the database and are for any thread but the
// loop (the password-check and reading threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pochta::server {

class SharedRoom {
  public:
    enum class Redeemed { Yes, No, Failed };

    virtual ~SharedRoom() = default;

    // `done` runs on the loop once the join is written (or failed: it is
    // written again later).
    virtual void joined(std::uint64_t session, const std::u16string& nick,
                        const std::u16string& nickKey, std::function<void()> done) = 0;
    virtual void left(std::uint64_t session) = 0;
    // Has every server (this one too) told of `payload` (under 8000 bytes),
    // after the joins and leaves queued before it.
    virtual void announce(std::string payload) = 0;

    // A ticket is good for kTicketLifetime (base/limits.h), once, from the
    // address it was issued to.
    [[nodiscard]] virtual bool issueTicket(std::u16string_view nickKey,
                                           const std::string& address) = 0;
    [[nodiscard]] virtual Redeemed redeemTicket(std::u16string_view nickKey,
                                                const std::string& address) = 0;
    // One sign-up of `address`, unless it made `perMinute` in the last
    // minute at any server: true when taken; none when the database failed.
    [[nodiscard]] virtual std::optional<bool> takeSignUp(const std::string& address,
                                                         std::size_t perMinute) = 0;
    // The nicks of the live chat sessions of every server, each account
    // once, at the place of its earliest session; none when the read failed.
    [[nodiscard]] virtual std::optional<std::vector<std::u16string>> activeNicks() = 0;
};

}  // namespace pochta::server
