// The roster of the whole window answering the user while a crowd of 2,000
// devices reports at 1 Hz over the TAK server link: a click on a row shows
// the row chosen, a double click moves the map to the contact, each within
// a bound measured from the moment the click is handed to the window until
// the window's frame that shows it is on screen, and hardly later than in
// the same window with a team of 20.
//
// The clicks are handed in from a thread of their own at moments that do
// not follow the window's turns (as a user's hand does not), so a click
// that arrives while the window works waits for that work, as it would.
#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/LiveLayers.h"
#include "gis/document/GisLayer.h"
#include "map/document/GisMap.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/team/TakCrowd.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPointer>
#include <QScrollArea>
#include <QSettings>
#include <QTest>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vesk::app::mainwindow::MainWindow;
using vesk::test::TakCrowd;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kContacts = 2000;

// Watches one click on a roster row through to the frame that shows it:
// the row chosen (or, for a double click, the map moving there) painted,
// then the window's frame presented.
class ClickWatch : public QObject {
public:
    ClickWatch(MainWindow &window, QTreeView *tree) : m_window(window), m_tree(tree)
    {
        m_tree->viewport()->installEventFilter(this);
        m_window.globe()->installEventFilter(this);
        QObject::connect(m_window.globe(), &QOpenGLWidget::frameSwapped, this, [this] { framePresented(); });
        QObject::connect(m_tree, &QTreeView::doubleClicked, this, [this] { m_goneTo = true; });
    }
    // A single (or double) click on `row`, handed in `delay` from now by
    // another thread; how long from then until it showed, or nothing when
    // it never did within 10 s.
    std::optional<std::chrono::milliseconds> click(const QModelIndex &row, bool twice, std::chrono::milliseconds delay)
    {
        m_row = row;
        m_double = twice;
        m_goneTo = false;
        m_painted = false;
        m_shown = false;
        m_cameraBefore = m_window.globe()->camera();
        const QPoint at = m_tree->visualRect(row).center();
        const QPointF global = m_tree->viewport()->mapToGlobal(QPointF(at));
        std::vector<QEvent *> events;
        const auto mouse = [&](QEvent::Type type, Qt::MouseButtons buttons) {
            events.push_back(new QMouseEvent(type, QPointF(at), global, Qt::LeftButton, buttons, Qt::NoModifier));
        };
        mouse(QEvent::MouseButtonPress, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, Qt::NoButton);
        if (twice) {
            mouse(QEvent::MouseButtonDblClick, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, Qt::NoButton);
        }
        QPointer<QWidget> target = m_tree->viewport();
        std::atomic<Clock::rep> handedAt{0};
        std::thread hand([&, target] {
            std::this_thread::sleep_for(delay);
            handedAt = Clock::now().time_since_epoch().count();
            for (QEvent *event : events)
                QCoreApplication::postEvent(target.data(), event);
        });
        const bool shown = vesk::test::spinUntil([&] { return m_shown; }, int(delay.count()) + 10000, 1);
        hand.join();
        if (!shown)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_shownAt -
                                                                     Clock::time_point(Clock::duration(handedAt.load())));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !m_row.isValid() || m_shown)
            return false;
        if (!m_double && watched == m_tree->viewport() && m_tree->selectionModel()->isRowSelected(m_row.row()))
            m_painted = true;
        if (m_double && watched == m_window.globe() && m_goneTo && moved())
            m_painted = true;
        return false;
    }

private:
    bool moved() const
    {
        const auto camera = m_window.globe()->camera();
        return camera.target.lat != m_cameraBefore.target.lat || camera.target.lon != m_cameraBefore.target.lon ||
               camera.range != m_cameraBefore.range;
    }
    void framePresented()
    {
        if (m_painted && !m_shown) {
            m_shown = true;
            m_shownAt = Clock::now();
        }
    }

    MainWindow &m_window;
    QTreeView *m_tree;
    QPersistentModelIndex m_row;
    bool m_double = false;
    bool m_goneTo = false;
    bool m_painted = false;
    bool m_shown = false;
    Clock::time_point m_shownAt;
    vesk::map::engine::Camera m_cameraBefore;
};

struct Figures {
    std::vector<long long> ms;
    long long worst() const { return ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()); }
    long long median() const
    {
        if (ms.empty())
            return -1;
        std::vector<long long> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

} // namespace

// The bounds on a click, from the click to the frame that shows it. On a
// shared machine drawing with a software renderer every frame of the map
// takes 40-130 ms, 110-300 ms when other programs take the processors, and
// a click that comes during one waits for it. The window answers input
// first: after a click its labels, layer hand-overs and the map's redraws
// for what changed elsewhere wait until the input's grace ends, while a
// flight the click asks for begins at once. A double click shows the map
// moving with the flight's second frame, one frame later than a single
// click shows its row.
//
// Measured with 2,000 contacts reporting while their labels still paint,
// medians over five runs (the team of 20's in brackets): single clicks
// 168-314 ms (139-319), double clicks 168-342 ms (157-346), at worst 429
// and 576 ms; with eight more busy processes 362-459 ms (284-448) and
// 435-628 ms (344-538), at worst 746 and 1234 ms (the team of 20's own
// double clicks up to 1539 ms); at a load of 53 on 16 processors,
// single clicks 97 ms (189), double clicks 141 ms (239). So a click
// shows within kClickMs, or, on a machine so taken that the team of 20's
// own clicks do not, within kCrowdAddsMs of theirs (a double click
// kFlightAddsMs while the labels still paint, when the map's frames are
// longest): the crowd's typical click is never more than 200 ms behind the
// same click with a team of 20. No click beyond kClickWorstMs. A roster or map rebuilt per event, a refresh done in one
// long turn, or a map that draws the crowd's changes in the click's own
// frame holds a click for seconds or for a frame more.
constexpr long long kClickMs = 200;
constexpr long long kCrowdAddsMs = 150;
constexpr long long kFlightAddsMs = 200;
constexpr long long kClickWorstMs = 1000;

struct Clicks {
    Figures single;
    Figures twice;
    bool clicked() const { return !single.ms.empty(); }
};

TEST_F(MainWindowTest, ARosterClickShowsItsResultPromptlyWhileTwoThousandContactsReport)
{
    VESK_REQUIRE_TOOL(TakCrowd::available(), "node with ws and @tak-ps/node-cot in tests/reference/links");
    TakCrowd team(20, 20, 240);
    TakCrowd crowd(kContacts, kContacts, 240);
    ASSERT_TRUE(vesk::test::waitUntil(
        [&] { return (team.port() > 0 || !team.running()) && (crowd.port() > 0 || !crowd.running()); }, 30000))
        << "the relays did not start";
    ASSERT_GT(team.port(), 0);
    ASSERT_GT(crowd.port(), 0);

    // A callsign and a position set on the map: the window reports itself.
    QSettings settings;
    settings.setValue(QStringLiteral("gps/manualLat"), 40.25);
    settings.setValue(QStringLiteral("gps/manualLon"), -120.25);
    settings.setValue(QStringLiteral("team/callsign"), QStringLiteral("Base"));
    settings.sync();
    MainWindow window{vesk::test::engineServices()};
    window.resize(1400, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.showSidePage(window.teamPage());
    vesk::app::team::TeamPane *pane = window.teamPane();
    ASSERT_NE(pane, nullptr);
    QTreeView *tree = pane->contactTree();
    ASSERT_TRUE(vesk::test::waitUntil([&] { return tree->isVisible(); }, 5000));
    // The roster is scrolled into the side panel's view, as the user would.
    for (QWidget *up = tree->parentWidget(); up; up = up->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(up))
            area->ensureWidgetVisible(tree);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return !tree->visibleRegion().isEmpty(); }, 5000));

    ClickWatch watch(window, tree);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delayMs(20, 400);
    const auto rowInView = [&](int n) {
        const int first = tree->indexAt(QPoint(4, 4)).row();
        return tree->model()->index(std::max(0, first) + n % 6, 0);
    };
    // Clicks rows while the devices keep reporting: a double click every
    // third.
    const auto clickRows = [&](Clicks &out) {
        for (int i = 0; i < 24; ++i) {
            const bool dbl = i % 3 == 2;
            QModelIndex row = rowInView(i);
            ASSERT_TRUE(row.isValid());
            if (tree->selectionModel()->isRowSelected(row.row()) && !dbl)
                row = rowInView(i + 1);
            const auto took = watch.click(row, dbl, std::chrono::milliseconds(delayMs(random)));
            ASSERT_TRUE(took.has_value()) << "click " << i << " never showed";
            (dbl ? out.twice : out.single).ms.push_back(took->count());
            if (!dbl)
                EXPECT_EQ(tree->currentIndex().row(), row.row()) << "the clicked row is the current one";
        }
    };
    const auto print = [](int contacts, const char *labels, const Clicks &out) {
        std::printf("%d contacts (labels %s): roster click to frame: median %lld ms, worst %lld ms over %zu "
                    "clicks; double click to the map moving: median %lld ms, worst %lld ms over %zu\n",
                    contacts, labels, out.single.median(), out.single.worst(), out.single.ms.size(), out.twice.median(),
                    out.twice.worst(), out.twice.ms.size());
        std::fflush(stdout);
    };
    const auto onMap = [&] {
        const auto *layer = window.workbench()->parts().liveLayers->find(QStringLiteral("TAK Contacts"));
        return layer ? int(layer->features.features.size()) : 0;
    };
    const auto labelsPainted = [&] { return !window.workbench()->gisMap()->labelsWaiting(); };
    // Joins the relay and waits for its devices in the roster and on the
    // map (a crowd joins the map in steps, its labels painted a few at a
    // turn). Clicks come while the labels still paint, when they do, and
    // again once they are painted (a window starved of the processor by
    // other work paints them for minutes: its clicks then all come while
    // it still does).
    const auto walk = [&](const TakCrowd &relay, int contacts, Clicks &painting, Clicks &painted) {
        pane->connectOwnServer(relay.url());
        ASSERT_TRUE(vesk::test::spinUntil([&] { return tree->model()->rowCount() == contacts; }, 60000))
            << tree->model()->rowCount() << " roster rows";
        ASSERT_TRUE(vesk::test::spinUntil([&] { return onMap() == contacts; }, 60000)) << onMap() << " on the map";
        vesk::test::spinUntil([] { return false; }, 2000);
        if (!labelsPainted()) {
            clickRows(painting);
            if (HasFatalFailure())
                return;
            print(contacts, "still painting", painting);
        }
        if (vesk::test::spinUntil(labelsPainted, 60000)) {
            vesk::test::spinUntil([] { return false; }, 1000);
            clickRows(painted);
            if (HasFatalFailure())
                return;
            print(contacts, "painted", painted);
        }
    };
    Clicks smallPainting;
    Clicks small;
    walk(team, 20, smallPainting, small);
    if (HasFatalFailure())
        return;
    // The team of 20's clicks, labels painted or not, are the machine's own
    // floor.
    const Clicks &floor = small.clicked() ? small : smallPainting;
    ASSERT_TRUE(floor.clicked());
    Clicks painting;
    Clicks painted;
    walk(crowd, kContacts, painting, painted);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(tree->model()->rowCount(), kContacts);
    EXPECT_EQ(pane->activeContactCount(), kContacts) << "every contact that reports counts as connected";
    ASSERT_TRUE(painting.clicked() || painted.clicked());
    // The bounds while the labels still paint, and once they are painted.
    struct Bound {
        const Clicks *clicks;
        const char *labels;
        long long flightAdds;
    };
    for (const Bound &bound : {Bound{&painting, "still painting", kFlightAddsMs}, Bound{&painted, "painted", kCrowdAddsMs}}) {
        if (!bound.clicks->clicked())
            continue;
        SCOPED_TRACE(std::string("labels ") + bound.labels);
        EXPECT_LE(bound.clicks->single.median(), std::max(kClickMs, floor.single.median() + kCrowdAddsMs));
        EXPECT_LE(bound.clicks->twice.median(), std::max(kClickMs, floor.twice.median() + bound.flightAdds));
        EXPECT_LE(bound.clicks->single.worst(), kClickWorstMs);
        EXPECT_LE(bound.clicks->twice.worst(), kClickWorstMs);
    }
    EXPECT_FALSE(crowd.reports().empty()) << "the window reported itself";
}
