#pragma once

// What every tool of the globe view uses of the view: the engine, a repaint,
// the message log and the tool pill. Each tool's own hook record adds what it
// alone uses.

#include "map/engine/EngineFwd.h"

#include <QString>

#include <functional>

namespace vesk::app::globe {

struct GlobeToolHooks {
    // The engine the tool picks the ground in and draws with.
    vesk::map::engine::MapFacade *engine = nullptr;
    // Schedules a repaint of the map.
    std::function<void()> redraw;
    // A line for the message log.
    std::function<void(const QString &)> message;
    // The tool state changed (the tool pill follows).
    std::function<void()> toolStateChanged;
};

} // namespace vesk::app::globe
