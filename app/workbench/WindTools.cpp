/*
 * Asks the forecast service for the current wind and turns the replies into map content. Both uses
 * build their address with forecastUrl and parse the body with readForecast, then part ways: the
 * plot turns readings into point features and the scent cone turns the first reading into a
 * polygon. Requests are asynchronous, so each request method returns at once and its reply method
 * does the rest, including scheduling the reply's deletion. The plot's state is the action's
 * checked flag, asked again whenever a signal or reply comes in, and m_windLayer, which decides
 * between replacing a layer's features and adding a layer.
 */
#include "app/workbench/WindTools.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchWeb.h"
#include "app/workbench/WorkbenchResults.h"

#include <QAction>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

#include "app/globe/GlobeView.h"
#include "app/globe/weather/Forecast.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WebRequests.h"
#include "base/BoundedJson.h"
#include "geoprocessing/engine/WindScent.h"
#include "gis/document/GisDocument.h"

namespace vesk::app::workbench {

namespace {

// Gives plain decimal notation with a point whatever the locale, which matters because the comma
// separates the coordinates in the query.
QString fixed4(double value) { return QString::number(value, 'f', 4); }

// A missing key, a null or a value of another type reads as 0, so an incomplete block still yields
// a reading.
double number(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// NaN and infinities become 0 before llround, whose result for them is unspecified.
qint64 rounded(double value) { return std::isfinite(value) ? qint64(std::llround(value)) : 0; }

} // namespace

QUrl forecastUrl(const QString &base, const std::vector<std::pair<double, double>> &points, bool knots)
{
    QStringList lats;
    QStringList lons;
    // Both lists grow together, so the nth latitude and the nth longitude describe the same point.
    for (const auto &[lat, lon] : points) {
        lats << fixed4(std::clamp(lat, -90.0, 90.0));
        // The inner fmod keeps the sign of its input, so 360 is added and the remainder taken
        // again. 190 gives 10, then 370, then 10, and ends as -170; -190 gives -10, then 350, and
        // ends as 170. Exactly 180 comes out as -180.
        lons << fixed4(std::fmod(std::fmod(lon + 180.0, 360.0) + 360.0, 360.0) - 180.0);
    }
    QUrl url(base);
    // The path is appended to the one in the base address, so a base that already has a path
    // prefix keeps it.
    url.setPath(url.path() + QStringLiteral("/v1/forecast"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("latitude"), lats.join(QLatin1Char(',')));
    query.addQueryItem(QStringLiteral("longitude"), lons.join(QLatin1Char(',')));
    query.addQueryItem(QStringLiteral("current"), QStringLiteral("wind_speed_10m,wind_direction_10m,wind_gusts_10m"));
    if (knots)
        query.addQueryItem(QStringLiteral("wind_speed_unit"), QStringLiteral("kn"));
    url.setQuery(query);
    return url;
}

std::optional<std::vector<WindReading>> readForecast(const QByteArray &body)
{
    const std::optional<nlohmann::json> json =
        base::parseBoundedJson(std::string_view(body.constData(), std::size_t(body.size())));
    if (!json || (!json->is_array() && !json->is_object()))
        return std::nullopt;
    std::vector<WindReading> readings;
    // Appends at most one reading. A skipped element leaves no gap, so a reading's index need not
    // match the index of the requested point; its position is read from the element itself.
    const auto readOne = [&readings](const nlohmann::json &element) {
        if (!element.is_object())
            return;
        const auto current = element.find("current");
        if (current == element.end() || !current->is_object() || current->empty())
            return;
        WindReading reading;
        reading.latitude = number(element, "latitude");
        reading.longitude = number(element, "longitude");
        reading.speed = number(*current, "wind_speed_10m");
        reading.gust = number(*current, "wind_gusts_10m");
        // The direction has three cases: a number is taken as it is, a present value that is no
        // number becomes 0, and a missing key leaves the optional empty, which the scent cone gets
        // to see.
        if (const auto direction = current->find("wind_direction_10m"); direction != current->end())
            reading.direction = direction->is_number() ? direction->get<double>() : 0.0;
        if (const auto time = current->find("time"); time != current->end() && time->is_string())
            reading.time = QString::fromStdString(time->get<std::string>());
        readings.push_back(std::move(reading));
    };
    if (json->is_object())
        readOne(*json);
    else
        for (const nlohmann::json &element : *json)
            readOne(element);
    return readings;
}

vesk::gis::FeatureSet windFeatureSet()
{
    vesk::gis::FeatureSet set;
    set.name = "Wind (now)";
    set.kind = vesk::gis::GeometryKind::Point;
    // windFeatures fills its values by position, so a change to the order or number of these
    // fields has to be made there too.
    set.fields = {{"knots", vesk::gis::FieldType::Integer},
                  {"gust", vesk::gis::FieldType::Integer},
                  {"from_deg", vesk::gis::FieldType::Integer},
                  {"colour", vesk::gis::FieldType::Text}};
    return set;
}

std::vector<vesk::gis::Feature> windFeatures(const std::vector<WindReading> &readings)
{
    std::vector<vesk::gis::Feature> features;
    std::int64_t id = 1;
    for (const WindReading &r : readings) {
        vesk::gis::Feature feature;
        feature.id = id++;
        // Longitude goes first here, while the request's pairs hold latitude first.
        feature.geometry = vesk::gis::makePoint(r.longitude, r.latitude);
        // The colour is chosen from the unrounded speed. A missing direction is stored as 0, the
        // same as wind from the north.
        feature.values = {std::int64_t(rounded(r.speed)), std::int64_t(rounded(r.gust)),
                          std::int64_t(rounded(r.direction.value_or(0.0))), vesk::geoprocessing::windColour(r.speed)};
        features.push_back(std::move(feature));
    }
    return features;
}

// The action's checked state is the single record of whether the plot is on; without the field
// tools or the action it counts as off.
bool WindTools::plotOn() const
{
    const FieldTools *tools = m_ctx.parts.fieldTools;
    return tools && tools->windPlotAction() && tools->windPlotAction()->isChecked();
}

void WindTools::toggleWindPlot(bool on)
{
    if (on) {
        // The timer and the view connection are made on the first switch-on only and then kept, so
        // switching on again does not connect the signal twice.
        if (!m_timer) {
            m_timer = new QTimer(this);
            m_timer->setSingleShot(true);
            m_timer->setInterval(kDebounceMs);
            connect(m_timer, &QTimer::timeout, this, &WindTools::requestWindPlot);
            if (m_ctx.globe)
                connect(m_ctx.globe, &globe::GlobeView::viewChanged, this, [this] {
                    // The connection outlives switching the plot off, hence the test. Starting a
                    // running timer restarts it, so a camera that keeps moving puts the request
                    // off until it has been still for kDebounceMs.
                    if (plotOn())
                        m_timer->start();
                });
        }
        // The first plot does not wait for the timer.
        requestWindPlot();
        return;
    }
    // A pending refresh is cancelled here; a request already under way is not, and windReply drops
    // its answer. Setting the id to 0 makes the next switch-on add a new layer.
    if (m_timer)
        m_timer->stop();
    if (m_windLayer) {
        m_document->removeLayer(m_windLayer);
        m_windLayer = 0;
    }
}

void WindTools::requestWindPlot()
{
    const std::optional<vesk::gis::Bounds> box = m_ctx.parts.results->viewBounds();
    if (!box)
        return;
    const std::vector<std::pair<double, double>> points = vesk::geoprocessing::samplePoints(*box, kMaxPoints);
    if (points.empty())
        return;
    QNetworkRequest request(forecastUrl(QString::fromStdString(globe::weather::openMeteoServiceBase()), points, true));
    WebLimits limits = m_ctx.parts.web->webLimits();
    // The constant can only shorten the configured limit: 30000 becomes 20000, while 10000 stays.
    limits.timeoutMs = std::min(limits.timeoutMs, kPlotTimeoutMs);
    QNetworkReply *reply = startLimitedGet(m_ctx.parts.web->network(), request, limits);
    // The reply is tied to the context's owner, not to this object, so the callback may run after
    // this object has gone. It then has to schedule the reply's deletion itself.
    QPointer<WindTools> self(this);
    m_ctx.handOverReply(reply, QString(), [self](QNetworkReply *reply, const QString &) {
        if (self)
            self->windReply(reply);
        else
            reply->deleteLater();
    });
}

void WindTools::windReply(QNetworkReply *reply)
{
    // Deletion waits for the event loop, so the reply can still be read below and every early
    // return is covered.
    reply->deleteLater();
    // The plot may have been switched off while the request ran; going on would bring the removed
    // layer back.
    if (!plotOn())
        return;
    const QString failure = webFailure(reply);
    if (!failure.isEmpty()) {
        status(tr("Wind Plot: %1").arg(failure));
        return;
    }
    // A body that is no forecast makes no barbs: the layer stays as it was.
    const std::optional<std::vector<WindReading>> readings = readForecast(reply->readAll());
    std::vector<vesk::gis::Feature> features = readings ? windFeatures(*readings) : std::vector<vesk::gis::Feature>{};
    if (features.empty())
        return;
    vesk::gis::document::GisDocument &document = *m_document;
    // The id alone is not enough, since the layer may have left the document in the meantime; in
    // that case a new one is added below. Replacing only the features leaves the layer's other
    // settings alone.
    if (m_windLayer && document.layer(m_windLayer)) {
        document.replaceFeatures(m_windLayer, std::move(features));
        return;
    }
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Wind (now)");
    layer.features = windFeatureSet();
    layer.features.features = std::move(features);
    layer.editable = false;
    vesk::gis::document::LayerStyle style = vesk::gis::document::defaultLayerStyle(vesk::gis::GeometryKind::Point, 0);
    style.renderer = 3;
    style.field = QStringLiteral("colour");
    style.shape = 7;
    style.size = 44.0;
    // The style refers to fields by name, so these strings must match the names in windFeatureSet.
    style.rotationField = QStringLiteral("from_deg");
    style.valueField = QStringLiteral("knots");
    layer.style = style;
    m_windLayer = document.addLayer(std::move(layer));
}

void WindTools::requestScentCone(const vesk::gis::Coord &point)
{
    // A single point, latitude first, and without the knots option, unlike the plot.
    QNetworkRequest request(
        forecastUrl(QString::fromStdString(globe::weather::openMeteoServiceBase()), {{point.lat, point.lon}}, false));
    WebLimits limits = m_ctx.parts.web->webLimits();
    limits.timeoutMs = std::min(limits.timeoutMs, kScentTimeoutMs);
    QNetworkReply *reply = startLimitedGet(m_ctx.parts.web->network(), request, limits);
    status(tr("Scent Cone: reading the wind…"));
    QPointer<WindTools> self(this);
    // The point is captured by value because the caller's reference may be gone when the reply
    // arrives.
    m_ctx.handOverReply(reply, QString(), [self, point](QNetworkReply *reply, const QString &) {
        if (self)
            self->scentReply(reply, point);
        else
            reply->deleteLater();
    });
}

void WindTools::scentReply(QNetworkReply *reply, const vesk::gis::Coord &point)
{
    reply->deleteLater();
    const QString failure = webFailure(reply);
    if (!failure.isEmpty()) {
        status(tr("Scent Cone: no wind data (%1)").arg(failure));
        return;
    }
    const std::optional<std::vector<WindReading>> readings = readForecast(reply->readAll());
    // A valid body can still give an empty list, when no element has current conditions; front()
    // below needs at least one reading.
    if (!readings || readings->empty()) {
        status(tr("Scent Cone: no wind data for that point"));
        return;
    }
    const WindReading &wind = readings->front();
    // The direction is passed on as an optional, so a missing one is not mistaken for 0 as it
    // would be in the plot's features.
    const std::optional<vesk::geoprocessing::ScentCone> cone = vesk::geoprocessing::scentCone(wind.speed, wind.direction);
    if (!cone) {
        status(tr("Scent Cone: no usable wind"));
        return;
    }
    const QString summary = QString::fromStdString(vesk::geoprocessing::scentSummary(*cone, wind.speed, wind.direction));
    const vesk::gis::document::GisLayer *layer = m_ctx.parts.fieldTools->ensureFieldLayer(
        QStringLiteral("Scent Cones"), vesk::gis::GeometryKind::Polygon, QStringLiteral("#A855F7"), 0);
    if (!layer)
        return;
    // The cone starts from the requested point, not from the position in the reply. The number in
    // the title is taken before the feature is added: a layer holding two features gives "Scent
    // cone 3".
    m_ctx.parts.drawing->addDrawnFeature(layer, vesk::geoprocessing::scentConeGeometry(*cone, point.lon, point.lat),
                                         tr("Scent cone %1").arg(layer->features.features.size() + 1),
                                         summary + tr("\nWind at %1 (Open-Meteo)").arg(wind.time), QStringLiteral("#A855F7"));
    status(tr("Scent Cone: %1").arg(summary));
}

} // namespace vesk::app::workbench
