// The chat window on offscreen Qt with a scripted link: load, "LUS" first,
// the two polls (timer handlers called directly), the send action and
// Enter, the reply dispatch and the coloured transcript, the link failure,
// closing, and the window's design.
#include "ui/chat/frm_mail.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include "state/colour.h"
#include "support/design_table.h"
#include "support/recording_services.h"
#include "support/short_forms.h"
#include "support/test_addresses.h"
#include "ui/login/frm_main.h"
#include "ui/twips.h"

namespace pochta {
namespace {

using testing::rgb;

using testing::ShownBox;

// Fixture with scripted links, the nick set to anna and the host set to the scripted address, so
// the window's first request is LUSanna~.
class FrmMailTest : public ::testing::Test {
  protected:
    testing::TestProgram tp;
    Program& program = tp.program;

    FrmMailTest() {
        program.state().NicName = u"anna";
        program.state().ServerHost = addresses::utf16(addresses::kScriptedMain);
    }
    // Showing the chat window makes a new scripted link, which chatLink() then returns as the last
    // one.
    frmMail& open() {
        program.show<frmMail>();
        return *program.loaded<frmMail>();
    }
    // The newest link; it is valid only after open() has made one.
    testing::ScriptedLink& chatLink() { return *tp.links.last(); }
    // Open plus a delivered connect, after which the window sends LUS before anything else.
    frmMail& connected() {
        frmMail& w = open();
        chatLink().deliverConnect();
        return w;
    }
    const std::vector<std::u16string>& sent() { return chatLink().sent(); }
    // One arrival, then the quiet time passes and the window handles it.
    void reply(std::u16string_view text) {
        chatLink().deliverArrival(text);
        // The quiet-time handler is called directly, so a reply is processed at once instead of
        // after the timer's interval.
        program.loaded<frmMail>()->tmrReplyQuiet_Timer();
    }
};

TEST_F(FrmMailTest, LoadMakesTheExtraCallConnectsAndStartsBothTimers) {
    frmMail& w = open();
    // One extra call on load; ClosingUnloadsOnlyTheChatWindow expects a second one on close.
    EXPECT_EQ(w.rtxtChat->extraCalls(), 1);
    EXPECT_EQ(chatLink().connectCalls(), 1);
    EXPECT_EQ(chatLink().remoteHost(), addresses::utf16(addresses::kScriptedMain));
    EXPECT_EQ(chatLink().remotePort(), 12345);
    EXPECT_TRUE(w.Timer2->isActive());
    // 5000 ms for Timer2 and 7000 ms for Timer3; the next test shows which request each of them
    // sends.
    EXPECT_EQ(w.Timer2->interval(), 5000);
    EXPECT_TRUE(w.Timer3->isActive());
    EXPECT_EQ(w.Timer3->interval(), 7000);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(w.lblTime->text(), "");
    EXPECT_EQ(w.rtxtChat->Text(), QString::fromUtf8("ЧАТ!\r\n"));
    EXPECT_TRUE(w.rtxtChat->font().bold());
}

TEST_F(FrmMailTest, AnnouncesFirstThenPollsOnEveryTick) {
    frmMail& w = open();
    // A tick before the connection cannot send: skipped without a message,
    // the clock still goes on.
    w.Timer2_Timer();
    w.Timer3_Timer();
    EXPECT_TRUE(sent().empty());
    // The label shows the test clock's time after these ticks even though nothing was sent.
    EXPECT_EQ(w.lblTime->text(), "12:34:56");
    EXPECT_TRUE(tp.boxes.shown.empty());
    EXPECT_FALSE(program.ended());

    // LUSanna~ goes out on the connect itself; then Timer2 sends SCH~, Timer3 sends AUS~ and
    // Timer2 sends SCH~ again, giving the four requests below.
    chatLink().deliverConnect();
    tp.time.time = "12:35:01";
    w.Timer2_Timer();
    w.Timer3_Timer();
    w.Timer2_Timer();
    EXPECT_EQ(sent(), (std::vector<std::u16string>{u"LUSanna~", u"SCH~", u"AUS~", u"SCH~"}));
    EXPECT_EQ(w.lblTime->text(), "12:35:01");
}

TEST_F(FrmMailTest, SendActionSendsTheLineAsTypedAndEmptiesTheBox) {
    // Each typed line with its exact request: the text goes between RCHanna~ and a closing ~
    // unescaped, so ~ and backquotes in it pass through.
    struct Case {
        const char* line;
        const char16_t* request;
    } const cases[] = {
        {"hello all", u"RCHanna~hello all~"},
        {"", u"RCHanna~~"},
        {"a~b", u"RCHanna~a~b~"},
        {"Привет`1`2`3`", u"RCHanna~Привет`1`2`3`~"},
    };
    frmMail& w = connected();
    // Every case is sent once by the button and once by Enter in the send box.
    for (bool enter : {false, true}) {
        for (const Case& c : cases) {
            w.txtSendChat->setText(QString::fromUtf8(c.line));
            if (enter) {
                QTest::keyClick(w.txtSendChat, Qt::Key_Return);
            } else {
                QTest::mouseClick(w.cmdSendChat, Qt::LeftButton);
            }
            EXPECT_EQ(sent().back(), c.request) << c.line << (enter ? " by Enter" : " by click");
            EXPECT_EQ(w.txtSendChat->text(), "") << c.line;
        }
    }
    // Enter elsewhere sends nothing.
    const std::size_t count = sent().size();
    // Enter in the user list or the transcript must not send.
    QTest::keyClick(w.lstAUsers, Qt::Key_Return);
    QTest::keyClick(w.rtxtChat, Qt::Key_Return);
    EXPECT_EQ(sent().size(), count);
}

TEST_F(FrmMailTest, ALineThatCannotBeSentStaysInTheBox) {
    // Without a connect the send is dropped silently, and the typed line stays for another try.
    frmMail& w = open();  // not connected yet
    w.txtSendChat->setText("hello");
    w.cmdSendChat->click();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(w.txtSendChat->text(), "hello");
    EXPECT_TRUE(tp.boxes.shown.empty());
    EXPECT_FALSE(program.ended());
}

TEST_F(FrmMailTest, SchReplyRebuildsTheColouredTranscriptWithTheCaretAtTheEnd) {
    frmMail& w = connected();
    // Two lines with an empty one between them; each has its colour as `r`g`b` and ends with ~.
    reply(u"SCHboris: hi`0`0`255`~~anna: hello all`200`0`64`~");
    const QString text = w.rtxtChat->Text();
    EXPECT_EQ(text.left(30), "boris: hi\r\n\r\nanna: hello all\r\n");
    // The transcript holds 20 lines ending in \r\n: 9 + 15 characters of text plus 20 × 2 = 64.
    EXPECT_EQ(text.size(), 9 + 15 + 20 * 2);
    EXPECT_EQ(w.rtxtChat->colourAt(0), rgb(0, 0, 255));
    // Index 8 is the last character of "boris: hi"; 13 is 9 + 2 + 2, the first character of anna's
    // line after the empty one, and 27 is its last.
    EXPECT_EQ(w.rtxtChat->colourAt(8), rgb(0, 0, 255));
    EXPECT_EQ(w.rtxtChat->colourAt(13), rgb(200, 0, 64));
    EXPECT_EQ(w.rtxtChat->colourAt(27), rgb(200, 0, 64));
    EXPECT_EQ(w.rtxtChat->selStart(), text.size());
    EXPECT_EQ(w.rtxtChat->selLength(), 0);
    EXPECT_FALSE(w.rtxtChat->textCursor().hasSelection());
    EXPECT_TRUE(w.rtxtChat->textCursor().atEnd());
    // ChatLines counts from 1: boris at 1, the empty line at 2, anna at 3.
    EXPECT_EQ(program.state().ChatLines[3], Value(std::u16string(u"anna: hello all")));

    // A later reply replaces everything, colours included.
    reply(u"SCHcarl: yo`0`128`0`~");
    EXPECT_EQ(w.rtxtChat->Text().left(10), "carl: yo\r\n");
    EXPECT_EQ(w.rtxtChat->colourAt(0), rgb(0, 128, 0));
    // 8 characters of text plus the same 40 for the 20 line ends.
    EXPECT_EQ(w.rtxtChat->Text().size(), 8 + 40);
}

// The room is mostly quiet: the same reply comes every 5 s. It must leave
// the box exactly as a rebuild does (caret at the end, nothing selected,
// scrolled to the caret) without writing the document again; a reply that
// changes only a colour is still written.
TEST_F(FrmMailTest, AnUnchangedSchReplyLeavesTheBoxAsARebuildDoes) {
    frmMail& w = connected();
    std::u16string lines = u"SCH";
    // Twenty lines, each of 80 repeated letters, all in colour 10,20,30.
    for (int i = 0; i < 20; ++i)
        lines += u"someone: " + std::u16string(80, char16_t(u'a' + i)) + u"`10`20`30`~";
    reply(lines);
    QApplication::processEvents();
    const QString text = w.rtxtChat->Text();
    const int bottom = w.rtxtChat->verticalScrollBar()->value();
    ASSERT_GT(bottom, 0);  // twenty long lines overflow the box
    // The document's revision changes on every edit, so an equal revision later proves nothing was
    // rewritten.
    const int revision = w.rtxtChat->document()->revision();

    // The user reads back and selects some text.
    w.rtxtChat->setFocus();
    // Caret, selection and scroll are moved away, so the next reply must restore all three by
    // itself.
    w.rtxtChat->setSelStart(3);
    w.rtxtChat->setSelLength(5);
    w.rtxtChat->verticalScrollBar()->setValue(0);
    reply(lines);
    QApplication::processEvents();
    EXPECT_EQ(w.rtxtChat->document()->revision(), revision);
    EXPECT_EQ(w.rtxtChat->Text(), text);
    EXPECT_EQ(w.rtxtChat->colourAt(0), rgb(10, 20, 30));
    EXPECT_EQ(w.rtxtChat->selStart(), text.size());
    EXPECT_EQ(w.rtxtChat->selLength(), 0);
    EXPECT_FALSE(w.rtxtChat->textCursor().hasSelection());
    EXPECT_TRUE(w.rtxtChat->textCursor().atEnd());
    EXPECT_EQ(w.rtxtChat->verticalScrollBar()->value(), bottom);

    // Only the first line's colour changes: written.
    lines.replace(lines.find(u"`10`20`30`"), 10, u"`40`50`60`");
    reply(lines);
    EXPECT_EQ(w.rtxtChat->Text(), text);
    EXPECT_EQ(w.rtxtChat->colourAt(0), rgb(40, 50, 60));
    // The second line starts after the first \r\n and keeps the old colour.
    EXPECT_EQ(w.rtxtChat->colourAt(text.indexOf("\r\n") + 2), rgb(10, 20, 30));
}

TEST_F(FrmMailTest, RepliesWithOtherCodesChangeNothing) {
    frmMail& w = connected();
    const QString before = w.rtxtChat->Text();
    // With no reply before them (a piece of one would continue it).
    for (const char16_t* other : {u"schx`1`2`3`~", u"SC", u"S", u"MSGhello", u"LOGTrue~1~2~3~"}) {
        // Each arrives on its own, so a lower-case code, a partial code or another reply kind is
        // judged alone and must leave the transcript and ChatLines untouched.
        reply(other);
        EXPECT_EQ(w.rtxtChat->Text(), before);
    }
    EXPECT_TRUE(tp.boxes.shown.empty());
    EXPECT_TRUE(program.state().ChatLines[1].isEmpty());
}

TEST_F(FrmMailTest, LinkFailureShowsTheMessageThenEndsAtOnceWithoutClosingSteps) {
    frmMail& w = connected();
    int endsAtBox = -1;
    // Records the endNow count at the moment the box shows; 0 proves the message comes before the
    // end.
    tp.boxes.onShow = [&](const ShownBox&) { endsAtBox = tp.end.endNows; };
    chatLink().deliverError();
    EXPECT_EQ(tp.boxes.shown,
              (std::vector<ShownBox>{{QString::fromUtf8("Потеряно соединение с сервером"),
                                      QString(), MsgIcon::None}}));
    EXPECT_EQ(endsAtBox, 0);
    EXPECT_EQ(tp.end.endNows, 1);
    EXPECT_EQ(tp.end.quits, 0);
    // Still 1, from load; a normal close would make it 2.
    EXPECT_EQ(w.rtxtChat->extraCalls(), 1);  // the closing step did not run
    EXPECT_FALSE(w.Timer2->isActive());
    EXPECT_FALSE(w.Timer3->isActive());
    EXPECT_FALSE(w.isVisible());
    // Nothing more is sent.
    w.txtSendChat->setText("late");
    w.cmdSendChat->click();
    // Only the LUS sent at connect is on the first link; the late click sent nothing.
    EXPECT_EQ(tp.links.sentOn(0), std::vector<std::u16string>{u"LUSanna~"});
}

// The chat link's TLS attempt failing (its certificate changed since the
// login, say) says what failed instead of the lost link; then the same end.
TEST_F(FrmMailTest, AFailedTlsAttemptSaysWhatFailedThenEnds) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {kTlsCertificateNotVerified, "Не удалось проверить сертификат сервера: why"},
        {kTlsCertificateNotPinned, "Сертификат сервера не совпадает с указанным в Mail.ini"},
        {kTlsHandshakeFailed, "Сервер не поддерживает шифрованное соединение: why"},
    };
    for (const auto& [number, text] : cases) {
        // A new program for each case, because each failure ends the program.
        testing::TestProgram fresh;
        fresh.program.state().ServerHost = addresses::utf16(addresses::kScriptedMain);
        // Set before showing, so the window's link is made with TLS.
        fresh.program.serverTransport() = Transport::tls();
        fresh.program.show<frmMail>();
        testing::ScriptedLink& link = *fresh.links.last();
        EXPECT_EQ(link.transport(), Transport::tls());
        // The reason "why" appears in the messages that carry one; the pin mismatch message has
        // none.
        link.deliverError(number, u"why");
        EXPECT_EQ(fresh.boxes.shown,
                  (std::vector<ShownBox>{{QString::fromUtf8(text), QString(), MsgIcon::None}}))
            << number;
        EXPECT_EQ(fresh.end.endNows, 1) << number;
    }
}

TEST_F(FrmMailTest, AHostRefusedAtOnceIsReportedAsALinkFailure) {
    // With an empty host the link is refused at once; the window reports it on a later turn of the
    // event loop, hence the wait below.
    program.state().ServerHost.clear();
    open();
    EXPECT_TRUE(tp.boxes.shown.empty());  // reported from the event loop
    QTRY_COMPARE_WITH_TIMEOUT(tp.end.endNows, 1, 5000);
    ASSERT_EQ(tp.boxes.shown.size(), 1u);
    EXPECT_EQ(tp.boxes.shown[0].text, QString::fromUtf8("Потеряно соединение с сервером"));
}

TEST_F(FrmMailTest, ClosingUnloadsOnlyTheChatWindow) {
    // Another window stays visible, so closing the chat window alone does not end the program.
    frm_Main& other = program.window<frm_Main>();  // some other window, open
    program.show<frm_Main>();
    frmMail& w = connected();
    QPointer<frmMail> chat = &w;
    w.close();
    ASSERT_FALSE(chat.isNull());
    // Load's extra call plus one more from closing.
    EXPECT_EQ(w.rtxtChat->extraCalls(), 2);
    EXPECT_EQ(program.loaded<frmMail>(), nullptr);
    EXPECT_FALSE(w.Timer2->isActive());
    EXPECT_EQ(chatLink().closeCalls(), 1);
    EXPECT_TRUE(other.isVisible());
    EXPECT_EQ(tp.end.quits, 0);
    // The window was only scheduled for deletion; processing deferred deletes destroys it.
    testing::processDeferredDeletes();
    EXPECT_TRUE(chat.isNull());
    // The program ends with the last window.
    other.close();
    // Closing the last window quits.
    EXPECT_EQ(tp.end.quits, 1);
}

TEST_F(FrmMailTest, DesignStateMatchesTheControlTable) {
    frmMail& w = open();
    // Each row names a control with its four geometry numbers and the text it is expected to show.
    const std::initializer_list<testing::DesignRow> table = {
        {"Label3", 240, 0, 2175, 255, "ЧАТ!"},
        {"Label4", 4920, 0, 1215, 255, "Сейчас в чате:"},
        {"rtxtChat", 120, 240, 4695, 6015, nullptr},
        {"lstAUsers", 4920, 240, 1815, 5910, nullptr},
        {"txtSendChat", 120, 6360, 5895, 375, ""},
        {"cmdSendChat", 6120, 6360, 615, 375, ""},
        {"cmdInfNick", 120, 6840, 2055, 495, "Показать информацию о пользователе"},
        {"cmdEditInf", 2280, 6840, 2055, 495, "Изменить информацию о себе"},
        {"lblTime", 4680, 6840, 2055, 495, ""},
    };
    testing::expectDesign(*w.clientArea, table);
    struct Colour {
        QWidget* widget;
        QPalette::ColorRole role;
        QColor colour;
    } const colours[] = {
        {w.clientArea, QPalette::Window, QColor(0, 64, 0)},
        {w.Label3, QPalette::WindowText, QColor(255, 192, 128)},
        {w.Label4, QPalette::WindowText, QColor(255, 128, 0)},
        {w.rtxtChat, QPalette::Base, QColor(128, 255, 255)},
        {w.lstAUsers, QPalette::Base, QColor(128, 255, 255)},
        {w.txtSendChat, QPalette::Base, QColor(128, 255, 255)},
        {w.txtSendChat, QPalette::Text, QColor(0, 0, 192)},
        {w.lblTime, QPalette::WindowText, QColor(255, 255, 128)},
    };
    for (const Colour& c : colours) {
        EXPECT_EQ(c.widget->palette().color(c.role), c.colour)
            << c.widget->objectName().toStdString();
    }
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Почта"));
    EXPECT_EQ(w.clientArea->size(), QSize(twips::toPixels(6825), twips::toPixels(7410)));
    EXPECT_EQ(w.clientArea->y(), w.menuBar->height());
    // Equal minimum and maximum sizes make the window fixed-size.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The type bits must be exactly Qt::Window, not a dialog or tool window.
    EXPECT_EQ(w.windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_FALSE(w.cmdSendChat->icon().isNull());
    EXPECT_EQ(w.menuBar->actions(), QList<QAction*>{w.Help});
    EXPECT_EQ(w.Help->text(), QString::fromUtf8("Помощь"));
    EXPECT_EQ(w.mAUser->title(), QString::fromUtf8("Активные пользователи"));
    EXPECT_TRUE(w.lstAUsers->font().bold());
    EXPECT_EQ(w.focusWidget(), w.txtSendChat);
    QWidget* at = w.txtSendChat;
    // Walks the focus chain from the send box, skipping widgets without tab focus or hidden in
    // this window, so each step lands on the next Tab stop.
    for (QWidget* next : std::initializer_list<QWidget*>{w.cmdSendChat, w.lstAUsers, w.rtxtChat,
                                                         w.cmdInfNick, w.cmdEditInf}) {
        do {
            at = at->nextInFocusChain();
        } while (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisibleTo(&w));
        EXPECT_EQ(at, next) << at->objectName().toStdString();
    }
}

}  // namespace
}  // namespace pochta
