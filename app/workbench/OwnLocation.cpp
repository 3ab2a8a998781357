/*
 * Works out where the user is from three sources and moves the map, sets markers, feeds the track
 * and shows messages from the answer. connectReceiver has to run first: before it there is no
 * receiver link, no location service and no restored manual location. My Location and the GPS
 * marker ask currentLocation; when it has nothing, askSystemLocation raises a waiting flag and
 * requests one fix, and onSystemPosition or onLocationFailed lowers the flag later.
 * locationChanged follows a manual change, a fresh system fix or a switch of following, while a
 * receiver's position only feeds the track here.
 */
#include "app/workbench/OwnLocation.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/TracksAndPhotos.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSettings>

#include <cmath>

#include "app/globe/GlobeView.h"
#include "app/globe/OnMapControls.h"
#include "ui/kit/Icons.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/WorkbenchContext.h"
#include "geo/CoordinateParser.h"
#include "geo/MagneticModel.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gnss/GnssLink.h"
#include "gnss/SystemLocation.h"

namespace vesk::app::workbench {

namespace {

constexpr const char *kManualLat = "gps/manualLat";
constexpr const char *kManualLon = "gps/manualLon";
// A system fix this young moves the map, runs the marker and the track.
constexpr qint64 kFreshFixMs = 60000;

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

} // namespace

// False until connectReceiver has run, since m_system is null before it.
bool OwnLocation::hasService() const { return m_system && m_system->isAvailable(); }

// The check mark of the record action is itself the state, so no second flag has to be kept in
// step with it.
bool OwnLocation::recordingTrack() const
{
    const FieldTools *tools = m_ctx.parts.fieldTools;
    return tools && tools->recordTrackAction() && tools->recordTrackAction()->isChecked();
}

void OwnLocation::connectReceiver(vesk::gnss::GnssLink *link, vesk::gnss::SystemLocation *system)
{
    m_link = link;
    // The track part is looked up when a position arrives, not when the connection is made, so it
    // has to exist by the first position.
    if (m_link)
        connect(m_link, &vesk::gnss::GnssLink::positionChanged, this,
                [this] { m_ctx.parts.tracksAndPhotos->recordTrackPoint(); });
    m_system = system ? system : new vesk::gnss::SystemLocation(this);
    // A service handed in by the caller may have another parent; from here on it is deleted with
    // this object.
    m_system->setParent(this);

    const QSettings settings;
    bool latOk = false;
    bool lonOk = false;
    const double lat = settings.value(QLatin1String(kManualLat)).toDouble(&latOk);
    const double lon = settings.value(QLatin1String(kManualLon)).toDouble(&lonOk);
    // A missing or unreadable setting leaves its flag false, so half a pair is ignored. The member
    // is set directly because setManualLocation would move the globe and show a message at start.
    if (latOk && lonOk)
        m_manualLocation = LatLon{lat, lon};

    connect(m_system, &vesk::gnss::SystemLocation::positionChanged, this, &OwnLocation::onSystemPosition);
    connect(m_system, &vesk::gnss::SystemLocation::failed, this, &OwnLocation::onLocationFailed);
    if (globe::GlobeView *globe = m_ctx.globe; globe && globe->gpsControls()) {
        connect(globe->gpsControls(), &globe::GpsControls::locateToggled, this, &OwnLocation::onLocateToggled);
        connect(globe->gpsControls(), &globe::GpsControls::actionsRequested, this, &OwnLocation::showGpsActionsMenu);
    }
}

// The order counts: the link may be null, and a fix held by a link that is not active is not used.
bool OwnLocation::receiverHasFix() const { return m_link && m_link->isActive() && m_link->fix().has_value(); }

std::optional<LatLon> OwnLocation::systemLocation(qint64 maxAgeMs) const
{
    if (!m_system)
        return std::nullopt;
    const std::optional<vesk::gnss::SystemLocation::Fix> fix = m_system->recentFix(maxAgeMs);
    if (!fix)
        return std::nullopt;
    return LatLon{fix->latitude, fix->longitude};
}

// The age limits the system location alone; a manual location does not grow old, and a receiver's
// fix counts for as long as receiverHasFix says so.
std::optional<LatLon> OwnLocation::currentLocation(qint64 maxAgeMs) const
{
    if (receiverHasFix())
        return LatLon{m_link->fix()->latitude, m_link->fix()->longitude};
    if (m_manualLocation)
        return m_manualLocation;
    return systemLocation(maxAgeMs);
}

bool OwnLocation::usesManualLocation() const { return m_manualLocation.has_value() && !receiverHasFix(); }

// Member and settings change together, so the next run starts from the same answer. An empty
// `location` removes both keys.
void OwnLocation::setManualLocation(std::optional<LatLon> location)
{
    QSettings settings;
    if (location) {
        m_manualLocation = location;
        settings.setValue(QLatin1String(kManualLat), location->first);
        settings.setValue(QLatin1String(kManualLon), location->second);
        status(tr("Your location is set to %1, %2 and stays there until you clear it. A connected GPS receiver's "
                  "fix is used while it has one.")
                   .arg(fixed(location->first, 5), fixed(location->second, 5)));
        // While the receiver has a fix, the current location is still the receiver's, so the map
        // is not moved to the manual one.
        if (!receiverHasFix() && m_ctx.globe)
            m_ctx.globe->goTo(location->first, location->second);
    } else {
        m_manualLocation.reset();
        settings.remove(QLatin1String(kManualLat));
        settings.remove(QLatin1String(kManualLon));
        status(tr("The location you set is cleared."));
    }
    emit locationChanged();
}

void OwnLocation::pickManualLocation()
{
    // The callback may be called after this object is gone, so it holds a guarded pointer and then
    // does nothing.
    QPointer<OwnLocation> self(this);
    m_ctx.pickPoint(tr("Click where you are"), [self](const vesk::gis::Coord &picked) {
        if (self)
            self->setManualLocation(LatLon{picked.lat, picked.lon});
    });
}

void OwnLocation::onSystemPosition()
{
    // An older fix is dropped before a flag is lowered, so a waiting action goes on waiting for a
    // fresh one.
    if (!systemLocation(kFreshFixMs))
        return;
    const LatLon fix = *systemLocation(kFreshFixMs);
    if (m_awaitingCentre) {
        m_awaitingCentre = false;
        // A receiver fix or a manual location may have turned up since the request. Both rank
        // above this fix, so the map is then left alone.
        if (!receiverHasFix() && !m_manualLocation && m_ctx.globe)
            m_ctx.globe->goTo(fix.first, fix.second);
    }
    // dropGpsMarker accepts fixes of up to 120 s and this one passed the 60 s test, so it finds a
    // location instead of asking again. A receiver or manual location still comes first there.
    if (m_awaitingMarker) {
        m_awaitingMarker = false;
        dropGpsMarker();
    }
    // While the receiver has a fix, its own signal records the track; adding this point too would
    // mix two sources in one line.
    if (!receiverHasFix())
        m_ctx.parts.tracksAndPhotos->recordTrackPoint();
    emit locationChanged();
}

void OwnLocation::onLocationFailed(const QString &why)
{
    // The message is shown only when something depends on the service: a waiting action, or a
    // track without a receiver fix to feed it.
    if (m_awaitingCentre || m_awaitingMarker || (recordingTrack() && !receiverHasFix()))
        status(why);
    m_awaitingCentre = false;
    m_awaitingMarker = false;
    // One failure does not end following while the receiver has a fix or a system fix within
    // kActionAgeMs remains.
    if (m_followLocation && !receiverHasFix() && !systemLocation(kActionAgeMs))
        onLocateToggled(false);
}

void OwnLocation::onLocateToggled(bool on)
{
    // With no source at all, showMyLocation just reports the missing service, and the switch is
    // turned back off.
    if (on && !receiverHasFix() && !m_manualLocation && !hasService()) {
        showMyLocation();
        on = false;
    }
    m_followLocation = on;
    // The button is set from here because the state can differ from what was clicked, as after a
    // refused switch-on or a failure.
    if (globe::GlobeView *globe = m_ctx.globe; globe && globe->gpsControls())
        globe->gpsControls()->setLocating(on);
    if (on) {
        showMyLocation();
        if (hasService())
            m_system->startFollowing();
    } else {
        if (usesManualLocation() && m_ctx.globe)
            m_ctx.globe->goTo(m_manualLocation->first, m_manualLocation->second);
        // A running track still needs the service's positions, so the service then keeps
        // following.
        if (m_system && !recordingTrack())
            m_system->stopFollowing();
    }
    emit locationChanged();
}

void OwnLocation::showGpsActionsMenu(const QPoint &globalAnchor)
{
    QMenu menu(m_ctx.dialogParent);
    // The field tools' actions are only shown here and outlive the menu; those created from an
    // icon and a text belong to the menu and go with it.
    if (const FieldTools *tools = m_ctx.parts.fieldTools; tools && tools->myLocationAction())
        menu.addAction(tools->myLocationAction());
    QAction *enter = menu.addAction(vesk::ui::kit::themedIcon(QStringLiteral("add_location_alt")), tr("Enter My Location…"));
    connect(enter, &QAction::triggered, this, &OwnLocation::enterManualLocation);
    if (m_manualLocation) {
        QAction *clear = menu.addAction(vesk::ui::kit::themedIcon(QStringLiteral("close")), tr("Clear My Location"));
        connect(clear, &QAction::triggered, this, [this] { setManualLocation(std::nullopt); });
    }
    menu.addSeparator();
    if (const FieldTools *tools = m_ctx.parts.fieldTools; tools && tools->recordTrackAction())
        menu.addAction(tools->recordTrackAction());
    QAction *marker = menu.addAction(vesk::ui::kit::themedIcon(QStringLiteral("pin_drop")), tr("Marker at GPS"));
    connect(marker, &QAction::triggered, this, &OwnLocation::dropGpsMarker);
    // The menu's bottom-right corner touches the anchor.
    const QPoint topLeft = globalAnchor - QPoint(menu.sizeHint().width(), menu.sizeHint().height());
    if (QAction *chosen = m_ctx.dialogs().execMenu(&menu, topLeft))
        chosen->trigger();
}

void OwnLocation::enterManualLocation()
{
    const QString start =
        m_manualLocation ? QStringLiteral("%1, %2").arg(fixed(m_manualLocation->first, 6), fixed(m_manualLocation->second, 6))
                         : QString();
    const QString typed =
        m_ctx.dialogs().askText(m_ctx.dialogParent, tr("Set My Location"), tr("Coordinates: lat, lon, MGRS, UTM or DMS"), start);
    const QString text = typed.trimmed();
    // Empty input leaves the location as it was; clearing it has its own menu entry.
    if (text.isEmpty())
        return;
    // The parser gets a view that owns nothing, so the bytes are kept in a variable while it reads
    // them.
    const QByteArray utf8 = text.toUtf8();
    const std::optional<vesk::geo::ParsedCoordinate> parsed =
        vesk::geo::parseCoordinate(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!parsed) {
        status(tr("Set My Location: \"%1\" is not a coordinate.").arg(text));
        return;
    }
    setManualLocation(LatLon{parsed->lat, parsed->lon});
}

void OwnLocation::showMyLocation()
{
    if (const std::optional<LatLon> here = currentLocation(kActionAgeMs)) {
        if (m_ctx.globe)
            m_ctx.globe->goTo(here->first, here->second);
        // A system location may be up to 120 s old. The map has gone there already, and the
        // request below centres it once more when a fresh fix comes.
        if (receiverHasFix() || usesManualLocation() || !m_system)
            return;
    }
    askSystemLocation(m_awaitingCentre, tr("My Location"));
}

void OwnLocation::dropGpsMarker()
{
    if (const std::optional<LatLon> here = currentLocation(kActionAgeMs)) {
        const QDateTime now = m_ctx.utcNow().toLocalTime();
        m_ctx.parts.results->addPointItem(here->first, here->second,
                                          tr("GPS %1").arg(now.toLocalTime().toString(QStringLiteral("HH:mm"))));
        return;
    }
    askSystemLocation(m_awaitingMarker, tr("Marker at GPS"));
}

// `awaiting` refers to one of the two waiting flags, so the caller decides which action the
// arriving fix completes.
void OwnLocation::askSystemLocation(bool &awaiting, const QString &command)
{
    if (hasService()) {
        // Raised before the request, so that an answer given during the call would already find
        // it.
        awaiting = true;
        status(tr("Finding your location…"));
        m_system->requestOnce();
        return;
    }
    status(tr("%1: this computer has no location service. Connect a receiver (Map ▸ Receiver ▸ Connect).").arg(command));
}

void OwnLocation::headingLine()
{
    if (!m_link || !m_link->fix()) {
        status(tr("Heading Line: connect a receiver and wait for a fix."));
        return;
    }
    // A copy, so position and course stay from one fix even if the receiver moves on while the
    // length dialog is open.
    const vesk::gnss::Fix fix = *m_link->fix();
    if (!fix.course) {
        status(tr("Heading Line: the receiver reports no course yet — it needs to be moving."));
        return;
    }
    const bool metric = m_ctx.globe ? m_ctx.globe->metric() : m_ctx.parts.drawing->metric();
    const std::optional<double> typed = m_ctx.dialogs().askDouble(m_ctx.dialogParent, tr("Heading Line"),
                                                                  metric ? tr("Length in kilometers") : tr("Length in miles"),
                                                                  metric ? 1.0 : 0.5, 0.01, 1000.0, 2, 1.0);
    if (!typed)
        return;
    // 0.5 miles gives 804.672 m; from here on the length is in metres.
    const double metres = *typed * (metric ? 1000.0 : 1609.344);
    const double course = *fix.course;
    // Longitude comes before latitude here, the other way round from LatLon and
    // magneticDeclination.
    const vesk::gis::Coord end = vesk::gis::measures::destinationPoint(fix.longitude, fix.latitude, course, metres);
    const double declination = vesk::geo::magneticDeclination(fix.latitude, fix.longitude);
    // fmod keeps the sign of its input, so 360 is added first: course 5° with declination 12°
    // gives 353°, not -7°.
    const double magnetic = std::fmod(course - declination + 360.0, 360.0);
    // Rounding can reach 360, which the remainder turns into 0: a course of 359.6° is named 0°.
    const int named = int(std::lround(course)) % 360;
    vesk::gis::Geometry line =
        vesk::gis::makeLine({vesk::gis::Coord{fix.longitude, fix.latitude}, vesk::gis::Coord{end.lon, end.lat}});
    m_ctx.parts.drawing->addDrawnFeature(
        m_ctx.parts.drawing->drawTargetLayer(vesk::gis::GeometryKind::Line), std::move(line), tr("Heading line %1°").arg(named),
        tr("From the receiver's course. True %1°, magnetic about %2°, %3")
            .arg(fixed(course, 1), fixed(magnetic, 1), QString::fromStdString(vesk::geo::formatDistance(metres, metric))),
        QStringLiteral("#FACC15"));
}

} // namespace vesk::app::workbench
