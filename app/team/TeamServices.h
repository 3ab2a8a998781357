#pragma once

// What the team pane takes from outside besides its hooks: the makers of
// its three links, the clock and its timer periods. The defaults are the
// program's own (the real links, the system clock, 4 s periods); tests hand
// in fake links, a clock they move and short periods.

#include <QtGlobal>

#include <functional>

class QObject;

namespace vesk::app {

class MeshRadio;
class TakLink;
class TakMesh;

struct TeamServices {
    // Each maker gets the pane as the parent of the link it makes; an empty
    // maker makes the real link.
    std::function<TakLink *(QObject *parent)> makeTakLink;
    std::function<TakMesh *(QObject *parent)> makeNearby;
    std::function<MeshRadio *(QObject *parent)> makeRadio;
    // Milliseconds since 1970; the system clock when empty.
    std::function<qint64()> clock;
    // The own report and roster sweep period.
    int reportIntervalMs = 4000;
    // "Join automatically" while "team/localMesh" holds nothing.
    bool joinNearbyByDefault = true;
};

} // namespace vesk::app
