/*
 * Builds the colour picker and keeps the own colour in the program state in step with its three
 * bars. Each bar move reads all three bars, recolours the whole sample and writes the own colour,
 * so the state changes while the bars are dragged, before OK is pressed. OK only copies that
 * stored colour into whichever of the login and info windows are loaded, then unloads the picker,
 * whose object the program deletes later from the event loop.
 */
#include "ui/profile/frm_color.h"

#include <QString>
#include <cstdint>

#include "state/colour.h"
#include "ui/fonts.h"
#include "ui/login/frm_main.h"
#include "ui/profile/frm_inf_user.h"
#include "ui/program.h"
#include "ui/twips.h"

namespace pochta {

namespace {

constexpr int kBarStart = 1;
// Every bar starts at this value, and because the value is set before the bar is connected,
// building the window writes no own colour.
constexpr int kBarLargest = 255;
// The same tops as Label1 to Label3, so each bar sits level with its caption.
constexpr int kBarTop[3] = {240, 600, 960};

}  // namespace

frmColor::frmColor(Program& program) : Form(program) {
    setObjectName("frmColor");
    setWindowTitle(QStringLiteral("Выбор цвета"));
    // A fixed single frame without minimise and maximise buttons.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    twips::setClientSize(*this, kClientWidth, kClientHeight);
    setFixedSize(size());
    setStartCentred();

    for (int i = 0; i < 3; ++i) {
        auto* bar = new QScrollBar(Qt::Horizontal, this);
        bar->setObjectName(QStringLiteral("sclColor(%1)").arg(i));
        twips::place(*bar, 1080, kBarTop[i], 3495, 255);
        bar->setRange(0, kBarLargest);
        bar->setValue(kBarStart);
        bar->setFocusPolicy(Qt::StrongFocus);  // a tab stop, first in the tab order
        connect(bar, &QScrollBar::valueChanged, this,
                [this, i] { handle("sclColor_Change", [this, i] { sclColor_Change(i); }); });
        sclColor[static_cast<std::size_t>(i)] = bar;
    }

    using controls::label;
    Label1 = label(*this, "Label1", QStringLiteral("Красный:"), 120, 240, 855, 255);
    Label2 = label(*this, "Label2", QStringLiteral("Зеленый:"), 120, 600, 855, 255);
    Label3 = label(*this, "Label3", QStringLiteral("Синий:"), 120, 960, 855, 255);

    rtxtPrimer = new RichTextBox(this);
    rtxtPrimer->setObjectName("rtxtPrimer");
    twips::place(*rtxtPrimer, 120, 1320, 4455, 375);
    rtxtPrimer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rtxtPrimer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rtxtPrimer->setBoxFont(fonts::windowFont());
    rtxtPrimer->setInitialRichText(QStringLiteral("Пример текста написанного этим цветом\r\n"),
                                   fonts::msSansSerif(8.5));

    Command1 = controls::button(*this, "Command1", QStringLiteral("Ok"), 3000, 1800, 1575, 375);
    connect(Command1, &QPushButton::clicked, this,
            [this] { handle("Command1_Click", [this] { Command1_Click(); }); });

    // Tab order by tab index; the labels take no focus.
    setTabOrder(sclColor[0], rtxtPrimer);
    setTabOrder(rtxtPrimer, sclColor[1]);
    setTabOrder(sclColor[1], sclColor[2]);
    setTabOrder(sclColor[2], Command1);
    sclColor[0]->setFocus();
}

void frmColor::sclColor_Change(int) {
    const int red = sclColor[0]->value();
    const int green = sclColor[1]->value();
    const int blue = sclColor[2]->value();
    // SelStart comes first because writing it empties the selection; with the length after it, the
    // whole of Text() is selected, each CR LF counted as two.
    rtxtPrimer->setSelStart(0);
    rtxtPrimer->setSelLength(static_cast<std::int32_t>(rtxtPrimer->Text().size()));
    // The colour value is red + 256 green + 65536 blue: bars at 255, 0 and 1 give 65791.
    rtxtPrimer->setSelColor(colourValue(makeRgb(red, green, blue)));
    program().state().setOwnColour(static_cast<std::int16_t>(red), static_cast<std::int16_t>(green),
                                   static_cast<std::int16_t>(blue));
}

void frmColor::Command1_Click() {
    Program& p = program();
    if (frm_Main* login = p.loaded<frm_Main>()) {
        login->rtxtPrimer->setSelStart(0);
        // Only the first two characters of the login window's sample take the colour.
        login->rtxtPrimer->setSelLength(2);
        login->rtxtPrimer->setSelColor(colourValue(p.state().ownColour()));
    }
    if (frmInfUser* info = p.loaded<frmInfUser>()) {
        info->setLblColorForeColor(p.state().ownColour());
    }
    // This comes last, since unloading stops this window and hides it.
    p.unload<frmColor>();
}

}  // namespace pochta
