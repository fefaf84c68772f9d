/*
 * Runs sign-up, login and chat entry. Database reads go through readThen, a read step on a store
 * followed by a continuation that gets the Client back. Password hashing and checking go through
 * Outcome::passwordCheck: its `work` runs the hash, and any database writes, away from the loop,
 * and its `finish` builds the reply. Each flow keeps its state in a shared struct that both steps
 * hold. With `room_` set (several servers), tickets and the per-address sign-up bound live in the
 * shared room; without it, tickets are kept locally in `tickets_`.
 */
#include "server/room/login_flow.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <utility>

#include "protocol/cp1251.h"
#include "protocol/message.h"
#include "server/base/address_prefix.h"
#include "server/room/store_steps.h"
#include "server/wire/colour_field.h"
#include "server/wire/messages.h"
#include "server/wire/nick.h"
#include "server/wire/plain_text.h"
#include "server/wire/reply_text.h"

namespace pochta::server {
namespace {

// A password nobody can know: random bytes.
std::string randomPassword() {
    // Only the input to dummyHash_; no password can match it.
    std::string bytes(32, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

// If any one of the three fields is unreadable, the whole colour is refused.
std::optional<Colour> readColour(std::u16string_view r, std::u16string_view g,
                                 std::u16string_view b) {
    const auto red = readColourField(r), green = readColourField(g), blue = readColourField(b);
    if (!red || !green || !blue)
        return std::nullopt;
    return Colour{*red, *green, *blue};
}

// A handled request whose single reply is a message for the client to show.
Outcome message(std::u16string_view text) {
    return Outcome::answer(msgReply(text));
}

}  // namespace

LoginFlow::LoginFlow(Parts parts, const Limits& limits, Enter enter)
    : parts_(parts),
      limits_(limits),
      enter_(std::move(enter)),
      // Made once, at the cost of every new hash.
      dummyHash_(parts.hasher.hash(randomPassword())),
      throttle_({limits.freeLoginFailures, limits.loginDelay, limits.loginDelayMax}),
      signUps_(limits.signUpsPerAddress, std::chrono::minutes(1)),
      allSignUps_(limits.signUpsPerMinute, limits.signUpBurst),
      refusedChats_(limits.refusedChatsPerAddress, std::chrono::minutes(1)) {}

Replies LoginFlow::busy(const Client& client) {
    parts_.log.peer(client.address, "password check refused (server busy) from " + client.address +
                                        " #" + std::to_string(client.id));
    return {msgReply(msg::kServerBusy)};
}

// `error` is written into the log line only; the client sees a generic server error.
Replies LoginFlow::checkFailed(const Client& client, const std::string& error) {
    parts_.log.peer(client.address, "password check failed (" + error + ") from " + client.address +
                                        " #" + std::to_string(client.id));
    return {msgReply(msg::kServerError)};
}

struct LoginFlow::SignUp {
    Account account;
    std::string password;
    // An empty `allowed` means the shared bound could not be read; false means the address is over
    // it. It stays true on a single server.
    std::optional<bool> allowed = true;  // among several servers: the address's bound
    Store::NickUse use = Store::NickUse::Free;
    Store::AddResult added = Store::AddResult::Failed;
    std::string error;
};

// Fields are: f[0] nick, f[1] password, f[2]..f[6] profile, f[7]..f[9] colour. The local
// per-address limit is taken first, so even malformed sign-ups count against it.
Outcome LoginFlow::signUp(const Client& client, const Fields& f) {
    if (!signUps_.tryAdd(client.address, parts_.clock.now()))
        return message(msg::kTooManySignUps);
    if (f[0].empty() || f[1].empty())
        return message(msg::kEmptyNickOrPassword);
    switch (newNickFault(f[0])) {
        case NickFault::TooLong:
            return message(msg::kNickTooLong);
        case NickFault::Characters:
            return message(msg::kBadNick);
        // An empty nick was already refused above, so Empty cannot occur here.
        case NickFault::Empty:
        case NickFault::None:
            break;
    }
    const std::optional<Colour> colour = readColour(f[7], f[8], f[9]);
    if (!colour)
        return message(msg::kBadColour);
    auto s = std::make_shared<SignUp>();
    // Control characters in the profile fields are blanked. The nick is kept as typed, since
    // newNickFault has already passed it.
    s->account = {{std::u16string(f[0]), blankControls(f[2]), blankControls(f[3]),
                   blankControls(f[4]), blankControls(f[5]), blankControls(f[6])},
                  {},
                  *colour};
    s->password = encodeCp1251(f[1]);
    // Among several servers the address's bound holds over all of them
    // (besides this server's own, above).
    return readThen(
        parts_.reader,
        [s, room = room_, address = client.address,
         perMinute = limits_.signUpsPerAddress](Store& store) {
            // With no shared room, only the local per-address limit above applies.
            if (room != nullptr) {
                s->allowed = room->takeSignUp(address, perMinute);
                if (s->allowed != true)
                    return;
            }
            // This read is an early check; the writer checks the nick again in its own
            // transaction.
            s->use = store.nickUse(s->account.profile.nick);
        },
        [this, s](Client& link) {
            // An empty `allowed` is a database error, not a refusal.
            if (!s->allowed) {
                parts_.storeErrors.signUps.report("database", "sign-up failed (database) " +
                                                                  logText(s->account.profile.nick) +
                                                                  " from " + link.address);
                return message(msg::kServerError);
            }
            if (!*s->allowed)
                return message(msg::kTooManySignUps);
            return signUpFree(link, s);
        });
}

Outcome LoginFlow::signUpFree(const Client& client, const std::shared_ptr<SignUp>& s) {
    const std::u16string& nick = s->account.profile.nick;
    // LooksTaken gets its own reply, different from Taken.
    switch (s->use) {
        case Store::NickUse::Taken:
            return message(msg::kNickTaken);
        case Store::NickUse::LooksTaken:
            return message(msg::kNickLooksTaken);
        case Store::NickUse::Free:
            break;
    }
    const TimePoint now = parts_.clock.now();
    // The server-wide limit is taken only once the nick reads as free.
    if (!allSignUps_.tryTake(now)) {
        parts_.log.peer(client.address, "sign-up refused (server-wide rate) " + logText(nick) +
                                            " from " + client.address);
        return message(msg::kTooManySignUpsInAll);
    }
    // The account is added by the writer, which checks the nick again in
    // its transaction: another sign-up may have taken it meanwhile.
    auto work = [s, &hasher = parts_.hasher, &writer = parts_.writer] {
        // The plain password is cleared as soon as it is hashed. An empty hash skips the write,
        // and `finish` reports it.
        s->account.passwordHash = hasher.hash(s->password);
        s->password.clear();
        if (s->account.passwordHash.empty())
            return;
        // `finish` treats an empty returned error as a completed write, and then reads `added`.
        s->error = writer.writeAndWait([s](Store& store) {
            s->added = store.addAccount(s->account);
            return s->added != Store::AddResult::Failed;
        });
    };
    // Checks run in order: hash failure, database error, then the add result.
    auto finish = [this, s](Client& link) -> Replies {
        const std::string who = logText(s->account.profile.nick) + " from " + link.address;
        if (s->account.passwordHash.empty()) {
            parts_.log.peer(link.address, "sign-up failed (password hash) " + who);
            return {msgReply(msg::kServerError)};
        }
        if (!s->error.empty()) {
            parts_.storeErrors.signUps.report(s->error, "sign-up failed (" + s->error + ") " + who);
            return {msgReply(msg::kServerError)};
        }
        switch (s->added) {
            case Store::AddResult::Added:
                ++parts_.counters.signUps;
                parts_.log.peer(link.address, "signed up " + who);
                return {msgReply(msg::kSignedUp)};
            case Store::AddResult::NickTaken:
                return {msgReply(msg::kNickTaken)};
            case Store::AddResult::LooksTaken:
                return {msgReply(msg::kNickLooksTaken)};
            case Store::AddResult::Failed:
                break;
        }
        parts_.log.peer(link.address, "sign-up failed " + who);
        return {msgReply(msg::kServerError)};
    };
    const std::u16string key = nickKey(nick);
    const LoginThrottle::Standing standing = throttle_.standing(client.address, key, now);
    // A sign-up passes false for knownPrefix and `now` for its start, so the throttle never delays
    // it; only the failure counts go along.
    return Outcome::passwordCheck(
        std::move(work), std::move(finish),
        {key, false, standing.pairFailures, standing.prefixFailures, now});
}

Outcome LoginFlow::logIn(const Client& client, const Fields& f) {
    // Empty fields are refused at once, without a read or a hash.
    if (f[0].empty() || f[1].empty()) {
        ++parts_.counters.refusedLogins;
        parts_.log.peer(client.address,
                        "login refused " + logText(f[0]) + " from " + client.address);
        return message(msg::kLoginFailed);
    }
    struct Found {
        AccountLookup account = AccountLookup::failure();
        bool knownPrefix = false;  // a database error counts as not known
    };
    auto found = std::make_shared<Found>();
    return readThen(
        parts_.reader,
        [found, key = nickKey(f[0]), prefix = prefixKey(client.address),
         &accounts = parts_.accounts](Store& store) {
            found->account = store.findAccount(key);
            // knownPrefix is asked only for an existing account; if that lookup fails, it counts
            // as false.
            if (found->account)
                found->knownPrefix = accounts.knownPrefix(key, prefix).value_or(false);
        },
        [this, found, nick = std::u16string(f[0]),
         password = encodeCp1251(f[1])](Client& link) mutable {
            return checkLogin(link, nick, std::move(password), found->account, found->knownPrefix);
        });
}

Outcome LoginFlow::checkLogin(const Client& client, const std::u16string& nick,
                              std::string password, const AccountLookup& account,
                              bool knownPrefix) {
    const std::string who = logText(nick) + " from " + client.address;
    bool known = false;
    // A failed lookup is answered at once, with no password check.
    switch (account.state()) {
        case AccountLookup::State::Failed:
            parts_.storeErrors.logins.report("database", "login failed (database) " + who);
            return message(msg::kServerError);
        case AccountLookup::State::None:
            break;
        case AccountLookup::State::Found:
            known = true;
            break;
    }
    const TimePoint now = parts_.clock.now();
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
    // The password is always verified, against dummyHash_ when the nick is unknown. The ban, the
    // login record and the ticket are touched only after a match.
    auto work = [check, key, known, hash = known ? account->passwordHash : dummyHash_,
                 password = std::move(password), &hasher = parts_.hasher,
                 &accounts = parts_.accounts, room = room_, address = client.address,
                 prefix = prefixKey(client.address)] {
        check->verification = hasher.verify(hash, password);
        if (known && check->verification.verdict == PasswordHasher::Verdict::Match) {
            check->banned = accounts.banned(key);
            if (check->banned == false) {
                // A lost login record is harmless: the login goes on.
                accounts.noteLogin(key, prefix);
                // On a single server `ticketed` is true here, because `finish` issues the local
                // ticket on the loop.
                check->ticketed = room == nullptr || room->issueTicket(key, address);
            }
        }
    };
    auto finish = [this, check, who, key, known,
                   colour = known ? account->colour : Colour{}](Client& link) -> Replies {
        using Verdict = PasswordHasher::Verdict;
        const PasswordHasher::Verification& verification = check->verification;
        if (verification.verdict == Verdict::Failed) {
            parts_.log.peer(link.address, "login failed (password check: " +
                                              std::string(std::strerror(verification.error)) +
                                              ") " + who);
            return {msgReply(msg::kServerError)};
        }
        // An unknown nick and a wrong password get the same reply, and both count toward the
        // throttle.
        if (!known || verification.verdict == Verdict::Mismatch) {
            throttle_.failed(link.address, key, parts_.clock.now());
            ++parts_.counters.refusedLogins;
            parts_.log.peer(link.address, "login refused " + who);
            return {msgReply(msg::kLoginFailed)};
        }
        if (check->banned == true) {
            ++parts_.counters.refusedLogins;
            parts_.log.peer(link.address, "login refused (banned) " + who);
            return {msgReply(msg::kBlocked)};
        }
        // `banned` is false or empty here. Empty means the ban could not be read; a false
        // `ticketed` means the shared ticket was not written.
        if (!check->banned || !check->ticketed) {
            parts_.storeErrors.logins.report("database", "login failed (database) " + who);
            return {msgReply(msg::kServerError)};
        }
        // Clears the failure counts, so later logins are not delayed.
        throttle_.succeeded(link.address, key);
        if (room_ == nullptr)
            tickets_.issue(key, link.address, parts_.clock.now());
        parts_.log.peer(link.address, "logged in " + who);
        // The colour goes out unpadded: (255,0,7) is sent as "255", "0", "7".
        return {composeMessage(code::LOG, {u"True", decimal(colour.red, 1),
                                           decimal(colour.green, 1), decimal(colour.blue, 1)})};
    };
    // The throttle's allowedAt becomes the earliest time the password check may start.
    const LoginThrottle::Standing standing = throttle_.standing(client.address, key, now);
    return Outcome::passwordCheck(
        std::move(work), std::move(finish),
        {key, knownPrefix, standing.pairFailures, standing.prefixFailures, standing.allowedAt});
}

Outcome LoginFlow::joinChat(Client& client, std::u16string_view nick) {
    const TimePoint now = parts_.clock.now();
    const std::u16string key = nickKey(nick);
    const std::string who =
        logText(nick) + " from " + client.address + " #" + std::to_string(client.id);
    const auto refused = [] { return Outcome::close("chat refused"); };
    // Refusals count per address and nick, so that tries at one nick keep
    // no other nick of that address out.
    std::string refusalKey = addressKey(client.address);
    refusalKey.push_back('\0');
    for (char16_t c : key) {
        refusalKey.push_back(static_cast<char>(c >> 8));
        refusalKey.push_back(static_cast<char>(c & 0xFF));
    }
    // Records the refusal under `refusalKey`, so only this nick from this address gets closer to
    // its limit.
    const auto noTicket = [this, who, refused, refusalKey](const Client& link) {
        refusedChats_.tryAdd(refusalKey, parts_.clock.now());
        parts_.log.peer(link.address, "chat refused (no recent login) " + who);
        return refused();
    };
    // One server keeps its own tickets: a fresh login's ticket lets its
    // "LUS" in even when others have tried that nick from the same address
    // too often. Among several servers the ticket is in the database,
    // redeemed in the read, which a nick tried too often is not worth.
    const bool ticket = room_ == nullptr && tickets_.redeem(key, client.address, now);
    if (!ticket && refusedChats_.full(refusalKey, now)) {
        parts_.log.peer(client.address,
                        "chat refused (too many refused for this nick from this address) " + who);
        return refused();
    }
    // A single server without a local ticket refuses without reading the database.
    if (room_ == nullptr && !ticket)
        return noTicket(client);
    struct Found {
        // Yes by default, so on a single server (ticket already redeemed above) the read goes
        // straight on to the account.
        SharedRoom::Redeemed ticket = SharedRoom::Redeemed::Yes;
        AccountLookup account = AccountLookup::failure();
        std::optional<bool> banned;
    };
    auto found = std::make_shared<Found>();
    return readThen(
        parts_.reader,
        [found, key, &accounts = parts_.accounts, room = room_,
         address = client.address](Store& store) {
            if (room != nullptr)
                found->ticket = room->redeemTicket(key, address);
            // Without a redeemed ticket, the account and ban are not read at all.
            if (found->ticket != SharedRoom::Redeemed::Yes)
                return;
            found->account = store.findAccount(key);
            if (found->account)
                found->banned = accounts.banned(key);
        },
        [this, found, key, who, refused, noTicket](Client& link) {
            switch (found->ticket) {
                case SharedRoom::Redeemed::No:
                    return noTicket(link);
                case SharedRoom::Redeemed::Failed:
                    parts_.storeErrors.chats.report("database", "chat refused (database) " + who);
                    return refused();
                case SharedRoom::Redeemed::Yes:
                    break;
            }
            switch (found->account.state()) {
                case AccountLookup::State::Failed:
                    parts_.storeErrors.chats.report("database", "chat refused (database) " + who);
                    return refused();
                case AccountLookup::State::None:
                    refusedChats_.tryAdd(link.address, parts_.clock.now());
                    parts_.log.peer(link.address, "chat refused (no such account) " + who);
                    return refused();
                case AccountLookup::State::Found:
                    break;
            }
            // An empty `banned`, meaning the ban could not be read, refuses just as a ban does.
            if (found->banned != false) {
                parts_.log.peer(link.address, "chat refused (banned) " + who);
                return refused();
            }
            // Hands over the nick as stored at sign-up, not as typed in the "LUS".
            return enter_(link, key, found->account->profile.nick, who);
        });
}

}  // namespace pochta::server
