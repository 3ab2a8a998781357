// The everyday server pages against the stand-in on loopback: the overview
// page's refresh of a 1 MiB status reply (both requests out, the six
// sections rebuilt and the alert table filled) and the map page's refresh
// with 10,000 positions (the table filled). The peer of each is the bare
// fetch of the same replies through the same session, the floor the page
// pays before it shows anything; speedup_vs_bare = bare time / page time.
#include "app/server/ServerSession.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerTable.h"
#include "bench/WidgetBenchMain.h"
#include "tests/support/TeamServerStandIn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTreeWidget>

#include <memory>

using vesk::app::server::ServerReply;
using vesk::app::server::ServerSession;
using vesk::app::server::ui::makeMapPage;
using vesk::app::server::ui::makeOverviewPage;
using vesk::app::server::ui::ServerTable;

using namespace vesk;

namespace {

// Both page benchmarks share one server with scripted replies and one signed-in session, built by
// fixture() on its first call. In each iteration bareFetchMs() first times the page's requests
// alone; then the page's widgets are emptied, the page is refreshed, and the event loop turns
// until the widgets hold the expected number of items. The expected counts in those waits come
// from the scripted replies, so the two must be changed together. Elapsed times go to the library
// as manual time and are summed for the ratio at the end.
struct Fixture {
    std::unique_ptr<test::TeamServerStandIn> server;
    std::unique_ptr<ServerSession> session;
};

// The wait has no time limit, so a count that is never reached, for instance after a failed
// request, keeps it spinning forever.
void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

QByteArray megabyteStatus()
{
    QJsonObject status{{"name", "TAK East"}, {"version", "3.1.0"}, {"clients", 5000}, {"uptimeSeconds", 86400 * 3}};
    QJsonObject kinds, ports;
    QJsonArray names;
    for (int i = 0; i < 2000; ++i) {
        // The numbers are padded to four digits in the kinds but not in the ports: i = 7 gives
        // "kind-0007" with 7 and "listener7Port" with 8007.
        kinds.insert(QStringLiteral("kind-%1").arg(i, 4, 10, QLatin1Char('0')), i);
        ports.insert(QStringLiteral("listener%1Port").arg(i), 8000 + i);
    }
    int i = 0;
    // The list of names grows until it fills 1,024,000 bytes as compact JSON by itself. The kinds
    // and ports add roughly 80,000 more, which takes the whole reply just past 1 MiB. Each test
    // serialises the entire list again, a cost paid once during set-up and outside the timed part.
    while (QJsonDocument(QJsonObject{{"serverNames", names}}).toJson(QJsonDocument::Compact).size() < 1000 * 1024)
        names.append(QStringLiteral("host-%1.field-team.example.org").arg(i++));
    status.insert("clientsByKind", kinds);
    status.insert("ports", ports);
    status.insert("serverNames", names);
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

QByteArray positions(int n)
{
    QJsonArray rows;
    // Each row has its own uid and its own place: latitude climbs from 48 to 48.9999 while
    // longitude falls from 11 to 10.0001. The hours repeat after 24 rows.
    for (int i = 0; i < n; ++i)
        rows.append(QJsonObject{{"uid", QStringLiteral("ANDROID-%1").arg(i)},
                                {"callsign", QStringLiteral("Team %1").arg(i)},
                                {"type", "a-f-G-U-C"},
                                {"team", "Cyan"},
                                {"time", QStringLiteral("2024-03-01T%1:30:00.123Z").arg(i % 24, 2, 10, QLatin1Char('0'))},
                                {"lat", 48.0 + i * 1e-4},
                                {"lon", 11.0 - i * 1e-4}});
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

Fixture &fixture()
{
    // This runs once and returns even when the sign-in was refused, so the benchmarks test
    // isSignedIn() themselves. The replies are scripted before the session exists, so they are in
    // place for its first request.
    static Fixture f = [] {
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE-bench"));
        QCoreApplication::setApplicationName(QStringLiteral("server-pages-bench"));
        // The organisation and application names set above select the store that is cleared, so
        // they must come first.
        QSettings().clear();
        Fixture made;
        made.server = std::make_unique<test::TeamServerStandIn>();
        made.server->listen();
        made.server->script(QStringLiteral("/api/status"), {200, megabyteStatus()});
        // The single alert is what the overview benchmark waits for as one row in its table.
        made.server->script(QStringLiteral("/api/emergencies"),
                            {200, R"([{"uid": "e1", "callsign": "Medic", "type": "911", "lat": 1, "lon": 2}])"});
        made.server->script(QStringLiteral("/api/cot/latest"), {200, positions(10000)});
        made.server->script(QStringLiteral("/Marti/api/maplayers/all"), {200, R"({"data": []})"});
        vesk::app::server::ServerSessionSettings settings;
        settings.plainHttpConfirm = [](const QString &) { return true; };
        made.session = std::make_unique<ServerSession>(nullptr, vesk::base::systemClock(), settings);
        made.session->signIn(made.server->address(), QStringLiteral("ana"), QStringLiteral("correct horse"));
        // SignedOut ends the wait as well; with no time limit, a refused sign-in would otherwise
        // hang here.
        spinUntil([&] {
            return made.session->state() == vesk::app::server::ServerState::SignedOut ||
                   (made.session->state() == vesk::app::server::ServerState::SignedIn && made.session->isReachable());
        });
        return made;
    }();
    return f;
}

// The bare fetch of the given paths, all sent at once, to their last reply.
double bareFetchMs(const QStringList &paths)
{
    QElapsedTimer t;
    t.start();
    // The callbacks count down a local by reference, and the wait keeps this frame alive until the
    // last of them has run. An empty list returns at once. The fixture should exist before the
    // call, as it does in both benchmarks, or its set-up would be counted in the time.
    int left = int(paths.size());
    for (const QString &p : paths)
        fixture().session->request(QStringLiteral("GET"), p, QJsonValue(), [&left](const ServerReply &) { --left; });
    spinUntil([&] { return left == 0; });
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_OverviewRefreshOfMegabyteStatus(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.session->isSignedIn()) {
        state.SkipWithError("no sign-in");
        return;
    }
    std::unique_ptr<vesk::app::server::ui::ServerPage> page(makeOverviewPage(f.session.get(), {}));
    auto *tree = page->findChild<QTreeWidget *>(QStringLiteral("OverviewStatus"));
    auto *alerts = page->findChild<ServerTable *>(QStringLiteral("OverviewEmergencies"));
    double ours = 0, bare = 0;
    for (auto _ : state) {
        // These are the two paths the overview page needs, so the floor covers the same replies as
        // the refresh measured after it.
        bare += bareFetchMs({QStringLiteral("/api/status"), QStringLiteral("/api/emergencies")});
        // Both widgets still hold the previous round's items, which would meet the wait below
        // immediately. They are emptied before the timer starts.
        tree->clear();
        alerts->setRows({});
        QElapsedTimer t;
        t.start();
        page->refresh();
        // The two replies may come in either order, so the time runs until both the six sections
        // and the alert row are there.
        spinUntil([&] { return tree->topLevelItemCount() == 6 && alerts->table->topLevelItemCount() == 1; });
        const double ms = double(t.nsecsElapsed()) / 1e6;
        ours += ms;
        state.SetIterationTime(ms / 1e3);
    }
    // A bare total of 200 ms against a page total of 500 ms gives 0.4.
    state.counters["speedup_vs_bare"] = ours > 0 ? bare / ours : 0;
}
BENCHMARK(BM_OverviewRefreshOfMegabyteStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MapPositionsTableOf10000Rows(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.session->isSignedIn()) {
        state.SkipWithError("no sign-in");
        return;
    }
    std::unique_ptr<vesk::app::server::ui::ServerPage> page(makeMapPage(f.session.get(), {}));
    auto *table = page->findChild<ServerTable *>(QStringLiteral("MapPositions"));
    double ours = 0, bare = 0;
    for (auto _ : state) {
        // The bare time lasts until both replies are in, whereas the page's wait below looks only
        // at the positions table and does not check the map layers.
        bare += bareFetchMs({QStringLiteral("/api/cot/latest"), QStringLiteral("/Marti/api/maplayers/all")});
        table->setRows({});
        QElapsedTimer t;
        t.start();
        page->refresh();
        // The count has to equal the number passed to positions() in fixture(); with any other
        // number the wait would not end.
        spinUntil([&] { return table->table->topLevelItemCount() == 10000; });
        const double ms = double(t.nsecsElapsed()) / 1e6;
        ours += ms;
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["speedup_vs_bare"] = ours > 0 ? bare / ours : 0;
}
// The fixed iteration count sets how many rounds go into the two sums behind the ratio.
BENCHMARK(BM_MapPositionsTableOf10000Rows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// The server starts and the session signs in only when the first benchmark asks for the fixture.
int main(int argc, char **argv) { return vesk::bench::runWithWidgetApplication(argc, argv); }
