// The plugins in the main window: seconds from constructing the window
// until 20 installed plugins (each opening a pane and a tool button) all
// run, and milliseconds from opening the Get plugins dialog until a
// catalogue of 1,000 entries, served from this computer, is shown as cards.
#include "bench/BenchMain.h"
#include "app/kit/StyleSheet.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "map/overlays/OverlayFactories.h"
#include "plugins/manager/PluginManager.h"
#include "plugins/manager/ui/PluginsPane.h"
#include "tests/support/EngineServicesFixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>

using namespace vesk::app::mainwindow;
using namespace vesk::plugins::manager::ui;

namespace {

// Times the main window with plugins in two ways: starting a set written to disk, and listing a
// large catalogue fetched over HTTP. The first writes small plugins into this folder, constructs a
// window and handles events until the plugin manager reports them all running. The second points
// the plugins pane at a server inside the same process and handles events until enough cards
// exist. Window and server share one thread, so nothing moves on unless the waiting loops process
// events. Both benchmarks delete this folder with its contents, so main() must redirect the data
// location to a temporary directory first.
QString pluginsFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("plugins"));
}

void writePlugins(int count)
{
    // Starts from an empty folder, because allRunning() compares with an exact number and leftover
    // plugins would upset it.
    QDir(pluginsFolder()).removeRecursively();
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("com.example.bench%1").arg(i);
        const QDir folder(QDir(pluginsFolder()).filePath(id));
        QDir().mkpath(folder.path());
        QFile manifest(folder.filePath(QStringLiteral("plugin.json")));
        manifest.open(QIODevice::WriteOnly);
        // The first arg() fills %1 with the id and the second fills %2 with the number: i = 7
        // gives "com.example.bench7" and "Bench 7". Both files are closed, and so written out,
        // when their QFile objects go out of scope at the end of the pass.
        manifest.write(
            QStringLiteral(R"({"id": "%1", "name": "Bench %2", "version": "1.0.0", "permissions": []})").arg(id).arg(i).toUtf8());
        QFile main(folder.filePath(QStringLiteral("main.js")));
        main.open(QIODevice::WriteOnly);
        main.write(R"(export function activate() {
    const pane = vesk.ui.pane({ title: 'Bench', icon: 'extension' });
    pane.heading('Bench').label('where', 'Picked', '-');
    vesk.ui.button({ label: 'Bench', onClick: () => pane.show() });
}
)");
    }
}

bool allRunning(vesk::plugins::manager::PluginManager *manager, int count)
{
    int running = 0;
    for (const vesk::plugins::manager::InstalledPlugin &plugin : manager->plugins())
        running += manager->state(plugin) == vesk::plugins::manager::PluginState::Running ? 1 : 0;
    // The match is exact: 19 of 20 running is not enough, and a plugin in another state is simply
    // not counted.
    return running == count;
}

void BM_WindowStartUntil20PluginsRun(benchmark::State &state)
{
    constexpr int kPlugins = 20;
    writePlugins(kPlugins);
    for (auto _ : state) {
        // Clears the settings a previous window may have saved, so each repetition starts alike.
        QSettings().clear();
        // The clock starts before the window is constructed, so construction is part of the
        // result. The 60 second limit below starts after it and bounds only the waiting.
        const auto start = std::chrono::steady_clock::now();
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        QElapsedTimer limit;
        limit.start();
        while (!allRunning(window.pluginHost()->manager(), kPlugins) && limit.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto end = std::chrono::steady_clock::now();
        // The loop also ends when the limit runs out, so the state is checked again before the
        // time is accepted.
        if (!allRunning(window.pluginHost()->manager(), kPlugins)) {
            state.SkipWithError("the plugins did not all start");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
// With manual time only the value given to SetIterationTime counts, which leaves out writing the
// plugins and destroying the window.
BENCHMARK(BM_WindowStartUntil20PluginsRun)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

// Answers every request with the same document.
class StaticServer : public QTcpServer {
public:
    explicit StaticServer(QByteArray body) : m_body(std::move(body))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The blank line marks the end of the request headers. The requested path is
                    // not looked at.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    // Closes only after the pending bytes have been written, which matches the
                    // "Connection: close" header.
                    socket->disconnectFromHost();
                });
                // The server is the parent of its sockets and would otherwise keep each one until
                // its own end. deleteLater is used because the socket is still emitting the signal
                // at this point.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray m_body;
};

void BM_GetPluginsDialogWith1000Entries(benchmark::State &state)
{
    QJsonArray plugins;
    // Even numbers are marked as community plugins, which splits the list into 500 and 500. The
    // checksum is filler with the 64 digits of a SHA-256 value.
    for (int i = 0; i < 1000; ++i)
        plugins.append(QJsonObject{{"id", QStringLiteral("com.example.listed%1").arg(i)},
                                   {"name", QStringLiteral("Listed plugin %1").arg(i)},
                                   {"file", QStringLiteral("p%1.veskplugin").arg(i)},
                                   {"version", "1.2.0"},
                                   {"description", "A plugin of the benchmark catalogue, with a line of text."},
                                   {"author", "Bench"},
                                   {"permissions", QJsonArray{"network", "cot"}},
                                   {"hosts", QJsonArray{"example.com"}},
                                   {"community", i % 2 == 0},
                                   {"license", QJsonObject{{"kind", "open"}, {"name", "MIT"}}},
                                   {"sha256", QString(64, QLatin1Char('a'))}});
    StaticServer server(QJsonDocument(QJsonObject{{"plugins", plugins}}).toJson(QJsonDocument::Compact));
    // Port 0 lets the system pick a free port, so listening must come before serverPort() is read
    // for the address.
    server.listen(QHostAddress::LocalHost, 0);
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/catalog.json").arg(server.serverPort()));
    // Removes the plugins an earlier benchmark wrote, so that this window does not start them.
    QDir(pluginsFolder()).removeRecursively();
    QSettings().clear();
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    vesk::plugins::manager::ui::PluginsPane *pane = window.pluginHost()->pane();
    // The pane is redirected before getPlugins() is called. Both addresses lead to the local
    // server, which speaks plain HTTP, hence the loopback setting.
    pane->services().catalogAddress = [address] { return address; };
    pane->services().fallbackAddress = address;
    pane->services().allowLoopbackHttp = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pane->getPlugins();
        QDialog *dialog = nullptr;
        // The search is made once, right after the call, so getPlugins() has to return with the
        // dialog already created below the window.
        for (QDialog *d : window.findChildren<QDialog *>(QStringLiteral("GetPlugins")))
            dialog = d;
        QElapsedTimer limit;
        limit.start();
        int cards = 0;
        while (limit.elapsed() < 60'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Counts the cards afresh after each slice of events, so the counting itself is part
            // of the measured time.
            cards = int(dialog->findChildren<QFrame *>(QStringLiteral("pluginCard")).size());
            if (cards >= 1000)
                break;
        }
        const auto end = std::chrono::steady_clock::now();
        if (cards < 1000) {
            state.SkipWithError("the catalogue was not shown");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Deleted after the time is recorded, so closing is not measured and a further pass would
        // not find the old dialog.
        delete dialog;
    }
}
BENCHMARK(BM_GetPluginsDialogWith1000Entries)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Offscreen is only the default here: a platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VESK_NO_START_LOCATION", "1");
    qputenv("VESK_NO_UPDATE", "1");
    qputenv("VESK_NO_PLUGIN_SYNC", "1");
    // The window reads and writes settings and plugins: keep them in folders of the run's own.
    QTemporaryDir home;
    // These folders must be set before the application and its windows look up their paths. As
    // home is declared before app, it is removed after app is gone.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    QApplication app(argc, argv);
    // The format and path apply to QSettings objects created later, so both come before the
    // benchmarks run.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
    app.setStyleSheet(vesk::app::kit::applicationStyleSheet());
    return vesk::bench::runBenchmarks(argc, argv);
}
