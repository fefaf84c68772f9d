// Makes Qt Test's checks fail the GoogleTest test they run in. Qt's QVERIFY
// and QCOMPARE report to Qt Test's own log and return from the function, so
// under GoogleTest a QTRY_VERIFY or QTRY_COMPARE that times out (both end in
// them) would end the test early and let it pass. Here they are GoogleTest
// assertions instead; like Qt's, they return from the test body.
// recording_services.h includes this, so every window and end-to-end test
// has it, whichever of the two headers it includes first.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#undef QVERIFY
#define QVERIFY(statement) ASSERT_TRUE(statement) << "waited in vain for " #statement
#undef QCOMPARE
#define QCOMPARE(actual, expected) ASSERT_EQ(actual, expected) << "waited in vain"
