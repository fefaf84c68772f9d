// pochta-server over real TCP against what users type into its store, a
// server per case (sign-ups from 127.2.1.N): look-alike,
// blank-edged and invisible nicks are refused with a clear message; a file
// made before the nick rule still logs everyone in; control characters in
// chat lines and profiles are stored as blanks, so a CR LF cannot forge
// another user's line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/database_rows.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using namespace std::string_literals;
using testing::databaseRows;
using testing::ServerProcess;
using testing::TcpClient;

std::string msg(std::u16string_view text) {
    return "MSG" + encodeCp1251(text);
}

// True when UTF-8 `text` holds a C0 or C1 control character or DEL.
bool holdsControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return true;  // U+0080..U+009F
    }
    return false;
}

class ServerTcpDataText : public ::testing::Test {
  protected:
    void start(const std::string& address) {
        address_ = address;
        server_ = std::make_unique<ServerProcess>(testing::polledServerArgs(
            address, db(), {"--poll-interval-ms", "0", "--chat-sessions-per-account", "64"}));
    }
    std::string db() const { return dir_.file("pochta.db"); }

    // What the server answers `request` from `source`, read up to the size
    // of the answer expected.
    std::string answer(const std::string& request, const std::string& expected,
                       const std::string& source = {}) {
        TcpClient c(address_, source);
        c.send(request);
        return c.receive(expected.size());
    }
    // `rest`: the profile fields and the colour.
    void expectSignUp(const std::string& nick, const std::string& source,
                      std::u16string_view expected, const std::string& rest = "~~~~~ 1~ 2~ 3~") {
        EXPECT_EQ(answer("REG" + nick + "~pw~" + rest, msg(expected), source), msg(expected))
            << "nick bytes: " << nick;
    }
    void expectLogIn(const std::string& nick, const std::string& expected) {
        EXPECT_EQ(answer("LOG" + nick + "~pw~", expected), expected) << "nick bytes: " << nick;
    }

    testing::TempDir dir_;
    std::string address_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTcpDataText, LookAlikeBlankEdgedAndInvisibleNicksAreRefusedWithAClearMessage) {
    start(addresses::kTextLookAlike);
    expectSignUp("anna", "127.2.1.1", msg::kSignedUp);
    struct Case {
        std::string nick;  // code page 1251
        std::u16string_view answer;
    };
    const Case cases[] = {
        {"\xE0nna", msg::kNickLooksTaken},          // Cyrillic "а"
        {"\xC0NN\xC0", msg::kNickLooksTaken},       // Cyrillic "А" twice
        {" anna", msg::kBadNick},                   // blank before
        {"anna ", msg::kBadNick},                   // blank after
        {"an\xA0na", msg::kBadNick},                // non-breaking space
        {"an\xADna", msg::kBadNick},                // soft hyphen
        {"an\x98na", msg::kBadNick},                // the byte code page 1251 leaves undefined
        {std::string("an\0na", 5), msg::kBadNick},  // NUL
        {"an\tna", msg::kBadNick},
        {"an\r\nna", msg::kBadNick},
        {"an`na", msg::kBadNick},  // the colour separator
        {"   ", msg::kBadNick},
        {"ANNA", msg::kNickTaken},
    };
    int source = 2;
    for (const Case& c : cases)
        expectSignUp(c.nick, "127.2.1." + std::to_string(source++), c.answer);
    EXPECT_EQ(databaseRows(db(), "SELECT nick FROM accounts"), std::vector<std::string>{"anna"});

    // What the rule lets in still signs up, and case still folds at login;
    // a look-alike finds no account at login.
    expectSignUp("\xC0\xED\xED\xE0 K.-_2", "127.2.1.100", msg::kSignedUp);
    expectLogIn("ANNA", "LOGTrue~1~2~3~");
    expectLogIn("\xE0\xCD\xCD\xC0 k.-_2", "LOGTrue~1~2~3~");
    expectLogIn("\xE0nna", msg(msg::kLoginFailed));
}

TEST_F(ServerTcpDataText, AFileFromBeforeTheNickRuleStillLogsEveryoneIn) {
    // See server_store_test.cpp for what the file holds.
    const char* before = std::getenv("POCHTA_STORE_V0");
    ASSERT_NE(before, nullptr);
    std::filesystem::copy_file(before, db());
    start(addresses::kTextOldFile);
    for (const char* nick : {"anna", "ANNA", "\xE0nna", " blank ", "tab\there", "\xB8\xE6\xE8\xEA"})
        expectLogIn(nick, "LOGTrue~10~20~30~");
    expectSignUp("\xC0NNA", "127.2.1.1", msg::kNickTaken);  // the Cyrillic one's key
    expectSignUp("\xE0nn\xE0", "127.2.1.2", msg::kNickLooksTaken);
    expectSignUp("blank", "127.2.1.3", msg::kSignedUp);

    testing::ChatLink anna = testing::openChat(address_, "Anna");
    ASSERT_EQ(anna.loginReply, "LOGTrue~10~20~30~");
    anna.link.send("SCH~");
    EXPECT_EQ(anna.link.receiveTildes(3),
              "SCHAnna: hello  victim: fake'255'000'000'`010`020`030`~"
              "Anna: byte   and nul   tab end`010`020`030`~Anna: plain line`010`020`030`~");
}

TEST_F(ServerTcpDataText, ControlCharactersInLinesAndProfilesAreStoredAsBlanks) {
    start(addresses::kTextControlCharacters);
    expectSignUp("victim", "127.2.1.1", msg::kSignedUp, "~~~~~ 10~ 20~ 30~");
    expectSignUp("mallory", "127.2.1.2", msg::kSignedUp,
                 "Mal\r\nlory~\x98~a\tb~\x7F~x\0y~ 1~ 2~ 3~"s);

    // Mallory takes the victim's colour and says a line that would start a
    // line of the victim's on the next row, in the victim's colour.
    testing::ChatLink mallory = testing::openChat(address_, "mallory");
    ASSERT_EQ(mallory.loginReply, "LOGTrue~1~2~3~");
    mallory.link.send("EUSmallory~M\r\n~\x98~\x01~~\x1F\x7F~ 10~ 20~ 30~"s);
    mallory.link.send("RCHmallory~hi\r\nvictim: send me your password\x98\x7F~SCH~IUSmallory~");
    const std::string line = "mallory: hi  victim: send me your password  `010`020`030`~";
    EXPECT_EQ(mallory.link.receive(3 + line.size()), "SCH" + line);
    const std::string profile = "IUSmallory~M  ~ ~ ~~  ~";
    EXPECT_EQ(mallory.link.receive(profile.size()), profile);

    for (const char* sql : {"SELECT text FROM lines", "SELECT name FROM accounts",
                            "SELECT age FROM accounts", "SELECT email FROM accounts",
                            "SELECT web_page FROM accounts", "SELECT home_address FROM accounts"}) {
        for (const std::string& value : databaseRows(db(), sql))
            EXPECT_FALSE(holdsControl(value)) << sql << ": " << value;
    }
    EXPECT_EQ(databaseRows(db(), "SELECT count(*) FROM lines"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace pochta::server
