#include "server/room/request_handler.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "protocol/cp1251.h"
#include "protocol/facts.h"
#include "protocol/message.h"
#include "server/wire/colour_field.h"
#include "server/wire/messages.h"
#include "server/wire/nick.h"
#include "server/wire/plain_text.h"

namespace pochta::server {
namespace {

using Fields = std::vector<std::u16string_view>;

std::u16string msgReply(std::u16string_view text) {
    std::u16string reply(code::MSG);
    reply.append(text);
    return reply;
}

// A request the link takes, with its replies (none, for most).
Outcome answer(Replies replies = {}) {
    Outcome outcome;
    outcome.replies = std::move(replies);
    outcome.handled = true;
    return outcome;
}

Outcome answer(Reply reply) {
    return answer(Replies{std::move(reply)});
}

std::u16string decimal(unsigned value, int width) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// "nick: text`RRR`GGG`BBB`": kColourDigits digits per component, so the
// suffix always lies within the last kColourSuffixWindow characters, where
// the client looks for it (protocol/facts.h). A nick from before the nick
// rule may hold a control character: shown as a blank.
std::u16string shownLine(const ChatLine& line) {
    std::u16string shown = blankControls(line.nick) + u": " + line.text;
    for (std::uint8_t c : {line.colour.red, line.colour.green, line.colour.blue}) {
        shown += kColourSeparator;
        shown += decimal(c, kColourDigits);
    }
    shown += kColourSeparator;
    return shown;
}

// Stored text never holds the field or the colour separator, nor a control
// character.
std::u16string storedText(std::u16string_view typed) {
    std::u16string text = blankControls(typed.substr(0, kMaxLineLength));
    std::replace(text.begin(), text.end(), kFieldSeparator, u'-');
    std::replace(text.begin(), text.end(), kColourSeparator, u'\'');
    return text;
}

std::optional<Colour> readColour(std::u16string_view r, std::u16string_view g,
                                 std::u16string_view b) {
    const auto red = readColourField(r), green = readColourField(g), blue = readColourField(b);
    if (!red || !green || !blue)
        return std::nullopt;
    return Colour{*red, *green, *blue};
}

// The six fields of a profile as stored from a request: without control
// characters.
Profile storedProfile(std::u16string_view nick, const Fields& f, std::size_t first) {
    return {std::u16string(nick),        blankControls(f[first]),     blankControls(f[first + 1]),
            blankControls(f[first + 2]), blankControls(f[first + 3]), blankControls(f[first + 4])};
}

// The key of an account's rate windows: its nick key's bytes.
std::string accountKey(std::u16string_view nickKey) {
    return std::string(reinterpret_cast<const char*>(nickKey.data()),
                       nickKey.size() * sizeof(char16_t));
}

// A password nobody can know: random bytes.
std::string randomPassword() {
    std::string bytes(32, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace

RequestHandler::RequestHandler(StoreReader& reader, StoreWriter& writer,
                               const PasswordHasher& hasher, const Clock& clock, Log& log,
                               AccountStatus& accounts, const Limits& limits)
    : reader_(reader),
      writer_(writer),
      hasher_(hasher),
      clock_(clock),
      log_(log),
      accounts_(accounts),
      limits_(limits),
      // Made once, at the cost of every new hash.
      dummyHash_(hasher.hash(randomPassword())),
      throttle_({limits.freeLoginFailures, limits.loginDelay, limits.loginDelayMax}),
      signUps_(limits.signUpsPerAddress, std::chrono::minutes(1)),
      allSignUps_(limits.signUpsPerMinute, limits.signUpBurst),
      refusedChats_(limits.refusedChatsPerAddress, std::chrono::minutes(1)),
      accountLines_(limits.linesPerSecond, std::chrono::seconds(1)),
      addressLines_(limits.linesPerSecondPerAddress, std::chrono::seconds(1)),
      profileEdits_(limits.profileEditsPerMinute, std::chrono::minutes(1)) {}

Outcome RequestHandler::handle(Client& client, std::u16string_view request) {
    ++counters_.requests;
    const bool first = !client.spoke;
    client.spoke = true;
    const Fields fields = splitFields(request);
    const auto is = [&](std::u16string_view c) {
        return hasCode(request, c) && fields.size() >= requestFields(c);
    };
    if (!client.chat) {
        if (is(code::REG))
            return signUp(client, fields);
        if (is(code::LOG))
            return logIn(client, fields);
        if (is(code::LUS) && first)
            return joinChat(client, fields[0]);
        return {};
    }
    if (is(code::SCH))
        return pollDue(client.lastChatLines) ? chatLines() : Outcome{};
    if (is(code::AUS))
        return pollDue(client.lastActiveUsers) ? activeUsers() : Outcome{};
    if (is(code::IUS))
        return profileOnceWritten(fields[0]);
    if (is(code::RCH))
        return addLine(client, request);
    if (is(code::EUS))
        return editProfile(client, fields);
    return {};
}

bool RequestHandler::pollDue(TimePoint& last) {
    const TimePoint now = clock_.now();
    if (last != TimePoint{} && now - last < limits_.pollInterval)
        return false;
    last = now;
    return true;
}

Replies RequestHandler::busy(const Client& client) {
    log_.peer(client.address, "password check refused (server busy) from " + client.address + " #" +
                                  std::to_string(client.id));
    return {msgReply(msg::kServerBusy)};
}

struct RequestHandler::SignUp {
    Account account;
    std::string password;
    std::optional<bool> allowed = true;  // among several servers: the address's bound
    Store::NickUse use = Store::NickUse::Free;
    Store::AddResult added = Store::AddResult::Failed;
    std::string error;
};

Outcome RequestHandler::signUp(const Client& client, const Fields& f) {
    if (!signUps_.tryAdd(client.address, clock_.now()))
        return answer(msgReply(msg::kTooManySignUps));
    if (f[0].empty() || f[1].empty())
        return answer(msgReply(msg::kEmptyNickOrPassword));
    if (f[0].size() > kMaxNickLength)
        return answer(msgReply(msg::kNickTooLong));
    if (!isValidNewNick(f[0]))
        return answer(msgReply(msg::kBadNick));
    const std::optional<Colour> colour = readColour(f[7], f[8], f[9]);
    if (!colour)
        return answer(msgReply(msg::kBadColour));
    // Whether the nick is free is read before the password is hashed, so a
    // taken nick costs no hash and no sign-up of the server-wide rate.
    auto s = std::make_shared<SignUp>();
    s->account = {storedProfile(f[0], f, 2), {}, *colour};
    s->password = encodeCp1251(f[1]);
    // Among several servers the address's bound holds over all of them
    // (besides this server's own, above).
    return afterRead(
        [s, room = room_, address = client.address,
         perMinute = limits_.signUpsPerAddress](Store& store) {
            if (room != nullptr) {
                s->allowed = room->takeSignUp(address, perMinute);
                if (s->allowed != true)
                    return;
            }
            s->use = store.nickUse(s->account.profile.nick);
        },
        [this, s](Client& client) {
            if (!s->allowed) {
                log_.peer(client.address,
                          "sign-up failed (database) " + logText(s->account.profile.nick));
                return answer(msgReply(msg::kServerError));
            }
            if (!*s->allowed)
                return answer(msgReply(msg::kTooManySignUps));
            return signUpFree(client, s);
        });
}

Outcome RequestHandler::signUpFree(const Client& client, std::shared_ptr<SignUp> s) {
    const std::u16string& nick = s->account.profile.nick;
    switch (s->use) {
        case Store::NickUse::Taken:
            return answer(msgReply(msg::kNickTaken));
        case Store::NickUse::LooksTaken:
            return answer(msgReply(msg::kNickLooksTaken));
        case Store::NickUse::Free:
            break;
    }
    if (!allSignUps_.tryTake(clock_.now())) {
        log_.peer(client.address, "sign-up refused (server-wide rate) " + logText(nick) + " from " +
                                      client.address);
        return answer(msgReply(msg::kTooManySignUpsInAll));
    }

    // The account is added by the writer, which checks the nick again in
    // its transaction: another sign-up may have taken it meanwhile.
    Outcome outcome;
    outcome.handled = true;
    outcome.failures = throttle_.failures(client.address, nickKey(nick), clock_.now());
    outcome.notBefore = clock_.now();
    outcome.work = [s, &hasher = hasher_, &writer = writer_] {
        s->account.passwordHash = hasher.hash(s->password);
        s->password.clear();
        if (s->account.passwordHash.empty())
            return;
        s->error = writer.writeAndWait([s](Store& store) {
            s->added = store.addAccount(s->account);
            return s->added != Store::AddResult::Failed;
        });
    };
    outcome.finish = [this, s](Client& client) -> Replies {
        const std::string who = logText(s->account.profile.nick) + " from " + client.address;
        if (s->account.passwordHash.empty()) {
            log_.peer(client.address, "sign-up failed (password hash) " + who);
            return {msgReply(msg::kServerError)};
        }
        if (!s->error.empty()) {
            log_.peer(client.address, "sign-up failed (" + s->error + ") " + who);
            return {msgReply(msg::kServerError)};
        }
        switch (s->added) {
            case Store::AddResult::Added:
                ++counters_.signUps;
                log_.peer(client.address, "signed up " + who);
                return {msgReply(msg::kSignedUp)};
            case Store::AddResult::NickTaken:
                return {msgReply(msg::kNickTaken)};
            case Store::AddResult::LooksTaken:
                return {msgReply(msg::kNickLooksTaken)};
            case Store::AddResult::Failed:
                break;
        }
        log_.peer(client.address, "sign-up failed " + who);
        return {msgReply(msg::kServerError)};
    };
    return outcome;
}

Outcome RequestHandler::logIn(const Client& client, const Fields& f) {
    const std::string who = logText(f[0]) + " from " + client.address;
    if (f[0].empty() || f[1].empty()) {
        ++counters_.refusedLogins;
        log_.peer(client.address, "login refused " + who);
        return answer(msgReply(msg::kLoginFailed));
    }
    auto account = std::make_shared<AccountLookup>();
    return afterRead(
        [account, key = nickKey(f[0])](Store& store) { *account = store.findAccount(key); },
        [this, account, nick = std::u16string(f[0]),
         password = encodeCp1251(f[1])](Client& client) mutable {
            return checkLogin(client, nick, std::move(password), *account);
        });
}

Outcome RequestHandler::checkLogin(const Client& client, const std::u16string& nick,
                                   std::string password, const AccountLookup& account) {
    const std::string who = logText(nick) + " from " + client.address;
    if (account.failed) {
        log_.peer(client.address, "login failed (database) " + who);
        return answer(msgReply(msg::kServerError));
    }
    const TimePoint now = clock_.now();
    const std::u16string key = nickKey(nick);
    // The ban is looked at only after the right password, on the hashing
    // thread like the login record, so the loop never waits for the file.
    // Among several servers the ticket for "LUS" is written there too,
    // before the reply goes out, so that any server can redeem it.
    struct Check {
        PasswordHasher::Verification verification;
        std::optional<bool> banned;
        bool ticketed = false;
    };
    auto check = std::make_shared<Check>();
    Outcome outcome;
    outcome.handled = true;
    outcome.failures = throttle_.failures(client.address, key, now);
    outcome.notBefore = throttle_.allowedAt(client.address, key, now);
    outcome.work = [check, key, known = account.has_value(),
                    hash = account ? account->passwordHash : dummyHash_,
                    password = std::move(password), &hasher = hasher_, &accounts = accounts_,
                    room = room_, address = client.address] {
        check->verification = hasher.verify(hash, password);
        if (known && check->verification.verdict == PasswordHasher::Verdict::Match) {
            check->banned = accounts.banned(key);
            if (check->banned == false) {
                accounts.noteLogin(key);
                check->ticketed = room == nullptr || room->issueTicket(key, address);
            }
        }
    };
    outcome.finish = [this, check, who, key, known = account.has_value(),
                      colour = account ? account->colour : Colour{}](Client& client) -> Replies {
        using Verdict = PasswordHasher::Verdict;
        const PasswordHasher::Verification& verification = check->verification;
        if (verification.verdict == Verdict::Failed) {
            log_.peer(client.address, "login failed (password check: " +
                                          std::string(std::strerror(verification.error)) + ") " +
                                          who);
            return {msgReply(msg::kServerError)};
        }
        if (!known || verification.verdict == Verdict::Mismatch) {
            throttle_.failed(client.address, key, clock_.now());
            ++counters_.refusedLogins;
            log_.peer(client.address, "login refused " + who);
            return {msgReply(msg::kLoginFailed)};
        }
        if (check->banned == true) {
            ++counters_.refusedLogins;
            log_.peer(client.address, "login refused (banned) " + who);
            return {msgReply(msg::kBlocked)};
        }
        if (!check->banned || !check->ticketed) {
            log_.peer(client.address, "login failed (database) " + who);
            return {msgReply(msg::kServerError)};
        }
        throttle_.succeeded(key);
        if (room_ == nullptr)
            tickets_.issue(key, client.address, clock_.now());
        log_.peer(client.address, "logged in " + who);
        return {composeMessage(code::LOG, {u"True", decimal(colour.red, 1),
                                           decimal(colour.green, 1), decimal(colour.blue, 1)})};
    };
    return outcome;
}

Outcome RequestHandler::joinChat(Client& client, std::u16string_view nick) {
    const TimePoint now = clock_.now();
    const std::u16string key = nickKey(nick);
    const std::string who =
        logText(nick) + " from " + client.address + " #" + std::to_string(client.id);
    Outcome refused = answer();
    refused.closeReason = "chat refused";
    if (refusedChats_.full(client.address, now)) {
        log_.peer(client.address, "chat refused (too many refused from this address) " + who);
        return refused;
    }
    const auto noTicket = [this, who, refused](const Client& client) {
        refusedChats_.tryAdd(client.address, clock_.now());
        log_.peer(client.address, "chat refused (no recent login) " + who);
        return refused;
    };
    // Among several servers the ticket is in the database, redeemed in the
    // read; one server keeps its own.
    if (room_ == nullptr && !tickets_.redeem(key, client.address, now))
        return noTicket(client);
    struct Found {
        SharedRoom::Redeemed ticket = SharedRoom::Redeemed::Yes;
        AccountLookup account;
        std::optional<bool> banned;
    };
    auto found = std::make_shared<Found>();
    return afterRead(
        [found, key, &accounts = accounts_, room = room_, address = client.address](Store& store) {
            if (room != nullptr)
                found->ticket = room->redeemTicket(key, address);
            if (found->ticket != SharedRoom::Redeemed::Yes)
                return;
            found->account = store.findAccount(key);
            if (found->account)
                found->banned = accounts.banned(key);
        },
        [this, found, key, who, refused, noTicket](Client& client) {
            if (found->ticket == SharedRoom::Redeemed::No)
                return noTicket(client);
            if (found->ticket == SharedRoom::Redeemed::Failed || found->account.failed) {
                log_.peer(client.address, "chat refused (database) " + who);
                return refused;
            }
            if (!found->account) {
                refusedChats_.tryAdd(client.address, clock_.now());
                log_.peer(client.address, "chat refused (no such account) " + who);
                return refused;
            }
            if (found->banned != false) {
                log_.peer(client.address, "chat refused (banned) " + who);
                return refused;
            }
            return enterChat(client, key, found->account->profile.nick, who);
        });
}

// A chat session joins the list of active users.
Outcome RequestHandler::enterChat(Client& client, const std::u16string& key,
                                  const std::u16string& nick, const std::string& who) {
    client.chat = true;
    client.nick = nick;
    client.nickKey = key;
    client.joined = clock_.now();
    std::uint32_t& sessions = accountSessions_[key];
    client.member = static_cast<std::uint32_t>(members_.size());
    members_.push_back({&client, encodeCp1251(client.nick), sessions == 0});
    ++sessions;
    replies_.drop(ReplyCache::Slot::ActiveUsers);
    log_.peer(client.address, "chat session " + who);
    // Among several servers the session goes on once it is in the room.
    Outcome entered = answer();
    if (room_ != nullptr) {
        entered.wait = [room = room_, id = client.id, nick = client.nick,
                        key](std::function<void()> resume) {
            room->joined(id, nick, key, std::move(resume));
        };
        entered.next = [](Client&) { return answer(); };
    }
    if (sessions <= limits_.chatSessionsPerAccount)
        return entered;

    // The oldest sessions of the account beyond its limit go; they are
    // closed once the list is settled, as closing one calls leave().
    std::vector<std::uint64_t> oldest;
    for (std::size_t place = 0; sessions > limits_.chatSessionsPerAccount; ++place) {
        const Client* member = members_[place].client;
        if (member != nullptr && member->nickKey == key) {
            oldest.push_back(member->id);
            if (room_ != nullptr)
                room_->left(member->id);
            removeMember(place);
            --sessions;
        }
    }
    compactMembers();
    relist(key);
    if (closer_) {
        for (std::uint64_t id : oldest)
            closer_(id, "replaced by a newer chat session of its account");
    }
    return entered;
}

void RequestHandler::leave(Client& client) {
    if (!client.chat)
        return;
    client.chat = false;
    if (client.member == Client::kNoMember)
        return;  // already taken off the list by a newer session of its account
    const bool listed = members_[client.member].listed;
    removeMember(client.member);
    compactMembers();
    replies_.drop(ReplyCache::Slot::ActiveUsers);
    if (room_ != nullptr)
        room_->left(client.id);
    const auto count = accountSessions_.find(client.nickKey);
    if (count != accountSessions_.end() && --count->second == 0)
        accountSessions_.erase(count);
    else if (listed)
        relist(client.nickKey);
}

Outcome RequestHandler::addLine(Client& client, std::u16string_view request) {
    // The typed line is everything between the nick's "~" and the last "~",
    // a typed "~" included (the framer took the request whole).
    const std::size_t nickEnd = request.find(kFieldSeparator, 3);
    const std::size_t lineEnd = request.rfind(kFieldSeparator);
    const std::u16string_view nick = request.substr(3, nickEnd - 3);
    const std::u16string_view typed = request.substr(nickEnd + 1, lineEnd - nickEnd - 1);
    if (nickKey(nick) != client.nickKey || typed.empty())
        return {};
    // The account's window first: a flooding account's refused lines do not
    // use up what its address may still say.
    const TimePoint now = clock_.now();
    if (!accountLines_.tryAdd(accountKey(client.nickKey), now) ||
        !addressLines_.tryAdd(client.address, now)) {
        return {};
    }
    return written([key = client.nickKey,
                    text = storedText(typed)](Store& store) { return store.addLine(key, text); },
                   [this, nick = client.nick, address = client.address](const std::string& error) {
                       if (error.empty()) {
                           replies_.drop(ReplyCache::Slot::ChatLines);
                       } else {
                           log_.peer(address, "chat line lost (" + error + ") " + logText(nick));
                       }
                   });
}

Outcome RequestHandler::editProfile(const Client& client, const Fields& f) {
    if (nickKey(f[0]) != client.nickKey)
        return {};
    const std::optional<Colour> colour = readColour(f[6], f[7], f[8]);
    if (!colour || !profileEdits_.tryAdd(accountKey(client.nickKey), clock_.now()))
        return {};
    // The writer compares with what is stored, in order with every other
    // edit: an unchanged profile is not written.
    auto result = std::make_shared<Store::UpdateResult>(Store::UpdateResult::Failed);
    ++pendingEdits_[client.nickKey];
    return written(
        [key = client.nickKey, p = storedProfile({}, f, 1), colour = *colour,
         result](Store& store) {
            *result = store.updateProfile(key, p, colour);
            return *result != Store::UpdateResult::Failed;
        },
        [this, key = client.nickKey, nick = client.nick, address = client.address,
         result](const std::string& error) {
            if (--pendingEdits_[key] == 0)
                pendingEdits_.erase(key);
            if (!error.empty()) {
                log_.peer(address, "profile change failed (" + error + ") " + logText(nick));
            } else if (*result == Store::UpdateResult::Changed) {
                log_.peer(address, "profile changed " + logText(nick));
            }
        });
}

// An Outcome that waits for `op` to be committed: `done` runs first, then
// the connection resumes.
Outcome RequestHandler::written(WriteOp op, WriteDone done) {
    Outcome outcome;
    outcome.wait = [this, op = std::move(op),
                    done = std::move(done)](std::function<void()> resume) mutable {
        writer_.write(std::move(op), [done = std::move(done),
                                      resume = std::move(resume)](const std::string& error) {
            done(error);
            resume();
        });
    };
    outcome.handled = true;
    outcome.finish = [](Client&) { return Replies{}; };
    return outcome;
}

// An Outcome that reads the store: `op` runs on the reader's Store, then the
// request goes on with what `next` returns.
Outcome RequestHandler::afterRead(ReadOp op, std::function<Outcome(Client&)> next) {
    Outcome outcome;
    outcome.handled = true;
    outcome.wait = [this, op = std::move(op)](std::function<void()> resume) mutable {
        reader_.read(std::move(op), std::move(resume));
    };
    outcome.next = std::move(next);
    return outcome;
}

// The kept reply of `slot`, or one made from a read of the store. Polls that
// come while a read for the same state of the room is under way wait for
// that read rather than start their own, so a change costs one read however
// many sessions poll after it. A read that began before a drop is not kept.
Outcome RequestHandler::sharedReply(ReplyCache::Slot slot, SlotRead read) {
    if (const std::optional<Reply>& kept = replies_.kept(slot))
        return answer(*kept);
    std::shared_ptr<SharedRead>& current = sharedReads_[static_cast<std::size_t>(slot)];
    const std::uint64_t generation = replies_.generation(slot);
    if (!current || current->generation != generation) {
        current = std::make_shared<SharedRead>();
        current->generation = generation;
    }
    Outcome outcome;
    outcome.handled = true;
    outcome.wait = [this, slot, shared = current,
                    read = std::move(read)](std::function<void()> resume) mutable {
        shared->waiting.push_back(std::move(resume));
        if (shared->started)
            return;
        shared->started = true;
        auto make = std::make_shared<SlotMake>();
        reader_.read([make, read = std::move(read)](Store& store) { *make = read(store); },
                     [this, slot, shared, make] {
                         std::shared_ptr<SharedRead>& current =
                             sharedReads_[static_cast<std::size_t>(slot)];
                         if (current == shared)
                             current.reset();
                         if (std::optional<ReplyCache::Made> made = (*make)()) {
                             shared->reply = made->reply;
                             if (made->keep)
                                 replies_.keep(slot, made->reply, shared->generation);
                         }
                         for (std::function<void()>& resume : std::exchange(shared->waiting, {}))
                             resume();
                     });
    };
    // No answer when the read failed rather than an empty room: the client
    // keeps what it shows and asks again.
    outcome.next = [shared = current](Client&) {
        return shared->reply ? answer(*shared->reply) : answer();
    };
    return outcome;
}

Outcome RequestHandler::chatLines() {
    return sharedReply(ReplyCache::Slot::ChatLines, [](Store& store) -> SlotMake {
        auto lines = std::make_shared<LinesRead>(store.latestLines(kShownLines));
        return [lines]() -> std::optional<ReplyCache::Made> {
            if (lines->failed)
                return std::nullopt;
            std::vector<std::u16string> shown;
            for (const ChatLine& line : *lines)
                shown.push_back(shownLine(line));
            return ReplyCache::Made{composeMessage(
                code::SCH, std::vector<std::u16string_view>(shown.begin(), shown.end()))};
        };
    });
}

// The earliest session of the account is the one "AUS" lists.
void RequestHandler::relist(std::u16string_view nickKey) {
    bool first = true;
    for (Member& m : members_) {
        if (m.client != nullptr && m.client->nickKey == nickKey) {
            m.listed = first;
            first = false;
        }
    }
}

void RequestHandler::removeMember(std::size_t place) {
    Member& m = members_[place];
    m.client->member = Client::kNoMember;
    m.client = nullptr;
    m.listed = false;
    std::string().swap(m.wireNick);
    ++holes_;
}

void RequestHandler::compactMembers() {
    if (holes_ * 2 <= members_.size())
        return;
    std::erase_if(members_, [](const Member& m) { return m.client == nullptr; });
    holes_ = 0;
    for (std::size_t place = 0; place < members_.size(); ++place)
        members_[place].client->member = static_cast<std::uint32_t>(place);
}

// One server: made by joining the members' wire nicks, a room of thousands
// is one pass over them, with nothing to encode. Several: read from the
// sessions of every server.
Outcome RequestHandler::activeUsers() {
    if (room_ != nullptr) {
        return sharedReply(ReplyCache::Slot::ActiveUsers, [room = room_](Store&) -> SlotMake {
            auto nicks =
                std::make_shared<std::optional<std::vector<std::u16string>>>(room->activeNicks());
            return [nicks]() -> std::optional<ReplyCache::Made> {
                if (!*nicks)
                    return std::nullopt;
                return ReplyCache::Made{composeMessage(
                    code::AUS,
                    std::vector<std::u16string_view>((*nicks)->begin(), (*nicks)->end()))};
            };
        });
    }
    return answer(replies_.get(ReplyCache::Slot::ActiveUsers, [&] {
        std::string bytes = encodeCp1251(code::AUS);
        std::size_t size = bytes.size();
        for (const Member& m : members_)
            size += m.listed ? m.wireNick.size() + 1 : 0;
        bytes.reserve(size);
        for (const Member& m : members_) {
            if (m.listed) {
                bytes += m.wireNick;
                bytes += static_cast<char>(kFieldSeparator);
            }
        }
        return ReplyCache::Made{Reply::fromBytes(std::move(bytes))};
    }));
}

// The profile now, or once the edits of it that were taken before have been
// written: a write that does nothing goes after them, in order.
Outcome RequestHandler::profileOnceWritten(std::u16string_view nick) {
    if (!pendingEdits_.contains(nickKey(nick)))
        return profile(nick);
    Outcome outcome;
    outcome.handled = true;
    outcome.wait = [this](std::function<void()> resume) {
        writer_.write([](Store&) { return true; },
                      [resume = std::move(resume)](const std::string&) { resume(); });
    };
    outcome.next = [this, nick = std::u16string(nick)](Client&) { return profile(nick); };
    return outcome;
}

Outcome RequestHandler::profile(std::u16string_view nick) {
    auto account = std::make_shared<AccountLookup>();
    return afterRead(
        [account, key = nickKey(nick)](Store& store) { *account = store.findAccount(key); },
        [account, nick = std::u16string(nick)](Client&) {
            if (!*account)
                return answer(composeMessage(code::IUS, {nick, u"", u"", u"", u"", u""}));
            const Profile& p = (*account)->profile;
            return answer(composeMessage(
                code::IUS, {p.nick, p.name, p.age, p.email, p.webPage, p.homeAddress}));
        });
}

}  // namespace pochta::server
