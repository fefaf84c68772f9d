// A program object with the real links over TCP, for the end-to-end tests:
// recorded message boxes, a fixed time of day and a recorded end of the
// program as in TestProgram (recording_services.h), but the Qt link factory.
// A handler that lets an exception escape is counted and fails the test at
// the end. The test links pochta_link_qt.
// GUI thread only.
#pragma once

#include "link/qt/qt_link.h"
#include "support/recording_services.h"
#include "ui/program.h"

namespace pochta::testing {

struct RealProgram {
    RecordingMessageBoxes boxes;
    QtLinkFactory links;
    FixedTimeOfDay time;
    RecordingProgramEnd end;
    Program program{boxes, links, time, end};

    RealProgram() { links.countFailuresIn(program.failures()); }
    ~RealProgram() { expectNoCaughtFailures(program); }
    RealProgram(const RealProgram&) = delete;
    RealProgram& operator=(const RealProgram&) = delete;
};

}  // namespace pochta::testing
