// The data pages against the stand-in on loopback: the files page's refresh
// with 10,000 files (the table filled), against the bare fetch of the same
// reply through the same session (speedup_vs_bare = bare time / page time);
// and an upload of a 100 MiB file through the files page's "Upload" (the
// session streams it from disk; the stand-in writes it to disk as it
// arrives), with its throughput, the growth of the process's peak resident
// memory over the upload, and curl's upload of the same file to the same
// stand-in as the outside peer (speedup_vs_curl = curl time / ours).
#include "tests/app/server/ServerPageParts.h"
#include "app/server/ServerSession.h"
#include "app/server/ui/ServerHooks.h"
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerTable.h"
#include "bench/WidgetBenchMain.h"
#include "tests/support/TeamServerStandIn.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

using vesk::app::server::ServerReply;
using vesk::app::server::ServerSession;
using vesk::app::server::ui::makeFilesPage;
using vesk::app::server::ui::ServerListPage;

using namespace vesk;

namespace {

// Both benchmarks share one server, session and temporary folder, which fixture() builds and signs
// in on its first call. Each drives a real files page, by refresh() or by clicking its button,
// turns the event loop until the table or the server's request log shows the result, and hands the
// elapsed time to the library as manual time. Times are also summed over the iterations, and the
// comparison counters are ratios of those sums. For uploads, the size of the file "received", into
// which the server writes each body, proves that everything arrived.
constexpr qint64 kUploadBytes = 100 * 1024 * 1024;

// Members are destroyed in reverse order, so the session is gone before the server it is connected
// to.
struct Fixture {
    std::unique_ptr<test::TeamServerStandIn> server;
    std::unique_ptr<ServerSession> session;
    std::unique_ptr<QTemporaryDir> dir;
};

// There is no time limit: a condition that never becomes true spins forever. Callers therefore
// include the failure states in what they wait for, as the sign-in and the upload do.
void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

QByteArray files(int n)
{
    QJsonArray rows;
    // Row 255 gets the uid "000000ff-4f2a-9c1e-2019345", so uids are unique. Sizes run from 1,024
    // to 5,120,000 bytes and repeat after 5,000 rows.
    for (int i = 0; i < n; ++i)
        rows.append(QJsonObject{{"uid", QStringLiteral("%1-4f2a-9c1e-%2").arg(i, 8, 16, QLatin1Char('0')).arg(i * 7919)},
                                {"name", QStringLiteral("survey sector %1.kmz").arg(i)},
                                {"size", 1024.0 * (i % 5000 + 1)},
                                {"submitter", QStringLiteral("user%1").arg(i % 40)},
                                {"submitted", QStringLiteral("2024-03-01T%1:30:00.123Z").arg(i % 24, 2, 10, QLatin1Char('0'))},
                                {"groups", QJsonArray{"ops", QStringLiteral("team-%1").arg(i % 12)}},
                                {"keywords", QJsonArray{"survey"}}});
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

Fixture &fixture()
{
    // The initialiser runs once, on the first call, and returns the fixture even if the sign-in
    // failed. That is why each benchmark checks isSignedIn() before it measures.
    static Fixture f = [] {
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE-bench"));
        QCoreApplication::setApplicationName(QStringLiteral("server-data-pages-bench"));
        // A default QSettings is located by the two names set just above. Clearing it before they
        // are set would wipe a different store.
        QSettings().clear();
        Fixture made;
        made.dir = std::make_unique<QTemporaryDir>();
        made.server = std::make_unique<test::TeamServerStandIn>();
        made.server->listen();
        made.server->script(QStringLiteral("GET /api/files"), {200, files(10000)});
        // The same path is scripted separately for GET and POST, so the listing and the upload
        // each get their own reply.
        made.server->script(QStringLiteral("POST /api/files"), {201, R"({"uid": "new"})"});
        made.server->sinkBodies(QStringLiteral("POST /api/files"), made.dir->filePath(QStringLiteral("received")));
        vesk::app::server::ServerSessionSettings settings;
        // This agrees to plain HTTP for whatever address it is asked about, so no question is left
        // waiting for a person.
        settings.plainHttpConfirm = [](const QString &) { return true; };
        made.session = std::make_unique<ServerSession>(nullptr, vesk::base::systemClock(), settings);
        made.session->signIn(made.server->address(), QStringLiteral("ana"), QStringLiteral("correct horse"));
        spinUntil([&] {
            return made.session->state() == vesk::app::server::ServerState::SignedOut ||
                   (made.session->state() == vesk::app::server::ServerState::SignedIn && made.session->isReachable());
        });
        return made;
    }();
    return f;
}

// VmRSS or VmHWM of this process in bytes.
qint64 residentBytes(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:   12345 kB" loses the field name, is trimmed and cut at the first
    // space, and gives 12345 * 1024 = 12,641,280 bytes. The field must be passed with its colon,
    // or the number would not parse and the result would be 0. Zero is also the answer when the
    // file or the field is missing.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// Starts a new peak: the kernel resets VmHWM to the current resident set.
bool resetPeak()
{
    // QFile buffers the byte and flushes it when f is destroyed on return, so the write has been
    // issued before the caller takes its next reading.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

void BM_FilesListOf10000Rows(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.session->isSignedIn()) {
        state.SkipWithError("no sign-in");
        return;
    }
    std::unique_ptr<vesk::app::server::ui::ServerPage> page(makeFilesPage(f.session.get(), {}));
    // The cast is unchecked and relies on makeFilesPage() returning a ServerListPage whose first
    // table is the file list.
    auto *table = static_cast<ServerListPage *>(page.get())->tables.at(0);
    double ours = 0, bare = 0;
    for (auto _ : state) {
        {
            // Bare fetch and page refresh alternate within an iteration, so both sums cover the
            // same number of rounds and a slow spell tends to touch both.
            QElapsedTimer t;
            t.start();
            bool done = false;
            f.session->request(QStringLiteral("GET"), QStringLiteral("/api/files"), QJsonValue(),
                               [&done](const ServerReply &) { done = true; });
            spinUntil([&] { return done; });
            bare += double(t.nsecsElapsed()) / 1e6;
        }
        // Without emptying the table, the 10,000 rows of the round before would satisfy the wait
        // at once. It happens before the timer starts, so the clearing is not measured.
        table->setRows({});
        QElapsedTimer t;
        t.start();
        page->refresh();
        spinUntil([&] { return table->table->topLevelItemCount() == 10000; });
        const double ms = double(t.nsecsElapsed()) / 1e6;
        ours += ms;
        state.SetIterationTime(ms / 1e3);
    }
    // With 300 ms of bare fetches against 600 ms of refreshes the counter is 0.5; the further
    // below 1, the more the page adds to the fetch.
    state.counters["speedup_vs_bare"] = ours > 0 ? bare / ours : 0;
}
BENCHMARK(BM_FilesListOf10000Rows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UploadOf100MiBThroughTheFilesPage(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.session->isSignedIn()) {
        state.SkipWithError("no sign-in");
        return;
    }
    const QString local = f.dir->filePath(QStringLiteral("upload.bin"));
    {
        // The inner scope closes the file, and so flushes it, before the page reads it. The size
        // must be a whole number of 1 MiB blocks, here 100, because the loop drops any remainder
        // and the received size is compared with kUploadBytes.
        QFile out(local);
        out.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 i = 0; i < kUploadBytes / block.size(); ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            out.write(block);
        }
    }
    vesk::app::server::ui::ServerHooks hooks;
    // The hook supplies the path in place of a file dialog, so the click needs no user.
    hooks.dialogs.openFileName = [local](QWidget *, const QString &) { return local; };
    std::unique_ptr<vesk::app::server::ui::ServerPage> page(makeFilesPage(f.session.get(), hooks));
    QPushButton *upload = nullptr;
    // The button is found by its caption, so a change of that text on the page has to be repeated
    // here.
    for (QPushButton *b : page->findChildren<QPushButton *>())
        if (b->text() == QLatin1String("Upload"))
            upload = b;
    const QString received = f.dir->filePath(QStringLiteral("received"));

    double ours = 0, peakGrowth = 0;
    int runs = 0;
    bool peakKnown = true;
    for (auto _ : state) {
        // A complete file left by the previous round would pass the size check even if this upload
        // failed.
        QFile::remove(received);
        page->setStatus(QString(), false);
        // resetPeak() stands first so that it runs in each iteration, even after an earlier
        // failure. One failure keeps peakKnown false for good, and the memory counter is then left
        // out.
        peakKnown = resetPeak() && peakKnown;
        const qint64 before = residentBytes("VmRSS:");
        const qsizetype listed = f.server->requests("GET", "/api/files").size();
        QElapsedTimer t;
        t.start();
        upload->click();
        // The page lists the files again once the upload's answer is in.
        spinUntil([&] {
            // A style sheet on the status label is the other way out, for an upload that ends
            // without a new listing. The measured time includes that listing's request reaching
            // the server, but not the filling of the table.
            return f.server->requests("GET", "/api/files").size() > listed ||
                   vesk::test::pageStatus(*page)->styleSheet().size() > 0;
        });
        const double ms = double(t.nsecsElapsed()) / 1e6;
        peakGrowth = std::max(peakGrowth, double(residentBytes("VmHWM:") - before));
        if (QFileInfo(received).size() != kUploadBytes) {
            state.SkipWithError("the stand-in did not receive the whole file");
            break;
        }
        ours += ms;
        ++runs;
        state.SetIterationTime(ms / 1e3);
        // This wait is untimed and keeps the listing from running into the next round's
        // measurement.
        spinUntil([&] { return vesk::test::pageStatus(*page)->text().isEmpty(); }); // the list's reply
    }
    if (runs == 0)
        return;
    // Three runs of 500 ms each give 300 MiB / 1.5 s = 200 MiB/s.
    state.counters["MiB_per_s"] = (double(kUploadBytes) * runs / (1024.0 * 1024.0)) / (ours / 1e3);
    if (peakKnown)
        state.counters["peak_growth_MiB"] = peakGrowth / (1024.0 * 1024.0);

    // The outside peer: curl sending the same file to the same stand-in,
    // run while this process serves it.
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        return;
    double theirs = 0;
    // curl makes as many uploads as the page completed, which lets the two sums be divided
    // directly. Its time includes starting the process.
    for (int i = 0; i < runs; ++i) {
        QFile::remove(received);
        QProcess p;
        QElapsedTimer t;
        t.start();
        // The empty "Expect:" header stops curl from asking for a 100 Continue answer and waiting
        // for it before it sends the body.
        p.start(curl, {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--data-binary"),
                       QStringLiteral("@") + local, QStringLiteral("-H"),
                       QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-H"), QStringLiteral("Expect:"),
                       f.server->address() + QStringLiteral("/api/files?name=upload.bin")});
        // The event loop has to keep turning here, since this process also answers curl. A curl
        // that cannot start ends the wait too; the size check then returns without a counter.
        spinUntil([&] { return p.state() == QProcess::NotRunning; });
        theirs += double(t.nsecsElapsed()) / 1e6;
        if (QFileInfo(received).size() != kUploadBytes)
            return;
    }
    state.counters["speedup_vs_curl"] = theirs / ours;
}
BENCHMARK(BM_UploadOf100MiBThroughTheFilesPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The first benchmark to call fixture() does the set-up, so nothing needs preparing here.
int main(int argc, char **argv) { return bench::runWithWidgetApplication(argc, argv); }
