// The team pane's model under a crowd: how many position reports a second
// it folds in at 500, 2,000 and 10,000 known contacts (the cost of one must
// not grow with the crowd), the GUI thread's time for one second of 500
// contacts reporting at 1 Hz (500 events, four refreshes of the roster and
// map, one sweep), and the memory one contact takes.
#include <benchmark/benchmark.h>

#include "app/team/ui/TeamPane.h"
#include "app/workbench/LiveLayers.h"
#include "gis/document/GisDocument.h"
#include "links/cot/CotEvent.h"
#include "map/document/GisMap.h"
#include "tests/map/document/RecordingMapFacade.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <atomic>
#include <functional>
#include <malloc.h>
#include <pthread.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using vesk::app::team::TeamPane;

constexpr qint64 kStart = 1'900'000'000'000;

// Contact i's report at `nowMs`, as a TAK device writes it.
std::string report(int i, qint64 nowMs)
{
    const auto iso = [](qint64 ms) {
        const qint64 s = ms / 1000;
        char text[40];
        std::snprintf(text, sizeof text, "2030-03-17T%02lld:%02lld:%02lld.%03lldZ", (s / 3600) % 24, (s / 60) % 60, s % 60,
                      ms % 1000);
        return std::string(text);
    };
    char point[96];
    std::snprintf(point, sizeof point, "<point lat=\"%.6f\" lon=\"%.6f\" hae=\"0\" ce=\"9\" le=\"9\"/>",
                  40.0 + (i % 100) * 0.001 + (nowMs % 997) * 1e-7, -120.0 + (i / 100) * 0.001);
    return "<event version=\"2.0\" uid=\"ANDROID-" + std::to_string(i) + "\" type=\"a-f-G-U-C\" how=\"m-g\" time=\"" +
           iso(nowMs) + "\" start=\"" + iso(nowMs) + "\" stale=\"" + iso(nowMs + 3600000) + "\">" + point +
           "<detail><contact callsign=\"Crowd " + std::to_string(i) +
           "\" endpoint=\"*:-1:stcp\"/>"
           "<__group name=\"Cyan\" role=\"Team Member\"/><takv platform=\"ATAK-CIV\" version=\"5.1\"/></detail></event>";
}

// What the window does with the team pane's refreshes, as its wiring
// does: the contacts on a live marker layer of a document that a map
// mirrors to an engine (one that records what it is handed), the status
// line, and at each roster change the connected count and the list of
// team contacts handed to Team Sync.
struct WindowSide {
    explicit WindowSide(vesk::app::team::TeamHooks &hooks)
    {
        view.engine = &engine;
        view.devicePixelRatio = [] { return 1.0; };
        map = std::make_unique<vesk::map::document::GisMap>(&document, view);
        hooks.showContacts = [this](const std::vector<vesk::gis::document::LivePoint> &points) {
            live.setPoints(QStringLiteral("TAK Contacts"), points, true, 16.0, 12, false);
            engine.clearCalls();
        };
        hooks.setTrayStatus = [this](const QString &text) { tray = text; };
        hooks.rosterChanged = [this] {
            if (!pane)
                return;
            connected = pane->activeContactCount();
            listed = pane->takContacts().size();
        };
    }
    vesk::test::RecordingMapFacade engine;
    vesk::gis::document::GisDocument document;
    vesk::map::document::GisMapView view;
    std::unique_ptr<vesk::map::document::GisMap> map;
    vesk::app::workbench::LiveLayers live{document};
    TeamPane *pane = nullptr;
    QString tray;
    int connected = 0;
    std::size_t listed = 0;
};

struct Bench {
    // `keepEvents` false: the parsed reports are let go once folded in.
    // With `window` the refreshes go on into the window's side.
    explicit Bench(int contacts, bool keepEvents = true, bool window = false)
    {
        QSettings().setValue(QStringLiteral("team/localMesh"), false);
        vesk::app::team::TeamServices services;
        services.clock = [this] { return nowMs; };
        services.viewRefreshMs = 250;
        vesk::app::team::TeamHooks hooks;
        if (window)
            side = std::make_unique<WindowSide>(hooks);
        else
            hooks.showContacts = [this](const std::vector<vesk::gis::document::LivePoint> &points) { shown = points.size(); };
        pane = std::make_unique<TeamPane>(hooks, nullptr, services);
        if (side)
            side->pane = pane.get();
        events.reserve(std::size_t(contacts));
        for (int i = 0; i < contacts; ++i)
            events.push_back(*vesk::links::cot::parse(report(i, nowMs), nowMs));
        for (const auto &event : events)
            pane->handleCot(event, false);
        pane->flushViews();
        if (!keepEvents)
            std::vector<vesk::links::cot::Event>().swap(events);
    }
    qint64 nowMs = kStart;
    std::size_t shown = 0;
    std::vector<vesk::links::cot::Event> events;
    std::unique_ptr<WindowSide> side;
    std::unique_ptr<TeamPane> pane;
};

// Reports folded into the model, round the crowd; the views are not shown.
// As on a link, each event is one just parsed (in the cache) about a
// contact heard a while ago (not): a few parsed events take the uid and
// callsign of the next contact in turn, rather than a stored event of each
// contact, whose reading would grow with the crowd on its own.
void BM_FoldReports(benchmark::State &state)
{
    Bench bench(int(state.range(0)));
    std::vector<std::string> uids;
    std::vector<std::string> callsigns;
    for (const auto &event : bench.events) {
        const auto &d = std::get<vesk::links::cot::Detection>(event);
        uids.push_back(d.uid);
        callsigns.push_back(d.callsign);
    }
    std::vector<vesk::links::cot::Event> fresh(bench.events.begin(), bench.events.begin() + 8);
    std::size_t next = 0;
    for (auto _ : state) {
        vesk::links::cot::Event &event = fresh[next % fresh.size()];
        auto &d = std::get<vesk::links::cot::Detection>(event);
        d.uid = uids[next];
        d.callsign = callsigns[next];
        bench.pane->handleCot(event, false);
        next = next + 1 == uids.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(bench.pane->contacts().size());
}
BENCHMARK(BM_FoldReports)->Arg(500)->Arg(2000)->Arg(10000);

// One second of the crowd at 1 Hz on the GUI thread: every contact's report
// parsed and folded in, the views refreshed four times, one sweep.
void BM_GuiSecond(benchmark::State &state)
{
    const int contacts = int(state.range(0));
    Bench bench(contacts);
    std::vector<std::string> texts;
    for (int i = 0; i < contacts; ++i)
        texts.push_back(report(i, bench.nowMs));
    for (auto _ : state) {
        bench.nowMs += 1000;
        for (int quarter = 0; quarter < 4; ++quarter) {
            for (int i = quarter * contacts / 4; i < (quarter + 1) * contacts / 4; ++i) {
                if (const auto event = vesk::links::cot::parse(texts[std::size_t(i)], bench.nowMs))
                    bench.pane->handleCot(*event, false);
            }
            bench.pane->flushViews();
        }
        bench.pane->sweepContacts();
    }
    state.counters["shown"] = double(bench.shown);
}
BENCHMARK(BM_GuiSecond)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// One refresh of the views, in the window, after 100 contacts of the crowd
// moved: the roster rows, the markers on the map, the status line, the
// connected count and the Team Sync list. What changed is the same at
// every crowd, so a refresh whose work follows the change is as long at
// 10,000 contacts as at 500.
void BM_WindowRefresh(benchmark::State &state)
{
    const int contacts = int(state.range(0));
    constexpr int kMoved = 100;
    Bench bench(contacts, true, true);
    while (bench.side->live.find(QStringLiteral("TAK Contacts"))->features.features.size() < std::size_t(contacts) ||
           bench.side->map->labelsWaiting()) {
        bench.pane->flushViews();
        QCoreApplication::processEvents();
    }
    std::size_t next = 0;
    double step = 0;
    for (auto _ : state) {
        step += 1e-6;
        for (int n = 0; n < kMoved; ++n) {
            auto &d = std::get<vesk::links::cot::Detection>(bench.events[next]);
            d.lat += step;
            bench.pane->handleCot(bench.events[next], false);
            next = next + 1 == bench.events.size() ? 0 : next + 1;
        }
        bench.pane->flushViews();
    }
    state.counters["connected"] = bench.side->connected;
    state.counters["listed"] = double(bench.side->listed);
}
BENCHMARK(BM_WindowRefresh)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The bytes the heap holds in use: what a resident-memory figure would
// hide when the heap reuses what earlier benchmarks gave back.
double heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

// The memory 10,000 contacts take, with their roster rows and markers.
void BM_MemoryPerContact(benchmark::State &state)
{
    for (auto _ : state) {
        const double before = heapBytesInUse();
        Bench bench(int(state.range(0)), false);
        const double after = heapBytesInUse();
        state.counters["bytes_per_contact"] = (after - before) / double(state.range(0));
        benchmark::DoNotOptimize(bench.shown);
    }
}
BENCHMARK(BM_MemoryPerContact)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Contact i's report at `nowMs` with the real date, for a link that reads
// with the system clock.
std::string wallReport(int i, qint64 nowMs)
{
    const std::string time = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    const std::string stale = QDateTime::fromMSecsSinceEpoch(nowMs + 3600000, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    char point[96];
    std::snprintf(point, sizeof point, "<point lat=\"%.6f\" lon=\"%.6f\" hae=\"0\" ce=\"9\" le=\"9\"/>", 40.0 + (i % 100) * 0.001,
                  -120.0 + (i / 100) * 0.001);
    return "<event version=\"2.0\" uid=\"ANDROID-" + std::to_string(i) + "\" type=\"a-f-G-U-C\" how=\"m-g\" time=\"" + time +
           "\" start=\"" + time + "\" stale=\"" + stale + "\">" + point + "<detail><contact callsign=\"Crowd " +
           std::to_string(i) +
           "\" endpoint=\"*:-1:stcp\"/><__group name=\"Cyan\" role=\"Team Member\"/><takv platform=\"ATAK-CIV\" "
           "version=\"5.1\"/></detail></event>";
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A WebSocket server on 127.0.0.1 on a thread of its own, so that what it
// spends sending is not the window thread's.
class CrowdPeer {
public:
    CrowdPeer()
    {
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_server = new QWebSocketServer(QStringLiteral("crowd"), QWebSocketServer::NonSecureMode);
                QObject::connect(m_server, &QWebSocketServer::newConnection, [this] {
                    m_socket = m_server->nextPendingConnection();
                    m_joined = true;
                });
                if (m_server->listen(QHostAddress::LocalHost, 0))
                    m_port = m_server->serverPort();
                if (pthread_getcpuclockid(pthread_self(), &m_clock) != 0)
                    m_clock = clockid_t(-1);
            },
            Qt::BlockingQueuedConnection);
    }
    ~CrowdPeer()
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                delete m_socket;
                delete m_server;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }
    // What the peer's thread has spent, in seconds (0 when unknown).
    double cpuSeconds() const
    {
        timespec t{};
        if (m_clock == clockid_t(-1) || clock_gettime(m_clock, &t) != 0)
            return 0;
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
    bool joined() const { return m_joined; }
    // Sends `count` of the texts round from `next` on, on the peer's thread.
    void send(const std::vector<QString> &texts, std::size_t next, int count)
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this, &texts, next, count]() mutable {
                for (int n = 0; n < count; ++n) {
                    m_socket->sendTextMessage(texts[next]);
                    next = next + 1 == texts.size() ? 0 : next + 1;
                }
            },
            Qt::QueuedConnection);
    }

private:
    QThread m_thread;
    // Lives on the peer's thread: what is handed to it runs there.
    struct Context : QObject {
        explicit Context(QThread *thread) { moveToThread(thread); }
    } m_context{&m_thread};
    QWebSocketServer *m_server = nullptr;
    QWebSocket *m_socket = nullptr;
    std::atomic<bool> m_joined{false};
    quint16 m_port = 0;
    clockid_t m_clock = clockid_t(-1);
};

// The whole receive path at `contacts` known contacts: each iteration a
// peer on 127.0.0.1 sends 20,000 reports round the crowd (several of the
// window's takes, which come at most every TeamSession::kTakeGapMs), and
// the time runs until the pane has settled the last. The peer sends from a thread of its
// own; its sending is in the process's figure (an upper bound of the
// receive path), not in the window thread's, and taken out of the receive
// figure (the process less the peer's thread). Run under `taskset -c 0` for
// one core, where the peer's, the link's and the window's threads share it.
// With `window` 1 the pane's refreshes go on into the window's side
// (WindowSide); with 0 only the markers' list is made.
//
// The reports of a uid that arrive while its record waits for the window
// are folded into one (FoldedInbox): round a small crowd a take finds
// several reports a uid, round a large one about one. `applied_per_event`
// is the share of events the window applied, and `window_us_per_applied`
// the window's time for one record applied: the figure that is the same
// at every crowd when the window's work a record does not grow with it.
void BM_ReceivePath(benchmark::State &state)
{
    const int contacts = int(state.range(0));
    const bool window = state.range(1) != 0;
    constexpr int kBatch = 20000;
    QSettings().setValue(QStringLiteral("team/localMesh"), false);
    CrowdPeer peer;
    if (peer.port() == 0) {
        state.SkipWithError("no port on 127.0.0.1");
        return;
    }
    vesk::app::team::TeamServices services;
    services.viewRefreshMs = 250;
    vesk::app::team::TeamHooks hooks;
    std::size_t shown = 0;
    std::unique_ptr<WindowSide> side;
    if (window)
        side = std::make_unique<WindowSide>(hooks);
    else
        hooks.showContacts = [&shown](const std::vector<vesk::gis::document::LivePoint> &points) { shown = points.size(); };
    TeamPane pane(hooks, nullptr, services);
    if (side)
        side->pane = &pane;
    // Every report read counts once it is applied, folded into a newer one
    // of its uid or refused.
    const auto folded = [&pane] { return pane.session().serverEventsSettled(); };
    pane.connectOwnServer(QStringLiteral("ws://127.0.0.1:%1").arg(peer.port()));
    // Sleeps between events, as the window's event loop does: a loop that
    // spun here would be counted as the window's work and take the one
    // core from the link's thread. The tick wakes it to see the deadline.
    const auto runUntil = [](const std::function<bool()> &done, int ms) {
        QElapsedTimer waited;
        waited.start();
        QTimer tick;
        tick.start(20);
        while (!done() && waited.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return done();
    };
    if (!runUntil([&] { return peer.joined() && pane.takServerConnected(); }, 10000)) {
        state.SkipWithError("the link did not join the peer");
        return;
    }
    std::vector<QString> texts;
    texts.reserve(std::size_t(contacts));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < contacts; ++i)
        texts.push_back(QString::fromStdString(wallReport(i, now)));
    peer.send(texts, 0, contacts);
    if (!runUntil([&] { return pane.contacts().size() == std::size_t(contacts); }, 120000)) {
        state.SkipWithError("the crowd was not folded in");
        return;
    }
    // The crowd's markers join the map at the pacer's pace, their labels
    // painted as they come: the figures begin once every one is on it.
    const auto onMap = [&] {
        if (!side)
            return shown;
        const vesk::gis::document::GisLayer *layer = side->live.find(QStringLiteral("TAK Contacts"));
        return layer ? layer->features.features.size() : std::size_t(0);
    };
    if (!runUntil([&] { return onMap() == std::size_t(contacts) && (!side || !side->map->labelsWaiting()); }, 120000)) {
        state.SkipWithError("the crowd's markers did not all reach the map");
        return;
    }
    std::size_t next = 0;
    const std::uint64_t foldedBefore = pane.session().serverInbox().folded();
    const double cpuBefore = processCpuSeconds();
    const double peerBefore = peer.cpuSeconds();
    const double windowBefore = threadCpuSeconds();
    for (auto _ : state) {
        const std::uint64_t target = folded() + kBatch;
        peer.send(texts, next, kBatch);
        next = (next + kBatch) % texts.size();
        if (!runUntil([&] { return folded() >= target; }, 60000)) {
            state.SkipWithError("reports were lost on the way");
            break;
        }
    }
    const double events = double(std::max<std::int64_t>(1, state.iterations() * kBatch));
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["contacts"] = double(pane.contacts().size());
    // Every thread of the process (the peer's, the link's, the window's)
    // for one event, and the window thread's own share.
    const double cpu = processCpuSeconds() - cpuBefore;
    state.counters["cpu_us_per_event"] = cpu * 1e6 / events;
    // The receive path alone: the process without the peer's sending.
    state.counters["receive_us_per_event"] = (cpu - (peer.cpuSeconds() - peerBefore)) * 1e6 / events;
    const double windowSeconds = threadCpuSeconds() - windowBefore;
    state.counters["window_us_per_event"] = windowSeconds * 1e6 / events;
    const double applied = std::max(1.0, events - double(pane.session().serverInbox().folded() - foldedBefore));
    state.counters["applied_per_event"] = applied / events;
    state.counters["window_us_per_applied"] = windowSeconds * 1e6 / applied;
    if (side)
        state.counters["connected"] = side->connected;
    benchmark::DoNotOptimize(shown);
}
BENCHMARK(BM_ReceivePath)
    ->ArgNames({"", "window"})
    ->ArgsProduct({{500, 2000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
