#pragma once

// The main of the benchmarks that build widgets.

#include "bench/BenchMain.h"

#include <QApplication>
#include <QByteArray>

namespace vesk::bench {

// Runs the benchmarks asked for on the command line inside a widget
// application, on the offscreen platform unless QT_QPA_PLATFORM names one;
// 1 for an argument neither Qt nor the benchmark library knows.
inline int runWithWidgetApplication(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}

} // namespace vesk::bench
