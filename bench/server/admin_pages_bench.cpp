// Two administration pages against the team-server stand-in on loopback:
// the Settings page loading a 5,000-key document into its tree of editors,
// against one bare GET of the same document (the fetch floor); the Logs
// page with 5,000 lines and a filter set taking a batch of 100 live lines
// (a second's worth at 100 lines a second), against the same 100 messages
// received on a bare WebSocket.
#include "app/server/ServerSession.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "bench/WidgetBenchMain.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTreeWidget>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

using vesk::app::server::ServerReply;
using vesk::app::server::ServerSession;
using vesk::app::server::ui::makeLogsPage;
using vesk::app::server::ui::makeSettingsPage;

using namespace vesk;

namespace {

// Everything here runs on one scripted server and one signed-in session, which prepare() builds
// before the benchmarks start and main() releases after the last of them. A benchmark triggers an
// action through a page or the session, then keeps the event loop turning in spinUntil() until the
// outcome can be seen in a widget, a flag or a received message. Since the state is shared, both
// log benchmarks first wait until no log stream is open, and each wait on a reused page needs a
// condition that the previous round's result cannot meet.
std::unique_ptr<test::TeamServerStandIn> g_server;
std::unique_ptr<ServerSession> g_session;

// The condition is tested before any event is handled, so one that already holds returns at once.
// The time limit is checked between rounds of event handling; a single slow handler can therefore
// run past it before false is returned.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// 5,000 settings in 50 sections of 100, of every inline kind.
QByteArray settingsDocument()
{
    // The key names repeat from section to section and stay distinct only through the nesting. In
    // case 1 the flag alternates: k = 1 gives false, k = 6 gives true.
    QJsonObject document;
    for (int s = 0; s < 50; ++s) {
        QJsonObject section;
        for (int k = 0; k < 100; ++k) {
            const QString key = QStringLiteral("setting%1").arg(k);
            switch (k % 5) {
            case 0: section.insert(key, k * 10); break;
            case 1: section.insert(key, k % 2 == 0); break;
            case 2: section.insert(key, QStringLiteral("value %1").arg(k)); break;
            case 3: section.insert(key, QJsonArray{8080, 8443, k}); break;
            default: section.insert(key, QJsonArray{"a", "b"}); break;
            }
        }
        document.insert(QStringLiteral("section%1").arg(s), section);
    }
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// False means there is nothing to measure. If listening fails, g_session is still null, which
// main() allows for when it prints the error. The replies are scripted before the sign-in, and the
// sign-in wait also ends on SignedOut, so a refusal does not use up the whole time limit.
bool prepare()
{
    g_server = std::make_unique<test::TeamServerStandIn>();
    if (!g_server->listen())
        return false;
    g_server->setAdmin(true);
    g_server->script(QStringLiteral("/api/settings"), {200, settingsDocument()});
    QJsonArray lines;
    for (int i = 0; i < 5000; ++i)
        lines.append(QStringLiteral("2024-03-01 10:%1 %2 request handled in %3 ms")
                         .arg(i % 60, 2, 10, QLatin1Char('0'))
                         .arg(i % 7 == 0 ? QStringLiteral("ERROR") : QStringLiteral("info"))
                         .arg(i % 97));
    g_server->script(QStringLiteral("/api/logs"), {200, QJsonDocument(lines).toJson(QJsonDocument::Compact)});
    g_session = std::make_unique<ServerSession>();
    g_session->signIn(g_server->address(), QStringLiteral("ana"), QStringLiteral("correct horse"));
    spinUntil([] {
        return g_session->state() == vesk::app::server::ServerState::SignedOut ||
               (g_session->state() == vesk::app::server::ServerState::SignedIn && g_session->isReachable());
    });
    return g_session->state() == vesk::app::server::ServerState::SignedIn;
}

void BM_SettingsTreeOf5000Keys(benchmark::State &state)
{
    std::unique_ptr<vesk::app::server::ui::ServerPage> page(makeSettingsPage(g_session.get(), {}));
    page->resize(900, 700);
    page->show();
    auto *tree = page->findChild<QTreeWidget *>();
    for (auto _ : state) {
        // The count is taken before the refresh, so that only a request made by this iteration can
        // satisfy the wait. The 51 items awaited are one more than the document's 50 sections, and
        // the item at index 50 must hold a full section of 100 keys.
        const qsizetype asked = g_server->requests("GET", "/api/settings").size();
        page->refresh();
        if (!spinUntil([&] {
                return g_server->requests("GET", "/api/settings").size() > asked && tree->topLevelItemCount() == 51 &&
                       tree->topLevelItem(50)->childCount() == 100;
            }))
            state.SkipWithError("no tree");
        // The next load must be seen to rebuild: drop the finished tree.
        state.PauseTiming();
        // takeChild() hands ownership to the caller, hence the delete. It leaves 99 children, so
        // the test for 100 stays false until the next load has filled the tree again. The timer is
        // paused so that this does not count.
        delete tree->topLevelItem(50)->takeChild(99);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
// Wall-clock time sets the iteration count and the item rate, because time spent waiting on
// sockets would not show up as CPU time.
BENCHMARK(BM_SettingsTreeOf5000Keys)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSettingsFetch(benchmark::State &state)
{
    for (auto _ : state) {
        bool done = false;
        // The reply arrives through the event loop that spinUntil() turns, so the measured time
        // runs from sending the request to the callback having the JSON object in hand.
        g_session->request(QStringLiteral("GET"), QStringLiteral("/api/settings"), QJsonValue(QJsonValue::Null),
                           [&](const ServerReply &reply) {
                               benchmark::DoNotOptimize(reply.json.object().size());
                               done = true;
                           });
        if (!spinUntil([&] { return done; }))
            state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_BareSettingsFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

// This is the key under which the server counts and feeds the stream's sockets.
// BM_BareSocketLiveLines spells the same path out when it opens its socket, so the two must change
// together.
const QByteArray kStream = "/api/logs/stream";

// A batch of 100 live lines, every seventh one matching the filter; the
// last line of the batch matches, so its arrival in the view ends the batch.
QStringList liveBatch(int batch)
{
    QStringList out;
    for (int i = 0; i < 100; ++i)
        out << QStringLiteral("batch %1 line %2 %3").arg(batch).arg(i).arg(i % 7 == 0 || i == 99 ? "ERROR" : "info");
    return out;
}

void BM_LogViewLiveLinesWithFilter(benchmark::State &state)
{
    std::unique_ptr<vesk::app::server::ui::ServerPage> page(makeLogsPage(g_session.get(), {}));
    page->resize(900, 700);
    page->show();
    auto *view = page->findChild<QPlainTextEdit *>();
    // The benchmark library runs this more than once: the last run's
    // stream closes first.
    spinUntil([] { return g_server->openSockets(kStream) == 0; });
    page->refresh();
    // The stream must be open and the 5,000 scripted lines loaded before the filter is set, which
    // keeps the loading out of the timed loop.
    if (!spinUntil([&] { return g_server->openSockets(kStream) == 1 && view->document()->blockCount() >= 5000; })) {
        state.SkipWithError("no stream");
        return;
    }
    // The filter is typed in lower case while the lines say ERROR. The match has to ignore case,
    // or the awaited last line would never appear in the view.
    page->findChild<QLineEdit *>()->setText(QStringLiteral("error"));
    int batch = 0;
    for (auto _ : state) {
        const QStringList lines = liveBatch(batch++);
        for (const QString &line : lines)
            g_server->pushText(kStream, line);
        // Comparing the last block's text rather than counting blocks keeps the test independent
        // of how many lines the view holds.
        if (!spinUntil([&] { return view->document()->lastBlock().text() == lines.last(); }))
            state.SkipWithError("lines lost");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_LogViewLiveLinesWithFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSocketLiveLines(benchmark::State &state)
{
    spinUntil([] { return g_server->openSockets(kStream) == 0; });
    QWebSocket *socket = g_session->openWebSocket(QStringLiteral("/api/logs/stream"), nullptr);
    QString last;
    // The lambda writes to a local, so the socket is deleted on both ways out, before that local
    // goes out of scope.
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [&](const QString &m) { last = m; });
    if (!spinUntil([&] { return g_server->openSockets(kStream) == 1; })) {
        state.SkipWithError("no stream");
        delete socket;
        return;
    }
    // Starting at 1000 keeps these texts apart from the first thousand batches of the view
    // benchmark.
    int batch = 1000;
    for (auto _ : state) {
        const QStringList lines = liveBatch(batch++);
        for (const QString &line : lines)
            g_server->pushText(kStream, line);
        // A WebSocket delivers messages in order, so once the last line is in, the 99 before it
        // have arrived too.
        if (!spinUntil([&] { return last == lines.last(); }))
            state.SkipWithError("lines lost");
    }
    state.SetItemsProcessed(state.iterations() * 100);
    delete socket;
}
BENCHMARK(BM_BareSocketLiveLines)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QApplication is constructed, so the variable must be set
    // before that. A value the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    test::testHome(); // its own settings, data and secrets folders
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
    if (!prepare()) {
        fprintf(stderr, "the stand-in could not be signed in to: %s\n",
                qPrintable(g_session ? g_session->lastError() : QString()));
        return 1;
    }
    const int result = vesk::bench::runBenchmarks(argc, argv);
    // Both are globals and would otherwise be destroyed after main() returns, when the application
    // object is already gone. The session goes first, while the server it talks to still exists.
    g_session.reset();
    g_server.reset();
    return result;
}
