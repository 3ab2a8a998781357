#pragma once

// The two hook records that pane and plugin hook records share, embedded as
// their bases: the live layers a pane fills by name, and the window's
// messages. The window fills them; any member may be empty and is then not
// called.

#include "gis/document/LiveItems.h"

#include <QColor>
#include <QString>

#include <functional>
#include <vector>

namespace vesk::gis::document {

// Live layers of the GIS document by name, each replaced whole: an empty
// list empties the layer, removeLiveLayer takes it away.
struct LiveLayerHooks {
    std::function<void(const QString &layer, const std::vector<LivePoint> &points)> setLivePoints;
    std::function<void(const QString &layer, const std::vector<LiveLine> &lines, const QColor &colour, double width)>
        setLiveLines;
    std::function<void(const QString &layer)> removeLiveLayer;
};

// The window's messages: a line of the log, the status line, a notification.
struct MessageHooks {
    std::function<void(const QString &line)> log;
    std::function<void(const QString &text)> setStatus;
    std::function<void(const QString &title, const QString &text)> notify;
};

} // namespace vesk::gis::document
