#pragma once

// The side pane from which the user flies one MAVLink aircraft: the link,
// the flight read-out and commands, routes and search-area surveys, where
// the camera looks, the aircraft's map layers and track, and sharing with
// TAK. It shows one UasStation (the aircraft link, the flight and their
// pace) and keeps it; everything outside reaches it through the hooks
// record. GUI thread only.

#include "uas/CameraModel.h"
#include "uas/MavLink.h"
#include "uas/UasFlight.h"
#include "uas/UasStation.h"
#include "uas/ui/UasHooks.h"

#include <QDateTime>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
namespace vesk::ui::kit {
class PortChoiceBox;
}
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace vesk::uas::ui {

class UasPane : public QWidget {
    Q_OBJECT
public:
    using LatLon = std::pair<double, double>;

    // Over a station its owner built on the hooks' clock and TAK share.
    UasPane(UasHooks hooks, std::unique_ptr<vesk::uas::UasStation> station, QWidget *parent = nullptr);
    explicit UasPane(UasHooks hooks, QWidget *parent = nullptr);
    ~UasPane() override;

    // The callsign edit trimmed, else "UAS-<system id>" (1 before any aircraft is heard).
    QString callsign() const;
    // Opens a link from a text: udp[:port], udpout:host[:port], tcp:host[:port]
    // or serial:port[:baud]; false when the text names nothing to open or
    // the link is off afterwards. Leaves the page fields and settings alone.
    bool connectLink(const QString &linkText);

    // The sixteen actions, in ribbon order: UAS Tool, Connect, Takeoff, Hold,
    // Go Here, Orbit, Return Home, Land, Draw Route, Survey Area, Send Route,
    // Start Route, Look Here, Take Photo, Mark Sensor Point, Watch Video.
    QList<QAction *> actions16() const;

    // The five texts, in the display units the metricUnits hook gives.
    QString altitudeText(double metres) const;
    QString speedText(double metresPerSecond) const;
    QString headingText(double degrees) const;
    QString distanceText(double metres) const;
    QString positionText(double lat, double lon) const;

    QString aircraftUid();
    std::string aircraftCotType() const;

    // Seam for tests: the Yes/No question (true only for Yes).
    using Question = std::function<bool(QWidget *parent, const QString &title, const QString &text)>;
    void setQuestion(Question question);

    vesk::uas::MavLink *link() const { return &m_station->link(); }
    // The station and the flight this pane shows.
    const vesk::uas::UasStation &station() const { return *m_station; }
    const vesk::uas::UasMission &mission() const { return flight().mission(); }
    const vesk::uas::UasFlight &flight() const { return m_station->flight(); }
    const std::vector<LatLon> &routePoints() const { return mission().route(); }
    const std::vector<LatLon> &trackPoints() const { return mission().currentTrack(); }
    const std::vector<LatLon> &footprintCorners() const { return mission().footprint(); }
    const std::optional<vesk::uas::GroundHit> &sensorPointHit() const { return mission().sensorPoint(); }

public slots:
    void toggleConnection();
    void takeoff();
    void hold();
    void goHere();
    void orbit();
    void returnHome();
    void land();
    void drawRoute();
    void surveyArea();
    void sendRoute();
    void startRoute();
    void clearRoute();
    void lookHere();
    void lookAhead();
    void takePhoto();
    void markSensorPoint();
    void watchVideo();
    void setSpeed();
    void setFlightMode();
    void toggleArm();
    void saveTrack();
    void clearTrack();
    void refreshReadout();
    void updateSensor();
    void shareWithTak();
    void stopSharing();

signals:
    void openRequested();
    void overlayChanged(QStringList topLeft, QStringList bottomLeft);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool metric() const;
    QDateTime now() const;
    bool confirm(const QString &title, const QString &text);

    void buildActions();
    void buildLinkPage(QVBoxLayout *column);
    void buildFlightPage(QVBoxLayout *column);
    void buildRoutePage(QVBoxLayout *column);
    void buildSensorPage(QVBoxLayout *column);
    void buildSharePage(QVBoxLayout *column);

    // Refills the link choices with the serial ports (listing them reads the
    // system's devices, so a pane first lists them when it is first shown),
    // keeping the current or stored choice.
    void refreshLinkChoices(bool withPorts = true);
    void updateLinkFields();
    void linkChoiceChanged();
    void showLinkState(int state, int previous);

    void sendCommand(std::vector<vesk::uas::MavlinkOutMessage> commands, const QString &what);
    // Asks the map for one click and runs `then` with it while the pane lives.
    void pickThen(const QString &hint, std::function<void(double lat, double lon)> then);
    // Has the map draw a line (or an area) and hands its points to `then`
    // while the pane lives.
    void drawThen(bool area, std::function<void(std::vector<LatLon> points)> then);
    void updateCommands();
    double goAltitude() const;
    void onCommandFinished(const QString &what, bool ok, const QString &detail);

    void setRoute(std::vector<LatLon> route, std::vector<LatLon> polygon, bool survey);
    void layoutSurveyLines();
    void showRoute();
    void uploadRoute(const vesk::uas::VehicleTarget &target, const std::vector<double> &altitudes);
    void saveRouteSettings();
    void routeSettingsChanged();
    void cameraSettingsChanged();
    void onRouteProgress(int sent, int total);
    void onRouteFinished(bool ok, const QString &detail);
    void onMissionReached(int seq);
    void onRouteChecked(int verdict, const QString &detail);
    void onMissionChanged();
    void showStatusTexts(const vesk::uas::StatusTextFeed::Output &out);
    // The read-out's values as current: older than the link's lost limit is unknown.
    vesk::uas::VehicleState currentVehicle() const;

    void sightArrived(quint64 id, const std::vector<double> &heights);

    void onTelemetry(bool sightDue);
    // Refreshes the read-out now when the last refresh is a gap ago, else
    // once the gap has passed: at most four refreshes a second, none later
    // than the gap after the telemetry that asked for it.
    void scheduleReadout();
    void updateOverlay();
    void drawAircraft();

    // The actions, in ribbon order (the order actions16 gives them in).
    enum class PaneAction : int {
        Tool,
        Connect,
        Takeoff,
        Hold,
        GoHere,
        Orbit,
        ReturnHome,
        Land,
        DrawRoute,
        SurveyArea,
        SendRoute,
        StartRoute,
        LookHere,
        Photo,
        MarkSensorPoint,
        Video,
        Count,
    };
    QAction *paneAction(PaneAction which) const { return m_actions[std::size_t(which)]; }
    std::array<QAction *, std::size_t(PaneAction::Count)> m_actions{};

    UasHooks m_hooks;
    std::unique_ptr<vesk::uas::UasStation> m_station;
    QTimer m_readoutTimer;
    Question m_question;

    // Gap between read-out refreshes, and when the last one was (steady ms).
    static constexpr qint64 kReadoutGapMs = 250;
    qint64 m_lastReadoutMs = std::numeric_limits<qint64>::min() / 2;
    // Repaints the read-out while telemetry is silent, so values age.
    QTimer m_ageTimer;

    // Aircraft link section.
    vesk::ui::kit::PortChoiceBox *m_linkChoice = nullptr;
    QLineEdit *m_hostEdit = nullptr;
    QSpinBox *m_portSpin = nullptr;
    QComboBox *m_baudChoice = nullptr;
    QPushButton *m_connectButton = nullptr;
    QLabel *m_linkStatus = nullptr;
    QGridLayout *m_linkGrid = nullptr;
    // Flight section.
    QLabel *m_aircraftValue = nullptr;
    QLabel *m_modeValue = nullptr;
    QLabel *m_stateValue = nullptr;
    QLabel *m_altitudeValue = nullptr;
    QLabel *m_speedValue = nullptr;
    QLabel *m_headingValue = nullptr;
    QLabel *m_batteryValue = nullptr;
    QLabel *m_gpsValue = nullptr;
    QLabel *m_homeValue = nullptr;
    QLabel *m_flightTimeValue = nullptr;
    QLabel *m_positionValue = nullptr;
    QLabel *m_statusLine = nullptr;
    QComboBox *m_flightModeChoice = nullptr;
    QPushButton *m_modeSetButton = nullptr;
    QPushButton *m_armButton = nullptr;
    QDoubleSpinBox *m_takeoffAltitudeField = nullptr;
    QDoubleSpinBox *m_goAltitudeField = nullptr;
    QDoubleSpinBox *m_orbitRadiusField = nullptr;
    QDoubleSpinBox *m_speedField = nullptr;
    QPushButton *m_speedSetButton = nullptr;
    // Route section.
    QDoubleSpinBox *m_routeAltitude = nullptr;
    QComboBox *m_routeReference = nullptr;
    QDoubleSpinBox *m_routeSpeed = nullptr;
    QComboBox *m_routeEnd = nullptr;
    QSpinBox *m_overlap = nullptr;
    QSpinBox *m_lineAngle = nullptr;
    QLabel *m_routeSummary = nullptr;
    QLabel *m_routeStatus = nullptr;
    // Sensor section.
    QDoubleSpinBox *m_hfovField = nullptr;
    QDoubleSpinBox *m_vfovField = nullptr;
    QDoubleSpinBox *m_tiltField = nullptr;
    QLabel *m_lookingAt = nullptr;
    // Share section.
    QLineEdit *m_callsignEdit = nullptr;
    QLineEdit *m_videoEdit = nullptr;
    QLabel *m_shareStatus = nullptr;
    QLabel *m_trackStatus = nullptr;
};

} // namespace vesk::uas::ui
