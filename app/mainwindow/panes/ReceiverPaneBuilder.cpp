/*
 * Connects a GNSS receiver, or a replayed NMEA log, to the window through one link object. Its
 * position and state signals, and the workbench's location changes, all end in refresh, which
 * redraws the panel, the status label, the Disconnect action and the own-position mark from the
 * link's current state. The first fix after each connection or replay also centres the globe. The
 * actions have to be built before the panel that takes them, and refresh does nothing until both
 * panel and status label are set. The window's own methods at the end supply the hooks and forward
 * to this object.
 */
#include "app/mainwindow/panes/ReceiverWiring.h"
#include "app/mainwindow/MainWindow.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/OwnLocation.h"

#include "app/globe/CoordinateTexts.h"
#include "app/globe/GlobeView.h"
#include "geo/CoordinateFormat.h"
#include "gnss/GnssLink.h"
#include "gnss/ui/ReceiverPanel.h"

#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>

#include <cmath>

namespace vesk::app::mainwindow {
namespace {

// Joins the parts of the fix texts and also marks where a chosen port entry is cut, so changing it
// affects both uses. It holds UTF-8 bytes and has to be read with fromUtf8.
const char kSeparator[] = "  \u00b7  ";

// The C locale keeps the decimal point a dot whatever the system language: 12.34 gives "12.3".
QString oneDecimal(double value) { return QLocale::c().toString(value, 'f', 1); }

// The five texts of the panel's fix rows.
vesk::gnss::ui::ReceiverPanel::FixTexts fixTexts(const gnss::Fix &fix, qint64 ageSeconds)
{
    vesk::gnss::ui::ReceiverPanel::FixTexts texts;
    texts.latLon = globe::latLonText(fix.latitude, fix.longitude);
    texts.mgrs = QString::fromStdString(geo::formatMgrs(fix.latitude, fix.longitude));
    const QString dash = QStringLiteral("\u2014");
    // The height above mean sea level decides the row. With 120.04 and no ellipsoid height it
    // reads "120.0 m MSL  ·  — m HAE"; an ellipsoid height alone shows just the dash.
    if (fix.altitudeMsl)
        texts.altitude = QStringLiteral("%1 m MSL%2%3 m HAE")
                             .arg(oneDecimal(*fix.altitudeMsl), QString::fromUtf8(kSeparator),
                                  fix.heightAboveEllipsoid ? oneDecimal(*fix.heightAboveEllipsoid) : dash);
    else
        texts.altitude = dash;
    QString quality = QString::fromLatin1(gnss::fixQualityName(fix.quality)).toUpper();
    quality.replace(QLatin1Char('-'), QLatin1Char(' '));
    // The count is cut to a whole number, not rounded, so 7.9 would show as 7. A missing count or
    // HDOP leaves its part and separator out.
    if (fix.satellitesUsed)
        quality += QString::fromUtf8(kSeparator) +
                   QStringLiteral("%1 sats").arg(QString::number(static_cast<qint64>(std::trunc(*fix.satellitesUsed))));
    if (fix.hdop)
        quality += QString::fromUtf8(kSeparator) + QStringLiteral("HDOP %1").arg(oneDecimal(*fix.hdop));
    texts.fix = quality;
    // The time is shown in the computer's local zone, and the word after it says whether it was
    // taken on arrival or from the receiver's own clock.
    texts.time = QStringLiteral("%1 %2%3%4 s ago")
                     .arg(QDateTime::fromMSecsSinceEpoch(fix.timeMs).toLocalTime().toString(QStringLiteral("HH:mm:ss")),
                          fix.timeFromArrival ? QStringLiteral("arrival") : QStringLiteral("receiver clock"),
                          QString::fromUtf8(kSeparator), QString::number(ageSeconds));
    return texts;
}

} // namespace

// The clock and workbench hooks are used right here, so they have to be set before construction.
ReceiverWiring::ReceiverWiring(ReceiverWiringHooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks))
{
    m_link = new vesk::gnss::GnssLink(*m_hooks.clock, this);
    connect(m_link, &vesk::gnss::GnssLink::positionChanged, this, &ReceiverWiring::onPosition);
    connect(m_link, &vesk::gnss::GnssLink::stateChanged, this, &ReceiverWiring::refresh);
    connect(m_link, &vesk::gnss::GnssLink::message, this, [this](const QString &text) { m_hooks.setStatus(text); });
    m_hooks.workbench->connectReceiver(m_link);
    // The own-position mark falls back to the workbench's locations when there is no fix, so a
    // change there needs a refresh too.
    connect(m_hooks.workbench, &workbench::GisWorkbench::locationChanged, this, &ReceiverWiring::refresh);
}

void ReceiverWiring::setStatusLabel(QLabel *label)
{
    m_label = label;
    // m_page is read when the link is clicked, not now, so the page index may be set after this
    // call.
    connect(m_label, &QLabel::linkActivated, this, [this] { m_hooks.showSidePage(m_page); });
}

// Has to run before buildPanel, which passes three of these actions on, and before the first full
// refresh, which uses m_disconnectAction without a check.
void ReceiverWiring::buildActions()
{
    QAction *status = m_hooks.makeAction(tr("Receiver &Status"));
    status->setShortcut(QKeySequence(QStringLiteral("Ctrl+2")));
    decorateAction(status, "satellite_alt", tr("Status"), tr("The receiver's state and its last fix"));
    connect(status, &QAction::triggered, this, [this] { m_hooks.toggleSidePage(m_page); });

    QAction *connectReceiverAction = m_connectAction = m_hooks.makeAction(tr("&Connect Receiver…"));
    connectReceiverAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+G")));
    decorateAction(connectReceiverAction, "usb", tr("Connect"), tr("Connect a USB or paired Bluetooth GNSS receiver"));
    connect(connectReceiverAction, &QAction::triggered, this, &ReceiverWiring::onConnectReceiver);

    QAction *replay = m_replayAction = m_hooks.makeAction(tr("&Replay NMEA Log…"));
    decorateAction(replay, "history", tr("Replay Log"), tr("Replay a recorded NMEA log as if a receiver were connected"));
    connect(replay, &QAction::triggered, this, &ReceiverWiring::onReplayLog);

    m_disconnectAction = m_hooks.makeAction(tr("&Disconnect Receiver"));
    decorateAction(m_disconnectAction, "link_off", tr("Disconnect"), tr("Disconnect the receiver"));
    // Starts disabled; refresh then follows the link's active state.
    m_disconnectAction->setEnabled(false);
    connect(m_disconnectAction, &QAction::triggered, m_link, &vesk::gnss::GnssLink::disconnect);

    // Window-wide shortcuts, as for the other actions.
    m_hooks.window->addAction(status);
    m_hooks.window->addAction(connectReceiverAction);
}

vesk::gnss::ui::ReceiverPanel *ReceiverWiring::buildPanel(QWidget *parent)
{
    m_panel = new vesk::gnss::ui::ReceiverPanel(m_connectAction, m_replayAction, m_disconnectAction, parent);
    m_panel->setObjectName(QStringLiteral("ReceiverPanel"));
    return m_panel;
}

// Asks for port and baud rate, starting from the last ones used, then stores the choice and
// connects. Cancelling or leaving the port empty changes nothing.
void ReceiverWiring::onConnectReceiver()
{
    const QStringList ports = vesk::gnss::GnssLink::portList();
    QDialog dialog(m_hooks.window);
    dialog.setWindowTitle(tr("Connect Receiver"));
    auto *form = new QFormLayout(&dialog);
    form->setContentsMargins(18, 18, 18, 14);
    form->setSpacing(10);
    auto *portBox = new QComboBox;
    portBox->setObjectName(QStringLiteral("ReceiverPort"));
    // Editable, so a port missing from the list can still be typed.
    portBox->setEditable(true);
    portBox->addItems(ports);
    form->addRow(tr("Port"), portBox);
    auto *baudBox = new QComboBox;
    baudBox->setObjectName(QStringLiteral("ReceiverBaud"));
    // The value 0 stands for the automatic search. It has to stay the first entry, because index 0
    // is the fallback for a stored rate that is not offered.
    baudBox->addItem(tr("Find it automatically"), 0);
    for (int rate : {9600, 38400, 4800, 19200, 57600, 115200})
        baudBox->addItem(QString::number(rate), rate);
    form->addRow(tr("Baud rate"), baudBox);
    auto *hint = new QLabel(ports.isEmpty() ? tr("No serial ports found. Plug the receiver in, or pair a Bluetooth "
                                                 "receiver first so it gets a port of its own.")
                                            : tr("USB receivers and paired Bluetooth receivers both appear as serial ports."));
    hint->setProperty("role", QStringLiteral("hint"));
    hint->setWordWrap(true);
    form->addRow(hint);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(tr("Connect"));
    ok->setProperty("role", QStringLiteral("primary"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);

    QSettings settings;
    const QString storedPort = settings.value(QStringLiteral("gnss/port")).toString();
    // The stored value is only the part of an entry before the separator, so it is compared with
    // the start of each entry. A port that is not listed now, such as an unplugged one, goes into
    // the edit field as text.
    if (!storedPort.isEmpty()) {
        int match = -1;
        for (int i = 0; i < portBox->count() && match < 0; ++i)
            if (portBox->itemText(i).startsWith(storedPort, Qt::CaseInsensitive))
                match = i;
        if (match >= 0)
            portBox->setCurrentIndex(match);
        else
            portBox->setEditText(storedPort);
    }
    const int storedBaud = settings.value(QStringLiteral("gnss/baud"), 0).toInt();
    const int baudIndex = baudBox->findData(storedBaud);
    baudBox->setCurrentIndex(baudIndex >= 0 ? baudIndex : 0);

    if (m_hooks.runDialog(&dialog) != QDialog::Accepted)
        return;
    QString port = portBox->currentText();
    // Drops the description after the separator: "COM3  ·  USB Serial" becomes "COM3". A typed
    // name without a separator is kept whole.
    const qsizetype cut = port.indexOf(QString::fromUtf8(kSeparator));
    if (cut >= 0)
        port.truncate(cut);
    port = port.trimmed();
    if (port.isEmpty())
        return;
    const int baud = baudBox->currentData().toInt();
    // Stored before connecting, so the choice is remembered even if the port cannot be opened.
    m_hooks.storeSetting(QStringLiteral("gnss/port"), port);
    m_hooks.storeSetting(QStringLiteral("gnss/baud"), baud);
    connectReceiver(port, baud);
    m_hooks.showSidePage(m_page);
}

void ReceiverWiring::connectReceiver(const QString &port, int baud)
{
    // Cleared before the link is started, so that a fix arriving at any time from then on counts
    // as the first and centres the globe.
    m_centredOnFix = false;
    m_link->connectPort(port, baud);
}

void ReceiverWiring::onReplayLog()
{
    const QString folder = QSettings().value(QStringLiteral("gnss/replayDir")).toString();
    const QString file =
        m_hooks.openFileIn(tr("Replay NMEA Log"), folder, tr("NMEA logs (*.nmea *.nma *.log *.txt);;All files (*)"));
    if (file.isEmpty())
        return;
    // The folder is remembered even when the replay fails; the page comes forward only when it
    // starts.
    m_hooks.storeSetting(QStringLiteral("gnss/replayDir"), QFileInfo(file).absolutePath());
    if (replayNmeaLog(file))
        m_hooks.showSidePage(m_page);
}

// Returns false when the link refuses the log, after giving the reason on the status line and as a
// warning.
bool ReceiverWiring::replayNmeaLog(const QString &path)
{
    m_centredOnFix = false;
    const base::Status replayed = m_link->replayLog(path);
    if (!replayed.ok()) {
        const QString reason = QString::fromStdString(replayed.error());
        m_hooks.setStatus(tr("Could not replay %1: %2").arg(path, reason));
        qWarning("could not replay %s: %s", qUtf8Printable(path), qUtf8Printable(reason));
        return false;
    }
    return true;
}

void ReceiverWiring::onPosition()
{
    // Centres once per connection or replay; later fixes move only the mark, so the user can pan
    // away freely. A signal without a fix leaves the flag unset for the next one.
    if (const auto &fix = m_link->fix(); fix && !m_centredOnFix) {
        m_hooks.globe->setCentre(fix->latitude, fix->longitude);
        m_centredOnFix = true;
    }
    refresh();
}

// Rebuilds everything shown from the link's current state and keeps only the last mark between
// calls, so it can be called at any time and as often as needed.
void ReceiverWiring::refresh()
{
    if (!m_panel || !m_label)
        return;
    const std::optional<qint64> ageMs = m_link->fixAgeMs();
    // Whole seconds, rounded down: 2999 ms gives 2. Without a fix the age is 0 and is not shown.
    const qint64 age = ageMs ? *ageMs / 1000 : 0;
    const int state = m_link->feed().state();
    const bool stale = state == gnss::ExternalFeed::Stale;
    const std::optional<gnss::Fix> &fix = m_link->fix();

    // The status line of each state; a stale feed's text says how old its
    // fix is, and a baud rate search goes before any state.
    struct StateLook {
        int state;
        // Null means the text depends on the fix and is put together below. The others are only
        // marked for translation here and pass through tr when used.
        const char *text;
        const char *word;
        QRgb colour;
    };
    static constexpr StateLook kLooks[] = {
        {gnss::ExternalFeed::Idle, QT_TR_NOOP("Not connected"), "off", 0xa9b1ba},
        {gnss::ExternalFeed::Connecting, QT_TR_NOOP("Connected — waiting for a fix"), "waiting", 0xe6e9ed},
        {gnss::ExternalFeed::Live, QT_TR_NOOP("Live"), "live", 0x7fa58a},
        {gnss::ExternalFeed::Stale, nullptr, "stale", 0xb29462},
        {gnss::ExternalFeed::Error, QT_TR_NOOP("Error"), "error", 0xb96a6a},
    };
    QString text;
    QString word;
    // The same grey as the idle state, kept if no table row matches.
    QColor colour(0xa9, 0xb1, 0xba);
    const QColor bright(0xe6, 0xe9, 0xed);
    if (!m_link->searchStatus().isEmpty()) {
        text = tr("Finding the baud rate");
        word = QStringLiteral("searching");
        colour = bright;
    } else {
        for (const StateLook &look : kLooks) {
            if (look.state != state)
                continue;
            // The table's text wins; only the stale row has none. With a fix 12 seconds old it
            // reads "Stale — no fix for 12 s", without any fix "Connected — no fix".
            text = look.text ? tr(look.text) : fix ? tr("Stale — no fix for %1 s").arg(age) : tr("Connected — no fix");
            word = QString::fromLatin1(look.word);
            colour = QColor(look.colour);
            break;
        }
    }

    // The link's label is the default detail; a running baud search replaces it, and otherwise an
    // error state shows its problem text if there is one.
    QString detail = m_link->label();
    if (!m_link->searchStatus().isEmpty())
        detail = m_link->searchStatus();
    else if (state == gnss::ExternalFeed::Error && m_link->feed().problemText())
        detail = QString::fromStdString(*m_link->feed().problemText());

    m_panel->setStatus(text, colour, detail);
    m_panel->setConnected(m_link->isActive());
    if (fix)
        m_panel->showFix(fixTexts(*fix, age));
    else
        m_panel->showFix(std::nullopt);

    // The own-position mark: the receiver's fix, else the location set by
    // hand, else (while following) the computer's own fix of the last ten
    // minutes, marked stale after thirty seconds.
    std::optional<vesk::map::engine::OwnPosition> mark;
    // A receiver fix wins even when stale; it is then drawn in the second colouring instead of
    // giving way to another source.
    if (fix) {
        vesk::map::engine::OwnPosition own;
        own.position = vesk::map::engine::GeoPoint{fix->latitude, fix->longitude, std::nullopt};
        // The course of a receiver that hardly moves is mostly noise, so the heading is set only
        // above this speed; at exactly 0.5 the mark has none.
        if (fix->course && fix->speed && *fix->speed > 0.5)
            own.heading = *fix->course;
        own.secondColouring = stale;
        mark = own;
    } else if (m_hooks.workbench->usesManualLocation()) {
        // The result is dereferenced unchecked, which relies on usesManualLocation being true only
        // while a manual location is set.
        const auto manual = m_hooks.workbench->parts().ownLocation->manualLocation();
        mark = vesk::map::engine::OwnPosition{};
        mark->position = vesk::map::engine::GeoPoint{manual->first, manual->second, std::nullopt};
    } else if (m_hooks.workbench->parts().ownLocation->followLocation()) {
        if (const auto system = m_hooks.workbench->systemLocation(600000)) {
            mark = vesk::map::engine::OwnPosition{};
            mark->position = vesk::map::engine::GeoPoint{system->first, system->second, std::nullopt};
            // Asks again with the shorter limit of 30000 ms: a fix 45 seconds old passes the first
            // query but not this one, so it is drawn as stale.
            mark->secondColouring = !m_hooks.workbench->systemLocation(30000);
        }
    }
    // Handed over only when it changed, so the timer's refresh alone does
    // not keep the map drawing.
    const auto same = [](const std::optional<vesk::map::engine::OwnPosition> &a,
                         const std::optional<vesk::map::engine::OwnPosition> &b) {
        // Two empty marks are equal; an empty and a set one differ, so losing the last position
        // also reaches the map. A field newly set on the mark above has to be compared here too,
        // or its changes would not be drawn.
        if (!a || !b)
            return !a && !b;
        return a->position.lat == b->position.lat && a->position.lon == b->position.lon && a->heading == b->heading &&
               a->secondColouring == b->secondColouring;
    };
    if (!same(mark, m_ownMark)) {
        m_ownMark = mark;
        m_hooks.globe->engine()->setOwnPosition(mark);
        m_hooks.globe->update();
    }

    // The link makes the label clickable, which setStatusLabel turns into showing the receiver
    // page. Only the dot takes the state's colour; the text stays bright.
    m_label->setText(QStringLiteral("<a href='receiver' style='color:%1; text-decoration:none;'><span "
                                    "style='color:%2;'>\u25cf</span>&nbsp;GNSS %3</a>")
                         .arg(bright.name(), colour.name(), word));
    m_disconnectAction->setEnabled(m_link->isActive());
}

// ---- in the window ----

void MainWindow::buildReceiverOwner()
{
    // Has to run before the three methods below, which use m_receiver unchecked. The window is the
    // parent of the wiring, so the captured pointer stays valid for the hooks.
    ReceiverWiringHooks hooks;
    hooks.window = this;
    hooks.clock = m_clock;
    hooks.globe = m_globe;
    hooks.workbench = m_workbench;
    hooks.makeAction = [this](const QString &text) { return makeAction(text); };
    hooks.runDialog = [this](QDialog *dialog) { return dialogs.runDialog(dialog); };
    hooks.openFileIn = [this](const QString &caption, const QString &folder, const QString &filter) {
        return dialogs.openFileIn(caption, folder, filter);
    };
    hooks.showSidePage = [this](int page) { showSidePage(page); };
    hooks.toggleSidePage = [this](int page) { toggleSidePage(page); };
    hooks.setStatus = [this](const QString &text) { setStatus(text); };
    hooks.storeSetting = [this](const QString &key, const QVariant &value) { storeSetting(key, value); };
    m_receiver = new ReceiverWiring(std::move(hooks), this);
}

vesk::gnss::GnssLink *MainWindow::gnssLink() const { return m_receiver->link(); }
void MainWindow::buildReceiverActions() { m_receiver->buildActions(); }
QWidget *MainWindow::buildReceiverPanel(QWidget *parent) { return m_receiver->buildPanel(parent); }

} // namespace vesk::app::mainwindow
