// The aircraft on the map, its flight track and sighting points, sharing it
// with TAK, and the hand-off of its video stream.
#include "uas/ui/UasPane.h"

#include "ui/kit/ExternalLinks.h"
#include "geo/Geodesy.h"
#include "uas/UasShare.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QUrl>

namespace vesk::uas::ui {

namespace {
const QString kAircraftColour = QStringLiteral("#f97316");
const QString kLostColour = QStringLiteral("#9ca3af");
const QString kSensorColour = QStringLiteral("#22d3ee");

// Turns latitude-first points into the longitude-first pairs that the map's lines take, with room
// reserved for a closing point.
std::vector<std::pair<double, double>> swapped(const std::vector<UasPane::LatLon> &points)
{
    std::vector<std::pair<double, double>> part;
    part.reserve(points.size() + 1);
    for (const auto &[lat, lon] : points)
        part.emplace_back(lon, lat);
    return part;
}
} // namespace

// Rebuilds three layers: the aircraft with its launch and look points, the flight track, and the
// sensor footprint. Each is set on every call, empty if there is nothing to show, so old items do
// not linger. The track does not depend on the link, so it stays on the map after the link is
// closed.
void UasPane::drawAircraft()
{
    if (!m_hooks.setLivePoints || !m_hooks.setLiveLines)
        return;
    const int state = m_station->link().state();
    const vesk::uas::VehicleState &v = m_station->link().vehicle();
    // Both coordinates are optional; one alone cannot place the aircraft.
    const bool position = v.latitude && v.longitude;
    std::vector<vesk::gis::document::LivePoint> points;
    // Launch and look points are drawn only along with the aircraft, so a closed link or an
    // unknown position empties the whole layer.
    if (state != vesk::uas::MavLink::Closed && position) {
        vesk::gis::document::LivePoint aircraft;
        aircraft.lat = *v.latitude;
        aircraft.lon = *v.longitude;
        aircraft.label = callsign();
        aircraft.detail = QStringLiteral("%1 \u00b7 %2")
                              .arg(QString::fromStdString(v.modeName),
                                   v.relativeAltitude ? altitudeText(*v.relativeAltitude) : QStringLiteral("\u2014"));
        // A lost link greys the aircraft at its last known position instead of removing it. The
        // colour is set before the symbol because the symbol's name contains it.
        aircraft.colour = state == vesk::uas::MavLink::Lost ? kLostColour : kAircraftColour;
        aircraft.symbol = QStringLiteral("uas:%1").arg(aircraft.colour);
        aircraft.heading = v.heading;
        points.push_back(aircraft);
        if (v.home) {
            vesk::gis::document::LivePoint home;
            home.lat = v.home->latitude;
            home.lon = v.home->longitude;
            home.label = tr("Launch");
            home.colour = kAircraftColour;
            home.symbol = QStringLiteral("uas-home:%1").arg(kAircraftColour);
            points.push_back(home);
        }
        if (m_station->flight().mission().sensorPoint()) {
            vesk::gis::document::LivePoint spi;
            spi.lat = m_station->flight().mission().sensorPoint()->latitude;
            spi.lon = m_station->flight().mission().sensorPoint()->longitude;
            spi.label = QStringLiteral("%1 SPI").arg(callsign());
            spi.colour = kSensorColour;
            spi.symbol = QStringLiteral("uas-spi:%1").arg(kSensorColour);
            points.push_back(spi);
        }
    }
    m_hooks.setLivePoints(QStringLiteral("UAS"), points);

    // One line per aircraft followed: a change of aircraft is never joined
    // to the last one by a straight line.
    std::vector<vesk::gis::document::LiveLine> track;
    vesk::gis::document::LiveLine trackLine;
    // A part with a single point makes no line and is skipped. Each remaining part becomes a
    // separate path of the same line, so they share one label.
    for (const std::vector<LatLon> &part : m_station->flight().mission().trackLines())
        if (part.size() >= 2)
            trackLine.paths.push_back(swapped(part));
    if (!trackLine.paths.empty()) {
        trackLine.label = tr("%1 track").arg(callsign());
        track.push_back(std::move(trackLine));
    }
    m_hooks.setLiveLines(QStringLiteral("UAS Track"), track, QColor(kAircraftColour), 2.0);

    std::vector<vesk::gis::document::LiveLine> footprint;
    // The outline needs all four corners; with any other number the layer stays empty. The ring is
    // closed below by repeating the first corner, which makes five points.
    if (state != vesk::uas::MavLink::Closed && m_station->flight().mission().footprint().size() == 4 && position) {
        vesk::gis::document::LiveLine line;
        auto ring = swapped(m_station->flight().mission().footprint());
        ring.push_back(ring.front());
        line.paths.push_back(std::move(ring));
        // A second path joins the aircraft to the point it looks at, longitude first as in
        // swapped.
        if (m_station->flight().mission().sensorPoint())
            line.paths.push_back({{*v.longitude, *v.latitude},
                                  {m_station->flight().mission().sensorPoint()->longitude,
                                   m_station->flight().mission().sensorPoint()->latitude}});
        line.label = tr("%1 sensor footprint").arg(callsign());
        footprint.push_back(std::move(line));
    }
    m_hooks.setLiveLines(QStringLiteral("UAS Sensor Footprint"), footprint, QColor(kSensorColour), 1.5);
}

// Saves the current track only, not the earlier parts that drawAircraft also shows. The layer's
// name carries local time, whereas sightings are named in UTC.
void UasPane::saveTrack()
{
    if (m_station->flight().mission().currentTrack().size() < 2 || !m_hooks.showPath) {
        m_trackStatus->setText(tr("Nothing flown yet."));
        return;
    }
    const QString name = tr("%1 flight %2").arg(callsign(), now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HHmm")));
    m_hooks.showPath(name, m_station->flight().mission().currentTrack());
    m_trackStatus->setText(tr("Saved as the layer \u201c%1\u201d, %2 long.")
                               .arg(name, distanceText(vesk::geo::pathMetres(m_station->flight().mission().currentTrack()))));
}

// The redraw follows the clearing because drawAircraft takes the track from the mission.
void UasPane::clearTrack()
{
    m_station->flight().mission().clearTrack();
    drawAircraft();
    m_trackStatus->setText(tr("Track cleared."));
}

void UasPane::markSensorPoint()
{
    if (!m_station->flight().mission().sensorPoint() || !m_hooks.addPointItem)
        return;
    // The Z is quoted in the format so that it is printed as a letter: a sighting at 14:05 UTC
    // ends in "1405Z".
    const QString name = tr("%1 sighting %2").arg(callsign(), now().toUTC().toString(QStringLiteral("HHmm'Z'")));
    m_hooks.addPointItem(m_station->flight().mission().sensorPoint()->latitude,
                         m_station->flight().mission().sensorPoint()->longitude, name);
}

QString UasPane::aircraftUid() { return QString::fromStdString(m_station->aircraftUid()); }

std::string UasPane::aircraftCotType() const { return vesk::uas::aircraftCotType(m_station->link().vehicle().vehicleKind); }

void UasPane::shareWithTak()
{
    // The result has three cases: true is shared, false means no TAK connection took it, and no
    // value leaves the status text as it is.
    const std::optional<bool> ok = m_station->share(callsign().toStdString(), m_videoEdit->text().trimmed().toStdString());
    if (!ok)
        return;
    m_shareStatus->setText(*ok ? tr("Shared with TAK as %1.").arg(callsign())
                               : tr("Not shared: no TAK server or nearby TAK is connected."));
}

void UasPane::stopSharing() { m_station->stopSharing(); }

void UasPane::watchVideo()
{
    const QString address = m_videoEdit->text().trimmed();
    if (address.isEmpty())
        return;
    // The address is remembered before it is tried, as typed apart from outer spaces, so it is
    // kept even if playing fails.
    QSettings().setValue(QStringLiteral("uas/video"), address);
    if (m_hooks.playVideo) {
        m_hooks.playVideo(address);
        return;
    }
    // The player hook comes first; only without it is the address handed to the desktop. Opening
    // stands first in the condition so that it is tried even when there is no notify hook to
    // report a failure.
    if (!vesk::ui::kit::openExternalUrl(QUrl::fromUserInput(address)) && m_hooks.notify)
        m_hooks.notify(tr("Video"),
                       tr("No video player on this computer opens %1. VLC plays RTSP, UDP and SRT streams.").arg(address));
}

} // namespace vesk::uas::ui
