#pragma once

#include "base/Clock.h"
#include "uas/CameraModel.h"
#include "uas/MavLink.h"
#include "uas/SightQueries.h"
#include "uas/StatusTextFeed.h"
#include "uas/UasFlight.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

// What the drone pane shows, without widgets: the aircraft link on the
// station's clock and the flight it flies (UasFlight), the camera's angles
// as the Sensor fields last gave them, sharing the aircraft and its sensor
// point with TAK (and taking them back under the uid they went out with),
// and the station's own pace: a ground query of where the camera looks
// every `sensorMs` and a share every `shareMs` while the aircraft is
// connected (both stop when the link closes), and the aircraft's status
// texts handed on at most every 250 ms (an urgent text the notification gap
// held back once more a second later). The views hear of a change of the
// link, of telemetry and of the status texts through the signals. The
// station id of the shared uid is the setting "uas/uid", made on first
// use. GUI thread only.
namespace vesk::uas {

class UasStation : public QObject {
    Q_OBJECT
public:
    static constexpr int sensorMs = 1000;
    static constexpr int shareMs = 2000;
    static constexpr int statusTextMs = 250;
    static constexpr int heldTextMs = 1000;

    // The camera as the aircraft does not report it: its tilt when there is
    // no gimbal report, and its fields of view, degrees.
    struct CameraSettings {
        double hfov = 66;
        double vfov = 41;
        double tilt = -45;
    };

    // What the station takes from outside.
    struct Services {
        // Of the link, what is shown and shared; it outlives the station.
        const vesk::base::Clock *clock = &vesk::base::systemClock();
        // Hands a Cursor-on-Target event to the TAK links; false when none
        // took it. Nothing is shared while it is empty.
        std::function<bool(const std::string &xml)> shareCot;
    };

    explicit UasStation(Services services, QObject *parent = nullptr);
    ~UasStation() override;

    const vesk::base::Clock &clock() const { return m_clock; }
    MavLink &link() const { return *m_link; }
    UasFlight &flight() { return m_flight; }
    const UasFlight &flight() const { return m_flight; }

    void setCamera(const CameraSettings &camera) { m_camera = camera; }
    const CameraSettings &camera() const { return m_camera; }
    // The camera as the aircraft and the settings give it now; nothing
    // while the aircraft's position or altitude is unknown.
    std::optional<CameraView> cameraNow() const;
    // The next ground query of where the camera looks, or nothing while
    // the camera is unknown or a query is in flight.
    std::optional<SightQueries::Query> beginSight();
    // The answer to query `id`: the footprint and sensor point go to the
    // mission; the view it was asked for, or nothing for a stale answer.
    std::optional<CameraView> sightArrived(uint64_t id, const std::vector<double> &heights);
    // Whether the ground queries run (the aircraft is connected).
    bool sensing() const { return m_sensorTimer.isActive(); }

    // The aircraft's uid in TAK: "VESK-UAS-", the station id and the system id.
    std::string aircraftUid() const;
    // Shares the aircraft, and its sensor point when there is one, under
    // `callsign` with the video address (trimmed; empty for none): whether
    // a TAK link took them, or nothing when there is no position or no way
    // to share. While the link is lost the events carry the time of the
    // last telemetry.
    std::optional<bool> share(const std::string &callsign, const std::string &videoUrl);
    // Takes back what was shared, under the uid it went out with.
    void stopSharing();

    // Takes the link's state as it is now: the flight learns it; closing
    // stops the queries and the shares and forgets where the camera looked;
    // connecting starts them and reads back the route aboard. Then
    // linkStateChanged. The link's own changes come here by themselves.
    void updateLinkState();

signals:
    // The link's state (MavLink::LinkState) is `state`, after `previous`.
    void linkStateChanged(int state, int previous);
    // Telemetry came and the flight has it; `sightDue` when the aircraft
    // moved enough that a ground query goes now.
    void telemetryArrived(bool sightDue);
    // A ground query is due by the clock.
    void sensorDue();
    // A share with TAK is due.
    void shareDue();
    // The status texts to show now.
    void statusTexts(const vesk::uas::StatusTextFeed::Output &out);

private:
    void onTelemetry();
    void onStatusText(int severity, const QString &text);
    void takeStatusTexts();

    const vesk::base::Clock &m_clock;
    std::function<bool(const std::string &xml)> m_shareCot;
    MavLink *m_link = nullptr;
    UasFlight m_flight;
    CameraSettings m_camera;
    QTimer m_sensorTimer;
    QTimer m_shareTimer;
    QTimer m_statusTimer;
};

} // namespace vesk::uas
