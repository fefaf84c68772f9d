#include "server/room/request_handler.h"

#include <memory>
#include <optional>
#include <utility>

#include "protocol/cp1251.h"
#include "protocol/facts.h"
#include "protocol/message.h"
#include "server/room/store_steps.h"
#include "server/wire/colour_field.h"
#include "server/wire/messages.h"
#include "server/wire/nick.h"
#include "server/wire/plain_text.h"
#include "server/wire/reply_text.h"

namespace pochta::server {
namespace {

using Fields = std::vector<std::u16string_view>;

// The key of an account's rate windows: its nick key's bytes.
std::string accountKey(std::u16string_view nickKey) {
    return std::string(reinterpret_cast<const char*>(nickKey.data()),
                       nickKey.size() * sizeof(char16_t));
}

}  // namespace

RequestHandler::RequestHandler(StoreReader& reader, StoreWriter& writer,
                               const PasswordHasher& hasher, const Clock& clock, Log& log,
                               AccountStatus& accounts, const Limits& limits)
    : reader_(reader),
      writer_(writer),
      clock_(clock),
      log_(log),
      limits_(limits),
      storeErrors_(log, clock),
      login_({reader, writer, hasher, clock, log, accounts, counters_, storeErrors_}, limits,
             [this](Client& client, const std::u16string& key, const std::u16string& nick,
                    const std::string& who) { return enterChat(client, key, nick, who); }),
      accountLines_(limits.linesPerSecond, std::chrono::seconds(1)),
      addressLines_(limits.linesPerSecondPerAddress, std::chrono::seconds(1)),
      profileEdits_(limits.profileEditsPerMinute, std::chrono::minutes(1)),
      room_(limits.chatSessionsPerAccount) {}

void RequestHandler::shareRoom(SharedRoom& room) {
    shared_ = &room;
    login_.shareRoom(room);
}

Outcome RequestHandler::handle(Client& client, std::u16string_view request) {
    ++counters_.requests;
    const bool first = !client.spoke;
    client.spoke = true;
    const Fields fields = splitFields(request);
    const auto is = [&](std::u16string_view c) {
        return hasCode(request, c) && fields.size() >= requestFields(c);
    };
    if (!client.chat) {
        if (requireTls_ && !client.tls)
            return plainRefused(client, is(code::REG) || is(code::LOG), is(code::LUS) && first);
        if (is(code::REG))
            return login_.signUp(client, fields);
        if (is(code::LOG))
            return login_.logIn(client, fields);
        if (is(code::LUS) && first)
            return login_.joinChat(client, fields[0]);
        return Outcome::ignored();
    }
    if (is(code::SCH))
        return pollDue(client.lastChatLines) ? reads_.chatLines() : Outcome::ignored();
    if (is(code::AUS))
        return pollDue(client.lastActiveUsers) ? activeUsers() : Outcome::ignored();
    if (is(code::IUS))
        return profileOnceWritten(fields[0]);
    if (is(code::RCH))
        return addLine(client, request);
    if (is(code::EUS))
        return editProfile(client, fields);
    return Outcome::ignored();
}

// A plain link's login, sign-up or "LUS" where TLS is required; anything
// else on it is ignored, as on any login link.
Outcome RequestHandler::plainRefused(const Client& client, bool login, bool chat) {
    if (login) {
        log_.peer(client.address, "plain login refused (TLS required) from " + client.address +
                                      " #" + std::to_string(client.id));
        return Outcome::answer(msgReply(msg::kTlsRequired));
    }
    if (chat)
        return Outcome::close("chat refused (plain link, TLS required)");
    return Outcome::ignored();
}

bool RequestHandler::pollDue(TimePoint& last) {
    const TimePoint now = clock_.now();
    if (last != TimePoint{} && now - last < limits_.pollInterval)
        return false;
    last = now;
    return true;
}

// A chat session joins the room. Among several servers it goes on once it is
// in the shared room. The account's oldest sessions beyond its bound are
// closed once the room is settled, as closing one calls leave().
Outcome RequestHandler::enterChat(Client& client, const std::u16string& key,
                                  const std::u16string& nick, const std::string& who) {
    client.chat = true;
    client.nick = nick;
    client.nickKey = key;
    client.joined = clock_.now();
    const std::vector<std::uint64_t> oldest = room_.join(client);
    // Among several servers "AUS" is read from the shared room: its change
    // is told once the session is there.
    if (shared_ == nullptr)
        changed(ReplyCache::Slot::ActiveUsers);
    else
        replies_.drop(ReplyCache::Slot::ActiveUsers);
    log_.peer(client.address, "chat session " + who);
    if (shared_ != nullptr) {
        for (std::uint64_t id : oldest)
            shared_->left(id);
    }
    if (closer_) {
        for (std::uint64_t id : oldest)
            closer_(id, "replaced by a newer chat session of its account");
    }
    if (shared_ == nullptr)
        return Outcome::answer();
    return Outcome::storeWrite(
        [room = shared_, id = client.id, nick = client.nick, key](Outcome::Resume resume) {
            room->joined(id, nick, key, std::move(resume));
        },
        [this](Client&) {
            changed(ReplyCache::Slot::ActiveUsers);
            return Outcome::answer();
        });
}

void RequestHandler::leave(Client& client) {
    if (!client.chat)
        return;
    client.chat = false;
    if (!room_.leave(client))
        return;  // already taken off by a newer session of its account
    changed(ReplyCache::Slot::ActiveUsers);
    if (shared_ != nullptr)
        shared_->left(client.id);
}

Outcome RequestHandler::addLine(Client& client, std::u16string_view request) {
    // The typed line is everything between the nick's "~" and the last "~",
    // a typed "~" included (the framer took the request whole).
    const std::size_t nickEnd = request.find(kFieldSeparator, 3);
    const std::size_t lineEnd = request.rfind(kFieldSeparator);
    const std::u16string_view nick = request.substr(3, nickEnd - 3);
    const std::u16string_view typed = request.substr(nickEnd + 1, lineEnd - nickEnd - 1);
    if (nickKey(nick) != client.nickKey || typed.empty())
        return Outcome::ignored();
    // The account's window first: a flooding account's refused lines do not
    // use up what its address may still say.
    const TimePoint now = clock_.now();
    if (!accountLines_.tryAdd(accountKey(client.nickKey), now) ||
        !addressLines_.tryAdd(client.address, now)) {
        return Outcome::ignored();
    }
    auto id = std::make_shared<std::int64_t>(0);
    return writeThen(
        writer_,
        [key = client.nickKey, text = storedLineText(typed), id](Store& store) {
            *id = store.addLine(key, text);
            return *id != 0;
        },
        [this, nick = client.nick, address = client.address, id](const std::string& error) {
            if (error.empty())
                lineCommitted(*id);
            else
                storeErrors_.chatLines.report(
                    error, "chat line lost (" + error + ") " + logText(nick) + " from " + address);
        });
}

void RequestHandler::lineCommitted(std::int64_t id) {
    lineTimes_.learned(id, clock_.now());
    changed(ReplyCache::Slot::ChatLines);
}

void RequestHandler::changed(ReplyCache::Slot slot) {
    replies_.drop(slot);
    if (onChange_)
        onChange_(slot);
}

Outcome RequestHandler::roomReply(ReplyCache::Slot slot) {
    return slot == ReplyCache::Slot::ChatLines ? reads_.chatLines() : activeUsers();
}

Outcome RequestHandler::editProfile(const Client& client, const Fields& f) {
    if (nickKey(f[0]) != client.nickKey)
        return Outcome::ignored();
    const auto red = readColourField(f[6]), green = readColourField(f[7]),
               blue = readColourField(f[8]);
    if (!red || !green || !blue || !profileEdits_.tryAdd(accountKey(client.nickKey), clock_.now()))
        return Outcome::ignored();
    // The writer compares with what is stored, in order with every other
    // edit: an unchanged profile is not written.
    auto result = std::make_shared<Store::UpdateResult>(Store::UpdateResult::Failed);
    ++pendingEdits_[client.nickKey];
    return writeThen(
        writer_,
        [key = client.nickKey,
         p = Profile{{},
                     blankControls(f[1]),
                     blankControls(f[2]),
                     blankControls(f[3]),
                     blankControls(f[4]),
                     blankControls(f[5])},
         colour = Colour{*red, *green, *blue}, result](Store& store) {
            *result = store.updateProfile(key, p, colour);
            return *result != Store::UpdateResult::Failed;
        },
        [this, key = client.nickKey, nick = client.nick, address = client.address,
         result](const std::string& error) {
            if (--pendingEdits_[key] == 0)
                pendingEdits_.erase(key);
            if (!error.empty())
                storeErrors_.profileChanges.report(error, "profile change failed (" + error + ") " +
                                                              logText(nick) + " from " + address);
            else if (*result == Store::UpdateResult::Changed)
                log_.peer(address, "profile changed " + logText(nick));
        });
}

// One server: the room's bytes, kept until a session joins or leaves.
// Several: a shared read of the sessions of every server.
Outcome RequestHandler::activeUsers() {
    if (shared_ != nullptr)
        return reads_.activeUsers(*shared_);
    return Outcome::answer(replies_.get(ReplyCache::Slot::ActiveUsers, [&] {
        return ReplyCache::Made{Reply::fromBytes(room_.activeUsersBytes())};
    }));
}

// The profile now, or once the edits of it that were taken before have been
// written: a write that does nothing goes after them, in order.
Outcome RequestHandler::profileOnceWritten(std::u16string_view nick) {
    if (!pendingEdits_.contains(nickKey(nick)))
        return profile(nick);
    return writeThen(
        writer_, [](Store&) { return true; }, [](const std::string&) {},
        [this, nick = std::u16string(nick)](Client&) { return profile(nick); });
}

// A failed read answers nothing (the client keeps what it shows) and is
// logged: it is the server's fault, never an account with an empty profile.
Outcome RequestHandler::profile(std::u16string_view nick) {
    auto account = std::make_shared<AccountLookup>(AccountLookup::failure());
    return readThen(
        reader_,
        [account, key = nickKey(nick)](Store& store) { *account = store.findAccount(key); },
        [this, account, nick = std::u16string(nick)](Client& client) {
            switch (account->state()) {
                case AccountLookup::State::Failed:
                    storeErrors_.profileReads.report("database", "profile read failed (database) " +
                                                                     logText(nick) + " from " +
                                                                     client.address);
                    return Outcome::answer();
                case AccountLookup::State::None:
                    return Outcome::answer(
                        composeMessage(code::IUS, {nick, u"", u"", u"", u"", u""}));
                case AccountLookup::State::Found:
                    break;
            }
            const Profile& p = (*account)->profile;
            return Outcome::answer(composeMessage(
                code::IUS, {p.nick, p.name, p.age, p.email, p.webPage, p.homeAddress}));
        });
}

}  // namespace pochta::server
