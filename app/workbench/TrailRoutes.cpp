/*
 * Turns the waypoints of the route tool into a saved line that follows trails. routeTool hands the
 * tool two callbacks: one sends waypoints through requestTrailRoute, which builds the URL, fetches
 * it within limits and lets readTrailRoute parse the body; the other gives the planned route to
 * finishPlannedRoute, which describes and draws it. A route starts as the waypoints themselves and
 * is replaced only once a reply has been read completely, so a network or parse failure still
 * yields a path. The found flag tells the two cases apart when the description is written.
 */
#include "app/workbench/TrailRoutes.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchWeb.h"

#include <QAction>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrlQuery>

#include <charconv>
#include <cmath>

#include "app/globe/GlobeView.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WebRequests.h"
#include "base/BoundedJson.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"

namespace vesk::app::workbench {

namespace {

// A number written as JSON text ("1234", "56.5"); nothing otherwise.
std::optional<double> numberText(const nlohmann::json &properties, const char *key)
{
    const auto it = properties.find(key);
    if (it == properties.end() || !it->is_string())
        return std::nullopt;
    const std::string &text = it->get_ref<const std::string &>();
    double value = 0;
    // from_chars ignores the locale and stops at the first character it can't use, so the end
    // check below rejects "1234 m" while "1234" passes. It also accepts "inf" and "nan", hence the
    // isfinite test.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

QString trailRouterBase()
{
    const QByteArray override = qgetenv("VESK_BROUTER_URL");
    return override.isEmpty() ? QStringLiteral("https://brouter.de") : QString::fromUtf8(override);
}

QUrl trailRouteUrl(const QString &base, const std::vector<vesk::gis::Coord> &waypoints)
{
    QStringList points;
    // Longitude goes first, and the fixed format avoids exponents. Six decimals of a degree are
    // about 0.1 m of latitude.
    for (const vesk::gis::Coord &c : waypoints)
        points << QStringLiteral("%1,%2").arg(QString::number(c.lon, 'f', 6), QString::number(c.lat, 'f', 6));
    QUrl url(base);
    // The path is appended to that of the base, so a router mounted under a prefix works: a base
    // path of "/api" becomes "/api/brouter".
    url.setPath(url.path() + QStringLiteral("/brouter"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("lonlats"), points.join(QLatin1Char('|')));
    query.addQueryItem(QStringLiteral("profile"), QStringLiteral("hiking-mountain"));
    query.addQueryItem(QStringLiteral("alternativeidx"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("geojson"));
    url.setQuery(query);
    return url;
}

RoutedPath readTrailRoute(const QByteArray &body, const std::vector<vesk::gis::Coord> &waypoints)
{
    RoutedPath route;
    // Each early return below hands back this fallback, with found not set.
    route.path = waypoints;
    const std::optional<nlohmann::json> json =
        base::parseBoundedJson(std::string_view(body.constData(), std::size_t(body.size())));
    if (!json || !json->is_object())
        return route;
    const auto features = json->find("features");
    if (features == json->end() || !features->is_array() || features->empty() || !features->front().is_object())
        return route;
    const nlohmann::json &first = features->front();
    const auto geometry = first.find("geometry");
    if (geometry == first.end() || !geometry->is_object())
        return route;
    const auto coordinates = geometry->find("coordinates");
    if (coordinates == geometry->end() || !coordinates->is_array() || coordinates->size() <= 1)
        return route;
    // Points are gathered in a separate vector, so a bad entry halfway through leaves route.path
    // as the waypoints instead of a half-read trail.
    std::vector<vesk::gis::Coord> path;
    for (const nlohmann::json &entry : *coordinates) {
        if (!entry.is_array() || entry.size() < 2 || !entry[0].is_number() || !entry[1].is_number())
            return route;
        // An entry is longitude, latitude and an optional altitude, the GeoJSON order. A missing
        // or non-numeric third value only leaves the altitude unset; a bad first or second one
        // rejects the whole reply.
        vesk::gis::Coord c{entry[0].get<double>(), entry[1].get<double>()};
        if (entry.size() >= 3 && entry[2].is_number())
            c.alt = entry[2].get<double>();
        if (!std::isfinite(c.lon) || !std::isfinite(c.lat))
            return route;
        path.push_back(c);
    }
    route.path = std::move(path);
    route.found = true;
    // The properties are optional extras: without them the route still counts as found, and
    // finishPlannedRoute measures the length itself.
    if (const auto properties = first.find("properties"); properties != first.end() && properties->is_object()) {
        route.length = numberText(*properties, "track-length");
        route.ascent = numberText(*properties, "filtered ascend");
    }
    return route;
}

void TrailRoutes::routeTool(QAction *action)
{
    // The callbacks are kept by the tool and may run after this part is gone; the guarded pointer
    // then turns them into no-ops.
    QPointer<TrailRoutes> self(this);
    m_ctx.activateTool(action, std::make_shared<RouteInteraction>(
                                   m_ctx.parts.drawing->toolSurface(),
                                   [self](const std::vector<vesk::gis::Coord> &waypoints, RouteInteraction::Reply reply) {
                                       if (self)
                                           self->requestTrailRoute(waypoints, std::move(reply));
                                   },
                                   [self](RoutedPath route) {
                                       if (self)
                                           self->finishPlannedRoute(route);
                                   }));
}

void TrailRoutes::requestTrailRoute(const std::vector<vesk::gis::Coord> &waypoints, std::function<void(RoutedPath)> answer)
{
    QNetworkRequest request(trailRouteUrl(trailRouterBase(), waypoints));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("QUORVALE-Desktop"));
    WebLimits limits = m_ctx.parts.web->webLimits();
    // The shared web time-out can only be shortened here: a limit of 30000 ms becomes 20000, one
    // of 5000 stays.
    limits.timeoutMs = std::min(limits.timeoutMs, kTimeoutMs);
    QNetworkReply *reply = startLimitedGet(m_ctx.parts.web->network(), request, limits);
    if (!reply) {
        RoutedPath straight;
        straight.path = waypoints;
        // Queued through the event loop, so the answer doesn't run inside the caller's own call
        // and arrives later, as it does for a real reply.
        QTimer::singleShot(0, this, [answer, straight] {
            if (answer)
                answer(straight);
        });
        return;
    }
    m_ctx.handOverReply(reply, QString(), [waypoints, answer](QNetworkReply *reply, const QString &) {
        // Deletion waits for the event loop, so the reply can still be read in the rest of this
        // callback.
        reply->deleteLater();
        RoutedPath route;
        route.path = waypoints;
        // webFailure must come before readAll, because it compares the bytes still unread with the
        // size limit.
        if (webFailure(reply).isEmpty())
            route = readTrailRoute(reply->readAll(), waypoints);
        if (answer)
            answer(route);
    });
}

void TrailRoutes::finishPlannedRoute(const RoutedPath &route)
{
    const bool metric = m_ctx.globe ? m_ctx.globe->metric() : m_ctx.parts.drawing->metric();
    vesk::gis::Geometry line = vesk::gis::makeLine(route.path);
    // The router's own length wins over the geodesic length of the line. It is measured here
    // because the line is moved away in the last call.
    const double distance = route.length ? *route.length : vesk::gis::measures::lineLength(line);
    QString description = QString::fromStdString(vesk::geo::formatDistance(distance, metric));
    // The ascent is rounded to whole metres and stays in metres even when the distance is shown in
    // imperial units.
    if (route.ascent)
        description += tr(", ascent %1 m").arg(std::llround(*route.ascent));
    if (!route.found)
        description += tr(", straight lines (no trail found)");
    m_ctx.parts.drawing->addDrawnFeature(m_ctx.parts.drawing->drawTargetLayer(vesk::gis::GeometryKind::Line), std::move(line),
                                         tr("Planned route"), description, QStringLiteral("#2563EB"));
}

} // namespace vesk::app::workbench
