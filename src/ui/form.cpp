#include "ui/form.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

#include "ui/fonts.h"
#include "ui/program.h"

namespace pochta {

Form::Form(Program& program) : QWidget(nullptr), program_(program) {
    setFont(fonts::windowFont());
}

Form::~Form() = default;

void Form::Form_QueryUnload() {
    program_.unloadForm(*this);
}

void Form::runLoad() {
    handle("Form_Load", [&] { Form_Load(); });
}

void Form::runUnload() {
    if (program_.ended())
        return;
    // An unload goes on whatever its handler does.
    try {
        Form_Unload();
    } catch (const std::exception& e) {
        caught("Form_Unload", e.what());
    } catch (...) {
        caught("Form_Unload", "an exception that is no std::exception");
    }
}

void Form::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    releaseResources();
}

bool Form::active() const {
    return !stopped_ && !program_.ended();
}

void Form::caught(const char* handler, const char* what) noexcept {
    program_.failures().add(handler, what);
    try {
        qWarning().noquote() << objectName() + u'.' + QLatin1String(handler)
                             << "failed:" << QString::fromUtf8(what);
    } catch (...) {
        // Logging failed too (no memory); the count above still tells.
    }
}

void Form::setStartCentred() {
    startCentred_ = true;
}

void Form::showWindow() {
    if (!shownOnce_) {
        shownOnce_ = true;
        if (startCentred_)
            centreOnScreen();
    }
    show();
    raise();
    activateWindow();
}

void Form::centreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The frame is not known before the first show; the inner area is
    // centred, which puts the whole window a few pixels low at most.
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void Form::closeEvent(QCloseEvent* event) {
    // The window decides itself whether and how it goes.
    event->ignore();
    handle("Form_QueryUnload", [&] { Form_QueryUnload(); });
}

}  // namespace pochta
