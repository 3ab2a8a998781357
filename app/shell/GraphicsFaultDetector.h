#pragma once

// Watches the log messages for the rendering layer's reports of a lost or
// unusable drawing context. A sustained burst restarts a supervised program
// with exit code 75; an unsupervised one tells the user to restart.

#include <QString>

#include <cstdint>

namespace vesk::app::shell {

class GraphicsFaultDetector {
public:
    // Any thread; the message handler calls it for every message. Ignores
    // everything until the watchdog has started.
    static void feed(const QString &text);
    // The same at a given monotonic time.
    static void feedAt(const QString &text, std::int64_t nowMs);

    static bool isFaultMessage(const QString &text);

    // GUI thread, queued by feed when a burst fires.
    static void onFault();
};

} // namespace vesk::app::shell
