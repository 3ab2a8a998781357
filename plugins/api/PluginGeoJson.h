#pragma once

// Reading the GeoJSON that plugins hand to the map, and the small records
// that cross between plugins and the map.
//
// readPluginGeoJson reads RFC 7946 objects leniently: whatever it does not
// recognise yields no shapes, never an error. It recurses once per level of
// collections; the values it reads come from the host-call parser, which
// refuses JSON nested deeper than vesk::base::kMaxJsonNesting.

#include "plugins/PluginHostHooks.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>
#include <utility>
#include <vector>

namespace vesk::plugins {

// Appends the shapes of `value` to the three lists: points, lines, areas.
void readPluginGeoJson(const QJsonValue &value, const QJsonObject &inherited, std::vector<vesk::gis::document::LiveShape> &points,
                       std::vector<vesk::gis::document::LiveShape> &lines, std::vector<vesk::gis::document::LiveShape> &areas);

// A point given by a plugin: [lat, lon] or {"lat", "lon"} with JSON numbers.
std::optional<std::pair<double, double>> readPluginPoint(const QJsonValue &value);

// The script-side MapView object of a view record.
QJsonObject mapViewJson(const PluginMapView &view);

// The script-side Position object of a position record.
QJsonObject positionJson(const PluginPosition &position);

} // namespace vesk::plugins
