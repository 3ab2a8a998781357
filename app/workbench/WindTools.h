#pragma once

// The current wind from the forecast service (Open-Meteo's forecast API,
// "/v1/forecast", current conditions at 10 m only): the Wind Plot layer of
// barbs over the view, refreshed 2 s after the camera stops, and the scent
// cone of a clicked point. Replies arrive on the GUI thread.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

#include "gis/FeatureSet.h"
#include "gis/Geometry.h"
#include "app/workbench/WorkbenchPart.h"
#include "app/workbench/WorkbenchFwd.h"

class QTimer;

namespace vesk::app::workbench {

// One location of a forecast reply: its position and the "current" block.
struct WindReading {
    double latitude = 0;
    double longitude = 0;
    double speed = 0;                // wind_speed_10m, 0 when missing
    std::optional<double> direction; // wind_direction_10m, where it comes from
    double gust = 0;                 // wind_gusts_10m, 0 when missing
    QString time;                    // the "time" text of "current"
};

// The request for points (latitude, longitude): latitudes held to ±90,
// longitudes wrapped into -180 … 180, both with 4 decimals; "kn" speeds when
// `knots`, else the service's km/h.
QUrl forecastUrl(const QString &base, const std::vector<std::pair<double, double>> &points, bool knots);

// The readings of a reply: an object counts as an array of one; elements
// without a "current" object (or with an empty one) are left out. Nothing
// for a body that is no JSON, nests too deep or is neither array nor object.
std::optional<std::vector<WindReading>> readForecast(const QByteArray &body);

// The wind plot's features (ids from 1 in reply order).
std::vector<vesk::gis::Feature> windFeatures(const std::vector<WindReading> &readings);
// The empty "Wind (now)" feature set: knots, gust, from_deg, colour.
vesk::gis::FeatureSet windFeatureSet();

class WindTools : public WorkbenchPart {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 2000;
    static constexpr int kPlotTimeoutMs = 20000;
    static constexpr int kScentTimeoutMs = 15000;
    static constexpr int kMaxPoints = 64;

    using WorkbenchPart::WorkbenchPart;

    void toggleWindPlot(bool on);
    void requestWindPlot();
    void requestScentCone(const vesk::gis::Coord &point);
    // The id of the wind layer, 0 when there is none.
    std::uint64_t windLayerId() const { return m_windLayer; }

private:
    bool plotOn() const;
    void windReply(QNetworkReply *reply);
    void scentReply(QNetworkReply *reply, const vesk::gis::Coord &point);

    std::uint64_t m_windLayer = 0;
    QTimer *m_timer = nullptr;
};

} // namespace vesk::app::workbench
