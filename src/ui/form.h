// The base of every window: a top-level QWidget that knows its program
// object and carries the window events that the registry (ui/program.h)
// drives: Form_Load after construction, Form_QueryUnload when the user or
// the system closes the window, Form_Unload when it is unloaded.
//
// Handlers run from Qt's event loop through handle(), which catches every
// exception, so none reaches Qt. A handler that has its own guard (and a
// message for it) catches before that; what is left is a fault: handle()
// logs it with the handler's name (qWarning) and counts it on the program
// object (Program::failures()), then the event is over.
// GUI thread only.
#pragma once

#include <QWidget>
#include <exception>
#include <utility>

namespace pochta {

class Program;

class Form : public QWidget {
    Q_OBJECT
  public:
    explicit Form(Program& program);
    ~Form() override;

    Program& program() const { return program_; }

    // Runs once, right after construction, before the window is shown.
    virtual void Form_Load() {}
    // The window is asked to close (title bar, system). The default unloads.
    virtual void Form_QueryUnload();
    // The window is being unloaded.
    virtual void Form_Unload() {}

    // For the registry: Form_Load and Form_Unload, nothing thrown escaping;
    // stop() at unload or at the sudden end; showWindow() shows the window
    // not modal and brings it to the front, centred at its first showing
    // when the window asked for that.
    void runLoad();
    void runUnload();
    void stop();
    bool stopped() const { return stopped_; }
    void showWindow();

  protected:
    // Releases what the window holds outside itself: closes its links and
    // stops its timers. Runs once, at unload or at the program's sudden end,
    // before the object is deleted. Overrides call nothing that can throw.
    virtual void releaseResources() {}

    // Runs a handler body; nothing thrown escapes, and nothing runs once
    // the window is stopped or the program has ended. `handler` names the
    // handler for the log ("cmdGo_Click").
    template <class Body>
    void handle(const char* handler, Body&& body) noexcept;

    // The window is centred on the screen when it is first shown.
    void setStartCentred();

    void closeEvent(QCloseEvent* event) override;

  private:
    bool active() const;
    // Logs and counts what a handler let escape.
    void caught(const char* handler, const char* what) noexcept;
    void centreOnScreen();

    Program& program_;
    bool stopped_ = false;
    bool startCentred_ = false;
    bool shownOnce_ = false;
};

template <class Body>
void Form::handle(const char* handler, Body&& body) noexcept {
    if (!active())
        return;
    // What the handler did before the failure stays, the rest is skipped.
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        caught(handler, e.what());
    } catch (...) {
        caught(handler, "an exception that is no std::exception");
    }
}

}  // namespace pochta
