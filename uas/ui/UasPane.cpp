// The UAS pane's construction: its actions, the five sections with their
// controls and stored settings, and the wiring to the handlers, which live
// in the files beside this one by concern.
#include "uas/ui/UasPane.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/ChoiceBox.h"
#include "ui/kit/Icons.h"
#include "ui/kit/CaptionRow.h"
#include "ui/kit/Kit.h"
#include "ui/kit/PaneColumn.h"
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

#include <initializer_list>
#include <iterator>
#include <utility>

namespace vesk::uas::ui {

namespace {

// Names a widget, for tests and style sheets.
template <class Widget>
Widget *named(const char *name, Widget *widget)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The button is made without a parent; it gets one when the row it is added to goes into a layout.
// It follows no action, so whoever creates it connects the click and sets the enabled state.
QPushButton *makePaneButton(const char *name, const QString &text, const char *iconName, bool primary = false)
{
    auto *button = named(name, new QPushButton(text));
    button->setIcon(vesk::ui::kit::themedIcon(QString::fromLatin1(iconName)));
    button->setCursor(Qt::PointingHandCursor);
    // Style sheet selectors on a dynamic property are evaluated when the widget is polished, so
    // the role is set here, before the button is first shown. Changing it later would need a
    // repolish to become visible.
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
    // The click goes through the action instead of calling the handler, so button, menu and ribbon
    // share one path, and a disabled action ignores the trigger.
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    // QAction::changed carries no detail and also fires for text or icon changes, so the slot
    // simply copies the enabled state again. Text, icon and tip were copied once above and do not
    // follow later changes. With the button as context, the connection ends when the button is
    // deleted.
    QObject::connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
    // The signal reports only later changes, so the current state has to be copied once by hand.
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
    // `column` is an out parameter: the caller passes an empty pointer and gets back the layout
    // its builder fills. The title goes in first, so the content lands below it.
    column = vesk::ui::kit::makeColumn(section, {}, 0);
    if (hint.isEmpty())
        column->addWidget(vesk::ui::kit::makeSectionRow(title));
    else
        vesk::ui::kit::addHintedSection(column, title, hint, 8);
    return section;
}

QDoubleSpinBox *makeDoubleField(const char *name, const char *key, double fallback, double lo, double hi, int decimals,
                                const QString &suffix)
{
    auto *field = named(name, new QDoubleSpinBox);
    // Range and decimals come before the value because setValue clamps and rounds to what is in
    // force at that moment. A stored takeoff height of 5000 thus loads as 1000 in a field limited
    // to 2 to 1000; set the other way round, it would be cut to the spin box's default maximum of
    // 99.99.
    field->setRange(lo, hi);
    field->setDecimals(decimals);
    field->setSuffix(suffix);
    // Without keyboard tracking, valueChanged waits for Enter or loss of focus. Typing 45 then
    // reports 45 once, not 4 first, so no half-typed number is stored or acted on.
    field->setKeyboardTracking(false);
    // The fallback applies only when the key is absent. A stored text that is not a number
    // converts to 0 and is then clamped, so a field from 2 to 1000 would show 2, not its fallback.
    field->setValue(QSettings().value(QString::fromLatin1(key), fallback).toDouble());
    return field;
}

QSpinBox *makeIntField(const char *name, const char *key, int fallback, int lo, int hi, const QString &suffix = QString())
{
    auto *field = named(name, new QSpinBox);
    // As in makeDoubleField, the range must precede the value: a spin box starts with a maximum of
    // 99, which would cut the default port 14550. Keyboard tracking stays on here, so typed digits
    // are reported as they come.
    field->setRange(lo, hi);
    field->setSuffix(suffix);
    field->setValue(QSettings().value(QString::fromLatin1(key), fallback).toInt());
    return field;
}

// Widgets side by side without margins, each with its stretch.
QWidget *makeInlineRow(std::initializer_list<std::pair<QWidget *, int>> widgets)
{
    auto *row = new QWidget;
    auto *layout = vesk::ui::kit::makeRow(row, {}, 6);
    for (const auto &[widget, stretch] : widgets)
        layout->addWidget(widget, stretch);
    return row;
}

// Caption and control rows of a form, from its first row down.
void addCaptionRows(QGridLayout *grid, std::initializer_list<std::pair<QString, QWidget *>> rows)
{
    int row = 0;
    for (const auto &[caption, control] : rows)
        vesk::ui::kit::addCaptionRow(grid, row++, caption, control);
}

// Calls `changed` on the pane whenever the value of any of the fields
// (spin boxes and choice boxes) changes.
void onEdits(UasPane *pane, std::initializer_list<QWidget *> fields, void (UasPane::*changed)())
{
    // Each cast picks out one widget kind; QSpinBox and QDoubleSpinBox are siblings, so neither
    // test catches the other. A widget of another kind is passed over without a message, so a new
    // kind of field needs its own branch. The signals carry a value that `changed` does not take;
    // Qt drops it, and the handler reads the fields itself.
    for (QWidget *field : fields) {
        if (auto *number = qobject_cast<QDoubleSpinBox *>(field))
            QObject::connect(number, &QDoubleSpinBox::valueChanged, pane, changed);
        else if (auto *count = qobject_cast<QSpinBox *>(field))
            QObject::connect(count, &QSpinBox::valueChanged, pane, changed);
        else if (auto *choice = qobject_cast<QComboBox *>(field))
            QObject::connect(choice, &QComboBox::currentIndexChanged, pane, changed);
    }
}

// A line of text under what `column` holds, `space` below it.
QLabel *addLine(QVBoxLayout *column, int space, QLabel *label)
{
    column->addSpacing(space);
    column->addWidget(vesk::ui::kit::makePadded(label));
    return label;
}

// `text` is the full menu text with its mnemonic, such as "&Takeoff", while `iconText` is the
// short label that makeActionButton puts on the pane's buttons. The parent owns the action.
QAction *makeUasAction(QObject *parent, const QString &text, const char *iconName, const QString &iconText, const QString &tip)
{
    auto *action = new QAction(text, parent);
    action->setIcon(vesk::ui::kit::themedIcon(QString::fromLatin1(iconName)));
    action->setIconText(iconText);
    action->setToolTip(tip);
    return action;
}

} // namespace

// `hooks` is passed on as a copy, not moved, because the station argument reads hooks.clock and
// hooks.shareCot in the same call and argument evaluation order is unspecified. With a move, the
// station could be built from an emptied share hook.
UasPane::UasPane(UasHooks hooks, QWidget *parent)
    : UasPane(hooks, std::make_unique<vesk::uas::UasStation>(vesk::uas::UasStation::Services{hooks.clock, hooks.shareCot}),
              parent)
{}

// The station must not be null: the page builders and the connections below dereference it without
// a test. The pane takes ownership and destroys it in its destructor.
UasPane::UasPane(UasHooks hooks, std::unique_ptr<vesk::uas::UasStation> station, QWidget *parent)
    : QWidget(parent), m_hooks(std::move(hooks)), m_station(std::move(station))
{
    // Must run before the page builders, because makeActionButton reads the text, icon and state
    // of the actions at once, and until then m_actions holds null pointers.
    buildActions();
    QVBoxLayout *layout = vesk::ui::kit::makePaneColumn(this);
    // The five sections: each its title row and hint over what its builder
    // puts in the section's column.
    const struct {
        QString title;
        QString hint;
        void (UasPane::*build)(QVBoxLayout *column);
    } pages[] = {
        {tr("Aircraft link"),
         tr("Any ArduPilot or PX4 aircraft over MAVLink: a telemetry radio by USB, Wi-Fi, a companion computer or a "
            "simulator. Mission Planner and QGroundControl use UDP 14550 by default."),
         &UasPane::buildLinkPage},
        {tr("Flight"), QString(), &UasPane::buildFlightPage},
        {tr("Route"),
         tr("Draw waypoints, or draw an area to search and the lines are laid out from the camera's view at that "
            "height. Send the route, then start it."),
         &UasPane::buildRoutePage},
        {tr("Sensor"),
         tr("Where the camera looks is worked out on the terrain from the aircraft's position and its gimbal, and "
            "drawn on the map with the ground it covers."),
         &UasPane::buildSensorPage},
        {tr("Share and record"),
         tr("While a TAK server or nearby TAK is connected, ATAK, WinTAK and iTAK see the aircraft, where its camera "
            "looks and its video link."),
         &UasPane::buildSharePage},
    };
    // The table order is the order of the sections in the pane. makeSection sets `column` before
    // the builder is called through its member pointer, so a builder can add to it straight away.
    for (const auto &page : pages) {
        QVBoxLayout *column = nullptr;
        QWidget *section = makeSection(page.title, column, page.hint);
        (this->*page.build)(column);
        layout->addWidget(section);
    }
    layout->addStretch(1);

    // Holds back a refresh that would come too soon: single shot, so one start gives one repaint.
    // The 250 ms equals kReadoutGapMs in the header, and the two have to change together to keep
    // the limit of four refreshes a second.
    m_readoutTimer.setSingleShot(true);
    m_readoutTimer.setInterval(250);
    connect(&m_readoutTimer, &QTimer::timeout, this, &UasPane::refreshReadout);
    // Goes through scheduleReadout and not straight to refreshReadout, so the ageing tick obeys
    // the same gap as telemetry and cannot add repaints on top of it.
    m_ageTimer.setInterval(1000);
    connect(&m_ageTimer, &QTimer::timeout, this, &UasPane::scheduleReadout);

    // The station and its link are wired only after all five builders have run, so none of these
    // signals can reach a handler while the label and field pointers are still null.
    vesk::uas::UasStation *shown = m_station.get();
    connect(shown, &vesk::uas::UasStation::linkStateChanged, this, &UasPane::showLinkState);
    connect(shown, &vesk::uas::UasStation::telemetryArrived, this, &UasPane::onTelemetry);
    connect(shown, &vesk::uas::UasStation::statusTexts, this, &UasPane::showStatusTexts);
    connect(shown, &vesk::uas::UasStation::sensorDue, this, &UasPane::updateSensor);
    connect(shown, &vesk::uas::UasStation::shareDue, this, &UasPane::shareWithTak);
    connect(&m_station->link(), &vesk::uas::MavLink::commandFinished, this, &UasPane::onCommandFinished);
    connect(&m_station->link(), &vesk::uas::MavLink::routeProgress, this, &UasPane::onRouteProgress);
    connect(&m_station->link(), &vesk::uas::MavLink::routeFinished, this, &UasPane::onRouteFinished);
    connect(&m_station->link(), &vesk::uas::MavLink::missionReached, this, &UasPane::onMissionReached);
    connect(&m_station->link(), &vesk::uas::MavLink::routeChecked, this, &UasPane::onRouteChecked);
    connect(&m_station->link(), &vesk::uas::MavLink::missionChanged, this, &UasPane::onMissionChanged);
    // `total` is a running count, not the number lost since the last message. The three arg calls
    // fill %1, %2 and %3 in that order, so the limits quoted in the text come from
    // DatagramReceiver itself and stay right when those constants change.
    connect(&m_station->link(), &vesk::uas::MavLink::framesDroppedChanged, this, [this](quint64 total) {
        if (m_hooks.log)
            m_hooks.log(QStringLiteral("UAS link: %1 received frames dropped so far: at most %2 telemetry frames and "
                                       "%3 mission frames wait to be handled, the oldest telemetry gives way.")
                            .arg(total)
                            .arg(vesk::uas::DatagramReceiver::maxTelemetry)
                            .arg(vesk::uas::DatagramReceiver::maxProtocol));
    });
    // Comes last so that a state change raised by this call finds showLinkState connected and its
    // widgets built. This matters for a station handed in by its owner, whose link may already be
    // in use.
    m_station->updateLinkState();
}

UasPane::~UasPane()
{
    // Runs first, while the station, the hooks and the widgets all still exist.
    stopSharing();
    // The station and its link go before the widgets they report to.
    m_station->disconnect(this);
    // The link is a sender of its own, so disconnecting the station does not cover it. Both are
    // cut before the reset, so a signal raised while the station shuts down no longer reaches this
    // pane.
    disconnect(&m_station->link(), nullptr, this, nullptr);
    // Reset by hand because the child widgets are deleted later, by the QWidget base destructor.
    // From here on link(), flight() and callsign() must not be called, as they dereference the
    // station.
    m_station.reset();
}

void UasPane::setQuestion(Question question) { m_question = std::move(question); }
// Takes the station's clock and not the system time, so times shown in the pane agree with those
// the station works with, also when a test supplies the clock.
QDateTime UasPane::now() const { return QDateTime::fromMSecsSinceEpoch(m_station->clock().wallMs()); }

// An empty hook means metric. The hook is asked on each call and nothing is cached, so a change of
// units shows with the next text that is built.
bool UasPane::metric() const { return !m_hooks.metricUnits || m_hooks.metricUnits(); }

// A question set through setQuestion replaces the message box entirely, so tests can answer
// without a dialog.
bool UasPane::confirm(const QString &title, const QString &text)
{
    if (m_question)
        return m_question(window(), title, text);
    // No is the default button, so Enter declines, and closing the box with Escape counts as No
    // too. The box runs its own event loop: telemetry and link signals keep arriving while it is
    // open, so a caller should read the aircraft's state again after the answer.
    return QMessageBox::question(window(), title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QString UasPane::altitudeText(double metres) const { return uasAltitudeText(metres, metric()); }
QString UasPane::speedText(double metresPerSecond) const { return uasSpeedText(metresPerSecond, metric()); }
QString UasPane::headingText(double degrees) const { return uasHeadingText(degrees); }
QString UasPane::distanceText(double metres) const { return uasDistanceText(metres, metric()); }
QString UasPane::positionText(double lat, double lon) const { return uasPositionText(lat, lon); }

QString UasPane::callsign() const
{
    // The edit is null until buildSharePage has run; before that the name comes from the system id
    // alone. A text of blanks trims to nothing and counts as not typed.
    const QString typed = m_callsignEdit ? m_callsignEdit->text().trimmed() : QString();
    if (!typed.isEmpty())
        return typed;
    const int sysId = m_station->link().vehicle().sysId;
    // System id 0 stands for no aircraft yet and gives "UAS-1", the same text as the edit's
    // placeholder; id 7 gives "UAS-7".
    return QStringLiteral("UAS-%1").arg(sysId == 0 ? 1 : sysId);
}

QList<QAction *> UasPane::actions16() const { return QList<QAction *>(m_actions.begin(), m_actions.end()); }

void UasPane::buildActions()
{
    // One row an action, in ribbon order; an action runs `run` when
    // triggered. Connect, without one, is wired below.
    struct Spec {
        const char *text;
        const char *icon;
        const char *iconText;
        const char *tip;
        // Also accepts a signal, since a signal is a member function: the first row forwards the
        // action's trigger to openRequested without a slot between. The checked flag of triggered
        // is dropped, as these functions take no arguments.
        void (UasPane::*run)();
    };
    static const Spec specs[] = {
        {"&UAS Tool\u2026", "drone", "UAS Tool",
         "Fly a MAVLink aircraft (ArduPilot or PX4): telemetry, flight, routes, what its camera sees, "
         "and sharing with TAK",
         &UasPane::openRequested},
        {"&Connect Aircraft", "link", "Connect", "Connect to the aircraft over UDP, TCP or a telemetry radio", nullptr},
        {"&Takeoff", "flight_takeoff", "Takeoff", "Arm and climb to the takeoff altitude", &UasPane::takeoff},
        {"&Hold", "pause_circle", "Hold", "Stop and hold position", &UasPane::hold},
        {"&Go Here", "near_me", "Go Here", "Click the map and the aircraft flies there and holds", &UasPane::goHere},
        {"&Orbit", "motion_photos_on", "Orbit", "Click the map and the aircraft circles that point", &UasPane::orbit},
        {"&Return Home", "home_pin", "Return Home", "Fly back to the launch point", &UasPane::returnHome},
        {"&Land", "flight_land", "Land", "Land where the aircraft is", &UasPane::land},
        {"Draw &Route", "route", "Draw Route", "Click the waypoints on the map, then finish", &UasPane::drawRoute},
        {"&Survey Area", "grid_on", "Survey Area", "Draw an area and fill it with search lines spaced by the camera's view",
         &UasPane::surveyArea},
        {"Send Ro&ute", "upload", "Send Route", "Load the route into the aircraft", &UasPane::sendRoute},
        {"S&tart Route", "play_arrow", "Start Route", "Fly the route that is loaded in the aircraft", &UasPane::startRoute},
        {"&Look Here", "center_focus_strong", "Look Here", "Click the map to point the camera at it; Look Ahead releases it",
         &UasPane::lookHere},
        {"Take &Photo", "photo_camera", "Take Photo", "Ask the aircraft's camera for a photo", &UasPane::takePhoto},
        {"&Mark Sensor Point", "add_location_alt", "Mark Point", "Drop a map point where the camera is looking",
         &UasPane::markSensorPoint},
        {"Watch &Video", "videocam", "Watch Video", "Play the aircraft's video stream: RTSP, UDP, SRT, RTP or HTTP",
         &UasPane::watchVideo},
    };
    // Checks only the number of rows, not their order. Row i becomes m_actions[i], which
    // paneAction looks up by enum value: "&Hold" is row 3 and PaneAction::Hold is 3. Swapping two
    // rows would still compile, but the pane's Hold button would then run another command, so rows
    // and enum must be changed together.
    static_assert(std::size(specs) == std::size_t(PaneAction::Count));
    for (std::size_t i = 0; i < std::size(specs); ++i) {
        const Spec &spec = specs[i];
        m_actions[i] = makeUasAction(this, tr(spec.text), spec.icon, tr(spec.iconText), tr(spec.tip));
        if (spec.run)
            connect(m_actions[i], &QAction::triggered, this, spec.run);
    }
    // openRequested goes out before the toggle, so a directly connected receiver has dealt with it
    // before the link is opened or closed. The Connect button on the link page does not emit it,
    // as that button is already in the pane.
    connect(paneAction(PaneAction::Connect), &QAction::triggered, this, [this] {
        emit openRequested();
        toggleConnection();
    });
}

void UasPane::buildLinkPage(QVBoxLayout *column)
{
    auto *form = new QWidget;
    m_linkGrid = vesk::ui::kit::makePaneGrid(form, 12, 8);
    QSettings settings;
    m_linkChoice = named("linkChoice", new vesk::ui::kit::PortChoiceBox);
    m_hostEdit = named("hostEdit", new QLineEdit(settings.value(QStringLiteral("uas/host")).toString()));
    m_hostEdit->setPlaceholderText(QStringLiteral("192.168.4.1"));
    m_portSpin = makeIntField("portSpin", "uas/port", 14550, 1, 65535);
    m_baudChoice = named("baudChoice", new vesk::ui::kit::ChoiceBox);
    for (int baud : {57600, 115200, 230400, 460800, 921600})
        m_baudChoice->addItem(QString::number(baud), baud);
    // The rate is looked up by its text, so a stored 115200 gives index 1. A rate that is not in
    // the list, say 9600, gives -1 and falls back to index 0, which is 57600.
    const int baudIndex = m_baudChoice->findText(settings.value(QStringLiteral("uas/baud"), 57600).toString());
    m_baudChoice->setCurrentIndex(baudIndex < 0 ? 0 : baudIndex);
    m_connectButton = makePaneButton("connectButton", tr("Connect"), "link", true);
    m_linkStatus = named("linkStatus", vesk::ui::kit::makeHintLabel(QString()));
    addCaptionRows(
        m_linkGrid,
        {{tr("Link"), m_linkChoice}, {tr("Address"), m_hostEdit}, {tr("Port"), m_portSpin}, {tr("Baud"), m_baudChoice}});
    // The four caption rows above take grid rows 0 to 3, so the button and the status line sit in
    // 4 and 5 across both columns. A further caption row means moving these two down.
    m_linkGrid->addWidget(m_connectButton, 4, 0, 1, 2);
    m_linkGrid->addWidget(m_linkStatus, 5, 0, 1, 2);
    column->addWidget(form);
    refreshLinkChoices(false);
    updateLinkFields();
    // Connected after the first fill, so the index changes caused by filling the box are not taken
    // for a choice by the user.
    connect(m_linkChoice, &QComboBox::currentIndexChanged, this, &UasPane::linkChoiceChanged);
    connect(m_connectButton, &QPushButton::clicked, this, [this] {
        // While the link is closed, a click will open one, so the serial ports are listed again
        // first and a radio plugged in since then can be found. With a link open or opening, the
        // choices are left as they are and the click only toggles.
        if (m_station->link().state() == vesk::uas::MavLink::Closed) {
            refreshLinkChoices();
            updateLinkFields();
        }
        toggleConnection();
    });
}

void UasPane::buildFlightPage(QVBoxLayout *column)
{
    auto *readout = new QWidget;
    QGridLayout *grid = vesk::ui::kit::makePaneGrid(readout, 12, 8);
    grid->setVerticalSpacing(4);
    // Pairs a caption with the address of the member that receives its label, so one loop creates,
    // names and places all the read-outs. The object name is built from the untranslated caption,
    // for example "readout.Flight time", and so stays the same in any language; rewording a
    // caption here also changes the name that tests and style sheets look for.
    const struct {
        const char *caption;
        QLabel **value;
    } rows[] = {{"Aircraft", &m_aircraftValue},      {"Mode", &m_modeValue},        {"State", &m_stateValue},
                {"Altitude", &m_altitudeValue},      {"Speed", &m_speedValue},      {"Heading", &m_headingValue},
                {"Battery", &m_batteryValue},        {"GPS", &m_gpsValue},          {"Home", &m_homeValue},
                {"Flight time", &m_flightTimeValue}, {"Position", &m_positionValue}};
    int row = 0;
    for (const auto &r : rows) {
        *r.value = vesk::ui::kit::makeValueLabel(QStringLiteral("\u2014"));
        (*r.value)->setObjectName(QStringLiteral("readout.%1").arg(QString::fromLatin1(r.caption)));
        // Top alignment keeps the caption level with the first line when a value wraps onto
        // several.
        grid->addWidget(vesk::ui::kit::makeCaptionLabel(tr(r.caption)), row, 0, Qt::AlignTop);
        grid->addWidget(*r.value, row, 1);
        ++row;
    }
    column->addWidget(readout);
    m_statusLine = addLine(column, 6, named("statusLine", vesk::ui::kit::makeHintLabel(QString())));
    column->addSpacing(8);

    auto *controls = new QWidget;
    QGridLayout *form = vesk::ui::kit::makePaneGrid(controls, 12, 8);
    m_flightModeChoice = named("flightModeChoice", new vesk::ui::kit::ChoiceBox);
    m_modeSetButton = makePaneButton("modeSetButton", tr("Set"), "tune");
    // These inputs are in metres and metres per second whatever the metricUnits hook says; only
    // the read-out texts are converted. The stored numbers therefore keep their meaning when the
    // units are switched.
    m_takeoffAltitudeField = makeDoubleField("takeoffAltitudeField", "uas/takeoffAlt", 30, 2, 1000, 0, QStringLiteral(" m"));
    m_goAltitudeField = makeDoubleField("goAltitudeField", "uas/goAlt", 50, 2, 5000, 0, QStringLiteral(" m"));
    m_orbitRadiusField = makeDoubleField("orbitRadiusField", "uas/orbitRadius", 60, 5, 5000, 0, QStringLiteral(" m"));
    m_speedField = makeDoubleField("speedField", "uas/speed", 8, 1, 60, 1, QStringLiteral(" m/s"));
    m_speedSetButton = makePaneButton("speedSetButton", tr("Set"), "tune");
    addCaptionRows(form, {{tr("Flight mode"), makeInlineRow({{m_flightModeChoice, 1}, {m_modeSetButton, 0}})},
                          {tr("Takeoff to"), m_takeoffAltitudeField},
                          {tr("Go Here at"), m_goAltitudeField},
                          {tr("Orbit radius"), m_orbitRadiusField},
                          {tr("Speed"), makeInlineRow({{m_speedField, 1}, {m_speedSetButton, 0}})}});
    column->addWidget(controls);
    column->addWidget(vesk::ui::kit::makePadded(vesk::ui::kit::makeHintLabel(tr("Altitudes are above the launch point."))));
    column->addSpacing(8);
    column->addWidget(
        makeButtonRow({makeActionButton(paneAction(PaneAction::Takeoff), true), makeActionButton(paneAction(PaneAction::Hold)),
                       makeActionButton(paneAction(PaneAction::GoHere))}));
    column->addSpacing(6);
    column->addWidget(
        makeButtonRow({makeActionButton(paneAction(PaneAction::Orbit)), makeActionButton(paneAction(PaneAction::ReturnHome)),
                       makeActionButton(paneAction(PaneAction::Land))}));
    column->addSpacing(6);
    m_armButton = makePaneButton("armButton", tr("Arm"), "bolt");
    column->addWidget(makeButtonRow({m_armButton}));

    // The returned function keeps the bare `key` pointer, so only string literals or other texts
    // that outlive the connection may be passed. The key has to match the one given to
    // makeDoubleField above, or the field would load one setting and save another. The connections
    // are made after loading, so opening the pane writes nothing back.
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
}

void UasPane::buildRoutePage(QVBoxLayout *column)
{
    column->addWidget(makeButtonRow(
        {makeActionButton(paneAction(PaneAction::DrawRoute)), makeActionButton(paneAction(PaneAction::SurveyArea))}));
    column->addSpacing(8);
    QSettings settings;
    auto *form = new QWidget;
    QGridLayout *grid = vesk::ui::kit::makePaneGrid(form, 12, 8);
    m_routeAltitude = makeDoubleField("routeAltitude", "uas/routeAlt", 60, 2, 5000, 0, QStringLiteral(" m"));
    m_routeReference = named("routeReference", new vesk::ui::kit::ChoiceBox);
    m_routeReference->addItem(tr("Above launch"), QStringLiteral("launch"));
    m_routeReference->addItem(tr("Above ground"), QStringLiteral("ground"));
    // The reference is stored as a word, and only "ground" selects index 1; a missing or unknown
    // word gives "Above launch". The indexes rely on the order of the two addItem calls above.
    m_routeReference->setCurrentIndex(settings.value(QStringLiteral("uas/routeRef")).toString() == QLatin1String("ground") ? 1
                                                                                                                           : 0);
    m_routeSpeed = makeDoubleField("routeSpeed", "uas/routeSpeed", 8, 1, 60, 1, QStringLiteral(" m/s"));
    m_routeEnd = named("routeEnd", new vesk::ui::kit::ChoiceBox);
    m_routeEnd->addItem(tr("Return home"), 0);
    m_routeEnd->addItem(tr("Land at the last point"), 1);
    m_routeEnd->addItem(tr("Hold at the last point"), 2);
    // The stored number is used as an index, which works because the item data 0, 1 and 2 equal
    // the positions. Anything outside that range, say 7, falls back to returning home. A new
    // choice needs the upper limit raised as well.
    const int end = settings.value(QStringLiteral("uas/routeEnd"), 0).toInt();
    m_routeEnd->setCurrentIndex(end >= 0 && end <= 2 ? end : 0);
    m_overlap = makeIntField("overlap", "uas/overlap", 30, 0, 90, QStringLiteral(" %"));
    // -1 is not an angle but the choice to follow the longest side. Qt shows the special text only
    // at the minimum, so the range has to start at -1. It ends at 179 because a line at 180
    // degrees runs the same way as one at 0.
    m_lineAngle = makeIntField("lineAngle", "uas/lineAngle", -1, -1, 179, QStringLiteral("\u00b0"));
    m_lineAngle->setSpecialValueText(tr("Along the longest side"));
    addCaptionRows(grid, {{tr("Altitude"), m_routeAltitude},
                          {tr("Measured"), m_routeReference},
                          {tr("Speed"), m_routeSpeed},
                          {tr("At the end"), m_routeEnd},
                          {tr("Search overlap"), m_overlap},
                          {tr("Search lines"), m_lineAngle}});
    column->addWidget(form);
    m_routeSummary = addLine(column, 6, named("routeSummary", vesk::ui::kit::makeValueLabel(tr("No route."))));
    column->addSpacing(8);
    QPushButton *clear = makePaneButton("clearRouteButton", tr("Clear"), "delete");
    column->addWidget(makeButtonRow({makeActionButton(paneAction(PaneAction::SendRoute), true),
                                     makeActionButton(paneAction(PaneAction::StartRoute)), clear}));
    m_routeStatus = addLine(column, 6, named("routeStatus", vesk::ui::kit::makeHintLabel(QString())));

    // Connected once all the fields hold their stored values, so loading does not set off
    // routeSettingsChanged. One handler serves all six, so it cannot tell which field was edited.
    onEdits(this, {m_routeAltitude, m_routeReference, m_routeSpeed, m_routeEnd, m_overlap, m_lineAngle},
            &UasPane::routeSettingsChanged);
    connect(clear, &QPushButton::clicked, this, &UasPane::clearRoute);
}

void UasPane::buildSensorPage(QVBoxLayout *column)
{
    auto *form = new QWidget;
    QGridLayout *grid = vesk::ui::kit::makePaneGrid(form, 12, 8);
    // The limit of 170 keeps half the angle at 85 degrees or less; at a full 180 the tangent of
    // the half angle, on which a flat picture's width depends, would have no finite value.
    m_hfovField = makeDoubleField("hfovField", "uas/hfov", 66, 1, 170, 1, QStringLiteral("\u00b0"));
    m_vfovField = makeDoubleField("vfovField", "uas/vfov", 41, 1, 170, 1, QStringLiteral("\u00b0"));
    m_tiltField = makeDoubleField("tiltField", "uas/tilt", -45, -90, 30, 0, QStringLiteral("\u00b0"));
    addCaptionRows(
        grid,
        {{tr("Field of view"),
          makeInlineRow({{m_hfovField, 1}, {vesk::ui::kit::makeCaptionLabel(QStringLiteral("\u00d7")), 0}, {m_vfovField, 1}})},
         {tr("Camera tilt"), m_tiltField}});
    column->addWidget(form);
    column->addWidget(vesk::ui::kit::makePadded(
        vesk::ui::kit::makeHintLabel(tr("The tilt is used when the aircraft does not report its gimbal."))));
    column->addSpacing(6);
    auto *lookForm = new QWidget;
    QGridLayout *lookGrid = vesk::ui::kit::makePaneGrid(lookForm, 12, 8);
    m_lookingAt = named("lookingAt", vesk::ui::kit::makeValueLabel(QStringLiteral("\u2014")));
    lookGrid->addWidget(vesk::ui::kit::makeCaptionLabel(tr("Looking at")), 0, 0, Qt::AlignTop);
    lookGrid->addWidget(m_lookingAt, 0, 1);
    column->addWidget(lookForm);
    column->addSpacing(8);
    QPushButton *lookAheadButton = makePaneButton("lookAheadButton", tr("Look Ahead"), "explore");
    column->addWidget(makeButtonRow({makeActionButton(paneAction(PaneAction::LookHere)), lookAheadButton}));
    column->addSpacing(6);
    column->addWidget(makeButtonRow(
        {makeActionButton(paneAction(PaneAction::Photo)), makeActionButton(paneAction(PaneAction::MarkSensorPoint))}));
    connect(lookAheadButton, &QPushButton::clicked, this, &UasPane::lookAhead);
    // The fields were loaded before any handler was connected, so the station has not heard of
    // their values yet; without this call it would work with its own camera settings until the
    // first edit. The three numbers go by position: horizontal view, vertical view, tilt.
    m_station->setCamera({m_hfovField->value(), m_vfovField->value(), m_tiltField->value()});
    onEdits(this, {m_hfovField, m_vfovField, m_tiltField}, &UasPane::cameraSettingsChanged);
}

void UasPane::buildSharePage(QVBoxLayout *column)
{
    QSettings settings;
    auto *form = new QWidget;
    QGridLayout *grid = vesk::ui::kit::makePaneGrid(form, 12, 8);
    m_callsignEdit = named("callsignEdit", new QLineEdit(settings.value(QStringLiteral("uas/callsign")).toString()));
    m_callsignEdit->setPlaceholderText(QStringLiteral("UAS-1"));
    m_videoEdit = named("videoEdit", new QLineEdit(settings.value(QStringLiteral("uas/video")).toString()));
    m_videoEdit->setPlaceholderText(QStringLiteral("rtsp://192.168.4.1:8554/live"));
    addCaptionRows(grid, {{tr("Callsign"), m_callsignEdit}, {tr("Video"), m_videoEdit}});
    column->addWidget(form);
    m_shareStatus = addLine(column, 6, named("shareStatus", vesk::ui::kit::makeHintLabel(QString())));
    column->addSpacing(8);
    QPushButton *save = makePaneButton("saveTrackButton", tr("Save Track"), "save");
    QPushButton *clear = makePaneButton("clearTrackButton", tr("Clear Track"), "delete");
    column->addWidget(makeButtonRow({makeActionButton(paneAction(PaneAction::Video)), save, clear}));
    m_trackStatus = addLine(
        column, 6, named("trackStatus", vesk::ui::kit::makeHintLabel(tr("The flight is drawn on the map as it is flown."))));
    // editingFinished comes on Enter or loss of focus, not for each key. A cleared name is stored
    // as an empty text, after which callsign() falls back to the system id.
    connect(m_callsignEdit, &QLineEdit::editingFinished, this,
            [this] { QSettings().setValue(QStringLiteral("uas/callsign"), m_callsignEdit->text().trimmed()); });
    // updateCommands runs after the address is stored, so the edit and the setting already agree
    // when the commands are worked out again.
    connect(m_videoEdit, &QLineEdit::editingFinished, this, [this] {
        QSettings().setValue(QStringLiteral("uas/video"), m_videoEdit->text().trimmed());
        updateCommands();
    });
    connect(save, &QPushButton::clicked, this, &UasPane::saveTrack);
    connect(clear, &QPushButton::clicked, this, &UasPane::clearTrack);
}

} // namespace vesk::uas::ui
