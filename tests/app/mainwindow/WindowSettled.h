#pragma once

// Waiting for the window's map to draw and settle, as the window's
// picture tests do before they look at it.

#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"

#include <QElapsedTimer>
#include <QTest>

namespace vesk::test {

// True once the globe has drawn and the map has settled, within `ms`.
inline bool waitSettled(vesk::app::mainwindow::MainWindow &window, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!(window.globe()->glReady() && window.isMapSettled()) && clock.elapsed() < ms)
        QTest::qWait(20);
    return window.isMapSettled();
}

} // namespace vesk::test
