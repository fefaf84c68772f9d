// Waits for the window and end-to-end tests, on Qt Test's documented
// QTest::qWaitFor: events keep running while a test waits, and every wait
// has a bound, so a test never sleeps blindly and never hangs.
// GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QTest>

namespace pochta::testing {

// The bound of a wait on a real server; never reached when things work.
inline constexpr int kWaitBoundMs = 15000;

// Runs step() until done() holds, at most once every everyMs while events
// run, for at most boundMs; returns done(). For an action that is refused
// until something in the background is ready (a link still connecting), or
// a poll that is asked again until its answer is complete.
template <class Step, class Done>
bool retry(Step&& step, Done&& done, int boundMs = kWaitBoundMs, qint64 everyMs = 50) {
    QElapsedTimer sinceStep;
    return QTest::qWaitFor(
        [&] {
            if (done())
                return true;
            if (!sinceStep.isValid() || sinceStep.hasExpired(everyMs)) {
                step();
                sinceStep.start();
            }
            return done();
        },
        boundMs);
}

}  // namespace pochta::testing
