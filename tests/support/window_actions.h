// User actions on the windows that several end-to-end tests repeat.
// GUI thread only.
#pragma once

#include <QTest>

#include "ui/profile/frm_color.h"
#include "ui/program.h"

namespace pochta::testing {

// Opens the colour picker (if needed), sets its three bars and presses OK.
inline void pickColour(Program& program, int red, int green, int blue) {
    frmColor& picker = program.window<frmColor>();
    picker.sclColor[0]->setValue(red);
    picker.sclColor[1]->setValue(green);
    picker.sclColor[2]->setValue(blue);
    QTest::mouseClick(picker.Command1, Qt::LeftButton);
}

}  // namespace pochta::testing
