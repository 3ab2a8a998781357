// The GNSS receiver in the main window: its actions, its page, the connect
// and replay dialogs, and the status texts of a replayed log.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/panes/ReceiverWiring.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "app/kit/SidePanel.h"
#include "gnss/GnssLink.h"
#include "gnss/ui/ReceiverPanel.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/gnss/NmeaSentences.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

using namespace vesk::app::mainwindow;
using vesk::gnss::test::sentenceLine;
using vesk::test::waitUntil;

namespace {

// Whole label texts are compared with strings built from this, so the two spaces on either side of
// the dot count as well.
const QString kDot = QStringLiteral("  \u00b7  ");

// One epoch a second at 12:35:19 and after, at 48.1173 N, 11.51667 E.
std::string epoch(int second, const std::string &rmcSpeed = "022.4")
{
    // The second is appended without padding, so it must have two digits: 19 gives 123519, while 9
    // would give the malformed 12359.
    const std::string time = "1235" + std::to_string(second);
    // NMEA writes degrees and minutes together: 4807.038 is 48 + 7.038/60 = 48.1173, and 01131.000
    // is 11 + 31/60 = 11.51667. The date stands only in the RMC sentence, as 230394, and its speed
    // field is in knots. Both sentences carry the same time, which makes them one epoch.
    return sentenceLine("GPGGA," + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
           sentenceLine("GPRMC," + time + ",A,4807.038,N,01131.000,E," + rmcSpeed + ",084.4,230394,003.1,W");
}

// The file name matters to the callers, since the panel and the status bar show it. The returned
// path is absolute or relative as makeTempDir gives it.
QString writeLog(const QString &name, const std::string &content)
{
    const auto path = vesk::test::makeTempDir("nmea") / name.toStdString();
    vesk::test::writeFile(path, content);
    return QString::fromStdString(path.string());
}

// Every label text of the panel, in widget order.
QStringList panelTexts(const QWidget *panel)
{
    QStringList texts;
    // isVisibleTo asks whether the label would show if the panel did. That works although these
    // tests never show the window, and it still leaves out rows the panel has hidden.
    for (const QLabel *label : panel->findChildren<QLabel *>())
        if (label->isVisibleTo(panel))
            texts << label->text();
    return texts;
}

// The panel's state line as rich text: a coloured dot, two hard spaces and the escaped text. Tests
// look for the whole string, so a wrong colour fails just as a wrong word does.
QString statusLine(const QString &colour, const QString &text)
{
    return QStringLiteral("<span style='color:%1;'>\u25cf</span>&nbsp;&nbsp;%2").arg(colour, text.toHtmlEscaped());
}

// The same dot inside the status bar's link. The word goes in unescaped, so callers pass plain
// words only. The link's own colour is fixed; only the dot changes with the state.
QString barText(const QString &colour, const QString &word)
{
    return QStringLiteral("<a href='receiver' style='color:#e6e9ed; text-decoration:none;'><span "
                          "style='color:%1;'>\u25cf</span>&nbsp;GNSS %2</a>")
        .arg(colour, word);
}

// The tests read and write the application's default QSettings, which outlive a window. Clearing
// them on both sides keeps a stored port, rate, folder or manual location from leaking into the
// next test.
class WindowReceiverTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};

} // namespace

// Actions are looked up by their full menu text, with the ampersand and the ellipsis, so renaming
// a menu entry breaks the lookup here. After the table, the test follows one action and the status
// bar link to the same side page.
TEST_F(WindowReceiverTest, ActionsAsATable)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    struct Row {
        const char *text;
        const char *shortcut;
        const char *iconText;
        const char *tip;
    };
    const Row rows[] = {
        {"Receiver &Status", "Ctrl+2", "Status", "The receiver's state and its last fix"},
        {"&Connect Receiver…", "Ctrl+Shift+G", "Connect", "Connect a USB or paired Bluetooth GNSS receiver"},
        {"&Replay NMEA Log…", "", "Replay Log", "Replay a recorded NMEA log as if a receiver were connected"},
        {"&Disconnect Receiver", "", "Disconnect", "Disconnect the receiver"},
        {"&Download Area…", "", "Download Area", "Save an area's basemap and terrain to use without a connection"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        QAction *a = window.action(QString::fromUtf8(row.text));
        ASSERT_NE(a, nullptr);
        // An empty shortcut gives an empty key sequence, and three expectations hang on it.
        // "Ctrl+2" must be the action's shortcut, be added to the tool tip after the dot and put
        // the action on the window itself. "" must leave the tip bare and the action off the
        // window's list.
        const QKeySequence key(QString::fromLatin1(row.shortcut));
        EXPECT_EQ(a->shortcut(), key);
        EXPECT_EQ(a->iconText(), QString::fromUtf8(row.iconText));
        // NativeText is how the platform writes the keys, so the expected tip is built at run time
        // instead of being spelled out in the table.
        EXPECT_EQ(a->toolTip(), key.isEmpty() ? QString::fromUtf8(row.tip)
                                              : QString::fromUtf8(row.tip) + kDot + key.toString(QKeySequence::NativeText));
        EXPECT_FALSE(a->icon().isNull());
        EXPECT_FALSE(a->isCheckable());
        EXPECT_EQ(window.actions().contains(a), !key.isEmpty()) << "a shortcut answers anywhere in the window";
    }
    EXPECT_FALSE(window.action(QStringLiteral("&Disconnect Receiver"))->isEnabled()) << "nothing to disconnect yet";

    // Receiver Status toggles the Receiver page.
    QAction *status = window.action(QStringLiteral("Receiver &Status"));
    // The first trigger opens the page and the second hides the whole side panel. The link check
    // below relies on that hidden state to show that the link opens it again.
    status->trigger();
    ASSERT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.receiver()->page());
    status->trigger();
    EXPECT_TRUE(window.shell().sidePanel->isHidden());

    // The status bar's receiver section starts off and opens the page.
    EXPECT_EQ(window.receiver()->statusLabel()->text(), barText(QStringLiteral("#a9b1ba"), QStringLiteral("off")));
    EXPECT_EQ(window.receiver()->statusLabel()->toolTip(), QStringLiteral("The external receiver — click for its panel"));
    // The link's target is "receiver", yet another text is sent here: the page has to open
    // whatever the link carries.
    emit window.receiver()->statusLabel()->linkActivated(QStringLiteral("anything"));
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.receiver()->page());
    EXPECT_TRUE(panelTexts(window.receiver()->panel()).contains(statusLine(QStringLiteral("#a9b1ba"), "Not connected")));
}

// Follows one replay from its first fix to the disconnect. The checks right after replayNmeaLog
// run without waiting, so the first epoch must already have been delivered when that call returns.
TEST_F(WindowReceiverTest, ReplayedLogMovesTheStatusAndPositionAndDisconnectEndsIt)
{
    // The window's clock stands still at this moment, which makes the fix age exactly "0 s ago".
    // The replay's own pace does not depend on it: the second epoch still arrives while the test
    // waits.
    const qint64 now = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch();
    vesk::base::ManualClock manualClock(now);
    MainWindow window{vesk::test::engineServicesWithOverlays(), nullptr, manualClock};
    // The view starts far from the track, so a latitude of 48.1173 afterwards can only come from
    // centring on the fix.
    window.globe()->setView(10.0, 20.0, 50000.0, 0.0, -90.0);
    const QString path = writeLog(QStringLiteral("track.nmea"), epoch(19) + epoch(20));

    ASSERT_TRUE(window.receiver()->replayNmeaLog(path));
    // Four sentences are in the log but two epochs are counted, as each GGA and RMC pair shares
    // one time.
    EXPECT_EQ(window.statusBarOwner()->statusText(), QString::fromUtf8("Replaying track.nmea — 2 epochs, one per second."));
    const QStringList texts = panelTexts(window.receiver()->panel());
    EXPECT_TRUE(texts.contains(statusLine(QStringLiteral("#7fa58a"), QStringLiteral("Live")))) << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("replay: track.nmea")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("48.11730°, 11.51667°")));
    // The second height is the sum of two GGA fields: 545.4 m above sea level plus 46.9 m of geoid
    // separation gives 592.3 m above the ellipsoid.
    EXPECT_TRUE(texts.contains(QStringLiteral("545.4 m MSL") + kDot + QStringLiteral("592.3 m HAE")));
    EXPECT_TRUE(texts.contains(QStringLiteral("GPS") + kDot + QStringLiteral("8 sats") + kDot + QStringLiteral("HDOP 0.9")));
    // The panel shows the log's UTC time as local time, so the expected text is converted in the
    // same way and holds in any time zone. The log's own date is used because the offset from UTC
    // can differ between dates.
    const QString clock =
        QDateTime(QDate(1994, 3, 23), QTime(12, 35, 19), Qt::UTC).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    EXPECT_TRUE(texts.contains(clock + QStringLiteral(" receiver clock") + kDot + QStringLiteral("0 s ago")));
    EXPECT_EQ(window.receiver()->statusLabel()->text(), barText(QStringLiteral("#7fa58a"), QStringLiteral("live")));
    EXPECT_TRUE(window.action(QStringLiteral("&Disconnect Receiver"))->isEnabled());
    // The map is centred on the first fix, once.
    EXPECT_NEAR(window.globe()->latitude(), 48.1173, 1e-6);
    EXPECT_NEAR(window.globe()->longitude(), 11.516667, 1e-6);
    // The map is moved away again before the second epoch, so that a second centring would be
    // noticed.
    window.globe()->setView(10.0, 20.0, 50000.0, 0.0, -90.0);
    // Waits for the fix of 12:35:20, which is 20000 ms into its minute. isActive() is asked first,
    // so the fix is not read once the link has stopped; a replay that has ended also ends the
    // wait.
    ASSERT_TRUE(waitUntil(
        [&] { return !window.receiver()->link()->isActive() || window.receiver()->link()->fix()->timeMs % 60000 == 20000; },
        30000));
    EXPECT_NEAR(window.globe()->latitude(), 10.0, 1e-6) << "a later fix of the same replay does not move the map";

    // A new replay centres the map again on its own first fix.
    ASSERT_TRUE(window.receiver()->replayNmeaLog(path));
    EXPECT_NEAR(window.globe()->latitude(), 48.1173, 1e-6);

    // Disconnecting has to undo all of it together: the status text, the fix rows, the status bar
    // word and the action's own enabled state.
    window.action(QStringLiteral("&Disconnect Receiver"))->trigger();
    EXPECT_EQ(window.statusBarOwner()->statusText(), QStringLiteral("Receiver disconnected; its last fix is forgotten."));
    EXPECT_TRUE(panelTexts(window.receiver()->panel()).contains(statusLine(QStringLiteral("#a9b1ba"), "Not connected")));
    EXPECT_FALSE(panelTexts(window.receiver()->panel()).contains(QString::fromUtf8("48.11730°, 11.51667°")))
        << "the fix rows go with the fix";
    EXPECT_EQ(window.receiver()->statusLabel()->text(), barText(QStringLiteral("#a9b1ba"), QStringLiteral("off")));
    EXPECT_FALSE(window.action(QStringLiteral("&Disconnect Receiver"))->isEnabled());
}

TEST_F(WindowReceiverTest, StaleFeedCountsTheSecondsSinceTheLastFix)
{
    // In the first case a fix is followed by 75400 ms of silence, shown as whole seconds: 75 s. In
    // the second the GGA sentence has no position and a fix quality of 0, so there is no fix to
    // count from and no time row, even after 46000 ms.
    const struct {
        const char *name;
        std::string log;
        qint64 quietMs;
        QString status;
        QString timeRowEnd; // empty: no fix rows
    } cases[] = {
        // Slower than 0.5 m/s: the mark has no heading, which the globe keeps to itself.
        {"after a fix", epoch(19, "000.5"), 75400, QString::fromUtf8("Stale — no fix for 75 s"),
         kDot + QStringLiteral("75 s ago")},
        {"never a fix", sentenceLine("GPGGA,123519,,,,,0,00,,,M,,M,,"), 46000, QString::fromUtf8("Connected — no fix"),
         QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vesk::base::ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch());
        MainWindow window{vesk::test::engineServicesWithOverlays(), nullptr, clock};
        ASSERT_TRUE(window.receiver()->replayNmeaLog(writeLog(QStringLiteral("still.nmea"), c.log)));
        // The silence is made by moving the manual clock, not by waiting. The link notices it only
        // at its next look at the feed, hence the wait in real time below.
        clock.advanceMs(c.quietMs);
        // The link looks for a quiet feed every two seconds.
        ASSERT_TRUE(waitUntil([&] { return window.receiver()->link()->feed().state() == 3; }, 30000));
        // The manual clock has not moved since the advance, so the age drawn here is exactly
        // quietMs, however long the wait took.
        window.receiver()->refresh();
        const QStringList texts = panelTexts(window.receiver()->panel());
        EXPECT_TRUE(texts.contains(statusLine(QStringLiteral("#b29462"), c.status))) << texts.join('\n').toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("replay: still.nmea"))) << "the detail is the source";
        // The time row begins with a local clock time, so only its end is compared. The isEmpty
        // test is needed because endsWith is true for an empty string, which would make any label
        // count as a time row in the case without a fix.
        bool timeRow = false;
        for (const QString &text : texts)
            timeRow = timeRow || (!c.timeRowEnd.isEmpty() && text.endsWith(c.timeRowEnd));
        EXPECT_EQ(timeRow, !c.timeRowEnd.isEmpty());
        // The status bar says "stale" in both cases; only the panel tells a lost fix from one that
        // never came.
        EXPECT_EQ(window.receiver()->statusLabel()->text(), barText(QStringLiteral("#b29462"), QStringLiteral("stale")));
    }
}

// Each bad file is tried twice, directly and through the menu action. Both ways must leave the
// receiver off.
TEST_F(WindowReceiverTest, ReplayThatCannotStartSaysWhy)
{
    // The folder is made but the file is not, so opening it fails with the system's own message.
    const QString missing = QString::fromStdString((vesk::test::makeTempDir("nmea") / "gone.nmea").string());
    const QString noSentence = writeLog(QStringLiteral("notes.txt"), "just some words\nand more\n");
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {missing, QStringLiteral("No such file or directory")},
        {noSentence, QStringLiteral("no NMEA sentence in the file")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        // Another page is opened first, so a jump to the Receiver page after the failed replay
        // would show.
        window.showSidePage(window.shell().basemapsPage);
        EXPECT_FALSE(window.receiver()->replayNmeaLog(c.path));
        // The two-argument form of arg fills both places in one pass, so a percent sign in the
        // path is not taken for a place marker.
        EXPECT_EQ(window.statusBarOwner()->statusText(), QStringLiteral("Could not replay %1: %2").arg(c.path, c.reason));
        // The replay dialog leaves the page as it was when the replay fails.
        window.dialogs.openFileIn = [&](const QString &, const QString &, const QString &) { return c.path; };
        // The action calls openFileIn and replays the path it returns, so this goes through the
        // same failure from the menu.
        window.action(QString::fromUtf8("&Replay NMEA Log…"))->trigger();
        EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.shell().basemapsPage);
        EXPECT_EQ(window.receiver()->statusLabel()->text(), barText(QStringLiteral("#a9b1ba"), QStringLiteral("off")));
    }
}

// Runs the action twice in each window, first cancelled and then answered, with and without
// keeping settings. The dialog hook records what it was asked and returns what the test wants.
TEST_F(WindowReceiverTest, ReplayDialogStartsInTheRememberedFolderAndRemembersTheNewOne)
{
    const QString path = writeLog(QStringLiteral("walk.nmea"), epoch(19));
    const QString folder = QFileInfo(path).absolutePath();
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        QSettings().clear();
        // The folder need not exist: it is only handed to the dialog as its starting place. It
        // differs from the log's folder, so a later write can be told from none.
        QSettings().setValue(QStringLiteral("gnss/replayDir"), QStringLiteral("/srv/logs"));
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.setKeepSettings(keep);
        QStringList asked;
        QString answer;
        window.dialogs.openFileIn = [&](const QString &caption, const QString &start, const QString &filter) {
            asked << caption + QStringLiteral(" | ") + start + QStringLiteral(" | ") + filter;
            return answer;
        };
        QAction *replay = window.action(QString::fromUtf8("&Replay NMEA Log…"));
        // The answer is still an empty string, which is how a cancelled file dialog reports
        // itself. Neither the stored folder nor the link may change.
        replay->trigger(); // cancelled
        EXPECT_EQ(QSettings().value(QStringLiteral("gnss/replayDir")).toString(), QStringLiteral("/srv/logs"));
        EXPECT_FALSE(window.receiver()->link()->isActive());
        // The hook holds a reference to this variable, so the new value is what the second trigger
        // gets.
        answer = path;
        replay->trigger();
        ASSERT_EQ(asked.size(), 2);
        EXPECT_EQ(asked[0], QStringLiteral("Replay NMEA Log | /srv/logs | NMEA logs (*.nmea *.nma *.log *.txt);;All files (*)"));
        EXPECT_TRUE(window.receiver()->link()->isActive());
        EXPECT_FALSE(window.shell().sidePanel->isHidden());
        EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.receiver()->page());
        // Without keeping settings the replay still runs and its page opens; only the remembered
        // folder stays as it was.
        EXPECT_EQ(QSettings().value(QStringLiteral("gnss/replayDir")).toString(), keep ? folder : QStringLiteral("/srv/logs"));
    }
}

// Each case goes in a circle: stored values into the dialog, the dialog's choice back into the
// settings, and then a connection attempt that fails at once because the port does not exist.
TEST_F(WindowReceiverTest, ConnectDialogPreselectsAndStoresThePortAndRate)
{
    const struct {
        // An invalid value stands for no stored rate. 2400 is not among the offered rates, so it
        // preselects the automatic entry just as a missing rate does, while 57600 is offered and
        // is selected.
        QVariant storedBaud;
        QString preselected;
        QString typedPort;
        int chosenBaud;
    } cases[] = {
        {QVariant(), QStringLiteral("Find it automatically"), QStringLiteral("  vesk-no-such-port  "), 57600},
        {2400, QStringLiteral("Find it automatically"), QStringLiteral("vesk-no-such-port"), 57600},
        {57600, QStringLiteral("57600"), QStringLiteral("vesk-no-such-port"), 4800},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.preselected.toStdString());
        QSettings().clear();
        QSettings().setValue(QStringLiteral("gnss/port"), QStringLiteral("COM9"));
        if (c.storedBaud.isValid())
            QSettings().setValue(QStringLiteral("gnss/baud"), c.storedBaud);
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        QStringList seen;
        // Runs in place of showing the dialog: it notes the first state, then edits the fields as
        // a user would and accepts. The notes must be taken before the edits, or they would show
        // the test's own values.
        window.dialogs.runDialog = [&](QDialog *dialog) {
            auto *port = dialog->findChild<QComboBox *>(QStringLiteral("ReceiverPort"));
            auto *baud = dialog->findChild<QComboBox *>(QStringLiteral("ReceiverBaud"));
            seen << dialog->windowTitle() << port->currentText() << baud->currentText();
            QStringList rates;
            for (int i = 0; i < baud->count(); ++i)
                rates << baud->itemText(i);
            seen << rates.join(QLatin1Char(','));
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                seen << button->text();
            // The first case types spaces around the name, and the stored port below has none, so
            // the name is trimmed before it is saved.
            port->setEditText(c.typedPort);
            // The entry is found by the number it carries, not by its text, and that number is
            // what ends up in the settings.
            baud->setCurrentIndex(baud->findData(c.chosenBaud));
            return int(QDialog::Accepted);
        };
        window.action(QString::fromUtf8("&Connect Receiver…"))->trigger();
        // The four fixed notes come first and the button texts after them, so this guards the
        // indexes 0 to 3 used below.
        ASSERT_GE(seen.size(), 4);
        EXPECT_EQ(seen[0], QStringLiteral("Connect Receiver"));
        EXPECT_EQ(seen[1], QStringLiteral("COM9")) << "a stored port that no entry starts with is typed in";
        EXPECT_EQ(seen[2], c.preselected);
        EXPECT_EQ(seen[3], QStringLiteral("Find it automatically,9600,38400,4800,19200,57600,115200"));
        EXPECT_TRUE(seen.contains(QStringLiteral("Connect")));
        EXPECT_EQ(QSettings().value(QStringLiteral("gnss/port")).toString(), QStringLiteral("vesk-no-such-port"));
        EXPECT_EQ(QSettings().value(QStringLiteral("gnss/baud")).toInt(), c.chosenBaud);
        // The port cannot be opened: the page shows the error state with the port's reason.
        EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.receiver()->page());
        // Only the start is compared, because the reason after the colon comes from the port and
        // can differ between systems.
        EXPECT_TRUE(window.statusBarOwner()->statusText().startsWith(QStringLiteral("Could not open vesk-no-such-port: ")))
            << window.statusBarOwner()->statusText().toStdString();
        EXPECT_TRUE(panelTexts(window.receiver()->panel()).contains(statusLine(QStringLiteral("#b96a6a"), "Error")));
        EXPECT_EQ(window.receiver()->statusLabel()->text(), barText(QStringLiteral("#b96a6a"), QStringLiteral("error")));
    }
}

// Saving and connecting are separate results of the dialog. None of the three cases may write a
// setting, yet the last one still has to connect.
TEST_F(WindowReceiverTest, ConnectDialogWritesNothingWhenCancelledEmptyOrNotKeepingSettings)
{
    const struct {
        const char *name;
        bool accept;
        QString port;
        bool keep;
    } cases[] = {
        {"cancelled", false, QStringLiteral("vesk-no-such-port"), true},
        {"empty port", true, QStringLiteral("   "), true},
        {"no settings kept", true, QStringLiteral("vesk-no-such-port"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.setKeepSettings(c.keep);
        // The rate box is left alone. The settings are empty, so it stays on the automatic entry.
        window.dialogs.runDialog = [&](QDialog *dialog) {
            dialog->findChild<QComboBox *>(QStringLiteral("ReceiverPort"))->setEditText(c.port);
            return int(c.accept ? QDialog::Accepted : QDialog::Rejected);
        };
        window.action(QString::fromUtf8("&Connect Receiver…"))->trigger();
        EXPECT_FALSE(QSettings().contains(QStringLiteral("gnss/port")));
        EXPECT_FALSE(QSettings().contains(QStringLiteral("gnss/baud")));
        // Without a stored rate the search for it starts.
        EXPECT_EQ(window.receiver()->link()->isActive(), c.accept && !c.port.trimmed().isEmpty());
        // The search text and the active link must come and go together: text while searching,
        // none when nothing was started.
        EXPECT_EQ(window.receiver()->link()->searchStatus().isEmpty(), !window.receiver()->link()->isActive());
    }
}

TEST_F(WindowReceiverTest, PanelOptionShowsTheReceiverPage)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // The name is given with spaces around it, which the lookup must accept.
    EXPECT_TRUE(window.showPane(QStringLiteral(" Receiver ")));
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.receiver()->page());
    // The index alone would not prove that the panel sits on that page, so its place in the widget
    // tree is checked too.
    EXPECT_TRUE(window.shell().sidePanel->isAncestorOf(window.receiver()->panel()));
}

// A rate of 0 asks for the search, which skips the dialog. Unlike a fixed rate on the same missing
// port, it does not end in the error state at once.
TEST_F(WindowReceiverTest, BaudRateSearchShowsItsProgressWhateverTheFeedState)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.commands().connectReceiver(QStringLiteral("vesk-no-such-port"), 0);
    // The text is read once and then looked for in the panel with no wait between, so the search
    // has no chance to move on to another text.
    const QString search = window.receiver()->link()->searchStatus();
    ASSERT_FALSE(search.isEmpty());
    const QStringList texts = panelTexts(window.receiver()->panel());
    EXPECT_TRUE(texts.contains(statusLine(QStringLiteral("#e6e9ed"), QStringLiteral("Finding the baud rate"))))
        << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.contains(search)) << "the detail is the search's own text";
    EXPECT_EQ(window.receiver()->statusLabel()->text(), barText(QStringLiteral("#e6e9ed"), QStringLiteral("searching")));
    EXPECT_TRUE(window.action(QStringLiteral("&Disconnect Receiver"))->isEnabled());
    // A running search counts as something to disconnect, and stopping it must clear its text as
    // well as the status bar.
    window.action(QStringLiteral("&Disconnect Receiver"))->trigger();
    EXPECT_TRUE(window.receiver()->link()->searchStatus().isEmpty());
    EXPECT_EQ(window.receiver()->statusLabel()->text(), barText(QStringLiteral("#a9b1ba"), QStringLiteral("off")));
}

// Goes through the sources of the own mark in order of rank: a receiver's fix, then the location
// set by hand, then none.
TEST_F(WindowReceiverTest, TheOwnMarkFallsBackToTheLocationSetByHand)
{
    // These must be stored before the window is built, since the first checks expect the mark as
    // soon as the constructor has returned.
    QSettings().setValue("gps/manualLat", 46.25);
    QSettings().setValue("gps/manualLon", 7.5);
    const qint64 now = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch();
    vesk::base::ManualClock manualClock(now);
    MainWindow window{vesk::test::engineServicesWithOverlays(), nullptr, manualClock};
    ASSERT_TRUE(window.receiver()->ownMark().has_value()) << "restored from the settings";
    EXPECT_DOUBLE_EQ(window.receiver()->ownMark()->position.lat, 46.25);
    EXPECT_DOUBLE_EQ(window.receiver()->ownMark()->position.lon, 7.5);
    // A place set by hand carries no direction, so the mark must report none instead of a heading
    // of zero.
    EXPECT_FALSE(window.receiver()->ownMark()->heading.has_value());
    EXPECT_FALSE(window.receiver()->ownMark()->secondColouring);

    // A receiver's fix wins while it lasts.
    ASSERT_TRUE(window.receiver()->replayNmeaLog(writeLog(QStringLiteral("one.nmea"), epoch(19))));
    ASSERT_TRUE(window.receiver()->ownMark().has_value());
    EXPECT_NEAR(window.receiver()->ownMark()->position.lat, 48.1173, 1e-6);
    window.action(QStringLiteral("&Disconnect Receiver"))->trigger();
    ASSERT_TRUE(window.receiver()->ownMark().has_value());
    // Disconnecting forgets the fix but not the manual location, which comes back unchanged. It is
    // compared as an exact double, while the fix, worked out from degrees and minutes, gets a
    // tolerance.
    EXPECT_DOUBLE_EQ(window.receiver()->ownMark()->position.lat, 46.25);

    // Cleared: no source is left, and the mark goes at once.
    window.workbench()->setManualLocation(std::nullopt);
    EXPECT_FALSE(window.receiver()->ownMark().has_value());
    // Setting a place again while the window is open must bring the mark back without a restart.
    // The pair is latitude first, so -122.6 has to arrive as the longitude.
    window.workbench()->setManualLocation(std::pair{45.5, -122.6});
    ASSERT_TRUE(window.receiver()->ownMark().has_value());
    EXPECT_DOUBLE_EQ(window.receiver()->ownMark()->position.lon, -122.6);
}
