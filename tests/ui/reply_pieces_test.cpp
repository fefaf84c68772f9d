// The chat window fed replies in pieces, as TCP delivers a long reply on a
// real network, through the scripted link: "SCH", "AUS" and "IUS" cut
// inside fields and colour suffixes are shown whole; pieces within the
// quiet time are handled once, a later piece refills; a reply that arrives
// whole is handled at once; a new reply hands the held one over first; the
// quiet timer does it from the event loop. Also
// the long texts the boxes must carry whole (no length limit).
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "state/colour.h"
#include "support/recording_services.h"
#include "support/short_forms.h"
#include "support/test_addresses.h"
#include "ui/chat/frm_mail.h"
#include "ui/profile/frm_inf_user.h"

namespace pochta {
namespace {

using testing::rgb;

// `text` cut where `at` says (offsets into it, ascending).
std::vector<std::u16string> cutAt(const std::u16string& text, std::vector<std::size_t> at) {
    std::vector<std::u16string> pieces;
    std::size_t from = 0;
    at.push_back(text.size());
    for (std::size_t to : at) {
        pieces.push_back(text.substr(from, to - from));
        from = to;
    }
    return pieces;
}

// Twenty lines of 200 characters by three authors, as pochta-server sends
// them, with what the window must show and in which colour.
struct ChatRoom {
    std::u16string reply = u"SCH";
    QString transcript;
    std::vector<std::int32_t> colours;

    ChatRoom() {
        const char16_t* const authors[] = {u"anna", u"борис", u"vera"};
        const char16_t* const suffixes[] = {u"`200`000`064`", u"`000`000`255`", u"`000`128`000`"};
        const std::int32_t values[] = {rgb(200, 0, 64), rgb(0, 0, 255), rgb(0, 128, 0)};
        for (int k = 0; k < 20; ++k) {
            const std::u16string line = std::u16string(authors[k % 3]) + u": " +
                                        std::u16string(200, static_cast<char16_t>(u'а' + k));
            reply += line + suffixes[k % 3] + u"~";
            transcript += QString::fromStdU16String(line) + "\r\n";
            colours.push_back(values[k % 3]);
        }
    }
};

class ReplyPiecesTest : public ::testing::Test {
  protected:
    testing::TestProgram tp;
    Program& program = tp.program;
    frmMail* w = nullptr;

    ReplyPiecesTest() {
        program.state().NicName = u"anna";
        program.state().ServerHost = addresses::utf16(addresses::kScriptedReplyPieces);
        program.state().setOwnColour(1, 1, 1);
        program.show<frmMail>();
        w = program.loaded<frmMail>();
        link().deliverConnect();
    }
    testing::ScriptedLink& link() { return *tp.links.last(); }
    void deliver(const std::vector<std::u16string>& pieces) {
        for (const std::u16string& piece : pieces)
            ASSERT_TRUE(link().deliverArrival(piece));
    }
    void quietTimePasses() { w->tmrReplyQuiet_Timer(); }

    void expectTranscript(const ChatRoom& room) {
        ASSERT_EQ(w->rtxtChat->Text(), room.transcript);
        std::int32_t at = 0;
        for (int k = 0; k < 20; ++k) {
            const std::int32_t length =
                static_cast<std::int32_t>(room.transcript.indexOf("\r\n", at)) - at;
            EXPECT_EQ(w->rtxtChat->colourAt(at), room.colours[k]) << "line " << k + 1;
            EXPECT_EQ(w->rtxtChat->colourAt(at + length - 1), room.colours[k]) << "line " << k + 1;
            at += length + 2;
        }
    }
    QStringList entries() {
        QStringList list;
        for (int i = 0; i < w->lstAUsers->count(); ++i)
            list << w->lstAUsers->item(i)->text();
        return list;
    }
    QStringList infoBoxes() {
        QStringList list;
        for (const QLineEdit* box : program.window<frmInfUser>().txtInf)
            list << box->text();
        return list;
    }
};

TEST_F(ReplyPiecesTest, PiecesWithinTheQuietTimeAreHandledOnceWhole) {
    const ChatRoom room;
    // Cut inside a line, inside a colour suffix (after "`20"), right after a
    // "~", and inside the last suffix.
    const std::size_t suffix = room.reply.find(u"`200`");
    deliver(cutAt(room.reply,
                  {100, suffix + 3, room.reply.find(u'~') + 1, 2000, room.reply.size() - 5}));
    // Held: nothing is drawn until the pieces stop for the quiet time.
    EXPECT_EQ(w->rtxtChat->Text(), QString::fromUtf8("ЧАТ!\r\n"));
    EXPECT_TRUE(w->tmrReplyQuiet->isActive());
    EXPECT_TRUE(w->tmrReplyQuiet->isSingleShot());
    EXPECT_LE(w->tmrReplyQuiet->interval(), 50);
    quietTimePasses();
    expectTranscript(room);

    // 300 users in 1448-character pieces.
    std::u16string users = u"AUS";
    QStringList expected;
    for (int k = 1; k <= 300; ++k) {
        const std::u16string nick = u"Пользователь_" + QString::number(k).toStdU16String();
        users += nick + u"~";
        expected << QString::fromStdU16String(nick);
    }
    std::vector<std::size_t> at;
    for (std::size_t p = 1448; p < users.size(); p += 1448)
        at.push_back(p);
    ASSERT_GE(at.size(), 2u);
    deliver(cutAt(users, at));
    quietTimePasses();
    EXPECT_EQ(entries(), expected);

    // A profile with long fields, cut inside the third and the last field.
    const std::u16string home(40000, u'д');
    const std::u16string profile = u"IUSvera~" + std::u16string(3000, u'В') +
                                   u"~27~vera@example.org~" + std::u16string(5000, u'w') + u"~" +
                                   home + u"~";
    deliver(cutAt(profile, {3010, 3013, 20000, profile.size() - 1}));
    quietTimePasses();
    EXPECT_TRUE(program.window<frmInfUser>().isVisible());
    EXPECT_EQ(infoBoxes(),
              QStringList({"vera", QString(3000, QChar(u'В')), "27", "vera@example.org",
                           QString(5000, 'w'), QString::fromStdU16String(home)}));
}

TEST_F(ReplyPiecesTest, APieceAfterTheQuietTimeRefillsWhatWasShown) {
    const ChatRoom room;
    const std::size_t half = room.reply.size() / 2;
    deliver({room.reply.substr(0, half)});
    quietTimePasses();
    // The first half is shown as a reply of its own: its whole lines only.
    const qsizetype whole = std::count(room.reply.begin(), room.reply.begin() + half, u'~');
    ASSERT_LT(whole, 20);
    qsizetype end = 0;
    for (qsizetype k = 0; k < whole; ++k)
        end = room.transcript.indexOf("\r\n", end) + 2;
    EXPECT_EQ(w->rtxtChat->Text(),
              room.transcript.left(end) + QString("\r\n").repeated(20 - whole));
    deliver({room.reply.substr(half)});
    quietTimePasses();
    expectTranscript(room);

    deliver({u"AUSanna~bor"});
    quietTimePasses();
    EXPECT_EQ(entries(), QStringList({"anna"}));
    deliver({u"is~vera~"});
    quietTimePasses();
    EXPECT_EQ(entries(), QStringList({"anna", "boris", "vera"}));

    deliver({u"IUSboris~Boris~3"});
    quietTimePasses();
    EXPECT_EQ(infoBoxes(), QStringList({"boris", "Boris", "", "", "", ""}));
    deliver({u"1~b@example.org~~Tver~"});
    quietTimePasses();
    EXPECT_EQ(infoBoxes(), QStringList({"boris", "Boris", "31", "b@example.org", "", "Tver"}));
    EXPECT_TRUE(tp.boxes.shown.empty());
}

TEST_F(ReplyPiecesTest, AWholeReplyIsHandledOnArrival) {
    // A poll's reply, then a reply the server pushes right after it: each
    // is drawn as it comes, with no quiet time running.
    const ChatRoom room;
    deliver({room.reply});
    expectTranscript(room);
    EXPECT_FALSE(w->tmrReplyQuiet->isActive());
    deliver({u"AUSanna~boris~", u"IUSvera~Vera~27~~~~"});
    EXPECT_EQ(entries(), QStringList({"anna", "boris"}));
    EXPECT_EQ(infoBoxes(), QStringList({"vera", "Vera", "27", "", "", ""}));
    EXPECT_FALSE(w->tmrReplyQuiet->isActive());
}

TEST_F(ReplyPiecesTest, ANewReplyHandsTheHeldOneOverFirst) {
    const ChatRoom room;
    const std::size_t half = room.reply.size() / 2;
    deliver({room.reply.substr(0, half)});
    EXPECT_TRUE(w->tmrReplyQuiet->isActive());
    deliver({u"AUSanna~boris~"});
    // The held half was handled when the AUS reply began, then the AUS reply.
    EXPECT_EQ(w->rtxtChat->Text().left(6), "anna: ");
    EXPECT_EQ(entries(), QStringList({"anna", "boris"}));
    EXPECT_FALSE(w->tmrReplyQuiet->isActive());
    // A piece joins the reply just before it, never one before that.
    deliver({u"SCHanna: hi`1`2`3`~", u"IUSvera~Vera~", u"~~~~"});
    quietTimePasses();
    EXPECT_EQ(w->rtxtChat->Text().left(10), "anna: hi\r\n");
    EXPECT_EQ(infoBoxes(), QStringList({"vera", "Vera", "", "", "", ""}));
}

TEST_F(ReplyPiecesTest, TheQuietTimerHandlesTheReplyFromTheEventLoop) {
    const ChatRoom room;
    const std::size_t half = room.reply.size() / 2;
    deliver({room.reply.substr(0, half), room.reply.substr(half)});
    QTRY_COMPARE_WITH_TIMEOUT(w->rtxtChat->Text(), room.transcript, 5000);
    expectTranscript(room);
    EXPECT_FALSE(w->tmrReplyQuiet->isActive());
}

TEST_F(ReplyPiecesTest, LongTextsGoOutWhole) {
    // No length limit: the send box and the profile boxes carry any length.
    const QString line(40000, 'x');
    w->txtSendChat->setText(line);
    QTest::mouseClick(w->cmdSendChat, Qt::LeftButton);
    EXPECT_EQ(link().sent().back(), u"RCHanna~" + line.toStdU16String() + u"~");

    w->cmdEditInf_Click();
    deliver({u"IUSanna~" + std::u16string(35000, u'a') + u"~~~~~"});
    quietTimePasses();
    frmInfUser& info = program.window<frmInfUser>();
    ASSERT_EQ(info.txtInf[1]->text().size(), 35000);
    info.txtInf[5]->setText(line);
    QTest::mouseClick(info.cmdOk, Qt::LeftButton);
    EXPECT_EQ(link().sent().back(), u"EUSanna~" + std::u16string(35000, u'a') + u"~~~~" +
                                        line.toStdU16String() + u"~ 1~ 1~ 1~");
}

}  // namespace
}  // namespace pochta
