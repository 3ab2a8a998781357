// The UAS pane's construction: its actions, the five sections with their
// controls and stored settings, and the wiring to the handlers, which live
// in the files beside this one by concern.
#include "uas/ui/UasPane.h"

#include "ui/kit/ChoiceBox.h"
#include "ui/kit/Icons.h"
#include "ui/kit/CaptionRow.h"
#include "ui/kit/Kit.h"
#include "uas/ui/UasTexts.h"
#include "ui/kit/PortChoiceBox.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vesk::uas::ui {

namespace {

QPushButton *makePaneButton(const QString &text, const char *iconName, bool primary = false)
{
    auto *button = new QPushButton(text);
    button->setIcon(vesk::ui::kit::themedIcon(QString::fromLatin1(iconName)));
    button->setCursor(Qt::PointingHandCursor);
    if (primary)
        button->setProperty("role", QStringLiteral("primary"));
    return button;
}

// A button that shows the action's icon text, icon and tip and follows its
// enabled state.
QPushButton *makeActionButton(QAction *action, bool primary = false)
{
    auto *button = new QPushButton(action->iconText());
    button->setIcon(action->icon());
    button->setToolTip(action->toolTip());
    button->setCursor(Qt::PointingHandCursor);
    if (primary)
        button->setProperty("role", QStringLiteral("primary"));
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
    button->setEnabled(action->isEnabled());
    return button;
}

QWidget *makeButtonRow(const QList<QWidget *> &widgets)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(6);
    for (QWidget *w : widgets)
        layout->addWidget(w, 1);
    return row;
}

// A page of the pane: its title row, then the hint (when given) over what
// `column` receives.
QWidget *makeSection(const QString &title, QVBoxLayout *&column, const QString &hint = QString())
{
    auto *section = new QWidget;
    column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(vesk::ui::kit::makeSectionRow(title));
    if (!hint.isEmpty()) {
        column->addWidget(vesk::ui::kit::makePadded(vesk::ui::kit::makeHintLabel(hint)));
        column->addSpacing(8);
    }
    return section;
}

QDoubleSpinBox *makeDoubleField(const char *name, const char *key, double fallback, double lo, double hi,
                                int decimals, const QString &suffix)
{
    auto *field = new QDoubleSpinBox;
    field->setObjectName(QString::fromLatin1(name));
    field->setRange(lo, hi);
    field->setDecimals(decimals);
    field->setSuffix(suffix);
    field->setKeyboardTracking(false);
    field->setValue(QSettings().value(QString::fromLatin1(key), fallback).toDouble());
    return field;
}

QAction *makeUasAction(QObject *parent, const QString &text, const char *iconName, const QString &iconText,
                       const QString &tip)
{
    auto *action = new QAction(text, parent);
    action->setIcon(vesk::ui::kit::themedIcon(QString::fromLatin1(iconName)));
    action->setIconText(iconText);
    action->setToolTip(tip);
    return action;
}

} // namespace

UasPane::UasPane(UasHooks hooks, QWidget *parent)
    : QWidget(parent), m_hooks(std::move(hooks)),
      m_clock(m_hooks.clock ? *m_hooks.clock : vesk::base::systemClock()),
      m_link(new vesk::uas::MavLink(m_clock, this))
{
    buildActions();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 14);
    layout->setSpacing(0);
    layout->addWidget(buildLinkPage());
    layout->addWidget(buildFlightPage());
    layout->addWidget(buildRoutePage());
    layout->addWidget(buildSensorPage());
    layout->addWidget(buildSharePage());
    layout->addStretch(1);

    m_readoutTimer.setSingleShot(true);
    m_readoutTimer.setInterval(250);
    m_sensorTimer.setInterval(1000);
    m_shareTimer.setInterval(2000);
    connect(&m_readoutTimer, &QTimer::timeout, this, &UasPane::refreshReadout);
    connect(&m_sensorTimer, &QTimer::timeout, this, &UasPane::updateSensor);
    connect(&m_shareTimer, &QTimer::timeout, this, &UasPane::shareWithTak);
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(250);
    connect(&m_statusTimer, &QTimer::timeout, this, &UasPane::showStatusTexts);
    m_ageTimer.setInterval(1000);
    connect(&m_ageTimer, &QTimer::timeout, this, [this] {
        if (!m_readoutTimer.isActive())
            m_readoutTimer.start();
    });

    connect(m_link, &vesk::uas::MavLink::stateChanged, this, &UasPane::updateLinkState);
    connect(m_link, &vesk::uas::MavLink::telemetry, this, &UasPane::onTelemetry);
    connect(m_link, &vesk::uas::MavLink::statusText, this, &UasPane::onStatusText);
    connect(m_link, &vesk::uas::MavLink::commandFinished, this, &UasPane::onCommandFinished);
    connect(m_link, &vesk::uas::MavLink::routeProgress, this, &UasPane::onRouteProgress);
    connect(m_link, &vesk::uas::MavLink::routeFinished, this, &UasPane::onRouteFinished);
    connect(m_link, &vesk::uas::MavLink::missionReached, this, &UasPane::onMissionReached);
    connect(m_link, &vesk::uas::MavLink::routeChecked, this, &UasPane::onRouteChecked);
    connect(m_link, &vesk::uas::MavLink::framesDroppedChanged, this, [this](quint64 total) {
        if (m_hooks.log)
            m_hooks.log(QStringLiteral("UAS link: %1 received frames dropped so far: at most %2 telemetry frames and "
                                       "%3 mission frames wait to be handled, the oldest telemetry gives way.")
                            .arg(total)
                            .arg(vesk::uas::DatagramReceiver::maxTelemetry)
                            .arg(vesk::uas::DatagramReceiver::maxProtocol));
    });
    updateLinkState();
}

UasPane::~UasPane()
{
    stopSharing();
    // The link closes as it goes; the pane is no longer there to hear it.
    disconnect(m_link, nullptr, this, nullptr);
}

void UasPane::setQuestion(Question question) { m_question = std::move(question); }
QDateTime UasPane::now() const { return QDateTime::fromMSecsSinceEpoch(m_clock.wallMs()); }

bool UasPane::metric() const { return !m_hooks.metricUnits || m_hooks.metricUnits(); }

bool UasPane::confirm(const QString &title, const QString &text)
{
    if (m_question)
        return m_question(window(), title, text);
    return QMessageBox::question(window(), title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

QString UasPane::altitudeText(double metres) const { return uasAltitudeText(metres, metric()); }
QString UasPane::speedText(double metresPerSecond) const { return uasSpeedText(metresPerSecond, metric()); }
QString UasPane::headingText(double degrees) const { return uasHeadingText(degrees); }
QString UasPane::distanceText(double metres) const { return uasDistanceText(metres, metric()); }
QString UasPane::positionText(double lat, double lon) const { return uasPositionText(lat, lon); }

QString UasPane::callsign() const
{
    const QString typed = m_callsignEdit ? m_callsignEdit->text().trimmed() : QString();
    if (!typed.isEmpty())
        return typed;
    const int sysId = m_link->vehicle().sysId;
    return QStringLiteral("UAS-%1").arg(sysId == 0 ? 1 : sysId);
}

QList<QAction *> UasPane::actions16() const
{
    return {m_toolAction,      m_connectAction,   m_takeoffAction,    m_holdAction,     m_goHereAction, m_orbitAction,
            m_returnAction,    m_landAction,      m_drawRouteAction,  m_surveyAction,   m_sendRouteAction,
            m_startRouteAction, m_lookHereAction, m_photoAction,      m_markAction,     m_videoAction};
}

void UasPane::buildActions()
{
    // Each action runs `run` when triggered; the one without (Connect) is
    // wired by hand.
    const auto make = [this](const char *text, const char *icon, const char *iconText, const char *tip,
                             void (UasPane::*run)() = nullptr) {
        QAction *action = makeUasAction(this, tr(text), icon, tr(iconText), tr(tip));
        if (run)
            connect(action, &QAction::triggered, this, run);
        return action;
    };
    m_toolAction = make("&UAS Tool\u2026", "drone", "UAS Tool",
                        "Fly a MAVLink aircraft (ArduPilot or PX4): telemetry, flight, routes, what its camera sees, "
                        "and sharing with TAK",
                        &UasPane::openRequested);
    m_connectAction = make("&Connect Aircraft", "link", "Connect", "Connect to the aircraft over UDP, TCP or a telemetry radio");
    connect(m_connectAction, &QAction::triggered, this, [this] {
        emit openRequested();
        toggleConnection();
    });
    m_takeoffAction = make("&Takeoff", "flight_takeoff", "Takeoff", "Arm and climb to the takeoff altitude", &UasPane::takeoff);
    m_holdAction = make("&Hold", "pause_circle", "Hold", "Stop and hold position", &UasPane::hold);
    m_goHereAction =
        make("&Go Here", "near_me", "Go Here", "Click the map and the aircraft flies there and holds", &UasPane::goHere);
    m_orbitAction =
        make("&Orbit", "motion_photos_on", "Orbit", "Click the map and the aircraft circles that point", &UasPane::orbit);
    m_returnAction = make("&Return Home", "home_pin", "Return Home", "Fly back to the launch point", &UasPane::returnHome);
    m_landAction = make("&Land", "flight_land", "Land", "Land where the aircraft is", &UasPane::land);
    m_drawRouteAction =
        make("Draw &Route", "route", "Draw Route", "Click the waypoints on the map, then finish", &UasPane::drawRoute);
    m_surveyAction = make("&Survey Area", "grid_on", "Survey Area",
                          "Draw an area and fill it with search lines spaced by the camera's view", &UasPane::surveyArea);
    m_sendRouteAction = make("Send Ro&ute", "upload", "Send Route", "Load the route into the aircraft", &UasPane::sendRoute);
    m_startRouteAction =
        make("S&tart Route", "play_arrow", "Start Route", "Fly the route that is loaded in the aircraft", &UasPane::startRoute);
    m_lookHereAction = make("&Look Here", "center_focus_strong", "Look Here",
                            "Click the map to point the camera at it; Look Ahead releases it", &UasPane::lookHere);
    m_photoAction =
        make("Take &Photo", "photo_camera", "Take Photo", "Ask the aircraft's camera for a photo", &UasPane::takePhoto);
    m_markAction = make("&Mark Sensor Point", "add_location_alt", "Mark Point", "Drop a map point where the camera is looking",
                        &UasPane::markSensorPoint);
    m_videoAction = make("Watch &Video", "videocam", "Watch Video",
                         "Play the aircraft's video stream: RTSP, UDP, SRT, RTP or HTTP", &UasPane::watchVideo);
}

QWidget *UasPane::buildLinkPage()
{
    QVBoxLayout *column = nullptr;
    QWidget *section = makeSection(
        tr("Aircraft link"), column,
        tr("Any ArduPilot or PX4 aircraft over MAVLink: a telemetry radio by USB, Wi-Fi, a companion computer or a "
           "simulator. Mission Planner and QGroundControl use UDP 14550 by default."));
    auto *form = new QWidget;
    m_linkGrid = vesk::ui::kit::makePaneGrid(form, 12, 8);
    QSettings settings;
    m_linkChoice = new vesk::ui::kit::PortChoiceBox;
    m_linkChoice->setObjectName(QStringLiteral("linkChoice"));
    m_hostEdit = new QLineEdit(settings.value(QStringLiteral("uas/host")).toString());
    m_hostEdit->setObjectName(QStringLiteral("hostEdit"));
    m_hostEdit->setPlaceholderText(QStringLiteral("192.168.4.1"));
    m_portSpin = new QSpinBox;
    m_portSpin->setObjectName(QStringLiteral("portSpin"));
    m_portSpin->setRange(1, 65535);
    m_portSpin->setValue(settings.value(QStringLiteral("uas/port"), 14550).toInt());
    m_baudChoice = new vesk::ui::kit::ChoiceBox;
    m_baudChoice->setObjectName(QStringLiteral("baudChoice"));
    for (int baud : {57600, 115200, 230400, 460800, 921600})
        m_baudChoice->addItem(QString::number(baud), baud);
    const int baudIndex = m_baudChoice->findText(settings.value(QStringLiteral("uas/baud"), 57600).toString());
    m_baudChoice->setCurrentIndex(baudIndex < 0 ? 0 : baudIndex);
    m_connectButton = makePaneButton(tr("Connect"), "link", true);
    m_connectButton->setObjectName(QStringLiteral("connectButton"));
    m_linkStatus = vesk::ui::kit::makeHintLabel(QString());
    m_linkStatus->setObjectName(QStringLiteral("linkStatus"));
    vesk::ui::kit::addCaptionRow(m_linkGrid, 0, tr("Link"), m_linkChoice);
    vesk::ui::kit::addCaptionRow(m_linkGrid, 1, tr("Address"), m_hostEdit);
    vesk::ui::kit::addCaptionRow(m_linkGrid, 2, tr("Port"), m_portSpin);
    vesk::ui::kit::addCaptionRow(m_linkGrid, 3, tr("Baud"), m_baudChoice);
    m_linkGrid->addWidget(m_connectButton, 4, 0, 1, 2);
    m_linkGrid->addWidget(m_linkStatus, 5, 0, 1, 2);
    column->addWidget(form);
    refreshLinkChoices(false);
    updateLinkFields();
    connect(m_linkChoice, &QComboBox::currentIndexChanged, this, &UasPane::linkChoiceChanged);
    connect(m_connectButton, &QPushButton::clicked, this, [this] {
        if (m_link->state() == vesk::uas::MavLink::Closed) {
            refreshLinkChoices();
            updateLinkFields();
        }
        toggleConnection();
    });
    return section;
}

QWidget *UasPane::buildFlightPage()
{
    QVBoxLayout *column = nullptr;
    QWidget *section = makeSection(tr("Flight"), column);
    auto *readout = new QWidget;
    QGridLayout *grid = vesk::ui::kit::makePaneGrid(readout, 12, 8);
    grid->setVerticalSpacing(4);
    const struct {
        const char *caption;
        QLabel **value;
    } rows[] = {{"Aircraft", &m_aircraftValue}, {"Mode", &m_modeValue},       {"State", &m_stateValue},
                {"Altitude", &m_altitudeValue}, {"Speed", &m_speedValue},     {"Heading", &m_headingValue},
                {"Battery", &m_batteryValue},   {"GPS", &m_gpsValue},         {"Home", &m_homeValue},
                {"Flight time", &m_flightTimeValue}, {"Position", &m_positionValue}};
    int row = 0;
    for (const auto &r : rows) {
        *r.value = vesk::ui::kit::makeValueLabel(QStringLiteral("\u2014"));
        (*r.value)->setObjectName(QStringLiteral("readout.%1").arg(QString::fromLatin1(r.caption)));
        grid->addWidget(vesk::ui::kit::makeCaptionLabel(tr(r.caption)), row, 0, Qt::AlignTop);
        grid->addWidget(*r.value, row, 1);
        ++row;
    }
    column->addWidget(readout);
    column->addSpacing(6);
    m_statusLine = vesk::ui::kit::makeHintLabel(QString());
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    column->addWidget(vesk::ui::kit::makePadded(m_statusLine));
    column->addSpacing(8);

    auto *controls = new QWidget;
    QGridLayout *form = vesk::ui::kit::makePaneGrid(controls, 12, 8);
    m_flightModeChoice = new vesk::ui::kit::ChoiceBox;
    m_flightModeChoice->setObjectName(QStringLiteral("flightModeChoice"));
    m_modeSetButton = makePaneButton(tr("Set"), "tune");
    m_modeSetButton->setObjectName(QStringLiteral("modeSetButton"));
    auto *modeRow = new QWidget;
    auto *modeLayout = new QHBoxLayout(modeRow);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(6);
    modeLayout->addWidget(m_flightModeChoice, 1);
    modeLayout->addWidget(m_modeSetButton);
    m_takeoffAltitudeField = makeDoubleField("takeoffAltitudeField", "uas/takeoffAlt", 30, 2, 1000, 0, QStringLiteral(" m"));
    m_goAltitudeField = makeDoubleField("goAltitudeField", "uas/goAlt", 50, 2, 5000, 0, QStringLiteral(" m"));
    m_orbitRadiusField = makeDoubleField("orbitRadiusField", "uas/orbitRadius", 60, 5, 5000, 0, QStringLiteral(" m"));
    m_speedField = makeDoubleField("speedField", "uas/speed", 8, 1, 60, 1, QStringLiteral(" m/s"));
    m_speedSetButton = makePaneButton(tr("Set"), "tune");
    m_speedSetButton->setObjectName(QStringLiteral("speedSetButton"));
    auto *speedRow = new QWidget;
    auto *speedLayout = new QHBoxLayout(speedRow);
    speedLayout->setContentsMargins(0, 0, 0, 0);
    speedLayout->setSpacing(6);
    speedLayout->addWidget(m_speedField, 1);
    speedLayout->addWidget(m_speedSetButton);
    vesk::ui::kit::addCaptionRow(form, 0, tr("Flight mode"), modeRow);
    vesk::ui::kit::addCaptionRow(form, 1, tr("Takeoff to"), m_takeoffAltitudeField);
    vesk::ui::kit::addCaptionRow(form, 2, tr("Go Here at"), m_goAltitudeField);
    vesk::ui::kit::addCaptionRow(form, 3, tr("Orbit radius"), m_orbitRadiusField);
    vesk::ui::kit::addCaptionRow(form, 4, tr("Speed"), speedRow);
    column->addWidget(controls);
    column->addWidget(vesk::ui::kit::makePadded(vesk::ui::kit::makeHintLabel(tr("Altitudes are above the launch point."))));
    column->addSpacing(8);
    column->addWidget(makeButtonRow({makeActionButton(m_takeoffAction, true), makeActionButton(m_holdAction),
                                     makeActionButton(m_goHereAction)}));
    column->addSpacing(6);
    column->addWidget(makeButtonRow({makeActionButton(m_orbitAction), makeActionButton(m_returnAction),
                                     makeActionButton(m_landAction)}));
    column->addSpacing(6);
    m_armButton = makePaneButton(tr("Arm"), "bolt");
    m_armButton->setObjectName(QStringLiteral("armButton"));
    column->addWidget(makeButtonRow({m_armButton}));

    const auto store = [](const char *key) {
        return [key](double value) { QSettings().setValue(QString::fromLatin1(key), value); };
    };
    connect(m_takeoffAltitudeField, &QDoubleSpinBox::valueChanged, this, store("uas/takeoffAlt"));
    connect(m_goAltitudeField, &QDoubleSpinBox::valueChanged, this, store("uas/goAlt"));
    connect(m_orbitRadiusField, &QDoubleSpinBox::valueChanged, this, store("uas/orbitRadius"));
    connect(m_speedField, &QDoubleSpinBox::valueChanged, this, store("uas/speed"));
    connect(m_modeSetButton, &QPushButton::clicked, this, &UasPane::setFlightMode);
    connect(m_speedSetButton, &QPushButton::clicked, this, &UasPane::setSpeed);
    connect(m_armButton, &QPushButton::clicked, this, &UasPane::toggleArm);
    return section;
}

QWidget *UasPane::buildRoutePage()
{
    QVBoxLayout *column = nullptr;
    QWidget *section = makeSection(
        tr("Route"), column,
        tr("Draw waypoints, or draw an area to search and the lines are laid out from the camera's view at that "
           "height. Send the route, then start it."));
    column->addWidget(makeButtonRow({makeActionButton(m_drawRouteAction), makeActionButton(m_surveyAction)}));
    column->addSpacing(8);
    QSettings settings;
    auto *form = new QWidget;
    QGridLayout *grid = vesk::ui::kit::makePaneGrid(form, 12, 8);
    m_routeAltitude = makeDoubleField("routeAltitude", "uas/routeAlt", 60, 2, 5000, 0, QStringLiteral(" m"));
    m_routeReference = new vesk::ui::kit::ChoiceBox;
    m_routeReference->setObjectName(QStringLiteral("routeReference"));
    m_routeReference->addItem(tr("Above launch"), QStringLiteral("launch"));
    m_routeReference->addItem(tr("Above ground"), QStringLiteral("ground"));
    m_routeReference->setCurrentIndex(settings.value(QStringLiteral("uas/routeRef")).toString() ==
                                              QLatin1String("ground")
                                          ? 1
                                          : 0);
    m_routeSpeed = makeDoubleField("routeSpeed", "uas/routeSpeed", 8, 1, 60, 1, QStringLiteral(" m/s"));
    m_routeEnd = new vesk::ui::kit::ChoiceBox;
    m_routeEnd->setObjectName(QStringLiteral("routeEnd"));
    m_routeEnd->addItem(tr("Return home"), 0);
    m_routeEnd->addItem(tr("Land at the last point"), 1);
    m_routeEnd->addItem(tr("Hold at the last point"), 2);
    const int end = settings.value(QStringLiteral("uas/routeEnd"), 0).toInt();
    m_routeEnd->setCurrentIndex(end >= 0 && end <= 2 ? end : 0);
    m_overlap = new QSpinBox;
    m_overlap->setObjectName(QStringLiteral("overlap"));
    m_overlap->setRange(0, 90);
    m_overlap->setSuffix(QStringLiteral(" %"));
    m_overlap->setValue(settings.value(QStringLiteral("uas/overlap"), 30).toInt());
    m_lineAngle = new QSpinBox;
    m_lineAngle->setObjectName(QStringLiteral("lineAngle"));
    m_lineAngle->setRange(-1, 179);
    m_lineAngle->setSuffix(QStringLiteral("\u00b0"));
    m_lineAngle->setSpecialValueText(tr("Along the longest side"));
    m_lineAngle->setValue(settings.value(QStringLiteral("uas/lineAngle"), -1).toInt());
    const struct {
        const char *caption;
        QWidget *control;
    } rows[] = {{"Altitude", m_routeAltitude}, {"Measured", m_routeReference}, {"Speed", m_routeSpeed},
                {"At the end", m_routeEnd},    {"Search overlap", m_overlap},   {"Search lines", m_lineAngle}};
    int row = 0;
    for (const auto &r : rows) {
        vesk::ui::kit::addCaptionRow(grid, row, tr(r.caption), r.control);
        ++row;
    }
    column->addWidget(form);
    column->addSpacing(6);
    m_routeSummary = vesk::ui::kit::makeValueLabel(tr("No route."));
    m_routeSummary->setObjectName(QStringLiteral("routeSummary"));
    column->addWidget(vesk::ui::kit::makePadded(m_routeSummary));
    column->addSpacing(8);
    QPushButton *clear = makePaneButton(tr("Clear"), "delete");
    clear->setObjectName(QStringLiteral("clearRouteButton"));
    column->addWidget(
        makeButtonRow({makeActionButton(m_sendRouteAction, true), makeActionButton(m_startRouteAction), clear}));
    column->addSpacing(6);
    m_routeStatus = vesk::ui::kit::makeHintLabel(QString());
    m_routeStatus->setObjectName(QStringLiteral("routeStatus"));
    column->addWidget(vesk::ui::kit::makePadded(m_routeStatus));

    connect(m_routeAltitude, &QDoubleSpinBox::valueChanged, this, &UasPane::routeSettingsChanged);
    connect(m_routeReference, &QComboBox::currentIndexChanged, this, &UasPane::routeSettingsChanged);
    connect(m_routeSpeed, &QDoubleSpinBox::valueChanged, this, &UasPane::routeSettingsChanged);
    connect(m_routeEnd, &QComboBox::currentIndexChanged, this, &UasPane::routeSettingsChanged);
    connect(m_overlap, &QSpinBox::valueChanged, this, &UasPane::routeSettingsChanged);
    connect(m_lineAngle, &QSpinBox::valueChanged, this, &UasPane::routeSettingsChanged);
    connect(clear, &QPushButton::clicked, this, &UasPane::clearRoute);
    return section;
}

QWidget *UasPane::buildSensorPage()
{
    QVBoxLayout *column = nullptr;
    QWidget *section = makeSection(
        tr("Sensor"), column,
        tr("Where the camera looks is worked out on the terrain from the aircraft's position and its gimbal, and "
           "drawn on the map with the ground it covers."));
    auto *form = new QWidget;
    QGridLayout *grid = vesk::ui::kit::makePaneGrid(form, 12, 8);
    m_hfovField = makeDoubleField("hfovField", "uas/hfov", 66, 1, 170, 1, QStringLiteral("\u00b0"));
    m_vfovField = makeDoubleField("vfovField", "uas/vfov", 41, 1, 170, 1, QStringLiteral("\u00b0"));
    m_tiltField = makeDoubleField("tiltField", "uas/tilt", -45, -90, 30, 0, QStringLiteral("\u00b0"));
    auto *fovRow = new QWidget;
    auto *fovLayout = new QHBoxLayout(fovRow);
    fovLayout->setContentsMargins(0, 0, 0, 0);
    fovLayout->setSpacing(6);
    fovLayout->addWidget(m_hfovField, 1);
    fovLayout->addWidget(vesk::ui::kit::makeCaptionLabel(QStringLiteral("\u00d7")));
    fovLayout->addWidget(m_vfovField, 1);
    vesk::ui::kit::addCaptionRow(grid, 0, tr("Field of view"), fovRow);
    vesk::ui::kit::addCaptionRow(grid, 1, tr("Camera tilt"), m_tiltField);
    column->addWidget(form);
    column->addWidget(vesk::ui::kit::makePadded(vesk::ui::kit::makeHintLabel(tr("The tilt is used when the aircraft does not report its gimbal."))));
    column->addSpacing(6);
    auto *lookForm = new QWidget;
    QGridLayout *lookGrid = vesk::ui::kit::makePaneGrid(lookForm, 12, 8);
    m_lookingAt = vesk::ui::kit::makeValueLabel(QStringLiteral("\u2014"));
    m_lookingAt->setObjectName(QStringLiteral("lookingAt"));
    lookGrid->addWidget(vesk::ui::kit::makeCaptionLabel(tr("Looking at")), 0, 0, Qt::AlignTop);
    lookGrid->addWidget(m_lookingAt, 0, 1);
    column->addWidget(lookForm);
    column->addSpacing(8);
    QPushButton *lookAheadButton = makePaneButton(tr("Look Ahead"), "explore");
    lookAheadButton->setObjectName(QStringLiteral("lookAheadButton"));
    column->addWidget(makeButtonRow({makeActionButton(m_lookHereAction), lookAheadButton}));
    column->addSpacing(6);
    column->addWidget(makeButtonRow({makeActionButton(m_photoAction), makeActionButton(m_markAction)}));
    connect(lookAheadButton, &QPushButton::clicked, this, &UasPane::lookAhead);
    for (QDoubleSpinBox *field : {m_hfovField, m_vfovField, m_tiltField})
        connect(field, &QDoubleSpinBox::valueChanged, this, &UasPane::cameraSettingsChanged);
    return section;
}

QWidget *UasPane::buildSharePage()
{
    QVBoxLayout *column = nullptr;
    QWidget *section = makeSection(
        tr("Share and record"), column,
        tr("While a TAK server or nearby TAK is connected, ATAK, WinTAK and iTAK see the aircraft, where its camera "
           "looks and its video link."));
    QSettings settings;
    auto *form = new QWidget;
    QGridLayout *grid = vesk::ui::kit::makePaneGrid(form, 12, 8);
    m_callsignEdit = new QLineEdit(settings.value(QStringLiteral("uas/callsign")).toString());
    m_callsignEdit->setObjectName(QStringLiteral("callsignEdit"));
    m_callsignEdit->setPlaceholderText(QStringLiteral("UAS-1"));
    m_videoEdit = new QLineEdit(settings.value(QStringLiteral("uas/video")).toString());
    m_videoEdit->setObjectName(QStringLiteral("videoEdit"));
    m_videoEdit->setPlaceholderText(QStringLiteral("rtsp://192.168.4.1:8554/live"));
    vesk::ui::kit::addCaptionRow(grid, 0, tr("Callsign"), m_callsignEdit);
    vesk::ui::kit::addCaptionRow(grid, 1, tr("Video"), m_videoEdit);
    column->addWidget(form);
    column->addSpacing(6);
    m_shareStatus = vesk::ui::kit::makeHintLabel(QString());
    m_shareStatus->setObjectName(QStringLiteral("shareStatus"));
    column->addWidget(vesk::ui::kit::makePadded(m_shareStatus));
    column->addSpacing(8);
    QPushButton *save = makePaneButton(tr("Save Track"), "save");
    save->setObjectName(QStringLiteral("saveTrackButton"));
    QPushButton *clear = makePaneButton(tr("Clear Track"), "delete");
    clear->setObjectName(QStringLiteral("clearTrackButton"));
    column->addWidget(makeButtonRow({makeActionButton(m_videoAction), save, clear}));
    column->addSpacing(6);
    m_trackStatus = vesk::ui::kit::makeHintLabel(tr("The flight is drawn on the map as it is flown."));
    m_trackStatus->setObjectName(QStringLiteral("trackStatus"));
    column->addWidget(vesk::ui::kit::makePadded(m_trackStatus));
    connect(m_callsignEdit, &QLineEdit::editingFinished, this,
            [this] { QSettings().setValue(QStringLiteral("uas/callsign"), m_callsignEdit->text().trimmed()); });
    connect(m_videoEdit, &QLineEdit::editingFinished, this, [this] {
        QSettings().setValue(QStringLiteral("uas/video"), m_videoEdit->text().trimmed());
        updateCommands();
    });
    connect(save, &QPushButton::clicked, this, &UasPane::saveTrack);
    connect(clear, &QPushButton::clicked, this, &UasPane::clearTrack);
    return section;
}

} // namespace vesk::uas::ui
