// The chat window's active-user list and profile requests, and the user
// info window they fill, on offscreen Qt with a scripted chat link: "AUS"
// refills, "IUS" fills and shows, addressing by double click, the pop-up
// menu, cmdInfNick and cmdEditInf, view and edit mode, and OK ("EUS").
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "state/colour.h"
#include "support/recording_services.h"
#include "support/short_forms.h"
#include "support/test_addresses.h"
#include "ui/chat/frm_mail.h"
#include "ui/profile/frm_inf_user.h"
#include "ui/profile/frm_license.h"
#include "ui/twips.h"

namespace pochta {
namespace {

using testing::q;

class ProfileRequestsTest : public ::testing::Test {
  protected:
    testing::TestProgram tp;
    Program& program = tp.program;

    ProfileRequestsTest() {
        program.state().NicName = u"anna";
        program.state().ServerHost = addresses::utf16(addresses::kScriptedProfile);
        program.state().setOwnColour(1, 1, 1);  // as the login window's load leaves it
    }

    frmMail& chat() {
        if (frmMail* w = program.loaded<frmMail>())
            return *w;
        program.show<frmMail>();
        tp.links.last()->deliverConnect();
        return *program.loaded<frmMail>();
    }
    testing::ScriptedLink& chatLink() { return *tp.links.last(); }
    // One arrival, then the quiet time passes and the window handles it.
    void reply(const char16_t* text) {
        chatLink().deliverArrival(text);
        chat().tmrReplyQuiet_Timer();
    }
    std::u16string lastSent() { return chatLink().sent().empty() ? u"" : chatLink().sent().back(); }

    QStringList entries() {
        QStringList list;
        for (int i = 0; i < chat().lstAUsers->count(); ++i)
            list << chat().lstAUsers->item(i)->text();
        return list;
    }
    QStringList boxes() {
        QStringList list;
        for (QLineEdit* box : program.window<frmInfUser>().txtInf)
            list << box->text();
        return list;
    }
    QPoint entryCentre(int row) {
        return chat().lstAUsers->visualItemRect(chat().lstAUsers->item(row)).center();
    }
    void select(int row) { chat().lstAUsers->item(row)->setSelected(true); }
};

TEST_F(ProfileRequestsTest, AusReplyRefillsTheListInOrderWithNoEntrySelected) {
    struct Case {
        const char16_t* reply;
        QStringList expected;
    } const cases[] = {
        {u"AUSnick1~nick2~", {"nick1", "nick2"}},
        {u"AUSzed~amy~bob~", {"zed", "amy", "bob"}},   // not sorted
        {u"AUSa~~b~", {"a", "", "b"}},                 // an empty field is an empty entry
        {u"AUSnick1~nick2", {"nick1"}},                // text after the last "~" is dropped
        {u"AUS", {}},                                  // no field empties the list
        {u"AUSanna~AUSboris~", {"anna", "AUSboris"}},  // one arrival is one reply
    };
    chat();
    reply(u"AUSold1~old2~old3~");
    for (const Case& c : cases) {
        select(0);
        reply(c.reply);
        EXPECT_EQ(entries(), c.expected) << QString::fromUtf16(c.reply).toStdString();
        EXPECT_TRUE(chat().lstAUsers->selectedItems().isEmpty());
        reply(u"AUSold1~old2~old3~");
    }
}

// The same users every 7 s: the list must end as a refill leaves it (no
// current entry, nothing selected, scrolled to the top).
TEST_F(ProfileRequestsTest, AnUnchangedAusReplyLeavesTheListAsARefillDoes) {
    std::u16string users = u"AUS";
    QStringList expected;
    for (int i = 0; i < 80; ++i) {
        users += u"user" + std::u16string(QString::number(i).toStdU16String()) + u"~";
        expected << "user" + QString::number(i);
    }
    QListWidget& list = *chat().lstAUsers;
    reply(users.c_str());
    QApplication::processEvents();
    list.setCurrentRow(60);
    select(60);
    list.scrollToBottom();
    QApplication::processEvents();
    ASSERT_GT(list.verticalScrollBar()->value(), 0);

    reply(users.c_str());
    QApplication::processEvents();
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(list.currentItem(), nullptr);
    EXPECT_TRUE(list.selectedItems().isEmpty());
    EXPECT_EQ(list.verticalScrollBar()->value(), 0);

    // A change anywhere, even a swap of two, refills.
    users.replace(users.find(u"user1~"), 12, u"user2~user1~");
    expected.swapItemsAt(1, 2);
    reply(users.c_str());
    EXPECT_EQ(entries(), expected);
}

TEST_F(ProfileRequestsTest, OtherCodesLeaveTheListAlone) {
    // With no reply before them: a piece of one would continue it.
    chat().lstAUsers->addItems({"old1", "old2", "old3"});
    for (const char16_t* other : {u"aus1~", u"AU", u"LOGTrue~"}) {
        reply(other);
        EXPECT_EQ(entries(), QStringList({"old1", "old2", "old3"}));
    }
}

TEST_F(ProfileRequestsTest, InfNickAsksForTheSelectedEntryAndForNothingAfterARefill) {
    chat();
    reply(u"AUSnick1~nick2~");
    select(1);
    QTest::mouseClick(chat().cmdInfNick, Qt::LeftButton);
    EXPECT_EQ(lastSent(), u"IUSnick2~");
    reply(u"AUSnick1~nick2~");
    QTest::mouseClick(chat().cmdInfNick, Qt::LeftButton);
    EXPECT_EQ(lastSent(), u"IUS~");
    EXPECT_EQ(chatLink().sent().size(), 3u);  // "LUS" first
}

TEST_F(ProfileRequestsTest, DoubleClickAddressesTheUserInTheSendBox) {
    frmMail& w = chat();
    reply(u"AUSnick1~nick2~");
    w.txtSendChat->setText("hello");
    w.lstAUsers->setFocus();
    // A double click: the first click selects, the second is the double click.
    QTest::mouseClick(w.lstAUsers->viewport(), Qt::LeftButton, {}, entryCentre(1));
    QTest::mouseDClick(w.lstAUsers->viewport(), Qt::LeftButton, {}, entryCentre(1));
    EXPECT_EQ(w.txtSendChat->text(), "nick2, ");
    EXPECT_EQ(w.txtSendChat->cursorPosition(), 7);
    EXPECT_EQ(w.focusWidget(), w.txtSendChat);
    EXPECT_EQ(chatLink().sent().size(), 1u);  // only "LUS"
}

TEST_F(ProfileRequestsTest, RightClickOpensThePopUpWhoseItemsDoNothing) {
    frmMail& w = chat();
    reply(u"AUSnick1~nick2~");
    select(0);
    QTest::mouseClick(w.lstAUsers->viewport(), Qt::RightButton, {}, entryCentre(1));
    EXPECT_TRUE(w.mAUser->isVisible());
    EXPECT_EQ(w.mAUser->title(), q(u"Активные пользователи"));
    ASSERT_EQ(w.mAUser->actions().size(), 2);
    EXPECT_EQ(w.mAUser->actions()[0]->text(), q(u"Отключить сеанс"));
    EXPECT_EQ(w.mAUser->actions()[1]->text(), q(u"Послать сообщение"));
    // The right click does not move the selection.
    ASSERT_EQ(w.lstAUsers->selectedItems().size(), 1);
    EXPECT_EQ(w.lstAUsers->selectedItems()[0]->text(), "nick1");
    w.mSendMessage->trigger();
    w.mDisconnect->trigger();
    w.mAUser->hide();
    EXPECT_EQ(chatLink().sent().size(), 1u);
    EXPECT_EQ(entries(), QStringList({"nick1", "nick2"}));
    EXPECT_EQ(w.txtSendChat->text(), "");
    EXPECT_EQ(program.loaded<frmInfUser>(), nullptr);
    // The left button opens nothing.
    QTest::mouseClick(w.lstAUsers->viewport(), Qt::LeftButton, {}, entryCentre(1));
    EXPECT_FALSE(w.mAUser->isVisible());
}

TEST_F(ProfileRequestsTest, IusReplyFillsTheBoxesInOrderAndShowsTheWindowInViewMode) {
    chat();
    EXPECT_EQ(program.loaded<frmInfUser>(), nullptr);
    reply(u"IUSboris~Boris~31~~~~");
    frmInfUser* info = program.loaded<frmInfUser>();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    EXPECT_FALSE(info->isEditMode());
    EXPECT_EQ(boxes(), QStringList({"boris", "Boris", "31", "", "", ""}));

    // Four fields: boxes 4 and 5 keep their texts.
    info->txtInf[4]->setText("web");
    info->txtInf[5]->setText("home");
    reply(u"IUSvera~Vera~22~vera@example.org~");
    EXPECT_EQ(boxes(), QStringList({"vera", "Vera", "22", "vera@example.org", "web", "home"}));
    EXPECT_EQ(program.loaded<frmInfUser>(), info);  // the same window

    // Past the sixth field nothing has a box; the extra fields are ignored.
    reply(u"IUSa~b~c~d~e~f~g~h~");
    EXPECT_EQ(boxes(), QStringList({"a", "b", "c", "d", "e", "f"}));
    // No field: shown with what it held.
    info->hide();
    reply(u"IUS");
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(boxes(), QStringList({"a", "b", "c", "d", "e", "f"}));
}

TEST_F(ProfileRequestsTest, FourFieldsIntoAFreshWindowLeaveTheLastTwoEmpty) {
    chat();
    reply(u"IUSvera~Vera~22~v@e~");
    EXPECT_EQ(boxes(), QStringList({"vera", "Vera", "22", "v@e", "", ""}));
}

TEST_F(ProfileRequestsTest, EditInfUnlocksAHiddenWindowThenAsksForTheOwnProfile) {
    frmMail& w = chat();
    QTest::mouseClick(w.cmdEditInf, Qt::LeftButton);
    frmInfUser* info = program.loaded<frmInfUser>();
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->isVisible());
    for (QLineEdit* box : info->txtInf)
        EXPECT_FALSE(box->isReadOnly());
    EXPECT_EQ(lastSent(), u"IUSanna~");
    // An open window in view mode becomes editable at once.
    info->cmdOk_Click();
    reply(u"IUSboris~~~~~~");
    ASSERT_FALSE(program.window<frmInfUser>().isEditMode());
    w.cmdEditInf_Click();
    EXPECT_TRUE(program.window<frmInfUser>().isEditMode());
    EXPECT_TRUE(program.window<frmInfUser>().isVisible());
}

TEST_F(ProfileRequestsTest, AnotherUsersProfileArrivingInEditModeIsEditableAndOkSendsIt) {
    frmMail& w = chat();
    reply(u"AUSanna~boris~");
    w.cmdEditInf_Click();
    select(1);
    w.cmdInfNick_Click();
    EXPECT_EQ(chatLink().sent(),
              (std::vector<std::u16string>{u"LUSanna~", u"IUSanna~", u"IUSboris~"}));
    reply(u"IUSanna~Anna~25~~~~");
    reply(u"IUSboris~Boris~31~b@e~~~");
    frmInfUser& info = program.window<frmInfUser>();
    EXPECT_TRUE(info.isVisible());
    EXPECT_TRUE(info.isEditMode());
    info.txtInf[2]->setText("32");
    QTest::mouseClick(info.cmdOk, Qt::LeftButton);
    EXPECT_EQ(lastSent(), u"EUSboris~Boris~32~b@e~~~ 1~ 1~ 1~");
    EXPECT_EQ(program.loaded<frmInfUser>(), nullptr);
    // The next load is in view mode again.
    EXPECT_FALSE(program.window<frmInfUser>().isEditMode());
}

TEST_F(ProfileRequestsTest, OkSendsTheColourAsNumberTextWhateverKindTheSlotsHold) {
    struct Case {
        Value red;
        Value green;
        std::int16_t blue;
        const char16_t* sent;
    } const cases[] = {
        {Value(std::int16_t{1}), Value(std::int16_t{1}), 1, u"EUS~~~~~~ 1~ 1~ 1~"},
        // As a login leaves them: red and green text, blue an integer.
        {Value(std::u16string(u"200")), Value(std::u16string(u"0")), 64, u"EUS~~~~~~ 200~ 0~ 64~"},
        {Value(2.5), Value(3.5), 0, u"EUS~~~~~~ 2~ 4~ 0~"},
        {Value(), Value(std::u16string(u" 12 ")), -5, u"EUS~~~~~~ 0~ 12~-5~"},
    };
    chat();
    for (const Case& c : cases) {
        program.state().ColorR[0] = c.red;
        program.state().ColorG[0] = c.green;
        program.state().ColorB[0] = c.blue;
        chat().cmdEditInf_Click();
        program.window<frmInfUser>().cmdOk_Click();
        EXPECT_EQ(lastSent(), c.sent);
    }
}

TEST_F(ProfileRequestsTest, OkInViewModeSendsNothingAndCloses) {
    chat();
    reply(u"IUSboris~Boris~~~~~");
    const std::size_t before = chatLink().sent().size();
    QTest::mouseClick(program.window<frmInfUser>().cmdOk, Qt::LeftButton);
    EXPECT_EQ(chatLink().sent().size(), before);
    EXPECT_EQ(program.loaded<frmInfUser>(), nullptr);
    EXPECT_TRUE(tp.boxes.shown.empty());
}

TEST_F(ProfileRequestsTest, UnloadingInEditModeOtherwiseThanByOkSendsNothing) {
    chat().cmdEditInf_Click();
    reply(u"IUSanna~~~~~~");
    const std::size_t before = chatLink().sent().size();
    program.window<frmInfUser>().close();  // the title bar
    EXPECT_EQ(program.loaded<frmInfUser>(), nullptr);
    EXPECT_EQ(chatLink().sent().size(), before);
    EXPECT_FALSE(program.window<frmInfUser>().isEditMode());
}

TEST_F(ProfileRequestsTest, OkInEditModeWithoutTheChatWindowKeepsTheEditAndSaysSo) {
    chat().cmdEditInf_Click();
    reply(u"IUSanna~Anna~~~~~");
    frmInfUser& info = program.window<frmInfUser>();
    info.txtInf[2]->setText("26");
    chat().close();
    ASSERT_EQ(program.loaded<frmMail>(), nullptr);
    ASSERT_FALSE(program.ended());  // the info window is still open

    info.cmdOk_Click();
    ASSERT_EQ(tp.boxes.shown.size(), 1u);
    EXPECT_EQ(tp.boxes.shown[0].text, frmInfUser::kNoChatLink);
    EXPECT_EQ(tp.boxes.shown[0].icon, MsgIcon::Critical);
    EXPECT_EQ(program.loaded<frmInfUser>(), &info);
    EXPECT_TRUE(info.isVisible());
    EXPECT_TRUE(info.isEditMode());
    EXPECT_EQ(boxes(), QStringList({"anna", "Anna", "26", "", "", ""}));
}

TEST_F(ProfileRequestsTest, OkBeforeTheChatLinkIsUpKeepsTheEditAndSaysSo) {
    program.show<frmMail>();  // connecting: the link is not up yet
    chat().cmdEditInf_Click();
    frmInfUser& info = program.window<frmInfUser>();
    program.show<frmInfUser>();
    info.txtInf[0]->setText("anna");
    info.txtInf[2]->setText("26");
    info.cmdOk_Click();
    EXPECT_TRUE(chatLink().sent().empty());
    ASSERT_EQ(tp.boxes.shown.size(), 1u);
    EXPECT_EQ(tp.boxes.shown[0].text, frmInfUser::kNotSent);
    EXPECT_EQ(tp.boxes.shown[0].icon, MsgIcon::Critical);
    EXPECT_EQ(program.loaded<frmInfUser>(), &info);
    EXPECT_TRUE(info.isVisible());
    EXPECT_TRUE(info.isEditMode());
    EXPECT_EQ(boxes(), QStringList({"anna", "", "26", "", "", ""}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(program.ended());  // a link that was never up is not lost

    // Once the link is up, OK sends what was typed.
    chatLink().deliverConnect();
    info.cmdOk_Click();
    EXPECT_EQ(lastSent(), u"EUSanna~~26~~~~ 1~ 1~ 1~");
    EXPECT_EQ(program.loaded<frmInfUser>(), nullptr);
}

TEST_F(ProfileRequestsTest, OkAfterTheServerClosedTheLinkShowsOnlyTheLostLink) {
    chat().cmdEditInf_Click();
    reply(u"IUSanna~Anna~~~~~");
    frmInfUser& info = program.window<frmInfUser>();
    info.txtInf[2]->setText("26");
    chatLink().peerClose();
    QTest::mouseClick(info.cmdOk, Qt::LeftButton);
    EXPECT_EQ(program.loaded<frmInfUser>(), &info);
    EXPECT_TRUE(info.isEditMode());
    EXPECT_EQ(boxes(), QStringList({"anna", "Anna", "26", "", "", ""}));
    EXPECT_TRUE(tp.boxes.shown.empty());
    // The lost link is reported from the event loop, and the program ends;
    // no box about the profile comes before or over it.
    QTRY_COMPARE_WITH_TIMEOUT(tp.end.endNows, 1, 5000);
    ASSERT_EQ(tp.boxes.shown.size(), 1u);
    EXPECT_EQ(tp.boxes.shown[0].text, q(u"Потеряно соединение с сервером"));
}

TEST_F(ProfileRequestsTest, AHiddenInfoWindowDoesNotKeepTheProgramRunning) {
    chat().cmdEditInf_Click();  // loads the info window hidden
    chat().close();
    EXPECT_TRUE(program.ended());
    EXPECT_EQ(tp.end.quits, 1);
}

TEST_F(ProfileRequestsTest, HelpMenuShowsOneNoticeWindow) {
    frmMail& w = chat();
    w.Help->trigger();
    w.Help->trigger();
    int notices = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<frmLicense*>(top) != nullptr && top->isVisible())
            ++notices;
    }
    EXPECT_EQ(notices, 1);
    ASSERT_NE(program.loaded<frmLicense>(), nullptr);
    EXPECT_TRUE(program.loaded<frmLicense>()->isVisible());
    EXPECT_EQ(w.Help->text(), q(u"Помощь"));
}

}  // namespace
}  // namespace pochta
