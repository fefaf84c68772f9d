// Fuzz target: the server's request handling on any byte stream from one
// client, framed as a session frames it, against a fresh in-memory store
// and with the cheapest password hash. As the client does, a "LUS" goes out
// on a connection of its own: the stream goes on on a new one from there,
// and a connection the handler closes (a refused "LUS") ends the stream.
// Before the stream, a second user, boris, signs up, joins the chat and says
// one line; his password never appears in the seeds. Checks that every reply
// is one the client understands and well formed (chat lines with a colour
// suffix the client finds, six "IUS" fields, a "LOG" with a colour), that
// nothing acts as boris (his profile and his one line stay as they were),
// that the log gets one line per event with no control character in it, that
// what a session stores comes back as sent but for control characters
// (blanks), that no "SCH" or "AUS" reply holds a control character, and that
// a connection that leaves is gone from the list of users.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "protocol/cp1251.h"
#include "protocol/facts.h"
#include "protocol/message.h"
#include "server/room/request_handler.h"
#include "server/store/sqlite/sqlite_account_status.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/wire/messages.h"
#include "server/wire/nick.h"
#include "server/wire/plain_text.h"
#include "server/wire/request_framer.h"
#include "support/settled_outcome.h"

namespace {

using namespace pochta;
using namespace pochta::server;

class StepClock final : public Clock {
  public:
    TimePoint now() const override { return now_; }
    void advance(std::chrono::milliseconds by = std::chrono::milliseconds(50)) { now_ += by; }

  private:
    TimePoint now_{};
};

constexpr std::u16string_view kBorisPassword = u"Q7#vz!0pKm@4rT9w";
constexpr std::u16string_view kBorisLine = u"boris: hello from boris`001`002`003`";
const Profile kBorisProfile{u"boris", u"Boris", u"31", u"b@example.org", u"", u"Moscow"};

// The replies to one request, carried out by the server's own driver with
// the inline reader and writer; `closed` is set when the handler closes the
// connection.
Replies run(RequestHandler& handler, Client& client, std::u16string_view request,
            bool* closed = nullptr) {
    const testing::Settled done = testing::finished(handler.handle(client, request), client);
    FUZZ_CHECK(!done.waiting);
    FUZZ_CHECK(done.closeReason.empty() || done.replies.empty());
    if (closed != nullptr)
        *closed = !done.closeReason.empty();
    return done.replies;
}

bool isMsgText(std::u16string_view text) {
    for (std::u16string_view known :
         {msg::kSignedUp, msg::kNickTaken, msg::kEmptyNickOrPassword, msg::kNickTooLong,
          msg::kBadNick, msg::kNickLooksTaken, msg::kBadColour, msg::kTooManySignUps,
          msg::kTooManySignUpsInAll, msg::kLoginFailed, msg::kServerError}) {
        if (text == known)
            return true;
    }
    return false;
}

bool threeDigits(std::u16string_view s) {
    return s.size() == 3 && s.find_first_not_of(u"0123456789") == std::u16string_view::npos;
}

// A chat line as the server sends it: "nick: text`RRR`GGG`BBB`" with no "~",
// no backtick before the suffix and the suffix's first backtick among the
// last 14 characters.
void checkChatLine(std::u16string_view line) {
    FUZZ_CHECK(line.size() >= 14);
    const std::size_t cut = line.size() - 13;
    FUZZ_CHECK(line[cut] == kColourSeparator && line.back() == kColourSeparator);
    FUZZ_CHECK(threeDigits(line.substr(cut + 1, 3)) && line[cut + 4] == kColourSeparator);
    FUZZ_CHECK(threeDigits(line.substr(cut + 5, 3)) && line[cut + 8] == kColourSeparator);
    FUZZ_CHECK(threeDigits(line.substr(cut + 9, 3)));
    FUZZ_CHECK(line.substr(0, cut).find(kColourSeparator) == std::u16string_view::npos);
    FUZZ_CHECK(line.find(u": ") != std::u16string_view::npos);
}

// Every reply the handler gives, by the kind of link it went to.
void checkReply(const Reply& sent, bool chat, std::u16string_view ownNick) {
    const std::u16string text = sent.text();
    const std::u16string_view reply = text;
    const std::vector<std::u16string_view> fields = splitFields(reply);
    if (!chat) {
        if (hasCode(reply, code::MSG)) {
            FUZZ_CHECK(isMsgText(msgText(reply)));
            return;
        }
        FUZZ_CHECK(hasCode(reply, code::LOG));
        FUZZ_CHECK(fields.size() == 4 && fields[0] == u"True");
        FUZZ_CHECK(reply.back() == kFieldSeparator);
        return;
    }
    FUZZ_CHECK(reply.back() == kFieldSeparator);
    // What others see of what a session stored holds no control character
    // (a new nick may not hold one either).
    if (hasCode(reply, code::SCH) || hasCode(reply, code::AUS))
        FUZZ_CHECK(std::none_of(reply.begin(), reply.end(), isControlCharacter));
    if (hasCode(reply, code::SCH)) {
        FUZZ_CHECK(fields.size() <= kShownLines);
        std::size_t byBoris = 0;
        for (std::u16string_view line : fields) {
            checkChatLine(line);
            if (line == kBorisLine) {
                ++byBoris;
            } else {
                FUZZ_CHECK(line.starts_with(ownNick) && line.substr(ownNick.size(), 2) == u": ");
            }
        }
        FUZZ_CHECK(byBoris <= 1);
    } else if (hasCode(reply, code::AUS)) {
        FUZZ_CHECK(!fields.empty() && fields.size() <= 2 && fields[0] == u"boris");
        if (fields.size() == 2)
            FUZZ_CHECK(fields[1] == ownNick);
    } else {
        FUZZ_CHECK(hasCode(reply, code::IUS));
        FUZZ_CHECK(fields.size() == 6);
    }
}

void checkLog(const std::string& log) {
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        FUZZ_CHECK(end != std::string::npos);
        const std::string_view line = std::string_view(log).substr(start, end - start);
        FUZZ_CHECK(line.starts_with("pochta-server: "));
        for (char c : line)
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        start = end + 1;
    }
}

// Nobody is banned here: the ban is read from a file of its own that holds
// no account (the store itself is in memory), made once per process and
// removed at its end.
struct BanFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("pochta-fuzz-bans-" + std::to_string(::getpid()) + ".db");
    BanFile() {
        std::filesystem::remove(path);
        SqliteStore setUp(path.string());
    }
    ~BanFile() {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path.string() + suffix);
    }
};

AccountStatus& noBans() {
    static BanFile file;
    static SqliteAccountStatus status(file.path.string());
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const PasswordHasher hasher(PasswordHasher::Cost::Minimal);
    SqliteStore store(":memory:", 30);
    StepClock clock;
    std::ostringstream logged;
    Log log(logged);
    InlineStoreWriter writer(store);
    InlineStoreReader reader(store);
    RequestHandler handler(reader, writer, hasher, clock, log, noBans());

    Client borisLogin;
    borisLogin.id = 1;
    borisLogin.address = "127.0.0.1";
    const std::u16string pw(kBorisPassword);
    const Profile& b = kBorisProfile;
    Replies r = run(handler, borisLogin,
                    composeMessage(code::REG, {b.nick, pw, b.name, b.age, b.email, b.webPage,
                                               b.homeAddress, u" 1", u" 2", u" 3"}));
    FUZZ_CHECK(r.size() == 1 &&
               r[0].text() == std::u16string(code::MSG) + std::u16string(msg::kSignedUp));
    r = run(handler, borisLogin, composeMessage(code::LOG, {b.nick, pw}));
    FUZZ_CHECK(r.size() == 1 && r[0].text() == u"LOGTrue~1~2~3~");
    Client boris;
    boris.id = 2;
    boris.address = borisLogin.address;
    run(handler, boris, composeMessage(code::LUS, {b.nick}));
    FUZZ_CHECK(boris.chat);
    run(handler, boris, u"RCHboris~hello from boris~");

    Client anyone;
    anyone.id = 3;
    anyone.address = "127.0.0.2";
    RequestFramer framer;
    framer.append(std::string_view(reinterpret_cast<const char*>(data), size));
    for (RequestFramer::Next next = framer.next();; next = framer.next()) {
        if (next.status == RequestFramer::Status::LineMayEnd) {
            framer.endLine();  // the input is all there: a line at its end ends there
            continue;
        }
        if (next.status != RequestFramer::Status::Request)
            break;
        clock.advance();
        const std::u16string request = decodeCp1251(next.request);
        if (hasCode(request, code::LUS) && anyone.spoke) {
            handler.leave(anyone);  // a new connection for the chat link
            const std::uint64_t id = anyone.id + 1;
            anyone = Client{};
            anyone.id = id;
            anyone.address = "127.0.0.2";
        }
        const bool chat = anyone.chat;
        bool closed = false;
        for (const Reply& reply : run(handler, anyone, request, &closed))
            checkReply(reply, chat, anyone.nick);
        if (anyone.chat)
            FUZZ_CHECK(nickKey(anyone.nick) != u"boris");
        if (closed) {
            FUZZ_CHECK(!anyone.chat);
            break;
        }
    }

    // What a chat session stores comes back as sent, control characters as
    // blanks: a profile saved with "EUS" and read with "IUS", a line said with
    // "RCH" and read with "SCH".
    if (anyone.chat) {
        std::u16string probe = decodeCp1251(
            std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64)));
        std::erase_if(probe,
                      [](char16_t c) { return c == kFieldSeparator || c == kColourSeparator; });
        if (probe.empty())
            probe = u"x";
        const std::u16string stored = blankControls(probe);
        const std::u16string& nick = anyone.nick;
        clock.advance(std::chrono::minutes(1));  // past every rate window
        run(handler, anyone,
            composeMessage(code::EUS,
                           {nick, probe, probe, probe, probe, probe, u" 4", u" 5", u"6"}));
        r = run(handler, anyone, composeMessage(code::IUS, {nick}));
        FUZZ_CHECK(r.size() == 1 &&
                   r[0].text() ==
                       composeMessage(code::IUS, {nick, stored, stored, stored, stored, stored}));
        run(handler, anyone, composeMessage(code::RCH, {nick, probe}));
        r = run(handler, anyone, u"SCH~");
        FUZZ_CHECK(r.size() == 1);
        const std::u16string text = r[0].text();
        const std::vector<std::u16string_view> lines = splitFields(text);
        FUZZ_CHECK(!lines.empty() && lines.back() == nick + u": " + stored + u"`004`005`006`");
    }

    // Nothing acted as boris.
    const AccountLookup account = store.findAccount(u"boris");
    FUZZ_CHECK(account && account->profile == kBorisProfile);
    FUZZ_CHECK((account->colour == Colour{1, 2, 3}));

    // A connection that leaves is gone from the list.
    handler.leave(anyone);
    FUZZ_CHECK(!anyone.chat);
    r = run(handler, boris, u"AUS~");
    FUZZ_CHECK(r.size() == 1 && r[0].text() == u"AUSboris~");
    checkLog(logged.str());
    return 0;
}
