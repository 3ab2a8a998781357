// The map operations of the plugin script API: live layers, the view,
// picking, elevations, added points and GIS files.

#include "plugins/api/MapOperations.h"

#include "plugins/PluginHostHooks.h"
#include "plugins/api/PluginGeoJson.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace vesk::plugins {

namespace {

// install() registers one lambda per operation name, and each reads its arguments from a JSON
// object. The drawing, view and file operations pass their work to a callback in m_hooks once they
// have found it set. Names of drawn layers are kept in m_liveLayers, so map.clear and stop() take
// away only layers put up through this object. Picking and elevations answer later through a
// promise number; the other operations return a result or fill the error text at once. Listeners
// sit in m_mapListeners under the id that map.on returned, and deliverMapEvent() calls those whose
// event name matches.
QString textOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// The colour text of a style: "colour", else "color", else the fallback.
QString styleColour(const QJsonObject &o, const QString &fallback)
{
    // Only the type decides, not the content: an empty "colour" string still wins over "color" and
    // over the fallback.
    const QJsonValue a = o.value(QLatin1String("colour"));
    if (a.isString())
        return a.toString();
    const QJsonValue b = o.value(QLatin1String("color"));
    if (b.isString())
        return b.toString();
    return fallback;
}

// QJsonDocument takes only an object or an array at its top level, so the value is wrapped in an
// array and the two brackets are cut off again: 5 becomes "[5]", then "5".
QByteArray compactText(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// A file name for the data folder: characters other than ASCII letters,
// digits, blank, "_", "." and "-" become "_" each.
QString layerFileName(const QString &name)
{
    // A slash becomes "_", so "a/b" gives "a_b" and a name cannot lead into another folder. The
    // loop works on UTF-16 units, so a character stored as a surrogate pair turns into two
    // underscores.
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == ' ' || u == '_' ||
                          u == '.' || u == '-';
        out += keep ? c : QChar(u'_');
    }
    // Each unit of the name yields one unit here, so only an empty name leads to "layer".
    return out.isEmpty() ? QStringLiteral("layer") : out;
}

} // namespace

// Both texts go into one arg() call, so a "%2" inside the plugin's name stays as written instead
// of being replaced by the layer text. Callers append " lines", " areas" or " tiles" to the result
// to keep the kinds of one layer apart.
QString MapOperations::liveLayerName(const QString &layer) const
{
    return QStringLiteral("%1: %2").arg(QString::fromStdString(m_manifest.name),
                                        layer.isEmpty() ? QStringLiteral("Layer") : layer);
}

bool MapOperations::hasListener(const QString &event) const
{
    for (const auto &[id, listener] : m_mapListeners)
        if (listener.first == event)
            return true;
    return false;
}

void MapOperations::deliverMapEvent(const QString &event, const QJsonObject &payload)
{
    if (!running())
        return;
    // A callback may call map.on or map.off and so change m_mapListeners during the loop. Walking
    // a copy keeps the iterator valid; a listener added this way first hears the next event.
    const auto copy = m_mapListeners;
    for (const auto &[id, listener] : copy)
        if (listener.first == event)
            dispatch(listener.second, QJsonArray{payload}, QStringLiteral("map.on %1").arg(event));
}

void MapOperations::stop()
{
    // The listeners go first, so a map event raised while the layers come off finds nobody to
    // call.
    m_mapListeners.clear();
    if (m_hooks && m_hooks->removeLiveLayer)
        for (const QString &name : std::as_const(m_liveLayers))
            m_hooks->removeLiveLayer(name);
    m_liveLayers.clear();
}

// The lambdas capture this, so the object has to outlive their use by the registry. A plain
// QJsonValue() is the null result; a failure is told through the second parameter where an
// operation names it.
void MapOperations::install(PluginOperationRegistry &registry)
{
    registry.add(QStringLiteral("map.points"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        if (!m_hooks || !m_hooks->setLivePoints)
            return QJsonValue();
        std::vector<vesk::gis::document::LivePoint> points;
        const QJsonArray list = args.value(QLatin1String("points")).toArray();
        points.reserve(static_cast<std::size_t>(list.size()));
        for (const QJsonValue &e : list) {
            const QJsonObject o = e.toObject();
            vesk::gis::document::LivePoint p;
            // An entry without a numeric lat or lon is kept, and the missing coordinate counts as
            // 0. Map.lines, in contrast, leaves out points it cannot read.
            p.lat = o.value(QLatin1String("lat")).toDouble(0);
            p.lon = o.value(QLatin1String("lon")).toDouble(0);
            p.label = textOf(o, "name");
            p.detail = textOf(o, "description");
            p.symbol = textOf(o, "icon");
            p.colour = styleColour(o, QStringLiteral("#ef4444"));
            // Without a numeric course the point keeps the heading that LivePoint starts with, so
            // "no course" stays distinct from a course of 0 given by the script.
            const QJsonValue course = o.value(QLatin1String("course"));
            if (course.isDouble())
                p.heading = course.toDouble();
            points.push_back(std::move(p));
        }
        const QString name = liveLayerName(stringArg(args, "layer"));
        // The name is noted for map.clear and stop(). Being a set, m_liveLayers holds it once
        // however often the layer is redrawn.
        m_liveLayers.insert(name);
        m_hooks->setLivePoints(name, points);
        return QJsonValue();
    });

    registry.add(QStringLiteral("map.lines"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        if (!m_hooks || !m_hooks->setLiveLines)
            return QJsonValue();
        std::vector<vesk::gis::document::LiveLine> lines;
        for (const QJsonValue &e : args.value(QLatin1String("lines")).toArray()) {
            const QJsonObject o = e.toObject();
            std::vector<std::pair<double, double>> path;
            // Points that cannot be read are skipped, which joins their neighbours directly. The
            // pair is turned round here, second value first, while map.elevation passes the same
            // kind of pair on unchanged.
            for (const QJsonValue &pv : o.value(QLatin1String("points")).toArray())
                if (auto p = readPluginPoint(pv))
                    path.emplace_back(p->second, p->first);
            // The count is taken after unreadable points have dropped out: three entries with one
            // readable point leave a path of 1, and the line is skipped without an error.
            if (path.size() < 2)
                continue;
            vesk::gis::document::LiveLine line;
            line.paths.push_back(std::move(path));
            line.label = textOf(o, "name");
            lines.push_back(std::move(line));
        }
        const QJsonObject style = args.value(QLatin1String("style")).toObject();
        // A colour text that Qt cannot parse gives an invalid QColor, replaced below by the same
        // orange as the default text: f9, 73 and 16 in hexadecimal are 249, 115 and 22.
        QColor colour = QColor::fromString(styleColour(style, QStringLiteral("#f97316")));
        if (!colour.isValid())
            colour = QColor(249, 115, 22);
        const double width = style.value(QLatin1String("width")).toDouble(2);
        // The suffix lets points and lines of one layer stand side by side. Map.geojson builds the
        // same name for its lines, so both operations address the same live layer.
        const QString name = liveLayerName(stringArg(args, "layer")) + QStringLiteral(" lines");
        m_liveLayers.insert(name);
        m_hooks->setLiveLines(name, lines, colour, width);
        return QJsonValue();
    });

    registry.add(QStringLiteral("map.geojson"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!m_hooks || !m_hooks->setLiveShapes) {
            *error = QStringLiteral("this app cannot draw GeoJSON layers");
            return QJsonValue();
        }
        std::vector<vesk::gis::document::LiveShape> points, lines, areas;
        readPluginGeoJson(args.value(QLatin1String("data")), QJsonObject(), points, lines, areas);
        const QJsonObject o = args.value(QLatin1String("style")).toObject();
        vesk::gis::document::LiveShapeStyle style;
        style.colour = styleColour(o, QStringLiteral("#f97316"));
        style.lineWidth = o.value(QLatin1String("width")).toDouble(2);
        style.fillOpacity = o.value(QLatin1String("fillOpacity")).toDouble(0.25);
        const QJsonValue radius = o.value(QLatin1String("radius"));
        // The script gives a radius and the style wants a full size, so a radius of 5 becomes 10.
        // The default of 14 equals a radius of 7.
        style.pointSize = radius.isDouble() ? 2 * radius.toDouble() : 14;
        const QString base = liveLayerName(stringArg(args, "layer"));
        const struct {
            std::vector<vesk::gis::document::LiveShape> *shapes;
            QString name;
            vesk::gis::document::LiveShapeKind kind;
        } kinds[] = {{&points, base, vesk::gis::document::LiveShapeKind::Points},
                     {&lines, base + QStringLiteral(" lines"), vesk::gis::document::LiveShapeKind::Lines},
                     {&areas, base + QStringLiteral(" areas"), vesk::gis::document::LiveShapeKind::Areas}};
        for (const auto &k : kinds) {
            // A kind with no shapes takes its earlier layer off the map, so redrawing without
            // areas leaves no stale ones. This also covers a layer that map.points or map.lines
            // drew under the same name. Without the removal hook the name stays recorded.
            if (k.shapes->empty()) {
                if (m_liveLayers.contains(k.name) && m_hooks->removeLiveLayer) {
                    m_hooks->removeLiveLayer(k.name);
                    m_liveLayers.remove(k.name);
                }
                continue;
            }
            m_liveLayers.insert(k.name);
            m_hooks->setLiveShapes(k.name, k.kind, *k.shapes, style);
        }
        // The number of shapes over all three kinds. The cast is needed because QJsonValue has no
        // constructor for an unsigned size.
        return double(points.size() + lines.size() + areas.size());
    });

    registry.add(QStringLiteral("map.tiles"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionNetwork, QStringLiteral("map.tiles"), error))
            return QJsonValue();
        const QString text = stringArg(args, "url");
        const QUrl url(text, QUrl::TolerantMode);
        const QString scheme = url.scheme();
        // The placeholders are looked for in the raw text, and the raw text is what the hook
        // receives, since a parsed QUrl may percent-encode the braces. QUrl gives the scheme in
        // lower case, so "HTTPS" passes the comparison too.
        if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
            !text.contains(QLatin1String("{z}")) || !text.contains(QLatin1String("{x}")) ||
            !text.contains(QLatin1String("{y}"))) {
            *error = QStringLiteral("map.tiles needs an http(s) URL template with {z}, {x} and {y}");
            return QJsonValue();
        }
        const QString host = url.host(QUrl::FullyDecoded);
        if (!checkPluginHost(m_manifest, host.toStdString())) {
            *error = QStringLiteral("map.tiles: %1 is not in the plugin's \"hosts\" list").arg(host);
            return QJsonValue();
        }
        if (!m_hooks || !m_hooks->setLiveTiles) {
            *error = QStringLiteral("this app cannot add tile layers");
            return QJsonValue();
        }
        const QString name = liveLayerName(stringArg(args, "layer")) + QStringLiteral(" tiles");
        m_liveLayers.insert(name);
        const double opacity = std::clamp(numberArg(args, "opacity", 1), 0.0, 1.0);
        // "maxZoom" comes before "maxzoom", and a value that is not a number falls through to the
        // next choice, at last to 19. A fraction is cut, so 18.9 gives 18.
        double maxZoom = 19;
        if (args.value(QLatin1String("maxZoom")).isDouble())
            maxZoom = args.value(QLatin1String("maxZoom")).toDouble();
        else if (args.value(QLatin1String("maxzoom")).isDouble())
            maxZoom = args.value(QLatin1String("maxzoom")).toDouble();
        // Truncated toward zero; values beyond the int range are held at it.
        maxZoom = std::isfinite(maxZoom) ? std::clamp(std::trunc(maxZoom), -2147483648.0, 2147483647.0) : 19;
        // std::clamp lets NaN through because its comparisons with NaN are false, so that case is
        // turned into full opacity here.
        m_hooks->setLiveTiles(name, text, static_cast<int>(maxZoom), std::isnan(opacity) ? 1.0 : opacity);
        return QJsonValue();
    });

    registry.add(QStringLiteral("map.clear"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        if (!m_hooks || !m_hooks->removeLiveLayer)
            return QJsonValue();
        const QString base = liveLayerName(stringArg(args, "layer"));
        for (const QString &name :
             {base, base + QStringLiteral(" lines"), base + QStringLiteral(" areas"), base + QStringLiteral(" tiles")}) {
            // remove() is false for a name not held, so the hook is called only for layers this
            // object has drawn. One call clears all four kinds of the layer.
            if (!m_liveLayers.remove(name))
                continue;
            m_hooks->removeLiveLayer(name);
        }
        return QJsonValue();
    });

    registry.add(QStringLiteral("map.goto"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        if (!m_hooks || !m_hooks->goTo)
            return QJsonValue();
        // Stays empty unless the script gave a number, so the hook can tell a missing zoom from a
        // zoom of 0.
        std::optional<double> zoom;
        if (args.value(QLatin1String("zoom")).isDouble())
            zoom = args.value(QLatin1String("zoom")).toDouble();
        m_hooks->goTo(numberArg(args, "lat", 0), numberArg(args, "lon", 0), zoom);
        return QJsonValue();
    });

    registry.add(QStringLiteral("map.view"), [this](const QJsonObject &, QString *) -> QJsonValue {
        if (!m_hooks || !m_hooks->mapView)
            return QJsonValue();
        const std::optional<PluginMapView> view = m_hooks->mapView();
        return view ? QJsonValue(mapViewJson(*view)) : QJsonValue();
    });

    registry.add(QStringLiteral("map.pick"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        const int promise = static_cast<int>(numberArg(args, "$promise", 0));
        // The return value is null in either case; a refusal reaches the script through the
        // promise and not through the error text.
        if (!m_hooks || !m_hooks->pickPoint) {
            settleLater(promise, false, QStringLiteral("picking a point is not available"));
            return QJsonValue();
        }
        QString prompt = stringArg(args, "prompt");
        if (prompt.isEmpty())
            prompt = QStringLiteral("Click the map");
        // The click may come long after this call. The QPointer turns null if the object has been
        // deleted, and running() covers a plugin that has stopped; in both cases the promise is
        // left alone.
        QPointer<MapOperations> self(this);
        m_hooks->pickPoint(prompt, [self, promise](double lat, double lon) {
            if (!self || !self->running())
                return;
            self->settle(promise, true, QJsonObject{{QStringLiteral("lat"), lat}, {QStringLiteral("lon"), lon}});
        });
        return QJsonValue();
    });

    registry.add(QStringLiteral("map.elevation"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        const int promise = static_cast<int>(numberArg(args, "$promise", 0));
        std::vector<std::pair<double, double>> points;
        for (const QJsonValue &v : args.value(QLatin1String("points")).toArray())
            if (auto p = readPluginPoint(v))
                points.push_back(*p);
        // A missing hook or a list without readable points resolves the promise with an empty
        // array instead of rejecting it. Since unreadable points were skipped above, the answer
        // can be shorter than the script's list.
        if (!m_hooks || !m_hooks->elevationAlong || points.empty()) {
            settleLater(promise, true, QJsonArray());
            return QJsonValue();
        }
        QPointer<MapOperations> self(this);
        m_hooks->elevationAlong(std::move(points), 10, [self, promise](std::vector<double> heights) {
            if (!self || !self->running())
                return;
            QJsonArray out;
            // JSON has no NaN, so a height that is not known becomes null and keeps its place:
            // 12.5 and NaN give [12.5, null].
            for (double h : heights)
                out.append(std::isnan(h) ? QJsonValue() : QJsonValue(h));
            self->settle(promise, true, out);
        });
        return QJsonValue();
    });

    registry.add(QStringLiteral("map.addpoint"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        if (!m_hooks || !m_hooks->addPointItem)
            return QJsonValue();
        // The point is not noted in m_liveLayers, so map.clear and stop() leave it alone.
        m_hooks->addPointItem(numberArg(args, "lat", 0), numberArg(args, "lon", 0), stringArg(args, "name"));
        return QJsonValue();
    });

    registry.add(QStringLiteral("map.addgeojson"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!m_hooks || !m_hooks->openData) {
            *error = QStringLiteral("this app cannot add GIS layers");
            return false;
        }
        const QString fileName = layerFileName(stringArg(args, "name"));
        // The folder has to exist before the tests below, because canonicalFilePath() is empty for
        // a missing path. A failed mkpath() therefore shows up there as a refused write.
        QDir(m_dataFolder).mkpath(QStringLiteral("layers"));
        const QString path = QDir(m_dataFolder).filePath(QStringLiteral("layers/%1.geojson").arg(fileName));
        const QJsonValue data = args.value(QLatin1String("data"));
        // A "layers" link that leads out of the data folder is not followed.
        const QString root = QFileInfo(m_dataFolder).canonicalFilePath();
        const QString layers = QFileInfo(QDir(m_dataFolder).filePath(QStringLiteral("layers"))).canonicalFilePath();
        const QFileInfo target(path);
        // The added slash makes the comparison end at a folder border; without it a root "data/a"
        // would also match "data/ab/layers". An existing target that is a link must resolve inside
        // the root as well, and a dangling link resolves to an empty path and fails.
        bool ok = !root.isEmpty() && layers.startsWith(root + QLatin1Char('/')) &&
                  (!target.isSymLink() || target.canonicalFilePath().startsWith(root + QLatin1Char('/')));
        // QSaveFile writes to a temporary file and replaces the target only in commit(), so a
        // short or failed write leaves an older file of that name as it was.
        QSaveFile file(path);
        ok = ok && file.open(QIODevice::WriteOnly);
        if (ok) {
            // Missing data is written as the JSON text null.
            const QByteArray text = compactText(data.isUndefined() ? QJsonValue() : data);
            ok = file.write(text) == text.size() && file.commit();
        }
        if (!ok) {
            *error = QStringLiteral("could not write %1").arg(path);
            return false;
        }
        // Reached only after the commit, so the hook is given a complete file. A later call with
        // the same name overwrites that file.
        m_hooks->openData(path);
        return true;
    });

    registry.add(QStringLiteral("map.metric"), [this](const QJsonObject &, QString *) -> QJsonValue {
        // Metric is the answer when the app offers no hook for it.
        if (!m_hooks || !m_hooks->metricUnits)
            return true;
        return m_hooks->metricUnits();
    });

    registry.add(QStringLiteral("map.on"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        const QString event = stringArg(args, "event");
        // Tested before an id is taken, so a misspelt event is reported and leaves no listener
        // that could not fire.
        if (event != QLatin1String("click") && event != QLatin1String("longpress") && event != QLatin1String("moveend")) {
            *error = QStringLiteral("map.on knows click, longpress and moveend, not %1").arg(event);
            return QJsonValue();
        }
        const int id = takeId();
        m_mapListeners[id] = {event, callbackArg(args, "fn")};
        // Told after the map has changed, so a receiver that asks hasListener() sees the new
        // state.
        m_ctx.listenersChanged();
        return id;
    });
    registry.add(QStringLiteral("map.off"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        auto it = m_mapListeners.find(static_cast<int>(numberArg(args, "id", 0)));
        if (it == m_mapListeners.end())
            return QJsonValue();
        // The callback number is copied out first because erase() destroys the entry it lives in.
        // An unknown id has returned above, so a second map.off with the same id does nothing.
        const int fn = it->second.second;
        m_mapListeners.erase(it);
        release(fn);
        m_ctx.listenersChanged();
        return QJsonValue();
    });
}

} // namespace vesk::plugins
