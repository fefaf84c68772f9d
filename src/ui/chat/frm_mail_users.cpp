// The chat window's active-user list and profile requests: the "AUS" reply
// refills lstAUsers, the "IUS" reply fills and shows the user info window,
// a double click on the list addresses a user in the send box, a right
// click opens the pop-up menu mAUser (whose items do nothing), cmdInfNick
// asks for the selected user's profile, cmdEditInf unlocks the user info
// window and asks for the own profile, and the menu "Помощь" opens the
// notice window.
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QStringList>
#include <functional>
#include <utility>

#include "protocol/message.h"
#include "ui/chat/frm_mail.h"
#include "ui/profile/frm_inf_user.h"
#include "ui/profile/frm_license.h"
#include "ui/program.h"

namespace pochta {

namespace {

// Reports double clicks and button presses on the list's viewport. A right
// press is taken here, so that it opens the pop-up menu without moving the
// selection; every other event goes on to the list.
class ListMouseFilter : public QObject {
  public:
    ListMouseFilter(QObject* parent, std::function<void()> dblClick,
                    std::function<void(Qt::MouseButton)> mouseDown)
        : QObject(parent), dblClick_(std::move(dblClick)), mouseDown_(std::move(mouseDown)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
            mouseDown_(button);
            if (button == Qt::RightButton)
                return true;
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            dblClick_();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> dblClick_;
    std::function<void(Qt::MouseButton)> mouseDown_;
};

// The text of the selected entry; empty when none is selected.
std::u16string selectedEntry(const QListWidget& list) {
    const QList<QListWidgetItem*> selected = list.selectedItems();
    return selected.isEmpty() ? std::u16string() : selected.front()->text().toStdU16String();
}

// Whether the list shows exactly these entries, in this order.
bool holdsEntries(const QListWidget& list, const QStringList& entries) {
    if (list.count() != entries.size())
        return false;
    for (int row = 0; row < list.count(); ++row) {
        if (list.item(row)->text() != entries[row])
            return false;
    }
    return true;
}

constexpr std::size_t kProfileFields = 6;

}  // namespace

void frmMail::connectProfileControls() {
    lstAUsers->viewport()->installEventFilter(new ListMouseFilter(
        lstAUsers, [this] { handle("lstAUsers_DblClick", [this] { lstAUsers_DblClick(); }); },
        [this](Qt::MouseButton button) {
            handle("lstAUsers_MouseDown", [this, button] { lstAUsers_MouseDown(button); });
        }));
    connect(cmdInfNick, &QPushButton::clicked, this,
            [this] { handle("cmdInfNick_Click", [this] { cmdInfNick_Click(); }); });
    connect(cmdEditInf, &QPushButton::clicked, this,
            [this] { handle("cmdEditInf_Click", [this] { cmdEditInf_Click(); }); });
    connect(Help, &QAction::triggered, this,
            [this] { handle("Help_Click", [this] { Help_Click(); }); });
    // mDisconnect and mSendMessage do nothing when chosen.
}

void frmMail::activeUserReply(std::u16string_view reply) {
    QStringList entries;
    forEachField(reply, [&](std::size_t, std::u16string_view field) {
        entries.append(QString::fromStdU16String(std::u16string(field)));
    });
    // Emptied and refilled in one go; the new entries are not sorted and
    // none is selected. The same users as now (a quiet room, polled every
    // few seconds) leave the list as a refill would, without one: no current
    // entry, scrolled to the top, nothing selected.
    if (holdsEntries(*lstAUsers, entries)) {
        lstAUsers->setCurrentItem(nullptr);
        lstAUsers->scrollToTop();
    } else {
        lstAUsers->clear();
        lstAUsers->addItems(entries);
    }
    lstAUsers->clearSelection();
}

void frmMail::profileReply(std::u16string_view reply) {
    frmInfUser& info = program().window<frmInfUser>();
    // Fields past the sixth have no box and are ignored.
    forEachField(reply, [&](std::size_t k, std::u16string_view field) {
        if (k > kProfileFields)
            return false;
        info.txtInf[k - 1]->setText(QString::fromStdU16String(std::u16string(field)));
        return true;
    });
    program().show<frmInfUser>();
}

void frmMail::lstAUsers_DblClick() {
    txtSendChat->setText(QString::fromStdU16String(selectedEntry(*lstAUsers)) +
                         QStringLiteral(", "));
    txtSendChat->setFocus();
    txtSendChat->setCursorPosition(static_cast<int>(txtSendChat->text().size()));
}

void frmMail::lstAUsers_MouseDown(Qt::MouseButton button) {
    if (button == Qt::RightButton)
        mAUser->popup(QCursor::pos());
}

void frmMail::cmdInfNick_Click() {
    sendUnguarded(composeMessage(code::IUS, {selectedEntry(*lstAUsers)}));
}

void frmMail::cmdEditInf_Click() {
    program().window<frmInfUser>().setLocked(false);
    sendUnguarded(composeMessage(code::IUS, {program().state().NicName}));
}

void frmMail::Help_Click() {
    program().show<frmLicense>();
}

}  // namespace pochta
