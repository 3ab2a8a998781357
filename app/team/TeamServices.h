#pragma once

// What the team session and its pane take from outside besides the
// hooks: the makers of the three links, the clock, the pane's dialogs and
// the timer periods. The defaults are the program's own (the real links, the system clock, 4 s periods); tests hand
// in fake links, a clock they move and short periods.

#include "links/LinksFwd.h"

#include <QtGlobal>

#include <functional>

class QDialog;
class QObject;

namespace vesk::app::team {

struct TeamServices {
    // Each maker gets the session as the parent of the link it makes; an
    // empty maker makes the real link.
    std::function<vesk::links::TakLink *(QObject *parent)> makeTakLink;
    std::function<vesk::links::TakMesh *(QObject *parent)> makeNearby;
    std::function<vesk::links::MeshRadio *(QObject *parent)> makeRadio;
    // Milliseconds since 1970; the system clock when empty.
    std::function<qint64()> clock;
    // Runs a modal dialog of the pane and returns its result; QDialog::exec
    // when empty. Tests answer the dialog here.
    std::function<int(QDialog *dialog)> runDialog;
    // The own report and roster sweep period.
    int reportIntervalMs = 4000;
    // The roster, the contact markers, the drawings and the counts follow
    // the model at most this often; 0 shows each change at once.
    int viewRefreshMs = 250;
    // The map items' timers (the announcement after joining, the periodic
    // announcement, the repeats of a delete) run at this fraction of their
    // time; tests shorten them.
    double itemTimerScale = 1.0;
    // "Join automatically" while "team/localMesh" holds nothing.
    bool joinNearbyByDefault = true;
};

} // namespace vesk::app::team
