// The plugin script API under load: map.points with 10,000 markers, a
// net.fetch of a 10 MiB body from a loopback server, a pane of 500 rows.
// Each runs beside a peer that does the same work without the script and
// the host-call boundary, on the same inputs and clock.

#include "bench/WidgetBenchMain.h"
#include "plugins/PluginRuntime.h"
#include "plugins/ui/PluginPane.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

using namespace vesk::gis::document;
using namespace vesk::plugins;

namespace {

// activate() builds the 10,000 points once and leaves three functions on globalThis for the host
// to call by name, so building the points is not part of the draw figure. fetchBig has no return
// path to the host, so it reports through a marker: the Base64 length on success, 0 on failure.
const QByteArray kPlugin = R"(
  export function activate(vesk) {
    const points = [];
    for (let i = 0; i < 10000; i++)
      points.push({lat: 47 + i * 1e-4, lon: 8 + i * 1e-4, name: 'P' + i, colour: '#22aa44', course: i % 360});
    globalThis.draw = () => vesk.map.points('bench', points);
    // The answer's size comes back as the latitude of a marker.
    globalThis.fetchBig = (url) => {
      vesk.net.fetch(url, {binary: true}).then((r) => vesk.map.points('fetched', [{lat: r.base64.length}]),
                                               () => vesk.map.points('fetched', [{lat: 0}]));
    };
    globalThis.pane = () => {
      const p = vesk.ui.pane({title: 'Bench'});
      for (let i = 0; i < 500; i++) p.label('r' + i, 'Row ' + i, i);
    };
  })";

// Writes the script to a temporary folder and prepares a runtime whose hooks record what reaches
// the host; the benchmarks call start() themselves. The hooks capture this and the runtime gets a
// pointer to them, so the object has to stay in place, and the hooks must outlive the runtime.
struct Plugin {
    QTemporaryDir dir;
    vesk::plugins::PluginHostHooks hooks;
    std::unique_ptr<vesk::plugins::PluginRuntime> rt;
    std::size_t drawn = 0;
    // -1 means no answer yet, 0 a failed fetch, and a positive value the length of the Base64
    // text.
    double fetched = -1;
    QList<QWidget *> pages;
    Plugin()
    {
        // QFile does not create folders, so this one has to exist before main.js is opened.
        QDir().mkpath(dir.filePath("p"));
        QFile main(dir.filePath("p/main.js"));
        main.open(QIODevice::WriteOnly);
        main.write(kPlugin);
        main.close();
        // Layers are told apart by their ending, which still works when the plugin's name stands
        // in front, as in the peer's "Bench: bench".
        hooks.setLivePoints = [this](const QString &layer, const std::vector<LivePoint> &p) {
            if (layer.endsWith(QLatin1String("fetched")))
                fetched = p.empty() ? 0 : p[0].lat;
            else
                drawn = p.size();
        };
        // The pages get no parent, so this fixture owns them and has to delete them.
        hooks.addSidePane = [this](const QString &, const QString &) -> QWidget * {
            pages << new QWidget;
            return pages.last();
        };
        hooks.hideSidePane = [](QWidget *) {};
        vesk::plugins::ui::addPluginUiHooks(hooks);
        vesk::plugins::PluginManifest m;
        m.id = "bench.api";
        m.name = "Bench";
        m.version = "1";
        m.permissions = {PermissionNetwork};
        rt = std::make_unique<vesk::plugins::PluginRuntime>(m, dir.filePath("p"), dir.filePath("data"), &hooks, nullptr);
        // A minute per call, so that the budget does not cut short a slow measured call.
        rt->setCallBudgetMs(60000);
    }
    ~Plugin()
    {
        // The runtime goes first, while the pages and hooks it may still use exist.
        rt.reset();
        qDeleteAll(pages);
    }
};

// Answers every request with `body` and closes.
class BodyServer : public QTcpServer {
public:
    explicit BodyServer(QByteArray body) : m_body(std::move(body))
    {
        // Port 0 lets the system choose a free port, which url() then reads back.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so all of them
            // are taken.
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A request may arrive in pieces. They are gathered per socket until the blank
                    // line that ends the headers, and only then is it answered.
                    m_buffer[s] += s->readAll();
                    if (!m_buffer[s].contains("\r\n\r\n"))
                        return;
                    m_buffer.remove(s);
                    s->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(m_body.size()) + "\r\n\r\n");
                    s->write(m_body);
                    // Closes only after the pending bytes are written, so the large body still
                    // goes out whole.
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/big").arg(serverPort()); }

private:
    QByteArray m_body;
    QHash<QTcpSocket *, QByteArray> m_buffer;
};

void mapPoints10k(benchmark::State &state)
{
    Plugin p;
    if (!p.rt->start())
        state.SkipWithError("the plugin did not start");
    for (auto _ : state)
        p.rt->callGlobal("draw", {}, "bench");
    // No events are processed after the calls, so this also requires that the points reach the
    // hook within callGlobal itself.
    if (p.drawn != 10000)
        state.SkipWithError("the points did not arrive");
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(mapPoints10k)->Unit(benchmark::kMillisecond);

// Peer: the same 10,000 records built and handed over in C++.
void mapPoints10kPeer(benchmark::State &state)
{
    std::size_t drawn = 0;
    // A std::function with the hook's parameters, so the peer pays for the same kind of indirect
    // call.
    std::function<void(const QString &, const std::vector<LivePoint> &)> hook =
        [&](const QString &, const std::vector<LivePoint> &p) { drawn = p.size(); };
    for (auto _ : state) {
        std::vector<LivePoint> points;
        points.reserve(10000);
        for (int i = 0; i < 10000; ++i) {
            // Same values as the script's: record 361 gets the label "P361" and heading 1.
            LivePoint lp;
            lp.lat = 47 + i * 1e-4;
            lp.lon = 8 + i * 1e-4;
            lp.label = QStringLiteral("P%1").arg(i);
            lp.colour = QStringLiteral("#22aa44");
            lp.heading = i % 360;
            points.push_back(std::move(lp));
        }
        hook(QStringLiteral("Bench: bench"), points);
    }
    benchmark::DoNotOptimize(drawn);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(mapPoints10kPeer)->Unit(benchmark::kMillisecond);

// Built on first use and kept, so every server and size check works on the same bytes.
const QByteArray &tenMiB()
{
    static const QByteArray body = [] {
        QByteArray b(10 * 1024 * 1024, '\0');
        // 251 is prime, so the pattern runs through 251 values before it repeats: 0, 131, 11, 142
        // and so on.
        for (qsizetype i = 0; i < b.size(); ++i)
            b[i] = char(i * 131 % 251);
        return b;
    }();
    return body;
}

void netFetch10MiB(benchmark::State &state)
{
    BodyServer server(tenMiB());
    Plugin p;
    if (!p.rt->start())
        state.SkipWithError("the plugin did not start");
    const std::string url = server.url().toStdString();
    for (auto _ : state) {
        // Cleared before each call, or the previous iteration's answer would end the wait at once.
        p.fetched = -1;
        p.rt->callGlobal("fetchBig", {url}, "bench");
        // The fetch completes through the event loop, which has to be turned by hand here. The
        // isRunning() check ends the wait if the plugin stops without answering.
        while (p.fetched < 0 && p.rt->isRunning())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Base64 turns every 3 bytes, with the last group padded, into 4 characters: 10,485,760
        // bytes give 3,495,254 groups, or 13,981,016 characters.
        if (p.fetched != double((tenMiB().size() + 2) / 3 * 4))
            state.SkipWithError("the body did not arrive whole");
    }
    state.SetBytesProcessed(state.iterations() * tenMiB().size());
}

BENCHMARK(netFetch10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the same request through the same HTTP client class, read whole,
// without the script and Base64.
void netFetch10MiBPeer(benchmark::State &state)
{
    BodyServer server(tenMiB());
    QNetworkAccessManager http;
    for (auto _ : state) {
        QNetworkReply *reply = http.get(QNetworkRequest(QUrl(server.url())));
        // Waits in the same 5 ms slices as the plugin's benchmark, so polling costs both alike.
        while (!reply->isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (reply->readAll().size() != tenMiB().size())
            state.SkipWithError("the body did not arrive whole");
        reply->deleteLater();
    }
    state.SetBytesProcessed(state.iterations() * tenMiB().size());
}
BENCHMARK(netFetch10MiBPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void pane500Rows(benchmark::State &state)
{
    Plugin p;
    if (!p.rt->start())
        state.SkipWithError("the plugin did not start");
    for (auto _ : state) {
        p.rt->callGlobal("pane", {}, "bench");
        state.PauseTiming();
        // Each iteration needs a plugin without a pane. Stopping comes before the pages are
        // deleted, so the old run no longer uses them. Starting again beforehand is harmless to
        // the new run, because activate() makes no pane.
        p.rt->stop();
        p.rt->start();
        qDeleteAll(p.pages);
        p.pages.clear();
        // No event loop is running here, so objects marked with deleteLater() would pile up unless
        // their deletion is delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(pane500Rows)->Unit(benchmark::kMillisecond);

// Peer: the same 500 caption and value rows built directly with widgets.
void pane500RowsPeer(benchmark::State &state)
{
    for (auto _ : state) {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        // The stretch stays last and pushes the rows up. Each row goes in just before it: with
        // only the stretch present, count() - 1 is index 0.
        layout->addStretch(1);
        for (int i = 0; i < 500; ++i) {
            // Has no parent until insertWidget() hands it to the page, which then deletes it with
            // everything else at the end of the iteration.
            auto *row = new QWidget;
            auto *h = new QHBoxLayout(row);
            h->addWidget(new QLabel(QStringLiteral("Row %1").arg(i)), 0);
            auto *value = new QLabel(QString::number(i));
            value->setWordWrap(true);
            h->addWidget(value, 1);
            layout->insertWidget(layout->count() - 1, row);
        }
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(pane500RowsPeer)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt reads this when the application object is created, so it must be set first. The widgets
    // then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return vesk::bench::runWithWidgetApplication(argc, argv);
}
