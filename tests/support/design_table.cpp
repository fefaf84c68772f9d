/*
 * For each DesignRow, finds the child widget of that name, compares its geometry with the row's
 * twips as twips::rect converts them, then checks its caption and visibility where the row asks.
 * captionOf supplies the text for labels, buttons and text boxes.
 */
#include "support/design_table.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include "ui/twips.h"

namespace pochta::testing {
namespace {

// Other kinds of widget give an empty caption, so a row that gives a caption fails for them.
QString captionOf(const QWidget& control) {
    if (const auto* label = qobject_cast<const QLabel*>(&control))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
        return button->text();
    if (const auto* box = qobject_cast<const QLineEdit*>(&control))
        return box->text();
    return {};
}

}  // namespace

void expectDesign(const QWidget& parent, std::initializer_list<DesignRow> rows) {
    for (const DesignRow& row : rows) {
        const auto* control = parent.findChild<QWidget*>(QString::fromLatin1(row.name));
        // ASSERT returns from expectDesign, so the rows after a missing control go unchecked.
        ASSERT_NE(control, nullptr) << row.name;
        EXPECT_EQ(control->geometry(), twips::rect(row.left, row.top, row.width, row.height))
            << row.name;
        if (row.caption != nullptr) {
            EXPECT_EQ(captionOf(*control).toStdString(), row.caption) << row.name;
        }
        if (row.shown != Shown::Unchecked) {
            // Visibility is judged relative to the window, so the check holds before the window
            // itself is shown.
            EXPECT_EQ(control->isVisibleTo(parent.window()), row.shown == Shown::Visible)
                << row.name;
        }
    }
}

}  // namespace pochta::testing
