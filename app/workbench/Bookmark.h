#pragma once

#include <QJsonArray>
#include <QString>

#include <vector>

namespace vesk::app::workbench {

// A named camera view of the globe.
struct Bookmark {
    QString name;
    double lat = 0.0;
    double lon = 0.0;
    double range = 10000.0;
    double heading = 0.0;
    double pitch = -90.0;
};

// [{"name", "lat", "lon", "range", "heading", "pitch"}, …] in list order.
QJsonArray bookmarksToJson(const std::vector<Bookmark> &bookmarks);
// Every element becomes a bookmark; missing or non-number members take the
// defaults above, and an element that is not an object reads as an empty one.
std::vector<Bookmark> bookmarksFromJson(const QJsonArray &array);

} // namespace vesk::app::workbench
