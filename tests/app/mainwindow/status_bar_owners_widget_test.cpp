// The status bar's, the notifications' and the tool runs' owners built from
// the record of what they use, without a window: they follow the globe's
// signals, stamp the log with the clock they were handed, place what the
// record names at the bar's right end, refuse a record without its parts,
// list a notification under the command row's bell, and hold a tool run
// until the globe has settled.
#include "app/globe/GlobeView.h"
#include "app/kit/CommandBar.h"
#include "app/kit/NotificationCenter.h"
#include "app/mainwindow/owners/NotificationsOwner.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/owners/ToolRuns.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "gis/document/GisDocument.h"
#include "base/Clock.h"
#include "map/engine/io/HostHealth.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/GlobeServicesFixture.h"

#include <QDateTime>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vesk::app::mainwindow;

namespace {

// Holds real widgets and a hand-driven clock for the status bar tests. Each test builds its owner
// on the stack from parts(), emits the globe's signals by hand, and reads the result from the
// owner or from the bar's labels. The owner is local to the test body, so it goes before the
// members its record points to.
class StatusBarOwnerTest : public ::testing::Test {
protected:
    StatusBarOwnerTest() : globe(vesk::test::globeServices()) {}

    // Gives a fresh, complete record on each call, so a test can blank one part without touching
    // the next record. The pointers refer to fixture members; host.statusBar() creates the bar on
    // first use.
    StatusBarParts parts()
    {
        StatusBarParts p;
        p.bar = host.statusBar();
        p.globe = &globe;
        p.logView = &logView;
        p.clock = &clock;
        p.trailing = {&first, &second};
        p.offlineMapKeys = [] { return QStringLiteral("Ctrl+Alt+O"); };
        return p;
    }

    // Searches the bar's whole widget tree for an exact text and returns null when none matches,
    // so tests can check absence as well as presence. Visibility is not considered: a hidden label
    // with that text still counts.
    QLabel *labelWith(const QString &text) const
    {
        for (QLabel *label : host.statusBar()->findChildren<QLabel *>())
            if (label->text() == text)
                return label;
        return nullptr;
    }

    // Declared before the two trailing labels and so destroyed after them. The labels become
    // children of its bar; they must detach themselves first, or the bar would try to delete
    // objects that are not on the heap.
    QMainWindow host;
    vesk::app::globe::GlobeView globe;
    QPlainTextEdit logView;
    vesk::base::ManualClock clock{1'718'000'000'000};
    QLabel first{QStringLiteral("first trailing")};
    QLabel second{QStringLiteral("second trailing")};
};

TEST_F(StatusBarOwnerTest, RefusesARecordWithoutItsParts)
{
    // Lambdas without captures convert to plain function pointers, so each row can pair a part's
    // name with the step that removes it.
    const struct {
        const char *missing;
        void (*clear)(StatusBarParts &);
    } cases[] = {
        {"bar", [](StatusBarParts &p) { p.bar = nullptr; }},
        {"globe", [](StatusBarParts &p) { p.globe = nullptr; }},
        {"log view", [](StatusBarParts &p) { p.logView = nullptr; }},
        {"clock", [](StatusBarParts &p) { p.clock = nullptr; }},
    };
    for (const auto &c : cases) {
        // Rebuilt on each pass because the record is moved from; this also keeps exactly one part
        // missing per case.
        StatusBarParts p = parts();
        c.clear(p);
        EXPECT_THROW(StatusBarOwner(std::move(p), nullptr), std::invalid_argument) << c.missing;
    }
    // Neither trailing widgets nor the offline keys are needed.
    StatusBarParts bare = parts();
    bare.trailing.clear();
    // Without this function the offline sentence has no shortcut to name, so the shorter wording
    // without "Offline maps:" is expected below.
    bare.offlineMapKeys = nullptr;
    StatusBarOwner owner(std::move(bare), nullptr);
    emit globe.networkUnreachable();
    EXPECT_EQ(owner.statusText(), QStringLiteral("The network cannot be reached; the globe shows its world overview."));
}

TEST_F(StatusBarOwnerTest, LogLinesCarryTheHandedClocksTime)
{
    StatusBarOwner owner(parts(), nullptr);
    // Reads the clock when called, not when defined. Called after the advance, it gives the second
    // line's time, in local time as the log shows it.
    const auto stamp = [this] { return QDateTime::fromMSecsSinceEpoch(clock.wallMs()).toString(QStringLiteral("HH:mm:ss")); };
    owner.log(QStringLiteral("one"));
    clock.advanceMs(3'723'000); // 1 h 2 min 3 s
    owner.setStatus(QStringLiteral("two"));
    // setStatus writes to the log as well as to the status line, so one log call and one setStatus
    // call make two lines.
    ASSERT_EQ(owner.logLines().size(), 2);
    EXPECT_EQ(owner.logLines().at(1), stamp() + QStringLiteral("  two"));
    // The first eight characters are the HH:mm:ss stamp.
    EXPECT_NE(owner.logLines().at(0).left(8), owner.logLines().at(1).left(8)) << "the stamp follows the clock";
    EXPECT_EQ(owner.statusText(), QStringLiteral("two"));
    // The status line clears itself 8 s after its last text.
    QTimer *clearing = nullptr;
    // The timer is picked out by its behaviour: single shot, 8000 ms and running. Other timers
    // among the owner's children are passed over.
    for (QTimer *t : owner.findChildren<QTimer *>())
        if (t->isSingleShot() && t->interval() == 8000 && t->isActive())
            clearing = t;
    ASSERT_NE(clearing, nullptr);
    // Emits the timer's signal by name, which runs the connected slots at once instead of waiting
    // eight seconds.
    QMetaObject::invokeMethod(clearing, "timeout");
    EXPECT_TRUE(owner.statusText().isEmpty());
}

TEST_F(StatusBarOwnerTest, FollowsTheGlobesSignals)
{
    StatusBarOwner owner(parts(), nullptr);
    emit globe.cursorMoved(44.428, -110.5885);
    EXPECT_NE(labelWith(QStringLiteral("CURSOR")), nullptr);
    EXPECT_NE(labelWith(QString::fromUtf8("44.42800°, -110.58850°")), nullptr);
    // Sets the centre that is to be shown later. While the cursor is over the globe only the range
    // follows the view: 5000 m reads as "Range 5.0 km".
    globe.setView(10.0, 20.0, 5000.0, 0.0, -90.0);
    emit globe.viewChanged();
    EXPECT_NE(labelWith(QString::fromUtf8("44.42800°, -110.58850°")), nullptr) << "the cursor's read-out stays";
    EXPECT_NE(labelWith(QStringLiteral("Range 5.0 km")), nullptr);
    // With the cursor gone the read-out falls back to the view's centre, the 10, 20 set above.
    emit globe.cursorLeft();
    EXPECT_NE(labelWith(QStringLiteral("CENTER")), nullptr);
    EXPECT_NE(labelWith(QString::fromUtf8("10.00000°, 20.00000°")), nullptr);

    emit globe.tileActivity(7);
    EXPECT_NE(labelWith(QStringLiteral("Loading 7")), nullptr);
    // A source whose id is not known is named by the id itself, and a count of 1 gives the
    // singular "1 tile failed".
    emit globe.sourceProblem(QStringLiteral("no-such-basemap"), QStringLiteral("HTTP 503"), 1);
    EXPECT_EQ(owner.statusText(), QStringLiteral("no-such-basemap: HTTP 503  (1 tile failed)"));
    EXPECT_NE(labelWith(QStringLiteral("Source failing")), nullptr);
    // A tile count of zero ends the loading state and takes the failure label away with it.
    emit globe.tileActivity(0);
    EXPECT_EQ(labelWith(QStringLiteral("Source failing")), nullptr);

    emit globe.contextReady(QStringLiteral("llvmpipe"));
    EXPECT_EQ(owner.rendererText(), QStringLiteral("llvmpipe"));
    EXPECT_TRUE(owner.logLines().back().endsWith(QStringLiteral("Renderer: llvmpipe")));
}

TEST_F(StatusBarOwnerTest, AnUnreachableNetworkKeepsItsSentenceOverHostPauses)
{
    StatusBarOwner owner(parts(), nullptr);
    vesk::map::engine::HostHealth hosts;
    // Lets HostHealth word the pause itself. The globe's message signal carries only text, so the
    // owner has nothing but the wording to tell a pause from other messages.
    hosts.unreachable("http://127.0.0.1:9/10/500/300.webp", "Couldn't connect to server");
    const std::vector<std::string> notices = hosts.takeNotices();
    ASSERT_FALSE(notices.empty());
    const QString pause = QString::fromStdString(notices.front());

    emit globe.message(pause);
    EXPECT_EQ(owner.statusText(), pause) << "before the network is known down a pause is said";
    emit globe.networkUnreachable();
    const QString sentence =
        QStringLiteral("The network cannot be reached; showing the world overview. Offline maps: Ctrl+Alt+O.");
    EXPECT_EQ(owner.statusText(), sentence);
    emit globe.message(pause);
    EXPECT_EQ(owner.statusText(), sentence);
    EXPECT_TRUE(owner.logLines().back().endsWith(pause));
    // Only pauses are held back once the network is down; another message still replaces the
    // offline sentence.
    emit globe.message(QStringLiteral("The camera was refused: its numbers are not all finite."));
    EXPECT_EQ(owner.statusText(), QStringLiteral("The camera was refused: its numbers are not all finite."));
}

// A sentence on the line when the network is found unreachable (a file
// refused at an offline start): tile hosts' pauses and the offline word do
// not push it off; both are in the log at once, and the offline word takes
// the line when the sentence's time is up.
TEST_F(StatusBarOwnerTest, ASentenceOnTheLineKeepsItsTimeOverTheOfflineWord)
{
    StatusBarOwner owner(parts(), nullptr);
    vesk::map::engine::HostHealth hosts;
    hosts.unreachable("http://127.0.0.1:9/10/500/300.webp", "Couldn't connect to server");
    const QString pause = QString::fromStdString(hosts.takeNotices().front());
    const QString refusal = QStringLiteral("broken.geojson: not a vector format VESK Dididovevov can read");
    const QString sentence =
        QStringLiteral("The network cannot be reached; showing the world overview. Offline maps: Ctrl+Alt+O.");

    // Puts an ordinary sentence on the line first, so that the pause and the offline word both
    // arrive while its eight seconds are running.
    owner.setStatus(refusal);
    emit globe.message(pause);
    EXPECT_EQ(owner.statusText(), refusal);
    EXPECT_TRUE(owner.logLines().back().endsWith(pause));
    emit globe.networkUnreachable();
    EXPECT_EQ(owner.statusText(), refusal);
    EXPECT_TRUE(owner.logLines().back().endsWith(sentence));

    QTimer *clearing = nullptr;
    for (QTimer *t : owner.findChildren<QTimer *>())
        if (t->isSingleShot() && t->interval() == 8000 && t->isActive())
            clearing = t;
    ASSERT_NE(clearing, nullptr);
    // Counted before the time runs out: the offline word was logged when the signal came, so
    // moving it to the line must leave this number unchanged.
    const qsizetype logged = owner.logLines().size();
    QMetaObject::invokeMethod(clearing, "timeout");
    EXPECT_EQ(owner.statusText(), sentence);
    EXPECT_EQ(owner.logLines().size(), logged) << "shown, not logged a second time";
    EXPECT_TRUE(clearing->isActive()) << "the offline word has its own time on the line";
    emit globe.message(pause);
    EXPECT_EQ(owner.statusText(), sentence);
    // Nothing is waiting after the offline word, so this second expiry leaves the line empty.
    QMetaObject::invokeMethod(clearing, "timeout");
    EXPECT_TRUE(owner.statusText().isEmpty());

    // Word of work under way gives way at once.
    owner.setStatus(QStringLiteral("Reading points.csv\u2026"));
    // The same signal as before, but now it takes the line without waiting for the timer, and a
    // repeat of it is acted on again.
    emit globe.networkUnreachable();
    EXPECT_EQ(owner.statusText(), sentence);
}

TEST_F(StatusBarOwnerTest, SectionsStandInTheirOrderWithTheRecordsWidgetsLast)
{
    StatusBarOwner owner(parts(), nullptr);
    QStatusBar *bar = host.statusBar();
    ASSERT_NE(owner.receiverLabel(), nullptr);
    EXPECT_EQ(owner.receiverLabel()->objectName(), QStringLiteral("StatusSection"));
    EXPECT_EQ(owner.receiverLabel()->parentWidget(), bar);
    EXPECT_EQ(first.parentWidget(), bar);
    EXPECT_EQ(second.parentWidget(), bar);
    // Positions mean something only after a layout pass, so the window is given ample width,
    // shown, and its events processed before any x() is read.
    host.resize(1400, 600);
    host.show();
    QCoreApplication::processEvents();
    // The x() values can be compared because all three widgets have the bar as parent, as checked
    // above.
    EXPECT_LT(owner.receiverLabel()->x(), first.x());
    EXPECT_LT(first.x(), second.x());
    // An unknown basemap is named by its id and has no caption detail.
    EXPECT_TRUE(owner.showBasemap(QStringLiteral("no-such-basemap")).isEmpty());
    EXPECT_EQ(owner.basemapName(), QStringLiteral("no-such-basemap"));
}

TEST(NotificationsOwner, RefusesARecordWithoutItsPartsAndListsUnderTheBell)
{
    QWidget window;
    QWidget toastHost;
    QMenu mainMenu;
    QMenu settingsMenu;
    vesk::app::kit::CommandBar bar(&mainMenu, &settingsMenu);
    // Each record lacks a different one of the three parts.
    const NotificationParts wanting[] = {{nullptr, &toastHost, &bar}, {&window, nullptr, &bar}, {&window, &toastHost, nullptr}};
    for (const NotificationParts &parts : wanting)
        EXPECT_THROW(NotificationsOwner(parts, nullptr), std::invalid_argument);

    NotificationsOwner owner({&window, &toastHost, &bar}, nullptr);
    // The window is not active: listed, and no toast over the map.
    owner.notify(QStringLiteral("Chat"), QStringLiteral("<b>Team 2</b> at the trailhead"), {});
    owner.notify(QStringLiteral("Chat"), QStringLiteral("again"), {});
    // Two notifications with the same title count separately; they are not merged.
    EXPECT_EQ(owner.center()->unreadCount(), 2);
    EXPECT_TRUE(toastHost.findChildren<QWidget *>(QStringLiteral("Toast")).isEmpty());
}

TEST(ToolRuns, ARunWaitsForTheGlobeToSettle)
{
    vesk::gis::document::GisDocument document;
    vesk::gis::document::GisLayer points;
    points.name = "Stations";
    points.features.kind = vesk::gis::GeometryKind::Point;
    // Five points with ids 1 to 5 that do not lie on one line, so their hull has an area. For i =
    // 3 the coordinates are 10.03 and 45 + 0.01 + 0.009 = 45.019.
    for (int i = 0; i < 5; ++i)
        points.features.features.push_back(
            {i + 1, vesk::gis::makePoint(10.0 + i * 0.01, 45.0 + (i % 2) * 0.01 + i * i * 0.001), {}});
    document.addLayer(points);
    vesk::geoprocessing::ui::GeoprocessingPaneServices services;
    services.document = &document;
    vesk::geoprocessing::ui::GeoprocessingPane pane(services);
    int outputs = 0;
    // Counts results instead of adding them to the document, so the count shows when a run has
    // delivered and how often.
    pane.addOutput = [&](const vesk::geoprocessing::tools::ToolSpec &, vesk::geoprocessing::tools::ToolOutput) { ++outputs; };

    EXPECT_THROW(ToolRuns({nullptr, [] { return true; }, {}}, nullptr), std::invalid_argument);
    EXPECT_THROW(ToolRuns({&pane, {}, {}}, nullptr), std::invalid_argument);

    bool settled = false;
    int pageShown = 0;
    // Takes the settled state as a function to ask, and captures the test's variables by
    // reference; they are declared earlier and so outlive the runs.
    ToolRuns runs({&pane, [&] { return settled; }, [&] { ++pageShown; }}, nullptr);
    runs.openTool(QStringLiteral("convexhull"), false);
    ASSERT_TRUE(pane.currentTool());
    EXPECT_EQ(pane.currentTool()->id, "convexhull");
    EXPECT_EQ(pageShown, 1);
    EXPECT_FALSE(runs.busy()) << "an opened tool does not run by itself";

    // The same tool again, now with a run asked for. The run counts as busy while it is still
    // waiting for the globe.
    runs.openTool(QStringLiteral("convexhull"), true);
    EXPECT_EQ(pageShown, 2);
    EXPECT_TRUE(runs.busy());
    // The wait processes events for 700 ms and is expected to time out.
    EXPECT_FALSE(vesk::test::waitUntil([&] { return outputs > 0; }, 700)) << "nothing runs before the globe has settled";
    EXPECT_TRUE(runs.busy());
    // No signal announces this change; the waiting run has to ask the function again to find out.
    settled = true;
    ASSERT_TRUE(vesk::test::waitUntil([&] { return outputs > 0; }, 30000));
    // Waited for separately, because the output may arrive before the run has finished its own
    // end.
    EXPECT_TRUE(vesk::test::waitUntil([&] { return !runs.busy(); }, 30000));
    // Exactly one output: the wait for the globe must not start the run twice, and the earlier
    // plain opening must not have run the tool.
    EXPECT_EQ(outputs, 1);
}

} // namespace
