/*
 * Implements the real services: message boxes capped in how many stand open and how much text they
 * show, the current time in the system's long format with the time zone letters removed, and
 * ending the event loop with exit code 0.
 */
#include "app/real_services.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMessageBox>
#include <QTime>

namespace pochta {

namespace {

QMessageBox::Icon boxIcon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Critical:
            return QMessageBox::Critical;
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Drops the time-zone letters ('t', outside quoted text) of a time format.
QString withoutTimeZone(const QString& format) {
    QString result;
    bool quoted = false;
    for (QChar c : format) {
        // A quote switches quoting on and off, so a 't' inside quoted literal text is kept;
        // "HH:mm:ss t" becomes "HH:mm:ss" after trimming.
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        result += c;
    }
    return result.trimmed();
}

}  // namespace

void QtMessageBoxes::show(const QString& text, const QString& title, MsgIcon icon) {
    if (open_ >= kMaxOpenBoxes)
        return;
    // The guard lowers the count again however exec() returns, so a box that closes frees its
    // place for later boxes.
    struct OpenCount {
        int& count;
        explicit OpenCount(int& c) : count(c) { ++count; }
        ~OpenCount() { --count; }
    } counted(open_);
    QMessageBox box(boxIcon(icon), title.isEmpty() ? QString::fromUtf8(kDefaultTitle) : title,
                    text.left(kMaxShownText), QMessageBox::Ok);
    // Shown as received: a server's text is never taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString SystemTimeOfDay::now() {
    const QLocale locale = QLocale::system();
    return locale.toString(QTime::currentTime(),
                           withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

void QtProgramEnd::quit() {
    QCoreApplication::exit(0);
}

void QtProgramEnd::endNow() {
    QCoreApplication::exit(0);
}

}  // namespace pochta
