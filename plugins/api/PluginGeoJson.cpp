/*
 * Turns GeoJSON values from plugins into point, line and area shapes, reads single points, and
 * builds the JSON objects for map views and positions. The GeoJSON reader descends through
 * collections and features to bare geometries, passing a feature's properties down as the source
 * of name, description and colour. Shape vertices keep the GeoJSON order, longitude first, while
 * readPluginPoint takes and returns latitude first, so the two kinds of pair must not be mixed.
 * Unreadable positions are skipped rather than reported.
 */
#include "plugins/api/PluginGeoJson.h"

#include <QJsonArray>

namespace vesk::plugins {

namespace {

using Path = std::vector<std::pair<double, double>>;

// A GeoJSON position: at least two numbers, longitude first.
bool readPosition(const QJsonValue &v, std::pair<double, double> *out)
{
    if (!v.isArray())
        return false;
    const QJsonArray a = v.toArray();
    // Further numbers are ignored: [10.5, 59.9, 120] gives (10.5, 59.9). On failure `out` keeps
    // its old value, so callers must test the result.
    if (a.size() < 2 || !a.at(0).isDouble() || !a.at(1).isDouble())
        return false;
    *out = {a.at(0).toDouble(), a.at(1).toDouble()};
    return true;
}

// Bad positions are dropped and their neighbours become adjacent: [[1,2],["x",3],[4,5]] gives two
// vertices. A value that is not an array gives an empty path.
Path readPath(const QJsonValue &v)
{
    Path path;
    const QJsonArray a = v.toArray();
    path.reserve(static_cast<std::size_t>(a.size()));
    std::pair<double, double> p;
    for (const QJsonValue &e : a)
        if (readPosition(e, &p))
            path.push_back(p);
    return path;
}

// Each ring becomes one part, in the given order. GeoJSON puts the outer ring first and holes
// after it, so that order carries meaning.
vesk::gis::document::LiveShape polygonShape(const QJsonValue &rings, const vesk::gis::document::LiveShape &texts)
{
    vesk::gis::document::LiveShape shape = texts;
    for (const QJsonValue &ring : rings.toArray())
        shape.parts.push_back(readPath(ring));
    return shape;
}

// The first key that holds a string wins, even an empty one: {"name": "", "title": "A"} gives
// empty text. Values of other types are passed over.
QString firstString(const QJsonObject &o, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString())
            return v.toString();
    }
    return QString();
}

} // namespace

// Shapes are only appended, so the lists may already hold others. `inherited` supplies the texts
// when `value` is a bare geometry or a GeometryCollection.
void readPluginGeoJson(const QJsonValue &value, const QJsonObject &inherited, std::vector<vesk::gis::document::LiveShape> &points,
                       std::vector<vesk::gis::document::LiveShape> &lines, std::vector<vesk::gis::document::LiveShape> &areas)
{
    const QJsonObject o = value.toObject();
    const QJsonValue typeValue = o.value(QLatin1String("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();
    if (type == QLatin1String("FeatureCollection")) {
        // Each feature brings its own properties, so nothing is inherited from outside the
        // collection.
        for (const QJsonValue &f : o.value(QLatin1String("features")).toArray())
            readPluginGeoJson(f, QJsonObject(), points, lines, areas);
        return;
    }
    if (type == QLatin1String("Feature")) {
        // A null geometry converts to an empty object, whose missing type matches no branch, so
        // such a feature adds nothing.
        readPluginGeoJson(o.value(QLatin1String("geometry")), o.value(QLatin1String("properties")).toObject(), points, lines,
                          areas);
        return;
    }
    if (type == QLatin1String("GeometryCollection")) {
        // Every member gets the same texts: a Point and a LineString in one collection become two
        // shapes with the same name, in different lists.
        for (const QJsonValue &g : o.value(QLatin1String("geometries")).toArray())
            readPluginGeoJson(g, inherited, points, lines, areas);
        return;
    }
    // A template without parts, copied for each shape made below.
    vesk::gis::document::LiveShape texts;
    texts.name = firstString(inherited, {"name", "title"});
    texts.description = firstString(inherited, {"description"});
    texts.colour = firstString(inherited, {"colour", "color", "stroke"});
    const QJsonValue coordinates = o.value(QLatin1String("coordinates"));
    std::pair<double, double> p;
    if (type == QLatin1String("Point")) {
        if (readPosition(coordinates, &p)) {
            vesk::gis::document::LiveShape s = texts;
            s.parts.push_back({p});
            points.push_back(std::move(s));
        }
    } else if (type == QLatin1String("MultiPoint")) {
        for (const QJsonValue &e : coordinates.toArray()) {
            // Every readable position becomes a shape of its own, so three positions with one bad
            // give two point shapes.
            if (!readPosition(e, &p))
                continue;
            vesk::gis::document::LiveShape s = texts;
            s.parts.push_back({p});
            points.push_back(std::move(s));
        }
    } else if (type == QLatin1String("LineString")) {
        vesk::gis::document::LiveShape s = texts;
        s.parts.push_back(readPath(coordinates));
        lines.push_back(std::move(s));
    } else if (type == QLatin1String("MultiLineString")) {
        vesk::gis::document::LiveShape s = texts;
        // All lines stay together as parts of a single shape, unlike MultiPolygon below.
        for (const QJsonValue &line : coordinates.toArray())
            s.parts.push_back(readPath(line));
        lines.push_back(std::move(s));
    } else if (type == QLatin1String("Polygon")) {
        areas.push_back(polygonShape(coordinates, texts));
    } else if (type == QLatin1String("MultiPolygon")) {
        // Parts already stand for rings, so each polygon needs its own shape. Two polygons with
        // one hole each give two shapes of two parts.
        for (const QJsonValue &polygon : coordinates.toArray())
            areas.push_back(polygonShape(polygon, texts));
    }
}

std::optional<std::pair<double, double>> readPluginPoint(const QJsonValue &value)
{
    // An array that does not fit falls through to the object test, where it converts to an empty
    // object and ends as no value. Ranges are not checked here.
    if (value.isArray()) {
        const QJsonArray a = value.toArray();
        if (a.size() >= 2 && a.at(0).isDouble() && a.at(1).isDouble())
            return std::pair{a.at(0).toDouble(), a.at(1).toDouble()};
    }
    const QJsonObject o = value.toObject();
    const QJsonValue lat = o.value(QLatin1String("lat")), lon = o.value(QLatin1String("lon"));
    if (lat.isDouble() && lon.isDouble())
        return std::pair{lat.toDouble(), lon.toDouble()};
    return std::nullopt;
}

QJsonObject mapViewJson(const PluginMapView &v)
{
    return QJsonObject{{QStringLiteral("lat"), v.lat},
                       {QStringLiteral("lon"), v.lon},
                       {QStringLiteral("zoom"), v.zoom},
                       {QStringLiteral("bearing"), v.bearing},
                       {QStringLiteral("pitch"), v.pitch},
                       {QStringLiteral("bounds"), QJsonObject{{QStringLiteral("north"), v.north},
                                                              {QStringLiteral("south"), v.south},
                                                              {QStringLiteral("east"), v.east},
                                                              {QStringLiteral("west"), v.west}}}};
}

QJsonObject positionJson(const PluginPosition &p)
{
    // Optional readings are left out when absent, so a script can tell an unknown heading from a
    // heading of 0.
    QJsonObject o{{QStringLiteral("lat"), p.lat}, {QStringLiteral("lon"), p.lon}};
    if (p.altitude)
        o[QStringLiteral("altitude")] = *p.altitude;
    if (p.accuracy)
        o[QStringLiteral("accuracy")] = *p.accuracy;
    if (p.heading)
        o[QStringLiteral("heading")] = *p.heading;
    if (p.speed)
        o[QStringLiteral("speed")] = *p.speed;
    o[QStringLiteral("source")] = QString::fromStdString(p.source);
    return o;
}

} // namespace vesk::plugins
