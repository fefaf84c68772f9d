// The design-state check of the window tests: each row of a window's
// control table against the control of that name (its objectName) below a
// parent widget: its place and size in twips, and, where the row gives them,
// its caption (a label's, a button's or a text box's text) and whether it
// shows. A failing check names the control.
// GUI thread only.
#pragma once

#include <QWidget>
#include <initializer_list>

namespace pochta::testing {

enum class Shown { Unchecked, Visible, Hidden };

struct DesignRow {
    const char* name;
    int left, top, width, height;    // twips
    const char* caption = nullptr;   // UTF-8; nullptr: not checked
    Shown shown = Shown::Unchecked;  // in the window, once the window shows
};

// `parent` is the window, or the area the window's controls stand in.
void expectDesign(const QWidget& parent, std::initializer_list<DesignRow> rows);

}  // namespace pochta::testing
