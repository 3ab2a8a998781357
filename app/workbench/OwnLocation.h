#pragma once

// Where the user is, for the whole program: a connected receiver's fix
// first, then a location the user set by hand (kept in the settings
// "gps/manualLat" and "gps/manualLon" across runs), then the computer's own
// location service within an age. Beside the model live the actions around
// it: the GPS actions menu of the globe's GPS buttons, typed entry of the
// location, My Location, the marker at the GPS position, the heading line
// and follow-my-location. GUI thread only.

#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include "app/workbench/WorkbenchPart.h"
#include "app/workbench/WorkbenchFwd.h"

namespace vesk::app::workbench {

// Latitude, longitude in degrees.
using LatLon = std::pair<double, double>;

class OwnLocation : public WorkbenchPart {
    Q_OBJECT
public:
    // The age the workbench's own actions accept from the system location;
    // the team pane, the window's hooks and the plugins pass kLongAgeMs.
    static constexpr qint64 kActionAgeMs = 120000;
    static constexpr qint64 kLongAgeMs = 1800000;

    using WorkbenchPart::WorkbenchPart;

    // Keeps the receiver link (not owned, may be null) and takes over
    // `system` as a child; without one a system location of Qt's default
    // source is made. Restores the manual location from the settings and
    // connects the globe's GPS buttons. Meant to run once.
    void connectReceiver(vesk::gnss::GnssLink *link, vesk::gnss::SystemLocation *system = nullptr);

    vesk::gnss::GnssLink *link() const { return m_link; }
    vesk::gnss::SystemLocation *systemLocationService() const { return m_system; }
    bool receiverHasFix() const;
    std::optional<LatLon> currentLocation(qint64 maxAgeMs) const;
    std::optional<LatLon> systemLocation(qint64 maxAgeMs) const;
    bool usesManualLocation() const;
    const std::optional<LatLon> &manualLocation() const { return m_manualLocation; }
    bool followLocation() const { return m_followLocation; }
    bool awaitingCentre() const { return m_awaitingCentre; }
    bool awaitingMarker() const { return m_awaitingMarker; }

    void setManualLocation(std::optional<LatLon> location);
    void pickManualLocation();
    void onSystemPosition();
    void onLocationFailed(const QString &why);
    void onLocateToggled(bool on);

    void showGpsActionsMenu(const QPoint &globalAnchor);
    void enterManualLocation();
    void showMyLocation();
    void dropGpsMarker();
    void headingLine();

signals:
    void locationChanged();

private:
    bool hasService() const;
    // Asks the computer's location service for one fix and sets `awaiting`
    // until it comes; without a service says so for `command`.
    void askSystemLocation(bool &awaiting, const QString &command);
    bool recordingTrack() const;

    vesk::gnss::GnssLink *m_link = nullptr;
    vesk::gnss::SystemLocation *m_system = nullptr;
    bool m_awaitingCentre = false;
    bool m_followLocation = false;
    bool m_awaitingMarker = false;
    std::optional<LatLon> m_manualLocation;
};

} // namespace vesk::app::workbench
