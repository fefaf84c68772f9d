// The user info window, the colour picker and the notice window on
// offscreen Qt: their design (places in twips, captions, fonts, tab order),
// the state each load starts from, the picker's bars and OK, and the
// notice text and its unloading.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "state/colour.h"
#include "support/design_table.h"
#include "support/recording_services.h"
#include "support/short_forms.h"
#include "support/test_addresses.h"
#include "ui/fonts.h"
#include "ui/login/frm_main.h"
#include "ui/profile/frm_color.h"
#include "ui/profile/frm_inf_user.h"
#include "ui/profile/frm_license.h"
#include "ui/twips.h"

namespace pochta {
namespace {

using testing::q;
using testing::rgb;

// The widgets that take the focus by Tab, from `first` on, `count` of them.
std::vector<QWidget*> tabChain(QWidget* first, std::size_t count) {
    // The chain starts with `first` itself, so `count` includes it: `tabChain(w.txtInf[0], 8)`
    // returns `txtInf[0]` and the next seven Tab stops.
    std::vector<QWidget*> chain{first};
    QWidget* at = first;
    while (chain.size() < count) {
        // Qt's focus chain is circular, so asking for more stops than the window has wraps back
        // and repeats widgets from the start.
        do {
            at = at->nextInFocusChain();
        } while (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisibleTo(first->window()));
        chain.push_back(at);
    }
    return chain;
}

// A QLabel paints its text in the `WindowText` role, so this reads the letter colour and packs it
// with `testing::rgb` for comparing with values such as `rgb(200, 0, 64)`.
std::int32_t foreColour(const QLabel& label) {
    const QColor c = label.palette().color(QPalette::WindowText);
    return rgb(c.red(), c.green(), c.blue());
}

// Each test gets a fresh `TestProgram`. The `program` and `state` references are bound in
// declaration order after `tp`, so moving `tp` below them would bind them to an unbuilt object.
class ProfileWindowsTest : public ::testing::Test {
  protected:
    testing::TestProgram tp;
    Program& program = tp.program;
    Module1& state = program.state();

    // A known own colour of (1, 1, 1). Later tests rely on it: after only the red bar moves, the
    // expected own colour is {255, 1, 1}.
    ProfileWindowsTest() { state.setOwnColour(1, 1, 1); }

    // `inherits` matches the meta-object class name, which includes the namespace, so callers pass
    // names like `"pochta::frmColor"`.
    int visibleCount(const char* className) {
        int n = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->inherits(className) && top->isVisible())
                ++n;
        }
        return n;
    }
    frm_Main& login() {
        // Writes Mail.ini with the scripted address as its one CRLF-ended line before the login
        // window is shown.
        tp.workDir.write("Mail.ini", std::string(addresses::kScriptedProfile) + "\r\n");
        program.show<frm_Main>();
        return *program.loaded<frm_Main>();
    }
};

// --- user info window ------------------------------------------------------

TEST_F(ProfileWindowsTest, InfoWindowDesignMatchesTheControlTable) {
    // `window<>` loads the window without showing it.
    frmInfUser& w = program.window<frmInfUser>();
    EXPECT_FALSE(w.isVisible());  // loaded hidden
    EXPECT_EQ(w.windowTitle(), q(u"Информация о пользователе"));
    // The size is given in twips and converted, so the check holds at any pixel density.
    EXPECT_EQ(w.size(), QSize(twips::toPixels(7740), twips::toPixels(4035)));
    // Differing minimum and maximum sizes mean the user can resize the window.
    EXPECT_NE(w.minimumSize(), w.maximumSize());  // sizable
    // Each row gives a control name and its place and size in twips. The boxes sit 120 twips above
    // their labels, except boxes 4 and 5, which line up with theirs.
    testing::expectDesign(w, {{"Label1", 360, 240, 3135, 375},
                              {"Label2", 360, 720, 3135, 375},
                              {"Label3", 360, 1200, 3135, 375},
                              {"Label4", 360, 1680, 3135, 375},
                              {"Label5", 360, 2160, 3135, 375},
                              {"Label6", 360, 2640, 3135, 375},
                              {"txtInf(0)", 3600, 120, 3855, 375},
                              {"cmdOk", 240, 3360, 1815, 495},
                              {"txtInf(1)", 3600, 600, 3855, 375},
                              {"txtInf(2)", 3600, 1080, 3855, 375},
                              {"txtInf(3)", 3600, 1560, 3855, 375},
                              {"txtInf(4)", 3600, 2160, 3855, 375},
                              {"txtInf(5)", 3600, 2640, 3855, 375},
                              {"cmdColor", 5160, 3360, 2415, 495},
                              {"lblColor", 4560, 3360, 495, 495}});
    const QStringList captions = {q(u"Ник:"),
                                  q(u"Имя:"),
                                  q(u"Возраст:"),
                                  q(u"Адрес E-Mail:"),
                                  q(u"Адрес Web страницы:"),
                                  q(u"Домашний адрес:")};
    // This array runs in the same order as `captions`, so index `i` pairs each label with its
    // text.
    const QLabel* labels[] = {w.Label1, w.Label2, w.Label3, w.Label4, w.Label5, w.Label6};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(labels[i]->text(), captions[i]);
        EXPECT_EQ(labels[i]->font(), fonts::msSansSerif(12, true));
        // The caption fits its box in one line.
        EXPECT_LE(labels[i]->fontMetrics().horizontalAdvance(captions[i]), labels[i]->width())
            << captions[i].toStdString();
    }
    EXPECT_EQ(w.cmdOk->text(), "Ok");
    EXPECT_EQ(w.cmdColor->text(), q(u"Изменить цвет!"));
    EXPECT_EQ(w.cmdOk->font(), fonts::msSansSerif(12, true));
    EXPECT_EQ(w.cmdColor->font(), fonts::msSansSerif(12, true));
    EXPECT_EQ(w.lblColor->text(), "T");
    EXPECT_EQ(w.lblColor->font(), fonts::msSansSerif(24, true));
    EXPECT_EQ(w.txtInf[0]->font(), fonts::windowFont());
    // Neither button is a default, so Enter in a box presses nothing.
    EXPECT_FALSE(w.cmdOk->isDefault());
    EXPECT_FALSE(w.cmdColor->isDefault());
    // `cmdOk` is the second Tab stop, right after the first box and before the other five.
    EXPECT_EQ(tabChain(w.txtInf[0], 8),
              (std::vector<QWidget*>{w.txtInf[0], w.cmdOk, w.txtInf[1], w.txtInf[2], w.txtInf[3],
                                     w.txtInf[4], w.txtInf[5], w.cmdColor}));
}

TEST_F(ProfileWindowsTest, InfoWindowStartsLockedWithTheDefaultLetterColourAtEachLoad) {
    frmInfUser* w = &program.window<frmInfUser>();
    // Taken from a fresh load before anything changes, so it serves as the reference after the
    // reload below.
    const std::int32_t defaultColour = foreColour(*w->lblColor);
    for (QLineEdit* box : w->txtInf)
        EXPECT_TRUE(box->isReadOnly());
    // The window is unlocked, typed into and recoloured, so the reload can show that none of this
    // carries over.
    w->setLocked(false);
    w->txtInf[1]->setText("typed");
    w->setLblColorForeColor(Rgb{200, 0, 64});
    EXPECT_EQ(foreColour(*w->lblColor), rgb(200, 0, 64));
    program.unload<frmInfUser>();

    // After `unload`, `window<>` builds a new instance, so `w` is reassigned rather than reused.
    w = &program.window<frmInfUser>();
    EXPECT_FALSE(w->isEditMode());
    for (QLineEdit* box : w->txtInf)
        EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(w->txtInf[1]->text(), "");
    EXPECT_EQ(foreColour(*w->lblColor), defaultColour);
}

// Growing and then shrinking the window both leave every control in place, so the window uses no
// layout.
TEST_F(ProfileWindowsTest, ResizingTheInfoWindowMovesNoControl) {
    program.show<frmInfUser>();
    frmInfUser& w = program.window<frmInfUser>();
    const QRect ok = w.cmdOk->geometry();
    const QRect colour = w.cmdColor->geometry();
    const QRect box = w.txtInf[5]->geometry();
    w.resize(900, 600);
    w.resize(200, 100);
    EXPECT_EQ(w.cmdOk->geometry(), ok);
    EXPECT_EQ(w.cmdColor->geometry(), colour);
    EXPECT_EQ(w.txtInf[5]->geometry(), box);
}

TEST_F(ProfileWindowsTest, ColourButtonOpensOnePickerInBothModes) {
    frmInfUser& w = program.window<frmInfUser>();
    program.show<frmInfUser>();
    QTest::mouseClick(w.cmdColor, Qt::LeftButton);  // view mode
    frmColor* picker = program.loaded<frmColor>();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    w.setLocked(false);
    QTest::mouseClick(w.cmdColor, Qt::LeftButton);  // edit mode
    EXPECT_EQ(program.loaded<frmColor>(), picker);
    // Clicking `cmdColor` in view mode and again in edit mode both lead to the one picker
    // instance.
    EXPECT_EQ(visibleCount("pochta::frmColor"), 1);
}

// --- colour picker ---------------------------------------------------------

TEST_F(ProfileWindowsTest, PickerDesignMatchesTheControlTable) {
    frmColor& w = program.window<frmColor>();
    EXPECT_EQ(w.windowTitle(), q(u"Выбор цвета"));
    EXPECT_EQ(w.size(), QSize(twips::toPixels(4680), twips::toPixels(2265)));
    // Equal minimum and maximum sizes make the frame fixed.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());  // fixed frame
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    testing::expectDesign(w, {{"sclColor(0)", 1080, 240, 3495, 255},
                              {"Label1", 120, 240, 855, 255},
                              {"Label2", 120, 600, 855, 255},
                              {"Label3", 120, 960, 855, 255},
                              {"rtxtPrimer", 120, 1320, 4455, 375},
                              {"sclColor(1)", 1080, 600, 3495, 255},
                              {"sclColor(2)", 1080, 960, 3495, 255},
                              {"Command1", 3000, 1800, 1575, 375}});
    EXPECT_EQ(w.Label1->text(), q(u"Красный:"));
    EXPECT_EQ(w.Label2->text(), q(u"Зеленый:"));
    EXPECT_EQ(w.Label3->text(), q(u"Синий:"));
    EXPECT_EQ(w.Command1->text(), "Ok");
    EXPECT_EQ(w.rtxtPrimer->Text(), q(u"Пример текста написанного этим цветом\r\n"));
    EXPECT_FALSE(w.rtxtPrimer->currentCharFormat().font().bold());
    for (QScrollBar* bar : w.sclColor) {
        EXPECT_EQ(bar->orientation(), Qt::Horizontal);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 255);
    }
    // The sample text box sits between the red and green bars in Tab order, as the second stop.
    EXPECT_EQ(tabChain(w.sclColor[0], 5),
              (std::vector<QWidget*>{w.sclColor[0], w.rtxtPrimer, w.sclColor[1], w.sclColor[2],
                                     w.Command1}));
}

// Two loads in a row, to show that each load resets the bars, not only the first.
TEST_F(ProfileWindowsTest, EveryLoadStartsWithTheBarsAtOneWhateverTheOwnColour) {
    for (int load = 0; load < 2; ++load) {
        // Red is set as the text "200" before each load. The bars still start at 1, so loading
        // reads nothing from the own colour.
        state.ColorR[0] = Value(std::u16string(u"200"));
        frmColor& w = program.window<frmColor>();
        for (QScrollBar* bar : w.sclColor)
            EXPECT_EQ(bar->value(), 1);
        // Loading changes nothing of the own colour.
        EXPECT_EQ(state.ColorR[0], Value(std::u16string(u"200")));
        // Moving the blue bar and pressing OK unloads the picker, so the next pass loads it fresh.
        w.sclColor[2]->setValue(9);
        w.Command1_Click();
        EXPECT_EQ(program.loaded<frmColor>(), nullptr);
    }
}

TEST_F(ProfileWindowsTest, AnyBarChangeSetsAllThreeComponentsAndColoursTheWholeSample) {
    struct Case {
        int bar;
        int value;
        Rgb expected;
    } const cases[] = {
        {1, 200, {1, 200, 1}},  // the first move of the green bar
        {0, 0, {0, 200, 1}},    // a bar at 0 gives 0
        {2, 255, {0, 200, 255}},
        {0, 255, {255, 200, 255}},
    };
    // Red and blue start at 77, yet moving the green bar to 200 gives {1, 200, 1}: every component
    // is read from the bars, which start at 1, not from the stored colour.
    state.ColorR[0] = Value(std::u16string(u"77"));
    state.ColorB[0] = 77;
    frmColor& w = program.window<frmColor>();
    // The sample ends in "\r\n", so `last` is the index of '\n' and `last - 2` is its final
    // letter.
    const auto last = static_cast<std::int32_t>(w.rtxtPrimer->Text().size()) - 1;
    for (const Case& c : cases) {
        w.sclColor[static_cast<std::size_t>(c.bar)]->setValue(c.value);
        // Red and green are compared as `int16` Values, so a bar change stores integers even in
        // slots that held text.
        EXPECT_EQ(state.ColorR[0], Value(std::int16_t{c.expected.red})) << c.bar << "=" << c.value;
        EXPECT_EQ(state.ColorG[0], Value(std::int16_t{c.expected.green}));
        EXPECT_EQ(state.ColorB[0], c.expected.blue);
        const std::int32_t colour = colourValue(c.expected);
        EXPECT_EQ(w.rtxtPrimer->colourAt(0), colour);
        EXPECT_EQ(w.rtxtPrimer->colourAt(last - 2), colour);  // the last letter
    }
}

TEST_F(ProfileWindowsTest, OkShowsTheOwnColourInTheLoadedWindowsOnly) {
    frm_Main& main = login();
    frmInfUser& info = program.window<frmInfUser>();
    state.ColorR[0] = Value(std::u16string(u"200"));
    state.ColorG[0] = Value(std::u16string(u"0"));
    state.ColorB[0] = 64;
    // The login window's `Command1` opens the picker.
    QTest::mouseClick(main.Command1, Qt::LeftButton);
    frmColor* picker = program.loaded<frmColor>();
    ASSERT_NE(picker, nullptr);
    // OK without touching a bar rewrites nothing, so red and green stay text.
    QTest::mouseClick(picker->Command1, Qt::LeftButton);  // OK without moving a bar

    // The own colour is left as it was, kinds included.
    EXPECT_EQ(state.ColorR[0], Value(std::u16string(u"200")));
    EXPECT_EQ(state.ColorG[0], Value(std::u16string(u"0")));
    // Position 0 is the letter "T". After the repaint, the selection is left covering 2 characters
    // from the start.
    EXPECT_EQ(main.rtxtPrimer->colourAt(0), rgb(200, 0, 64));  // the letter "T"
    EXPECT_EQ(main.rtxtPrimer->selStart(), 0);
    EXPECT_EQ(main.rtxtPrimer->selLength(), 2);
    EXPECT_EQ(foreColour(*info.lblColor), rgb(200, 0, 64));
    EXPECT_EQ(program.loaded<frmColor>(), nullptr);
    // The hidden info window has its letter recoloured but is not shown.
    EXPECT_FALSE(info.isVisible());  // the info window stays hidden
}

TEST_F(ProfileWindowsTest, OkNeverLoadsTheLoginOrTheInfoWindow) {
    program.show<frmColor>();
    // The bar clamps 300 to its maximum, so red becomes 255. Green and blue come from bars still
    // at 1.
    program.window<frmColor>().sclColor[0]->setValue(300);  // beyond the range: 255
    program.window<frmColor>().Command1_Click();
    EXPECT_EQ(program.loaded<frm_Main>(), nullptr);
    EXPECT_EQ(program.loaded<frmInfUser>(), nullptr);
    EXPECT_EQ(state.ownColour(), (Rgb{255, 1, 1}));
    // The info window loaded later has its letter in the default colour.
    const std::int32_t fresh = foreColour(*program.window<frmInfUser>().lblColor);
    EXPECT_NE(fresh, rgb(255, 1, 1));
}

TEST_F(ProfileWindowsTest, ClosingThePickerOtherwiseKeepsTheColourButPaintsNothing) {
    frm_Main& main = login();
    const std::int32_t before = main.rtxtPrimer->colourAt(0);
    program.show<frmColor>();
    // The bar change alone writes the own colour. Closing by the title bar skips OK, so the login
    // window's sample keeps its old colour.
    program.window<frmColor>().sclColor[1]->setValue(200);
    program.window<frmColor>().close();  // the title bar
    EXPECT_EQ(program.loaded<frmColor>(), nullptr);
    EXPECT_EQ(state.ownColour(), (Rgb{1, 200, 1}));
    EXPECT_EQ(main.rtxtPrimer->colourAt(0), before);
}

// --- notice window ---------------------------------------------------------

// The notice, written out independently of the window's source.
const char16_t* const kNotice[19] = {
    u"Здравствуйте!",
    u"Вы смотрите краткую инструкцию по использованию этой ",
    u"почтовой программы:",
    u"Внимание - это бета версия, все вопросы и предложения ",
    u"пожалуйста отсылайте пользователю Tarnok - это я :)",
    u"Я торжественно обещаю, что при выходе полной версии Ваши ",
    u"сообщения и ваша регистрационная информация будет ",
    u"СОХРАНЕНА!",
    u"Я НЕ гарантирую конфеденциальность Вашей информации, по ",
    u"крайней мере я могу обещать, что доступ к ней буду иметь ",
    u"ТОЛЬКО Я!",
    u"Так же временно я не гарантирую бесперебойную работу сервера ",
    u"почты, т.к. он находится в процессе отладки.",
    u"",
    u"Здравствуйте, это НОВАЯ версия!",
    u"Появился настоящий чат!",
    u"Почту используйте ТОЛЬКО для отправки личных сообщений и писем.",
    u"",
    u"С уважением Tarnok",
};

TEST_F(ProfileWindowsTest, NoticeTextIsExactlyTheNineteenLines) {
    QString expected;
    // Each line, the last included, ends in CRLF, so splitting yields 19 lines plus one empty
    // piece.
    for (const char16_t* line : kNotice)
        expected += q(line) + "\r\n";
    frmLicense& w = program.window<frmLicense>();
    EXPECT_EQ(QString::fromStdU16String(std::u16string(kNoticeText)), expected);
    EXPECT_EQ(w.Text1Text(), expected);
    const QStringList lines = expected.split("\r\n");
    ASSERT_EQ(lines.size(), 20);  // 19 lines, each ended
    for (int n : {2, 4, 6, 7, 9, 10, 12})
        EXPECT_TRUE(lines[n - 1].endsWith(' ')) << n;
    // Indexes 13 and 17 are the 14th and 18th lines, the two blank ones.
    EXPECT_TRUE(lines[13].isEmpty());
    EXPECT_TRUE(lines[17].isEmpty());
}

TEST_F(ProfileWindowsTest, NoticeDesignAndTheTextIsSelectableButCannotBeChanged) {
    program.show<frmLicense>();
    frmLicense& w = program.window<frmLicense>();
    EXPECT_EQ(w.windowTitle(), q(u"Краткое сообщение!"));
    // Position and size are both fixed in twips, so the window opens at a set place.
    EXPECT_EQ(w.geometry(), twips::rect(3930, 2850, 5760, 6465));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    // The mask drops the hint flags and leaves only the window type, which must be `Tool`.
    EXPECT_EQ(w.windowFlags() & Qt::WindowType_Mask, Qt::Tool);  // no task bar button
    testing::expectDesign(w, {{"Text1", 120, 120, 5535, 5775}, {"cmdOk", 2040, 6000, 1335, 375}});
    EXPECT_EQ(w.cmdOk->text(), "Ok");
    EXPECT_FALSE(w.cmdOk->isDefault());
    EXPECT_EQ(w.Text1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w.focusWidget(), w.Text1);

    // Typing, Delete and Backspace must leave the text as it was, while Ctrl+A still selects all
    // of it.
    const QString before = w.Text1Text();
    QTest::keyClicks(w.Text1, "typed");
    QTest::keyClick(w.Text1, Qt::Key_Delete);
    QTest::keyClick(w.Text1, Qt::Key_Backspace);
    EXPECT_EQ(w.Text1Text(), before);
    QTest::keyClick(w.Text1, Qt::Key_A, Qt::ControlModifier);
    // Comparing lengths is enough here: `selectedText` swaps line breaks for paragraph separators,
    // but one character for one, so the length still matches `toPlainText`.
    EXPECT_EQ(w.Text1->textCursor().selectedText().size(), w.Text1->toPlainText().size());
}

TEST_F(ProfileWindowsTest, NoticeOpenedTwiceIsOneWindowAndOkUnloadsIt) {
    program.show<frmLicense>();
    frmLicense* first = program.loaded<frmLicense>();
    program.show<frmLicense>();
    EXPECT_EQ(program.loaded<frmLicense>(), first);
    EXPECT_EQ(visibleCount("pochta::frmLicense"), 1);
    QTest::mouseClick(first->cmdOk, Qt::LeftButton);
    EXPECT_EQ(program.loaded<frmLicense>(), nullptr);
    EXPECT_EQ(visibleCount("pochta::frmLicense"), 0);
}

TEST_F(ProfileWindowsTest, ClosingTheNoticeUnloadsItOnceWithoutLoopingOrReloading) {
    frm_Main& main = login();  // keeps the program running
    program.show<frmLicense>();
    // A QPointer turns null once the window is deleted, which shows the unload really destroyed
    // it.
    QPointer<frmLicense> notice = program.loaded<frmLicense>();
    // The unload that closing triggers asks for an unload again. The checks below show this
    // neither loops nor leaves a new window loaded.
    notice->close();  // title bar: its unload asks for the unload once more
    EXPECT_EQ(program.loaded<frmLicense>(), nullptr);
    // The window is deleted later through the event loop, so the deferred deletes must run before
    // `notice` becomes null.
    testing::processDeferredDeletes();
    EXPECT_TRUE(notice.isNull());
    EXPECT_EQ(program.loaded<frmLicense>(), nullptr);
    EXPECT_FALSE(program.ended());
    EXPECT_TRUE(main.isVisible());
    // The next showing is a fresh window with the stored text.
    program.show<frmLicense>();
    EXPECT_EQ(program.window<frmLicense>().Text1Text(),
              QString::fromStdU16String(std::u16string(kNoticeText)));
}

TEST_F(ProfileWindowsTest, TheNoticeAloneKeepsTheProgramRunningUntilItIsClosed) {
    frm_Main& main = login();
    // The `cmdReg` button shows the notice.
    QTest::mouseClick(main.cmdReg, Qt::LeftButton);  // shows the notice
    // With the login window gone, the visible notice alone keeps the program running until its OK
    // is pressed.
    main.cmdExit_Click();
    EXPECT_FALSE(program.ended());
    program.window<frmLicense>().cmdOk_Click();
    EXPECT_TRUE(program.ended());
    // The program quits exactly once, when the last visible window goes.
    EXPECT_EQ(tp.end.quits, 1);
}

}  // namespace
}  // namespace pochta
