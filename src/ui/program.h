// The program object: the client state (Module1), the transport both links
// use, the services that differ between the real program and a test, and
// the window registry. There are no globals: main() makes one, and every
// window test makes its own.
//
// Window registry. Each window class W derives from Form and is constructed
// as W(Program&) in its design state. Every window exists at most once:
// - window<W>() loads it on first access (construct, then Form_Load) and
//   returns it, hidden until shown;
// - loaded<W>() returns it if loaded, never loads;
// - show<W>() loads if needed, shows it not modal and brings it to the front;
// - unload<W>() runs its Form_Unload, stops it (links closed, timers
//   stopped), hides it and forgets it at once, so the next access loads a
//   fresh one. The object itself is deleted later from the event loop,
//   because the caller may be one of its own handlers. Unloading a window
//   that is being unloaded or is not loaded does nothing.
// After every unload (and every hide through hidden()) the program ends the
// normal way when no loaded window is visible; a window loaded but never
// shown keeps nothing alive. endNow() ends at once after a fatal failure:
// every window is stopped and hidden, no closing step runs.
//
// The templates need the complete window type at the point of use, so a
// window includes the header of every other window it touches.
// GUI thread only.
#pragma once

#include <QPointer>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "link/caught_failures.h"
#include "link/link.h"
#include "link/transport.h"
#include "state/module1.h"
#include "ui/form.h"
#include "ui/services.h"

namespace pochta {

class Program {
  public:
    Program(MessageBoxes& messageBoxes, LinkFactory& links, TimeOfDay& timeOfDay,
            ProgramEnd& programEnd);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Module1& state() { return state_; }
    // How both links reach ServerHost: read from Mail.ini with it by the
    // login window's load, used by each link's Connect. Kept here rather than
    // in Module1 because it is the link layer's (link/transport.h).
    Transport& serverTransport() { return serverTransport_; }
    MessageBoxes& messageBoxes() { return messageBoxes_; }
    LinkFactory& links() { return links_; }
    TimeOfDay& timeOfDay() { return timeOfDay_; }
    // What handlers let escape, counted where it was caught (see form.h).
    CaughtFailures& failures() { return failures_; }

    template <class W>
    W& window();
    template <class W>
    W* loaded();
    template <class W>
    void show();
    template <class W>
    void unload();

    // The untyped forms of the registry, for Form and the templates.
    Form* loadedForm(const std::type_info& type) const;
    void showForm(Form& form);
    void unloadForm(Form& form);
    // A window was hidden without being unloaded: end if none is visible.
    void hidden();

    // Ends the program at once (see the header comment).
    void endNow();
    // True once the program has ended, either way; windows do nothing more.
    bool ended() const { return ended_; }
    // True when at least one loaded window is visible.
    bool anyVisible() const;

  private:
    struct Entry {
        std::type_index type;
        std::unique_ptr<Form> form;
    };

    Form& add(const std::type_info& type, std::unique_ptr<Form> form);
    void endIfNoneVisible();

    CaughtFailures failures_;  // first: outlives the windows and their links
    Module1 state_;
    Transport serverTransport_;
    MessageBoxes& messageBoxes_;
    LinkFactory& links_;
    TimeOfDay& timeOfDay_;
    ProgramEnd& programEnd_;
    std::vector<Entry> windows_;
    std::vector<QPointer<Form>> dying_;  // unloaded, deletion pending
    bool ended_ = false;
};

template <class W>
W& Program::window() {
    static_assert(std::is_base_of_v<Form, W>, "a window derives from Form");
    if (W* w = loaded<W>())
        return *w;
    auto form = std::make_unique<W>(*this);
    W& w = *form;
    add(typeid(W), std::move(form));
    w.runLoad();
    return w;
}

template <class W>
W* Program::loaded() {
    return static_cast<W*>(loadedForm(typeid(W)));
}

template <class W>
void Program::show() {
    showForm(window<W>());
}

template <class W>
void Program::unload() {
    if (W* w = loaded<W>())
        unloadForm(*w);
}

}  // namespace pochta
