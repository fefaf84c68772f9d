// The program object's window registry: each window once, loaded on first
// access, fresh after an unload, deleted safely from inside its own handler;
// the program ends when no visible window is left, or at once on endNow.
#include "ui/program.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <stdexcept>

#include "support/recording_services.h"

namespace pochta {

// Two plain windows that count their events; WindowB's buttons fail.
class WindowA : public Form {
  public:
    // The button's handler unloads its own window and then writes to a member. The test then sees
    // that the object still exists after the unload and is deleted only when deferred deletes run.
    explicit WindowA(Program& program) : Form(program), button(new QPushButton(this)) {
        connect(button, &QPushButton::clicked, this, [this] {
            handle("button_Click", [this] {
                this->program().unload<WindowA>();
                afterUnload = true;  // the object is still there
            });
        });
    }
    // The load is counted before the optional throw. A failing Form_Load therefore still leaves
    // loads at 1, and the window stays registered, as the exception test expects.
    void Form_Load() override {
        ++loads;
        if (throwOnLoad)
            throw std::runtime_error("load failed");
    }
    // The base call is kept after counting. After close() the test expects queries to be 1 and the
    // window to be no longer loaded.
    void Form_QueryUnload() override {
        ++queries;
        Form::Form_QueryUnload();
    }
    // Asking for an unload from inside Form_Unload must neither recurse nor unload twice, so
    // unloads stays 1.
    void Form_Unload() override {
        ++unloads;
        program().unload<WindowA>();  // asks once more: no effect
    }
    // Counted so that tests can tell that both unload and endNow release resources exactly once.
    void releaseResources() override { ++releases; }

    // Static, so it can be set before window<WindowA>() constructs and loads the instance. The
    // test clears it right after, so other loads succeed.
    static inline bool throwOnLoad = false;
    QPushButton* button;
    int loads = 0, queries = 0, unloads = 0, releases = 0;
    bool afterUnload = false;
};

// Both buttons throw from inside handle: one with a std::exception, one with an int. This checks
// how each kind is recorded.
class WindowB : public Form {
  public:
    explicit WindowB(Program& program)
        : Form(program), fails(new QPushButton(this)), throwsInt(new QPushButton(this)) {
        setObjectName("WindowB");
        connect(fails, &QPushButton::clicked, this, [this] {
            handle("fails_Click", [this] {
                ++clicks;
                throw std::runtime_error("no such row");
            });
        });
        connect(throwsInt, &QPushButton::clicked, this,
                [this] { handle("throwsInt_Click", [] { throw 7; }); });
    }
    QPushButton* fails;
    QPushButton* throwsInt;
    int clicks = 0;
};

namespace {

class ProgramTest : public ::testing::Test {
  protected:
    ProgramTest() { tp.failOnCaught = false; }  // some handlers here fail on purpose
    testing::TestProgram tp;
    Program& program = tp.program;
};

// window<T>() loads on the first call and returns the same instance afterwards. Showing twice
// neither reloads nor hides the window.
TEST_F(ProgramTest, WindowLoadsOnceAndStaysHiddenUntilShown) {
    EXPECT_EQ(program.loaded<WindowA>(), nullptr);
    WindowA& a = program.window<WindowA>();
    EXPECT_EQ(&program.window<WindowA>(), &a);
    EXPECT_EQ(program.loaded<WindowA>(), &a);
    EXPECT_EQ(a.loads, 1);
    EXPECT_FALSE(a.isVisible());
    program.show<WindowA>();
    program.show<WindowA>();
    EXPECT_TRUE(a.isVisible());
    EXPECT_EQ(a.loads, 1);
    EXPECT_EQ(program.loaded<WindowB>(), nullptr);
}

// WindowB is shown first, so unloading WindowA leaves a visible window and the program does not
// end. A QPointer is used because the unloaded window is deleted later.
TEST_F(ProgramTest, UnloadForgetsAtOnceAndTheNextAccessLoadsAFreshWindow) {
    program.show<WindowB>();
    program.show<WindowA>();
    QPointer<WindowA> first = program.loaded<WindowA>();
    program.unload<WindowA>();
    EXPECT_EQ(program.loaded<WindowA>(), nullptr);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(first->unloads, 1);  // its own second request changed nothing
    EXPECT_EQ(first->releases, 1);
    // Before this call `first` is still valid; after it the pointer is null.
    testing::processDeferredDeletes();
    EXPECT_TRUE(first.isNull());
    WindowA& second = program.window<WindowA>();
    EXPECT_EQ(second.loads, 1);
    EXPECT_EQ(tp.end.quits, 0);  // WindowB is still visible
}

// The click runs the unload inside the window's own handler. The object survives until the handler
// returns, which afterUnload proves.
TEST_F(ProgramTest, UnloadInsideItsOwnHandlerIsSafe) {
    program.show<WindowB>();
    program.show<WindowA>();
    QPointer<WindowA> a = program.loaded<WindowA>();
    a->button->click();
    ASSERT_FALSE(a.isNull());
    EXPECT_TRUE(a->afterUnload);
    EXPECT_EQ(program.loaded<WindowA>(), nullptr);
    testing::processDeferredDeletes();
    EXPECT_TRUE(a.isNull());
}

TEST_F(ProgramTest, ClosingByTheTitleBarAsksTheWindow) {
    program.show<WindowB>();
    program.show<WindowA>();
    QPointer<WindowA> a = program.loaded<WindowA>();
    a->close();
    EXPECT_EQ(a->queries, 1);
    EXPECT_EQ(program.loaded<WindowA>(), nullptr);
}

// Only visible windows keep the program going. The single unload of the shown WindowA therefore
// quits exactly once, through quit and not endNow.
TEST_F(ProgramTest, ProgramEndsWhenNoVisibleWindowIsLeft) {
    program.show<WindowA>();
    program.window<WindowB>();  // loaded, never shown: keeps nothing alive
    program.unload<WindowA>();
    EXPECT_EQ(tp.end.quits, 1);
    EXPECT_TRUE(program.ended());
    EXPECT_EQ(tp.end.endNows, 0);
}

// endNow hides and releases every window but skips Form_QueryUnload and Form_Unload, and it is
// counted as endNow rather than as a quit.
TEST_F(ProgramTest, EndNowStopsEveryWindowWithoutClosingSteps) {
    program.show<WindowA>();
    program.show<WindowB>();
    WindowA& a = *program.loaded<WindowA>();
    program.endNow();
    EXPECT_EQ(tp.end.endNows, 1);
    EXPECT_EQ(tp.end.quits, 0);
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(a.queries, 0);
    EXPECT_EQ(a.unloads, 0);
    EXPECT_FALSE(a.isVisible());
    EXPECT_FALSE(program.loaded<WindowB>()->isVisible());
    // Nothing acts any more: a click after the end runs no handler.
    a.button->click();
    EXPECT_FALSE(a.afterUnload);
}

// The exception is caught, recorded as "handler name: message", and the window stays registered.
TEST_F(ProgramTest, AnExceptionFromAHandlerDoesNotEscapeAndIsCounted) {
    EXPECT_EQ(program.failures().count(), 0u);
    WindowA::throwOnLoad = true;
    WindowA& a = program.window<WindowA>();
    WindowA::throwOnLoad = false;
    EXPECT_EQ(a.loads, 1);
    EXPECT_EQ(program.loaded<WindowA>(), &a);
    EXPECT_EQ(program.failures().count(), 1u);
    EXPECT_EQ(program.failures().last(), "Form_Load: load failed");
}

// Each throw adds one failure; an exception that is not a std::exception is recorded with a fixed
// text after the handler name.
TEST_F(ProgramTest, AThrowingHandlerIsCountedWithItsNameAndTheWindowGoesOn) {
    program.show<WindowB>();
    WindowB& b = *program.loaded<WindowB>();
    b.fails->click();
    EXPECT_EQ(program.failures().count(), 1u);
    EXPECT_EQ(program.failures().last(), "fails_Click: no such row");
    b.throwsInt->click();
    EXPECT_EQ(program.failures().count(), 2u);
    EXPECT_EQ(program.failures().last(), "throwsInt_Click: an exception that is no std::exception");
    // The window still handles its events.
    b.fails->click();
    // Two clicks on fails give 2 because the counter is increased before each throw.
    EXPECT_EQ(b.clicks, 2);
    EXPECT_EQ(program.failures().count(), 3u);
    EXPECT_TRUE(b.isVisible());
    EXPECT_FALSE(program.ended());
}

}  // namespace
}  // namespace pochta
