/*
 * Answers each request on a connection. handle() splits the request into fields and dispatches on
 * its code. A login link may only sign up, log in, or turn itself into a chat session with "LUS"
 * as its first request; a chat session may poll lines and users, ask for a profile, say a line, or
 * edit its own profile. Sign-up and login return an Outcome with `work` (the password hashing) and
 * `finish` (the reply, given the Client back), and `finish` relies on what `work` wrote into
 * shared state. A successful login issues a ticket that a later "LUS" from the same address
 * redeems. The cached "SCH" and "AUS" replies are cleared whenever lines or members change.
 */
#include "server/request_handler.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>

#include "protocol/cp1251.h"
#include "protocol/message.h"
#include "server/colour_field.h"
#include "server/messages.h"
#include "server/nick.h"

namespace pochta::server {
namespace {

using Fields = std::vector<std::u16string_view>;

// Prefixes the MSG code, so the client shows `text` as a message.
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

Outcome answer(std::u16string reply) {
    return answer(Replies{std::move(reply)});
}

// "%0*u" zero-pads to `width`: 7 with width 3 gives "007", and with width 1 gives "7". Callers
// pass colour components, which have at most three digits, so the result fits in 8 chars.
std::u16string decimal(unsigned value, int width) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// "nick: text`RRR`GGG`BBB`": three digits per component, so the suffix is 13
// characters and always lies within the last 14 the client looks at.
std::u16string shownLine(const ChatLine& line) {
    // For example, nick "Anna", text "hi" and colour (255,0,7) give "Anna: hi`255`000`007`".
    std::u16string shown = line.nick + u": " + line.text;
    for (std::uint8_t c : {line.colour.red, line.colour.green, line.colour.blue}) {
        shown += kColourSeparator;
        shown += decimal(c, 3);
    }
    shown += kColourSeparator;
    return shown;
}

// Stored text never holds the field or the colour separator.
std::u16string storedText(std::u16string_view typed) {
    // The line is cut to kMaxLineLength before the separators are replaced, so a stored line can
    // never split a reply into fields or pass for a colour suffix.
    std::u16string text(typed.substr(0, kMaxLineLength));
    std::replace(text.begin(), text.end(), kFieldSeparator, u'-');
    std::replace(text.begin(), text.end(), kColourSeparator, u'\'');
    return text;
}

std::optional<Colour> readColour(std::u16string_view r, std::u16string_view g,
                                 std::u16string_view b) {
    // If any one of the three fields is unreadable, the whole colour is refused.
    const auto red = readColourField(r), green = readColourField(g), blue = readColourField(b);
    if (!red || !green || !blue)
        return std::nullopt;
    return Colour{*red, *green, *blue};
}

// A password nobody can know: random bytes.
std::string randomPassword() {
    // Used only to build dummyHash_. No password can match it, since nobody knows these bytes.
    std::string bytes(32, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace

RequestHandler::RequestHandler(Store& store, const PasswordHasher& hasher, const Clock& clock,
                               Log& log, const Limits& limits)
    : store_(store),
      hasher_(hasher),
      clock_(clock),
      log_(log),
      limits_(limits),
      // Made once, at the cost of every new hash.
      dummyHash_(hasher.hash(randomPassword())),
      throttle_({limits.freeLoginFailures, limits.loginDelay, limits.loginDelayMax}),
      signUps_(limits.signUpsPerAddress, std::chrono::minutes(1)),
      allSignUps_(limits.signUpsPerMinute, limits.signUpBurst),
      refusedChats_(limits.refusedChatsPerAddress, std::chrono::minutes(1)) {}

Outcome RequestHandler::handle(Client& client, std::u16string_view request) {
    // `first` is read before `spoke` is set, so only the connection's very first request sees it
    // as true.
    const bool first = !client.spoke;
    client.spoke = true;
    const Fields fields = splitFields(request);
    // A request with the right code but too few fields is not matched, and falls through to an
    // unhandled Outcome.
    const auto is = [&](std::u16string_view c, std::size_t fieldCount) {
        return hasCode(request, c) && fields.size() >= fieldCount;
    };
    // A login link takes only REG, LOG, or a leading LUS; anything else is left unhandled.
    if (!client.chat) {
        if (is(code::REG, 10))
            return signUp(client, fields);
        if (is(code::LOG, 2))
            return logIn(client, fields);
        if (is(code::LUS, 1) && first)
            return joinChat(client, fields[0]);
        return {};
    }
    // A poll that comes sooner than pollInterval after the last answered one is left unhandled,
    // and gets no reply.
    if (is(code::SCH, 0))
        return pollDue(client.lastChatLines) ? answer(chatLines()) : Outcome{};
    if (is(code::AUS, 0))
        return pollDue(client.lastActiveUsers) ? answer(activeUsers()) : Outcome{};
    if (is(code::IUS, 1))
        return answer(profile(fields[0]));
    // A line that addLine refuses falls through to the unhandled return below.
    if (is(code::RCH, 2) && addLine(client, request))
        return answer();
    if (is(code::EUS, 9) && editProfile(client, fields))
        return answer();
    return {};
}

// The epoch in `last` means this kind of poll has never been answered. With a pollInterval of 1 s
// and `last` at 10.0 s, a poll at 10.4 s gets false, and one at 11.0 s gets true and sets `last`
// to 11.0 s.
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

// The fields are: f[0] nick, f[1] password, f[2]..f[6] profile, f[7]..f[9] colour. The per-address
// limit is taken first, so malformed sign-ups count against it too. The server-wide limit is taken
// last, after every cheap check has passed.
Outcome RequestHandler::signUp(const Client& client, const Fields& f) {
    if (!signUps_.tryAdd(client.address, clock_.now()))
        return answer({msgReply(msg::kTooManySignUps)});
    if (f[0].empty() || f[1].empty())
        return answer({msgReply(msg::kEmptyNickOrPassword)});
    if (f[0].size() > kMaxNickLength)
        return answer({msgReply(msg::kNickTooLong)});
    const std::optional<Colour> colour = readColour(f[7], f[8], f[9]);
    if (!colour)
        return answer({msgReply(msg::kBadColour)});
    // This is only an early check: addAccount in `finish` can still report NickTaken if another
    // sign-up took the nick in the meantime.
    if (store_.findAccount(nickKey(f[0])))
        return answer({msgReply(msg::kNickTaken)});
    if (!allSignUps_.tryTake(clock_.now())) {
        log_.peer(client.address, "sign-up refused (server-wide rate) " + logText(f[0]) + " from " +
                                      client.address);
        return answer({msgReply(msg::kTooManySignUpsInAll)});
    }

    auto account = std::make_shared<Account>(
        Account{{std::u16string(f[0]), std::u16string(f[2]), std::u16string(f[3]),
                 std::u16string(f[4]), std::u16string(f[5]), std::u16string(f[6])},
                {},
                *colour});
    // The password is encoded to code page 1251, as logIn does, so hashing and verifying see the
    // same bytes.
    std::string password = encodeCp1251(f[1]);
    Outcome outcome;
    outcome.handled = true;
    outcome.failures = throttle_.failures(client.address, nickKey(f[0]), clock_.now());
    // A sign-up is not delayed by the login throttle; only its failure count is passed on.
    outcome.notBefore = clock_.now();
    // Writes the hash into the shared account. The empty string from a failed hash is what
    // `finish` tests for.
    outcome.work = [account, password = std::move(password), &hasher = hasher_] {
        account->passwordHash = hasher.hash(password);
    };
    outcome.finish = [this, account](Client& client) -> Replies {
        const std::string who = logText(account->profile.nick) + " from " + client.address;
        if (account->passwordHash.empty()) {
            log_.peer(client.address, "sign-up failed (password hash) " + who);
            return {msgReply(msg::kServerError)};
        }
        // Added, NickTaken and Failed each map to their own reply; a Failed result is logged with
        // the store's last error.
        switch (store_.addAccount(*account)) {
            case Store::AddResult::Added:
                log_.peer(client.address, "signed up " + who);
                return {msgReply(msg::kSignedUp)};
            case Store::AddResult::NickTaken:
                return {msgReply(msg::kNickTaken)};
            case Store::AddResult::Failed:
                break;
        }
        log_.peer(client.address, "sign-up failed (" + store_.lastError() + ") " + who);
        return {msgReply(msg::kServerError)};
    };
    return outcome;
}

Outcome RequestHandler::logIn(const Client& client, const Fields& f) {
    const std::string who = logText(f[0]) + " from " + client.address;
    // Empty fields are refused at once: nothing is hashed and nothing is counted by the throttle.
    if (f[0].empty() || f[1].empty()) {
        log_.peer(client.address, "login refused " + who);
        return answer({msgReply(msg::kLoginFailed)});
    }
    const TimePoint now = clock_.now();
    const std::u16string key = nickKey(f[0]);
    const std::optional<Account> account = store_.findAccount(key);
    auto verification = std::make_shared<PasswordHasher::Verification>();
    Outcome outcome;
    outcome.handled = true;
    outcome.failures = throttle_.failures(client.address, key, now);
    // After repeated failures for this address and nick, the throttle pushes the password check
    // later.
    outcome.notBefore = throttle_.allowedAt(client.address, key, now);
    outcome.work = [verification, hash = account ? account->passwordHash : dummyHash_,
                    password = encodeCp1251(f[1]),
                    &hasher = hasher_] { *verification = hasher.verify(hash, password); };
    // A Failed verdict is a server error and is not counted as a login failure. An unknown nick or
    // a mismatch is counted by the throttle. A match clears the nick's failures and issues the
    // ticket that "LUS" needs.
    outcome.finish = [this, verification, who, key, known = account.has_value(),
                      colour = account ? account->colour : Colour{}](Client& client) -> Replies {
        using Verdict = PasswordHasher::Verdict;
        if (verification->verdict == Verdict::Failed) {
            log_.peer(client.address, "login failed (password check: " +
                                          std::string(std::strerror(verification->error)) + ") " +
                                          who);
            return {msgReply(msg::kServerError)};
        }
        if (!known || verification->verdict == Verdict::Mismatch) {
            throttle_.failed(client.address, key, clock_.now());
            log_.peer(client.address, "login refused " + who);
            return {msgReply(msg::kLoginFailed)};
        }
        throttle_.succeeded(key);
        tickets_.issue(key, client.address, clock_.now());
        log_.peer(client.address, "logged in " + who);
        // The colour goes out unpadded: (255,0,7) is sent as "255", "0", "7".
        return {composeRequest(code::LOG, {u"True", decimal(colour.red, 1),
                                           decimal(colour.green, 1), decimal(colour.blue, 1)})};
    };
    return outcome;
}

Outcome RequestHandler::joinChat(Client& client, std::u16string_view nick) {
    const TimePoint now = clock_.now();
    const std::u16string key = nickKey(nick);
    const std::string who =
        logText(nick) + " from " + client.address + " #" + std::to_string(client.id);
    Outcome outcome = answer();
    // Checked before the ticket is redeemed, so an address over its refusal limit is closed even
    // if it holds a valid ticket.
    if (refusedChats_.full(client.address, now)) {
        log_.peer(client.address, "chat refused (too many refused from this address) " + who);
        outcome.closeReason = "chat refused";
        return outcome;
    }
    std::optional<Account> account;
    if (tickets_.redeem(key, client.address, now))
        account = store_.findAccount(key);
    if (!account) {
        // Only joins refused for want of a ticket or an account count toward the address's limit.
        refusedChats_.tryAdd(client.address, now);
        log_.peer(client.address, "chat refused (no recent login) " + who);
        outcome.closeReason = "chat refused";
        return outcome;
    }
    client.chat = true;
    client.nick = account->profile.nick;
    client.nickKey = key;
    // New members are appended, so the list runs oldest first within each account.
    members_.push_back({client.id, key, client.nick});
    activeUsersReply_.clear();
    log_.peer(client.address, "chat session " + who);

    // The oldest sessions of the account beyond its limit go; they are
    // closed once the list is settled, as closing one calls leave().
    std::vector<std::uint64_t> oldest;
    // For example, with chatSessionsPerAccount 2 and sessions A, B and the new C, `sessions` is 3:
    // A is erased and collected, and B and C stay.
    std::size_t sessions = static_cast<std::size_t>(std::count_if(
        members_.begin(), members_.end(), [&](const Member& m) { return m.nickKey == key; }));
    for (auto it = members_.begin(); sessions > limits_.chatSessionsPerAccount;) {
        if (it->nickKey == key) {
            oldest.push_back(it->clientId);
            it = members_.erase(it);
            --sessions;
        } else {
            ++it;
        }
    }
    // Without a closer, the older sessions are only dropped from the member list.
    if (closer_) {
        for (std::uint64_t id : oldest)
            closer_(id, "replaced by a newer chat session of its account");
    }
    return outcome;
}

// Does nothing for a login link. Otherwise it removes the session by id and clears the cached
// users reply, so the next "AUS" rebuilds it.
void RequestHandler::leave(Client& client) {
    if (!client.chat)
        return;
    std::erase_if(members_, [&](const Member& m) { return m.clientId == client.id; });
    activeUsersReply_.clear();
    client.chat = false;
}

bool RequestHandler::addLine(Client& client, std::u16string_view request) {
    // The typed line is everything between the nick's "~" and the last "~",
    // a typed "~" included (the framer took the request whole).
    const std::size_t nickEnd = request.find(kFieldSeparator, 3);
    // The nick starts at index 3, just after the request code, and ends at the next field
    // separator.
    const std::size_t lineEnd = request.rfind(kFieldSeparator);
    const std::u16string_view nick = request.substr(3, nickEnd - 3);
    const std::u16string_view typed = request.substr(nickEnd + 1, lineEnd - nickEnd - 1);
    // The nick in the request must be the session's own, compared by key, so only case may differ;
    // an empty line is refused.
    if (nickKey(nick) != client.nickKey || typed.empty())
        return false;
    // A line over the client's rate limit is dropped without a reply.
    if (!client.lines.tryAdd(clock_.now()))
        return false;
    // A line the store fails to keep is still reported as handled and only logged. The cached
    // reply is kept, since nothing changed.
    if (store_.addLine(client.nickKey, storedText(typed))) {
        chatLinesReply_.clear();
    } else {
        log_.peer(client.address,
                  "chat line lost (" + store_.lastError() + ") " + logText(client.nick));
    }
    return true;
}

// Fields are: f[0] nick (must be the session's own), f[1]..f[5] profile, f[6]..f[8] colour. The
// profile's nick is left empty because the store updates by the session's key, so the nick itself
// cannot be changed.
bool RequestHandler::editProfile(const Client& client, const Fields& f) {
    if (nickKey(f[0]) != client.nickKey)
        return false;
    const std::optional<Colour> colour = readColour(f[6], f[7], f[8]);
    if (!colour)
        return false;
    const Profile p{{},
                    std::u16string(f[1]),
                    std::u16string(f[2]),
                    std::u16string(f[3]),
                    std::u16string(f[4]),
                    std::u16string(f[5])};
    // A store failure is logged; the request still counts as handled.
    if (store_.updateProfile(client.nickKey, p, *colour)) {
        log_.peer(client.address, "profile changed " + logText(client.nick));
    } else {
        log_.peer(client.address,
                  "profile change failed (" + store_.lastError() + ") " + logText(client.nick));
    }
    return true;
}

Replies RequestHandler::chatLines() {
    // Rebuilt only after addLine has cleared the cache; in between, every poll gets the same
    // string.
    if (chatLinesReply_.empty()) {
        std::vector<std::u16string> lines;
        for (const ChatLine& line : store_.latestLines(kShownLines))
            lines.push_back(shownLine(line));
        const std::u16string reply =
            composeRequest(code::SCH, std::vector<std::u16string_view>(lines.begin(), lines.end()));
        if (lines.empty())
            return {reply};  // not kept: an empty room, or the store failed this time
        chatLinesReply_ = reply;
    }
    return {chatLinesReply_};
}

Replies RequestHandler::activeUsers() {
    if (activeUsersReply_.empty()) {
        std::vector<std::u16string_view> nicks;
        std::unordered_set<std::u16string_view> seen;
        // An account with several sessions is listed once, under the nick of its earliest session
        // in `members_`.
        for (const Member& m : members_) {
            if (seen.insert(m.nickKey).second)
                nicks.push_back(m.nick);
        }
        activeUsersReply_ = composeRequest(code::AUS, nicks);
    }
    return {activeUsersReply_};
}

Replies RequestHandler::profile(std::u16string_view nick) {
    // An unknown nick is answered with the nick as asked and five empty profile fields.
    const std::optional<Account> account = store_.findAccount(nickKey(nick));
    if (!account)
        return {composeRequest(code::IUS, {nick, u"", u"", u"", u"", u""})};
    const Profile& p = account->profile;
    return {composeRequest(code::IUS, {p.nick, p.name, p.age, p.email, p.webPage, p.homeAddress})};
}

}  // namespace pochta::server
