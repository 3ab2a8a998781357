// Area tiles per second from a tile server on 127.0.0.1 that answers at once,
// with the same requests made four at a time by a bare network manager as the
// peer; finishing a 50,000-tile archive; the imagery catalogue dialog's
// refilling per keystroke, with the bare match walk as the peer.

#include "bench/WidgetBenchMain.h"
#include "gis/TileMath.h"
#include "offline/AreaDownloader.h"
#include "offline/ImageryCatalogue.h"
#include "offline/ui/ImageryCatalogDialog.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <deque>
#include <string>

using namespace vesk::offline;
using vesk::test::LoopbackHttpServer;

namespace {

// 1,278 tiles over zooms 0 to 11 (a box around the Alps).
const GroundBox kBox{45.0, 5.0, 48.0, 11.0};

// Started by the first caller and shared by the download benchmark and its peer, so both talk to
// the same server. It lives until the program ends.
LoopbackHttpServer &tileServer()
{
    static LoopbackHttpServer server([](const LoopbackHttpServer::Request &r) {
        // The path inside the body makes each tile's content different, so an archive cannot store
        // them as one. For /0/0/0.png the body is 8 + 10 + 2000 = 2018 bytes.
        return LoopbackHttpServer::Response{200, "", {}, std::string("\x89PNG\r\n\x1a\n", 8) + r.path + std::string(2000, 't')};
    });
    return server;
}

void BM_AreaTilesPerSecond(benchmark::State &state)
{
    QTemporaryDir dir;
    const auto tiles = vesk::gis::countTiles(kBox, 0, 11);
    for (auto _ : state) {
        AreaDownloader downloader;
        DownloadJob job;
        job.urlTemplate = QString::fromStdString(tileServer().url("/{z}/{x}/{y}.png"));
        job.box = kBox;
        job.minZoom = 0;
        job.maxZoom = 11;
        job.path = dir.filePath(QStringLiteral("area.pmtiles"));
        QEventLoop loop;
        // Both outcomes end the loop, so a failed job cannot leave the benchmark waiting. They are
        // connected before start() so that no signal is missed.
        QObject::connect(&downloader, &AreaDownloader::finished, &loop, &QEventLoop::quit);
        QObject::connect(&downloader, &AreaDownloader::failed, &loop, &QEventLoop::quit);
        const vesk::base::Status started = downloader.start(job);
        if (!started.ok()) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        loop.exec();
        // The next iteration then begins without an archive at this path, as the first one did.
        QFile::remove(job.path);
    }
    state.SetItemsProcessed(state.iterations() * tiles);
    state.SetLabel("downloader, archive written");
}
// The work is mostly waiting for the server, which the main thread's CPU time would leave out, so
// the rate is taken from wall time.
BENCHMARK(BM_AreaTilesPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same URLs, four at a time, bodies read and dropped.
void BM_AreaTilesBareRequests(benchmark::State &state)
{
    // The URLs are expanded once, before the clock starts. Only the queue is rebuilt in each
    // iteration, because pump empties it.
    const auto plan = vesk::gis::tileRequests(kBox, 0, 11, tileServer().url("/{z}/{x}/{y}.png"));
    for (auto _ : state) {
        QNetworkAccessManager network;
        std::deque<QString> queue;
        for (const auto &t : plan)
            queue.push_back(QString::fromStdString(t.url));
        int inFlight = 0;
        QEventLoop loop;
        // Tops the requests up to four. It is called once to begin and then by each finished
        // reply, so one completion starts the next request. It captures itself and the counters by
        // reference, which holds because loop.exec() returns before they go out of scope.
        std::function<void()> pump = [&] {
            while (inFlight < 4 && !queue.empty()) {
                QNetworkReply *reply = network.get(QNetworkRequest(QUrl(queue.front())));
                queue.pop_front();
                ++inFlight;
                // The reply is captured by value, since the local pointer is gone by the time the
                // signal arrives.
                QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                    benchmark::DoNotOptimize(reply->readAll());
                    // The reply is still emitting its signal here, so it cannot be deleted
                    // directly.
                    reply->deleteLater();
                    --inFlight;
                    // Both conditions are needed: with the queue empty and three replies
                    // outstanding, pump() does nothing and the loop must go on until the last of
                    // them is in.
                    if (queue.empty() && inFlight == 0)
                        loop.quit();
                    else
                        pump();
                });
            }
        };
        // Replies are delivered only by the event loop, so quit() cannot come before exec() is
        // entered.
        pump();
        loop.exec();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(plan.size()));
    state.SetLabel("bare requests (peer)");
}
BENCHMARK(BM_AreaTilesBareRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times finish() alone: opening the writer and adding the tiles happen while the clock is paused.
void BM_Finish50000TileArchive(benchmark::State &state)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("big.pmtiles")).toStdString();
    for (auto _ : state) {
        state.PauseTiming();
        vesk::style::PmTilesWriter writer;
        vesk::style::PmTilesWriter::Options options;
        options.tileType = 2;
        options.maxZoom = 16;
        writer.open(path, options);
        int added = 0;
        // A 250 × 200 block at zoom 16; every fifth tile repeats a content.
        for (int x = 0; x < 250; ++x) {
            for (int y = 0; y < 200; ++y, ++added) {
                // Tiles 0, 5, 10 and so on carry "shared", the rest their own number: 10,000 tiles
                // with one content and 40,000 with a content each, so 40,001 distinct contents.
                const std::string body = (added % 5 == 0) ? std::string("shared") : "tile " + std::to_string(added);
                writer.addTile(16, 34000 + x, 23000 + y, body);
            }
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(writer.finish().value());
    }
    state.SetLabel("50,000 tiles");
}
BENCHMARK(BM_Finish50000TileArchive)->Unit(benchmark::kMillisecond);

const QStringList kKeystrokes{QStringLiteral("b"),    QStringLiteral("ba"),    QStringLiteral("bay"),
                              QStringLiteral("baye"), QStringLiteral("bayer"), QStringLiteral("bayern")};

void BM_CatalogueKeystroke(benchmark::State &state)
{
    vesk::offline::ui::ImageryCatalog dialog(nullptr);
    // Setting the text of the first line edit found stands in for typing. QLineEdit signals a
    // change only if the text differs, and neighbouring steps of the cycle below always do.
    QLineEdit *search = dialog.findChild<QLineEdit *>();
    // The cycle has seven steps: 0 to 5 pick "b" to "bayern", 6 clears the search, and 7 is "b"
    // again. The second modulo changes nothing, as the index is at most 5 there.
    int i = 0;
    for (auto _ : state) {
        // An empty search lists the most rows: every sixth keystroke clears it.
        search->setText(i % 7 == 6 ? QString() : kKeystrokes[i % 7 % kKeystrokes.size()]);
        ++i;
    }
    state.SetLabel("dialog refill");
}
BENCHMARK(BM_CatalogueKeystroke)->Unit(benchmark::kMicrosecond);

// The peer: only the match walk over the same entries and texts.
void BM_CatalogueMatchOnly(benchmark::State &state)
{
    const auto &entries = catalogEntries();
    int i = 0;
    for (auto _ : state) {
        // Follows the same seven-step cycle as the dialog benchmark, so both see the same mix of
        // searches.
        const QString needle = i % 7 == 6 ? QString() : kKeystrokes[i % 7 % kKeystrokes.size()];
        ++i;
        int matches = 0;
        for (const auto &e : entries) {
            // The terms short-circuit to one bool, so an entry that matches in several fields
            // counts once, and an empty needle counts every entry without comparing text.
            matches += needle.isEmpty() || e.name.contains(needle, Qt::CaseInsensitive) ||
                       e.description.contains(needle, Qt::CaseInsensitive) || e.id.contains(needle, Qt::CaseInsensitive);
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetLabel("match walk only (peer)");
}
BENCHMARK(BM_CatalogueMatchOnly)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) { return vesk::bench::runWithWidgetApplication(argc, argv); }
