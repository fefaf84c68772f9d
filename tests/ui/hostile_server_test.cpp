// A hostile server, client side: replies that break every rule the client
// relies on, fed to the real windows on offscreen Qt through the scripted
// link, one arrival at a time. Fields past a table's end, lines without a
// suffix or shorter than the scan window, colour components out of every
// range, a 40,000-character transcript, 100,000 active users, 2 MB without
// "~", bytes 0x00 and 0x98, replies split and merged. After each the window
// has not crashed or hung, still answers the user, and shows the next good
// reply exactly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/real_services.h"
#include "state/colour.h"
#include "support/recording_services.h"
#include "support/short_forms.h"
#include "support/test_addresses.h"
#include "ui/chat/frm_mail.h"
#include "ui/login/frm_main.h"
#include "ui/profile/frm_inf_user.h"

namespace pochta {
namespace {

using testing::rgb;

QString crlfs(int count) {
    return QString("\r\n").repeated(count);
}

// A reply of `count` fields made by `field(k)`, k from 1.
std::string fields(const std::string& code, int count,
                   const std::function<std::string(int)>& field) {
    std::string reply = code;
    for (int k = 1; k <= count; ++k)
        reply += field(k) + "~";
    return reply;
}

const std::string kTwoMegabytes(2 * 1024 * 1024, 'x');

QStringList entriesOf(const QListWidget& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << list.item(i)->text();
    return texts;
}

// ---------------------------------------------------------------- chat link

class HostileChatTest : public ::testing::Test {
  protected:
    testing::TestProgram tp;
    Program& program = tp.program;

    HostileChatTest() {
        program.state().NicName = u"anna";
        program.state().ServerHost = addresses::utf16(addresses::kScriptedHostile);
        program.show<frmMail>();
        link().deliverConnect();
    }
    frmMail& chat() { return *program.loaded<frmMail>(); }
    testing::ScriptedLink& link() { return *tp.links.link(0); }
    QStringList entries() { return entriesOf(*chat().lstAUsers); }
    // One arrival, then the quiet time passes and the window handles it.
    void reply(std::u16string_view text) {
        link().deliverArrival(text);
        chat().tmrReplyQuiet_Timer();
    }
    QStringList infoBoxes() {
        QStringList list;
        for (const QLineEdit* box : program.window<frmInfUser>().txtInf)
            list << box->text();
        return list;
    }

    // The window is alive and answers: it paints, sends what the user asks
    // for, and shows the next good "SCH" and "AUS" replies exactly.
    void expectStillAnswers(const std::string& after) {
        SCOPED_TRACE("after " + after);
        ASSERT_NE(program.loaded<frmMail>(), nullptr);
        frmMail& w = chat();
        EXPECT_FALSE(w.grab().isNull());
        EXPECT_FALSE(program.ended());
        EXPECT_TRUE(tp.boxes.shown.empty());

        reply(u"SCHanna: good`200`0`64`~boris: fine`0`0`255`~");
        EXPECT_EQ(w.rtxtChat->Text(), "anna: good\r\nboris: fine\r\n" + crlfs(18));
        EXPECT_EQ(w.rtxtChat->colourAt(0), rgb(200, 0, 64));
        EXPECT_EQ(w.rtxtChat->colourAt(9), rgb(200, 0, 64));
        EXPECT_EQ(w.rtxtChat->colourAt(12), rgb(0, 0, 255));
        EXPECT_EQ(w.rtxtChat->selStart(), w.rtxtChat->Text().size());
        EXPECT_EQ(program.state().ChatLines[2], Value(std::u16string(u"boris: fine")));
        EXPECT_EQ(program.state().ChatLines[3], Value(std::u16string()));

        reply(u"AUSanna~boris~");
        EXPECT_EQ(entries(), QStringList({"anna", "boris"}));
        EXPECT_TRUE(w.lstAUsers->selectedItems().isEmpty());

        w.txtSendChat->setText("ping");
        QTest::mouseClick(w.cmdSendChat, Qt::LeftButton);
        w.Timer2_Timer();
        ASSERT_GE(link().sent().size(), 2u);
        EXPECT_EQ(link().sent()[link().sent().size() - 2], u"RCHanna~ping~");
        EXPECT_EQ(link().sent().back(), u"SCH~");
        EXPECT_EQ(w.txtSendChat->text(), "");
    }
};

TEST_F(HostileChatTest, BadRepliesNeitherCrashNorHangAndTheNextGoodReplyIsShown) {
    struct Case {
        const char* name;
        std::vector<std::string> arrivals;
        std::function<void(frmMail&, Module1&)> check;
    };
    const auto line = [](int k) {
        char text[32];
        std::snprintf(text, sizeof text, "line %04d`001`002`003`", k);
        return std::string(text);
    };
    // Twenty lines of 1998 characters: a transcript of exactly 40,000.
    const auto longLine = [](int k) {
        return std::string(1998, static_cast<char>('a' + k % 26)) + "`010`020`030`";
    };
    const Case cases[] = {
        {"SCH with 1001 fields",
         {fields("SCH", 1001, line)},
         [](frmMail& w, Module1& s) {
             EXPECT_TRUE(w.rtxtChat->Text().startsWith("line 0001\r\nline 0002\r\n"));
             EXPECT_EQ(w.rtxtChat->Text().size(), 20 * 11);
             EXPECT_EQ(w.rtxtChat->colourAt(11 * 19), rgb(1, 2, 3));
             EXPECT_EQ(s.ChatLines[20], Value(std::u16string(u"line 0020")));
             // Slots past 20 keep the field as it came; field 1001 has no slot.
             EXPECT_EQ(s.ChatLines[21], Value(std::u16string(u"line 0021`001`002`003`")));
             EXPECT_EQ(s.ChatLines[1000], Value(std::u16string(u"line 1000`001`002`003`")));
         }},
        {"lines shorter than 14 characters",
         {"SCHa`1`2`3`~`~x~ab`9`~"},
         [](frmMail& w, Module1&) {
             EXPECT_EQ(w.rtxtChat->Text(), "a\r\n\r\nx\r\nab\r\n" + crlfs(16));
             EXPECT_EQ(w.rtxtChat->colourAt(0), rgb(1, 2, 3));
             EXPECT_EQ(w.rtxtChat->colourAt(5), rgb(1, 1, 1));
             EXPECT_EQ(w.rtxtChat->colourAt(8), rgb(9, 1, 1));
         }},
        {"a line without a backtick",
         {"SCHnick: hello`255`0`0`~nick: no suffix at all~"},
         [](frmMail& w, Module1&) {
             EXPECT_EQ(w.rtxtChat->Text(), "nick: hello\r\nnick: no suffix at all\r\n" + crlfs(18));
             EXPECT_EQ(w.rtxtChat->colourAt(0), rgb(255, 0, 0));
             EXPECT_EQ(w.rtxtChat->colourAt(13), rgb(1, 1, 1));
             EXPECT_EQ(w.rtxtChat->colourAt(34), rgb(1, 1, 1));
         }},
        {"components negative, huge, 1e300, &HFFFF, empty",
         {"SCHn: neg`-5`-1`-70000`~n: big`99999`300`1`~n: e300`1e300`0`1D9`~"
          "n: tiny`-1e300`0`0`~n: hex`&HFFFF`0`0`~n: oct`&O777`&H10`0`~n: empty````~n: one`12`~"},
         [](frmMail& w, Module1& s) {
             const std::int32_t expected[] = {rgb(0, 0, 0), rgb(255, 255, 1), rgb(255, 0, 255),
                                              rgb(0, 0, 0), rgb(255, 0, 0),   rgb(255, 16, 0),
                                              rgb(0, 0, 0), rgb(12, 1, 1)};
             const QStringList shown = w.rtxtChat->Text().split("\r\n");
             std::int32_t at = 0;
             for (int i = 0; i < 8; ++i) {
                 EXPECT_TRUE(shown[i].startsWith("n: ")) << shown[i].toStdString();
                 EXPECT_EQ(w.rtxtChat->colourAt(at), expected[i]) << shown[i].toStdString();
                 at += static_cast<std::int32_t>(shown[i].size()) + 2;
             }
             EXPECT_EQ(s.ColorR[3], Value(1e300));  // kept as read, clamped when shown
             EXPECT_EQ(s.ColorB[1], -32768);
         }},
        {"a transcript of 40,000 characters",
         {fields("SCH", 20, longLine)},
         [](frmMail& w, Module1&) {
             ASSERT_EQ(w.rtxtChat->Text().size(), 40000);
             EXPECT_EQ(w.rtxtChat->Text().mid(39996), "uu\r\n");
             EXPECT_EQ(w.rtxtChat->colourAt(39997), rgb(10, 20, 30));
             EXPECT_EQ(w.rtxtChat->selStart(), 40000);
         }},
        {"AUS with 100,000 nicks",
         {fields("AUS", 100000, [](int k) { return "u" + std::to_string(k); })},
         [](frmMail& w, Module1&) {
             ASSERT_EQ(w.lstAUsers->count(), 100000);
             EXPECT_EQ(w.lstAUsers->item(0)->text(), "u1");
             EXPECT_EQ(w.lstAUsers->item(99999)->text(), "u100000");
             EXPECT_TRUE(w.lstAUsers->selectedItems().isEmpty());
         }},
        {"2 MB of SCH without a tilde",
         {"SCH" + kTwoMegabytes},
         [](frmMail& w, Module1&) { EXPECT_EQ(w.rtxtChat->Text(), crlfs(20)); }},
        {"2 MB of AUS without a tilde",
         {"AUS" + kTwoMegabytes},
         [](frmMail& w, Module1&) { EXPECT_EQ(w.lstAUsers->count(), 0); }},
        // Within 2 s of the "AUS" reply before it, an unknown code is a
        // piece of that reply. (Kept short: a list entry of megabytes takes
        // seconds to paint.)
        {"an unknown code right after the AUS reply",
         {"XYZ" + std::string(2000, 'x') + "~"},
         [](frmMail& w, Module1&) {
             EXPECT_TRUE(w.rtxtChat->Text().startsWith("anna: good\r\n"));
             ASSERT_EQ(w.lstAUsers->count(), 3);
             EXPECT_EQ(w.lstAUsers->item(2)->text(), "XYZ" + QString(2000, 'x'));
         }},
        // Another code is never a piece of the reply before it.
        {"MSG right after the AUS reply",
         {"MSGhello~"},
         [](frmMail& w, Module1&) {
             EXPECT_EQ(entriesOf(*w.lstAUsers), QStringList({"anna", "boris"}));
         }},
        {"bytes 0x00 and 0x98",
         {std::string("SCHa\0b\x98: hi`200`0`64`~", 23), std::string("AUS\0~\x98x~", 8)},
         [](frmMail& w, Module1& s) {
             const std::u16string shown{u'a', 0, u'b', 0x98, u':', u' ', u'h', u'i'};
             EXPECT_EQ(s.ChatLines[1], Value(shown));
             EXPECT_EQ(w.rtxtChat->Text(), QString::fromStdU16String(shown) + crlfs(20));
             EXPECT_EQ(w.rtxtChat->colourAt(0), rgb(200, 0, 64));
             EXPECT_EQ(w.rtxtChat->colourAt(7), rgb(200, 0, 64));
             EXPECT_EQ(entriesOf(*w.lstAUsers),
                       QStringList({QString(QChar(0)), QString(QChar(0x98)) + "x"}));
         }},
        {"IUS with 7 fields",
         {"IUSa~b~c~d~e~f~g~"},
         [this](frmMail&, Module1&) {
             EXPECT_EQ(infoBoxes(), QStringList({"a", "b", "c", "d", "e", "f"}));
             EXPECT_TRUE(program.window<frmInfUser>().isVisible());
         }},
        {"2 MB of IUS without a tilde",
         {"IUS" + kTwoMegabytes},
         [this](frmMail&, Module1&) {
             EXPECT_EQ(infoBoxes(), QStringList({"a", "b", "c", "d", "e", "f"}));
             EXPECT_TRUE(program.window<frmInfUser>().isVisible());
         }},
        {"a reply split in two",
         {"SCHanna: hi`1`", "2`3`~"},
         [](frmMail& w, Module1&) {
             // Joined: shown whole, in its colour.
             EXPECT_EQ(w.rtxtChat->Text(), "anna: hi\r\n" + crlfs(19));
             EXPECT_EQ(w.rtxtChat->colourAt(0), rgb(1, 2, 3));
         }},
        {"two replies merged",
         {"SCHanna: hi`1`2`3`~AUSboris~"},
         [](frmMail& w, Module1&) {
             EXPECT_EQ(w.rtxtChat->Text(), "anna: hi\r\nAUSboris\r\n" + crlfs(18));
             EXPECT_EQ(w.rtxtChat->colourAt(0), rgb(1, 2, 3));
             EXPECT_EQ(w.rtxtChat->colourAt(10), rgb(1, 1, 1));
             EXPECT_EQ(w.lstAUsers->count(), 2);
         }},
    };

    expectStillAnswers("the start");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer took;
        took.start();
        for (const std::string& arrival : c.arrivals)
            ASSERT_TRUE(link().deliverArrivalBytes(arrival));
        chat().tmrReplyQuiet_Timer();
        const qint64 ms = took.elapsed();
        c.check(chat(), program.state());
        // Reported, not asserted: speed is measured, never a test's verdict.
        RecordProperty(c.name, std::to_string(ms) + " ms");
        expectStillAnswers(c.name);
    }
}

TEST_F(HostileChatTest, AServerThatClosesTheLinkIsReportedAsTheLostLinkAtTheNextSend) {
    // Each way of sending finds the closed link and reports it once.
    const std::function<void(frmMail&)> sends[] = {
        [](frmMail& w) { w.Timer2_Timer(); },
        [](frmMail& w) { w.Timer3_Timer(); },
        [](frmMail& w) {
            w.txtSendChat->setText("lost?");
            QTest::keyClick(w.txtSendChat, Qt::Key_Return);
        },
        [](frmMail& w) { QTest::mouseClick(w.cmdInfNick, Qt::LeftButton); },
    };
    for (const auto& send : sends) {
        testing::TestProgram fresh;
        fresh.program.state().NicName = u"anna";
        fresh.program.state().ServerHost = addresses::utf16(addresses::kScriptedHostile);
        fresh.program.show<frmMail>();
        frmMail& w = *fresh.program.loaded<frmMail>();
        fresh.links.last()->deliverConnect();
        fresh.links.last()->peerClose();  // an orderly close raises no event
        send(w);
        send(w);
        EXPECT_TRUE(fresh.boxes.shown.empty());  // reported from the event loop
        QTRY_COMPARE_WITH_TIMEOUT(fresh.end.endNows, 1, 5000);
        ASSERT_EQ(fresh.boxes.shown.size(), 1u);
        EXPECT_EQ(fresh.boxes.shown[0].text, QString::fromUtf8("Потеряно соединение с сервером"));
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(fresh.links.sentOn(0), std::vector<std::u16string>{u"LUSanna~"});
    }
}

TEST(HostileChatBeforeConnectTest, ATickBeforeTheLinkIsUpIsOnlySkipped) {
    testing::TestProgram tp;
    tp.program.state().ServerHost = addresses::utf16(addresses::kScriptedHostile);
    tp.program.show<frmMail>();
    frmMail& w = *tp.program.loaded<frmMail>();
    w.Timer2_Timer();
    w.Timer3_Timer();
    // Whatever was posted has run once the link connects.
    tp.links.last()->deliverConnect();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tp.boxes.shown.empty());
    EXPECT_FALSE(tp.program.ended());
    EXPECT_TRUE(w.isVisible());
}

// --------------------------------------------------------------- login link

TEST(HostileLoginTest, BadRepliesNeitherCrashNorHangAndTheNextGoodLoginWorks) {
    struct Case {
        const char* name;
        std::vector<std::string> arrivals;
        QString box;    // the one message box expected, or none when null
        bool logsIn;    // the hostile reply itself logs in
        Rgb ownColour;  // after logging in
    };
    const Case cases[] = {
        {"LOG with 11 fields and True",
         {"LOGTrue~200~100~50~5~6~7~8~9~10~11~"},
         {},
         true,
         {200, 100, 50}},
        {"LOG with 1001 fields and True",
         {fields("LOG", 1001, [](int k) { return k == 1 ? std::string("True") : "7"; })},
         {},
         true,
         {7, 7, 7}},
        {"LOG with components out of range", {"LOGTrue~1e300~-5~99999~"}, {}, true, {255, 0, 255}},
        {"2 MB of LOG without a tilde", {"LOG" + kTwoMegabytes}, {}, false, {}},
        {"2 MB of MSG", {"MSG" + kTwoMegabytes}, QString::fromStdString(kTwoMegabytes), false, {}},
        {"MSG with bytes 0x00 and 0x98",
         {std::string("MSGa\0b\x98~", 8)},
         QString::fromStdU16String(std::u16string{u'a', 0, u'b', 0x98, u'~'}),
         false,
         {}},
        {"MSG and LOG merged", {"MSGhiLOGTrue~1~2~3~"}, "hiLOGTrue~1~2~3~", false, {}},
        {"LOG split in two", {"LOGTr", "ue~1~2~3~"}, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestProgram tp;
        tp.workDir.write("Mail.ini", std::string(addresses::kScriptedHostile) + "\r\n");
        tp.program.show<frm_Main>();
        testing::ScriptedLink& login = *tp.links.link(0);
        login.deliverConnect();
        frm_Main& w = *tp.program.loaded<frm_Main>();
        w.txtNicName->setText("anna");
        w.txtPassword->setText("pw");
        w.cmdGo->click();
        for (const std::string& arrival : c.arrivals) {
            if (tp.links.link(0) != nullptr)
                tp.links.link(0)->deliverArrivalBytes(arrival);
        }
        if (c.box.isNull()) {
            EXPECT_TRUE(tp.boxes.shown.empty());
        } else {
            ASSERT_EQ(tp.boxes.shown.size(), 1u);
            EXPECT_EQ(tp.boxes.shown[0].text, c.box);
        }
        EXPECT_FALSE(tp.program.ended());

        if (!c.logsIn) {
            // Still answering: the next good reply logs in.
            ASSERT_NE(tp.program.loaded<frm_Main>(), nullptr);
            EXPECT_FALSE(w.grab().isNull());
            EXPECT_EQ(tp.program.loaded<frmMail>(), nullptr);
            tp.links.link(0)->deliverArrival(u"LOGTrue~1~2~3~");
        }
        EXPECT_EQ(tp.program.loaded<frm_Main>(), nullptr);
        frmMail* chat = tp.program.loaded<frmMail>();
        ASSERT_NE(chat, nullptr);
        const Rgb expected = c.logsIn ? c.ownColour : Rgb{1, 2, 3};
        EXPECT_EQ(tp.program.state().ownColour(), expected);
        EXPECT_EQ(tp.program.state().NicName, u"anna");

        // The chat window it hands over to works as usual.
        testing::ScriptedLink& chatLink = *tp.links.last();
        chatLink.deliverConnect();
        chatLink.deliverArrival(u"SCHanna: hi`1`2`3`~");
        chat->tmrReplyQuiet_Timer();
        EXPECT_EQ(chat->rtxtChat->Text(), "anna: hi\r\n" + crlfs(19));
        EXPECT_EQ(chatLink.sent(), std::vector<std::u16string>{u"LUSanna~"});
    }
}

// ------------------------------------------------------ the real message box

// What the real message box shows of `text`: it is closed as soon as it is up.
QMessageBox* shownBox(const QString& text, QString& shown, Qt::TextFormat& format) {
    QMessageBox* seen = nullptr;
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (seen == nullptr)
            return;
        shown = seen->text();
        format = seen->textFormat();
        seen->accept();
    });
    QtMessageBoxes().show(text, QString::fromUtf8("Внимание!"), MsgIcon::Information);
    return seen;
}

TEST(HostileMessageBoxTest, TheRealBoxShowsPlainTextAndAtMostTheFirst1024Characters) {
    testing::EnsureApplication application;
    struct Case {
        const char* name;
        QString text;
        QString shown;
    } const cases[] = {
        {"2 MB", QString::fromStdString(kTwoMegabytes), QString(1024, u'x')},
        {"markup", "<b>bold</b> <img src=\"x.png\">", "<b>bold</b> <img src=\"x.png\">"},
        {"short", "no such user", "no such user"},
    };
    for (const Case& c : cases) {
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        EXPECT_NE(shownBox(c.text, shown, format), nullptr) << c.name;
        EXPECT_EQ(shown.size(), c.shown.size()) << c.name;
        EXPECT_TRUE(shown == c.shown) << c.name << " shows " << shown.left(80).toStdString();
        EXPECT_EQ(format, Qt::PlainText) << c.name;
    }
}

// A box opened while boxes are open (a reply arriving during a box's event
// loop) nests; beyond the cap further boxes are dropped instead of nesting
// event loops without end.
TEST(HostileMessageBoxTest, NestedBoxesStopAtTheCap) {
    testing::EnsureApplication application;
    QtMessageBoxes boxes;
    auto openBoxes = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            count += qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible() ? 1 : 0;
        return count;
    };
    int calls = 0;
    int deepest = 0;
    std::function<void()> openAnother = [&] {
        ++calls;
        QTimer::singleShot(0, [&] {
            deepest = std::max(deepest, openBoxes());
            if (calls <= QtMessageBoxes::kMaxOpenBoxes)
                openAnother();  // nests; the call past the cap returns at once
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->accept();
        });
        boxes.show(QStringLiteral("MSG flood"), QStringLiteral("t"), MsgIcon::Information);
    };
    openAnother();
    QCoreApplication::processEvents();  // the last timer, if still queued
    EXPECT_EQ(calls, QtMessageBoxes::kMaxOpenBoxes + 1);
    EXPECT_EQ(deepest, QtMessageBoxes::kMaxOpenBoxes);
    EXPECT_EQ(openBoxes(), 0);
}

}  // namespace
}  // namespace pochta
