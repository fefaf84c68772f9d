#include "ui/program.h"

#include <algorithm>

namespace pochta {

Program::Program(MessageBoxes& messageBoxes, LinkFactory& links, TimeOfDay& timeOfDay,
                 ProgramEnd& programEnd)
    : messageBoxes_(messageBoxes), links_(links), timeOfDay_(timeOfDay), programEnd_(programEnd) {}

Program::~Program() {
    // No handler may act while the windows go: stop them all first, then
    // destroy the loaded ones and those whose deferred deletion never ran.
    ended_ = true;
    for (Entry& entry : windows_)
        entry.form->stop();
    windows_.clear();
    for (QPointer<Form>& form : dying_)
        delete form.data();
}

Form* Program::loadedForm(const std::type_info& type) const {
    for (const Entry& entry : windows_) {
        if (entry.type == type)
            return entry.form.get();
    }
    return nullptr;
}

Form& Program::add(const std::type_info& type, std::unique_ptr<Form> form) {
    windows_.push_back(Entry{std::type_index(type), std::move(form)});
    return *windows_.back().form;
}

void Program::showForm(Form& form) {
    if (ended_ || form.stopped())
        return;
    form.showWindow();
}

void Program::unloadForm(Form& form) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const Entry& entry) { return entry.form.get() == &form; });
    if (it == windows_.end())
        return;  // not loaded, or already being unloaded

    // Forget it first: an unload request from its own Form_Unload, or any
    // access during it, then finds no loaded window.
    std::unique_ptr<Form> owned = std::move(it->form);
    windows_.erase(it);
    form.runUnload();
    form.stop();
    form.hide();

    // Its handler may be on the stack: delete it from the event loop.
    std::erase_if(dying_, [](const QPointer<Form>& f) { return f.isNull(); });
    dying_.emplace_back(owned.get());
    owned.release()->deleteLater();

    endIfNoneVisible();
}

void Program::hidden() {
    endIfNoneVisible();
}

bool Program::anyVisible() const {
    return std::any_of(windows_.begin(), windows_.end(),
                       [](const Entry& entry) { return entry.form->isVisible(); });
}

void Program::endIfNoneVisible() {
    if (ended_ || anyVisible())
        return;
    ended_ = true;
    programEnd_.quit();
}

void Program::endNow() {
    if (ended_)
        return;
    ended_ = true;
    for (Entry& entry : windows_) {
        entry.form->stop();
        entry.form->hide();
    }
    programEnd_.endNow();
}

}  // namespace pochta
