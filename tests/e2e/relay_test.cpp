// End to end over something like a real network: the real client, with its
// real links and windows, talks to a real pochta-server through the loopback
// relay (support/loopback_relay.h), which delivers the server's replies in
// pieces: 1448 bytes 10 ms apart, as segments between two machines come;
// and each reply cut in two halves 0.3 s apart. The room holds 20 lines of
// 400 characters by five authors (an "SCH" reply of about 8.4 KB), 300 other
// users are logged in (an "AUS" reply of about 7 KB) and one of them has a
// profile with long fields (an "IUS" reply of about 49 KB). Through either
// relay the chat window shows every line in its author's colour, every user,
// and every field whole.
//
// The 300 users log in from eight addresses of their own.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/room/password_hasher.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/wire/nick.h"
#include "support/loopback_relay.h"
#include "support/real_program.h"
#include "support/recording_services.h"
#include "support/server_process.h"
#include "support/short_forms.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"
#include "support/waits.h"
#include "ui/chat/frm_mail.h"
#include "ui/login/frm_main.h"
#include "ui/profile/frm_inf_user.h"
#include "ui/program.h"

namespace pochta {
namespace {

using testing::q;
using testing::retry;

constexpr const char* kServer = addresses::kRelayServer;
constexpr const char* kRelay = addresses::kRelay;
constexpr int kBound = 20000;  // ms, for every wait
constexpr int kUsers = 300;
constexpr int kLines = 20;
constexpr int kLineLength = 400;

struct Author {
    std::u16string nick;
    server::Colour colour;
};

const Author kAuthors[] = {{u"anna", {200, 0, 64}},
                           {u"Борис", {0, 0, 255}},
                           {u"vera", {0, 128, 0}},
                           {u"Глеб", {128, 64, 0}},
                           {u"dasha", {255, 0, 255}}};

std::u16string userNick(int k) {
    return u"Пользователь_номер_" + QString::number(k).rightJustified(3, '0').toStdU16String();
}

// Line k of the room: 400 characters of Cyrillic, Latin and digits.
std::u16string lineText(int k) {
    const std::u16string pattern = u"Строка " + QString::number(k).toStdU16String() +
                                   u": съешь же ещё этих мягких французских булок, "
                                   u"the quick brown fox jumps over the lazy dog 0123456789. ";
    std::u16string text;
    while (text.size() < kLineLength)
        text += pattern;
    return text.substr(0, kLineLength);
}

// The profile of the user with long fields, the last one longer than Qt's
// default limit of a text box.
const int kLongProfileUser = 150;
server::Profile longProfile() {
    return {userNick(kLongProfileUser),
            std::u16string(3000, u'И'),
            u"27",
            std::u16string(500, u'e') + u"@example.org",
            u"http://example.org/" + std::u16string(5000, u'w'),
            std::u16string(40000, u'д')};
}

// The server's database, made directly with the server's store: the five
// authors (the first is the client's user), the 300 users, and 25 lines
// of which the room shows the last 20.
void seed(const std::string& path) {
    server::SqliteStore store(path);
    const server::PasswordHasher hasher(server::PasswordHasher::Cost::Minimal);
    const std::string hash = hasher.hash("pw");
    for (const Author& a : kAuthors) {
        ASSERT_EQ(store.addAccount({{a.nick, {}, {}, {}, {}, {}}, hash, a.colour}),
                  server::Store::AddResult::Added);
    }
    for (int k = 1; k <= kUsers; ++k) {
        server::Profile profile{userNick(k), {}, {}, {}, {}, {}};
        if (k == kLongProfileUser)
            profile = longProfile();
        ASSERT_EQ(store.addAccount({profile, hash, {1, 1, 1}}), server::Store::AddResult::Added);
    }
    for (int k = -4; k <= kLines; ++k) {
        const Author& a = kAuthors[(k + 5) % 5];
        ASSERT_TRUE(store.addLine(server::nickKey(a.nick), lineText(k)));
    }
}

// One user's program: real links, recorded message boxes and end.
struct Client : testing::RealProgram {
    frm_Main& login() { return *program.loaded<frm_Main>(); }
    frmMail& chat() { return *program.loaded<frmMail>(); }
};

class RelayEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        seed(serverDir_.file("pochta.db"));
        if (HasFatalFailure())
            return;
        server_ = std::make_unique<server::testing::ServerProcess>(std::vector<std::string>{
            "--listen", kServer, "--db", serverDir_.file("pochta.db"), "--chat-idle-ms", "600000"});
        // The 300 users log in and open their chat links, as the client does.
        for (int k = 1; k <= kUsers; ++k) {
            const std::string source(addresses::kRelayUsers[k % addresses::kRelayUsers.size()]);
            const std::string nick = encodeCp1251(userNick(k));
            {
                server::testing::TcpClient login(kServer, source);
                ASSERT_TRUE(login.send("LOG" + nick + "~pw~"));
                ASSERT_EQ(login.receiveTildes(4).substr(0, 7), "LOGTrue") << k;
            }
            users_.emplace_back(kServer, source);
            ASSERT_TRUE(users_.back().send("LUS" + nick + "~"));
        }
        // All 300 are in once the last one's "AUS" lists them.
        ASSERT_TRUE(users_.back().send("AUS~"));
        ASSERT_EQ(users_.back().receiveTildes(kUsers).size(), expectedAusBytes(kUsers));
        workDir_.write("Mail.ini", std::string(kRelay) + "\r\n");
    }

    static std::size_t expectedAusBytes(int users) {
        std::size_t size = 3;
        for (int k = 1; k <= users; ++k)
            size += userNick(k).size() + 1;
        return size;
    }

    // Logs the first author in through the login window; true once the
    // chat window is up and its link has announced the user.
    static bool logIn(Client& c) {
        c.program.show<frm_Main>();
        c.login().txtNicName->setText(q(kAuthors[0].nick));
        c.login().txtPassword->setText("pw");
        return retry(
            [&] {
                if (c.program.loaded<frm_Main>() != nullptr)
                    c.login().cmdGo->click();
            },
            [&] { return c.program.loaded<frmMail>() != nullptr; }, kBound, 1000);
    }

    // What the chat window must show: the last 20 lines, each in its
    // author's colour, every user, and the long profile.
    static void expectEverythingWhole(Client& c) {
        frmMail& chat = c.chat();
        // A login pressed before the login link was up may have said so.
        const std::size_t boxesAtLogin = c.boxes.shown.size();
        QString transcript;
        for (int k = 1; k <= kLines; ++k)
            transcript += q(kAuthors[(k + 5) % 5].nick + u": " + lineText(k)) + "\r\n";
        ASSERT_TRUE(retry([&] { chat.Timer2_Timer(); },
                          [&] { return chat.rtxtChat->Text() == transcript; }, kBound, 1000))
            << chat.rtxtChat->Text().size() << " characters shown of " << transcript.size();
        std::int32_t at = 0;
        for (int k = 1; k <= kLines; ++k) {
            const server::Colour colour = kAuthors[(k + 5) % 5].colour;
            const std::int32_t value = colour.red + 256 * colour.green + 65536 * colour.blue;
            const auto length =
                static_cast<std::int32_t>(kAuthors[(k + 5) % 5].nick.size() + 2 + kLineLength);
            EXPECT_EQ(chat.rtxtChat->colourAt(at), value) << "line " << k;
            EXPECT_EQ(chat.rtxtChat->colourAt(at + length - 1), value) << "line " << k;
            at += length + 2;
        }

        QStringList users;
        for (int k = 1; k <= kUsers; ++k)
            users << q(userNick(k));
        users << q(kAuthors[0].nick);
        users.sort();
        const auto shownUsers = [&] {
            QStringList shown;
            for (int i = 0; i < chat.lstAUsers->count(); ++i)
                shown << chat.lstAUsers->item(i)->text();
            shown.sort();
            return shown;
        };
        ASSERT_TRUE(retry([&] { chat.Timer3_Timer(); }, [&] { return shownUsers() == users; },
                          kBound, 1000))
            << shownUsers().size() << " users shown of " << users.size();

        // The long profile, asked for from the list.
        const QList<QListWidgetItem*> found =
            chat.lstAUsers->findItems(q(userNick(kLongProfileUser)), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        found.front()->setSelected(true);
        const server::Profile p = longProfile();
        const QStringList expected = {q(p.nick),  q(p.name),    q(p.age),
                                      q(p.email), q(p.webPage), q(p.homeAddress)};
        const auto shownProfile = [&] {
            const frmInfUser* info = c.program.loaded<frmInfUser>();
            QStringList boxes;
            if (info != nullptr && info->isVisible()) {
                for (const QLineEdit* box : info->txtInf)
                    boxes << box->text();
            }
            return boxes;
        };
        ASSERT_TRUE(retry([&] { QTest::mouseClick(chat.cmdInfNick, Qt::LeftButton); },
                          [&] { return shownProfile() == expected; }, kBound, 3000));
        EXPECT_EQ(c.boxes.shown.size(), boxesAtLogin) << c.boxes.shown.back().text.toStdString();
        EXPECT_FALSE(c.program.ended());
    }

    testing::EnsureApplication application_;
    server::testing::TempDir serverDir_;
    testing::ScopedWorkingDirectory workDir_;
    std::unique_ptr<server::testing::ServerProcess> server_;
    std::vector<server::testing::TcpClient> users_;
};

TEST_F(RelayEndToEnd, RepliesIn1448BytePieces10MsApartAreShownWhole) {
    ASSERT_NE(server_, nullptr);
    testing::LoopbackRelay relay({kRelay, kServer, 1448, std::chrono::milliseconds(10), {}, {}});
    Client c;
    ASSERT_TRUE(logIn(c));
    expectEverythingWhole(c);
    // The replies really came in pieces: the profile in at least 30.
    EXPECT_GE(relay.counts().mostPieces, 30u);
}

TEST_F(RelayEndToEnd, RepliesCutInTwo300MsApartAreShownWhole) {
    ASSERT_NE(server_, nullptr);
    testing::LoopbackRelay relay({kRelay,
                                  kServer,
                                  1 << 20,
                                  std::chrono::milliseconds(0),
                                  {"SCH", "AUS", "IUS"},
                                  std::chrono::milliseconds(300)});
    Client c;
    ASSERT_TRUE(logIn(c));
    expectEverythingWhole(c);
    // At least one of each kind was cut.
    EXPECT_GE(relay.counts().cuts, 3u);
}

}  // namespace
}  // namespace pochta
