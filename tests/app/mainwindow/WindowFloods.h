#pragma once

// The whole window under a flood from one of its links: shown, joined,
// flooded, then closed while the rest of the flood is on its way in. The
// close must take less than 2 s, the session must be written and the
// window's thread must never have been held for the stall bound. Each flood
// runs in a child process (tests/support/FloodChild.h), which measures its
// own growth and stalls.

#include "app/mainwindow/MainWindow.h"
#include "app/workbench/GisWorkbench.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/FloodChild.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace vesk::app::mainwindow::test {

// A shown window joined by `join`, flooded by `flood` until it answers
// true, then closed: the close takes less than 2 s, the session is written
// and the window was never held for `stallMs`. `check` looks at the window
// just before it closes.
inline void floodThenClose(const std::function<void(MainWindow &)> &join, const std::function<bool()> &flood,
                           const std::function<void(MainWindow &)> &check, qint64 stallMs = 100)
{
    MainWindow window{vesk::test::engineServices()};
    window.resize(900, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    join(window);
    if (::testing::Test::HasFatalFailure())
        return;
    vesk::test::FloodMeasure measure;
    ASSERT_TRUE(measure.start());
    ASSERT_TRUE(flood());
    QTest::qWait(200);
    check(window);
    const QString session = vesk::app::workbench::GisWorkbench::sessionPath();
    QFile::remove(session);
    QElapsedTimer closing;
    closing.start();
    window.close();
    const qint64 closeMs = closing.elapsed();
    const qint64 worstMs = measure.finish();
    std::printf("close-ms=%lld\n", static_cast<long long>(closeMs));
    EXPECT_LT(closeMs, 2000);
    EXPECT_TRUE(QFile::exists(session)) << "the session is written";
    EXPECT_LT(worstMs, stallMs) << "the longest the window was held while the flood came in";
}

} // namespace vesk::app::mainwindow::test
