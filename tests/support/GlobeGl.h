#pragma once

// Pieces the tests of the globe on a real OpenGL 4.1 context share: the
// surface format, a wait long enough for a loaded machine, and showing a
// globe until it can draw.

#include "app/globe/EngineView.h"
#include "app/globe/GlobeView.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSize>
#include <QSurfaceFormat>
#include <QTest>

#include <functional>

namespace vesk::test::globegl {

// Every globe made from now on asks for an OpenGL 4.1 core context.
inline void useGl41() { QSurfaceFormat::setDefaultFormat(vesk::app::globe::EngineView::surfaceFormat()); }

// Runs the event loop until `condition` holds or `ms` pass (a minute: a
// loaded machine may take that long to draw); whether it holds.
template <typename Condition>
bool waitFor(Condition condition, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QTest::qWait(10);
    return condition();
}

// Shows `globe` at `size` and waits until its window is exposed and its
// OpenGL is ready, and `ready` holds when given. A fatal failure otherwise.
inline void showGlobe(vesk::app::globe::GlobeView &globe, QSize size = {400, 300}, const std::function<bool()> &ready = {})
{
    globe.resize(size);
    globe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&globe));
    ASSERT_TRUE(waitFor([&] { return globe.glReady() && (!ready || ready()); })) << "no OpenGL 4.1 context";
}

// A shown globe looking straight down on the ground at 10° N 20° E from
// `range` metres, its terrain up and the view settled.
inline void showOverGround(vesk::app::globe::GlobeView &globe, double range = 20'000)
{
    showGlobe(globe, {400, 300}, [&] { return globe.terrainLayer() != 0; });
    if (::testing::Test::HasFatalFailure())
        return;
    globe.setView(10, 20, range, 0, -90);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
}

} // namespace vesk::test::globegl
