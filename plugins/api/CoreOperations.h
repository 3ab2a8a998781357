#pragma once

// The core of the plugin script API: the log, the plugin's own
// information, and timers.

#include "plugins/PluginOperation.h"

#include <QPointer>

#include <map>

class QTimer;

namespace vesk::plugins {

class CoreOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
    // Stops every timer.
    void stop() override;

    int timerCount() const { return static_cast<int>(m_timers.size()); }

private:
    void timerFired(int timerId, int callbackId, bool repeat);

    std::map<int, QPointer<QTimer>> m_timers;
};

} // namespace vesk::plugins
