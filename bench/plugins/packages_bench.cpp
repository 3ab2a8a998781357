// Plugin packages: a scan of 200 installed plugins by a fresh manager, and
// the install of a 50 MiB package, beside Python's zipfile extracting the
// same package (the peer, on the same file and clock).

#include "bench/BenchMain.h"
#include "plugins/install/PluginPackage.h"
#include "plugins/manager/PluginManager.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdlib>
#include <memory>

using namespace vesk::plugins::manager;

namespace {

// A runtime that starts and stops at once: the scan is what is measured.
class IdleRuntime final : public PluginRuntimeHandle {
public:
    using PluginRuntimeHandle::PluginRuntimeHandle;
    // The assignment doubles as the return value, so a start reports success and isRunning() turns
    // true without any script being loaded.
    bool start() override { return m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }
    QString lastError() const override { return {}; }
    void appendLog(const QString &, const QString &) override {}
    // With no listener of any kind reported and the deliver methods empty, a loaded plugin adds no
    // event work to the timings.
    bool hasListener(const QString &) const override { return false; }
    bool hasItemListeners() const override { return false; }
    bool hasLocationListeners() const override { return false; }
    bool hasOutgoingListeners() const override { return false; }
    bool hasCotListeners() const override { return false; }
    void deliverMapEvent(const QString &, const QJsonObject &) override {}
    void deliverItems(const QJsonObject &) override {}
    void deliverLocation(const QJsonObject &) override {}
    void deliverCot(const QByteArray &, const QString &) override {}
    void deliverOutgoingCot(const QJsonObject &) override {}
    std::vector<vesk::plugins::PluginMenuEntry> menuEntries() const override { return {}; }

private:
    bool m_running = false;
};

class IdleFactory final : public vesk::plugins::manager::PluginRuntimeFactory {
public:
    // Manifest, paths, hooks and bus are ignored; only the parent is passed on, through the
    // constructor that IdleRuntime inherits.
    PluginRuntimeHandle *create(const vesk::plugins::PluginManifest &, const QString &, const QString &,
                                vesk::plugins::PluginHostHooks *, vesk::plugins::PluginBus *, QObject *parent) override
    {
        return new IdleRuntime(parent);
    }
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile creates the file but not its folders, so nested paths such as lib/util.js need the
    // directory made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Sets just the runtime factory and the plugin folder; the other services keep their default
// values.
vesk::plugins::manager::PluginManagerServices services(const QString &plugins)
{
    vesk::plugins::manager::PluginManagerServices s;
    s.runtimes = std::make_shared<IdleFactory>();
    s.pluginsDir = plugins;
    return s;
}

void BM_ScanInstalledPlugins(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString plugins = dir.filePath("plugins");
    // The plugin folders are written before the timed loop, so creating them does not count
    // towards the scan.
    for (int i = 0; i < state.range(0); ++i) {
        const QString folder = QDir(plugins).filePath(QString("plugin-%1").arg(i));
        // arg() replaces every %1 at once, which keeps the ids distinct: i = 7 gives
        // com.example.p7, version 1.7.0 and host api7.example.com.
        writeFile(folder + "/plugin.json",
                  QString(R"({"id": "com.example.p%1", "name": "Plugin %1", "version": "1.%1.0", "apiLevel": 3,
                          "permissions": ["network", "items"], "hosts": ["api%1.example.com", "*.tiles.example"]})")
                      .arg(i)
                      .toUtf8());
        writeFile(folder + "/main.js", "export function activate() {}\n");
        writeFile(folder + "/lib/util.js", "export const x = 1;\n");
        writeFile(folder + "/icon.svg", "<svg/>");
    }
    for (auto _ : state) {
        // A new manager each iteration starts with nothing loaded from the last one. Its
        // construction and destruction are part of the measured time.
        vesk::plugins::manager::PluginManager manager(vesk::plugins::PluginHostHooks{}, services(plugins));
        manager.promptsAllowed = false;
        manager.loadAll();
        // A manager that loads fewer plugins would look faster, so a wrong count turns the run
        // into an error.
        if (manager.plugins().size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("scan missed plugins");
        benchmark::DoNotOptimize(manager.plugins().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanInstalledPlugins)->Arg(200)->Unit(benchmark::kMillisecond);

// A 50 MiB package: a manifest, scripts, and ten incompressible 5 MiB files.
struct Package {
    QTemporaryDir dir;
    QString path;
    // Owns the bytes that the zip sources point to. Index 0 is the manifest, 1 the script and 2 to
    // 11 the data files.
    std::vector<QByteArray> kept;
    Package()
    {
        path = dir.filePath("big.veskplugin");
        int err = 0;
        zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        kept.push_back(R"({"id": "com.example.big", "name": "Big", "version": "1.0.0"})");
        kept.push_back(QByteArray("export function activate() {}\n").repeated(1000));
        // The fixed seed gives the same package contents on every run.
        QRandomGenerator rng(7);
        for (int i = 0; i < 10; ++i) {
            QByteArray data(5 << 20, Qt::Uninitialized);
            // 5 << 20 is 5,242,880 bytes, exactly 1,310,720 quint32 values, so no uninitialised
            // byte is left.
            rng.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
            kept.push_back(data);
        }
        const auto add = [&](const char *name, const QByteArray &bytes) {
            // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it,
            // so it must stay valid until zip_close.
            zip_source_t *src = zip_source_buffer(z, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
            zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8);
        };
        add("big/plugin.json", kept[0]);
        add("big/main.js", kept[1]);
        for (int i = 0; i < 10; ++i)
            add(QString("big/data/%1.bin").arg(i).toUtf8().constData(), kept[2 + i]);
        // The entries are read, compressed and written here, while kept still holds their bytes.
        zip_close(z);
    }
};

Package &package()
{
    // Built on the first call and shared by the three package benchmarks; its temporary folder
    // lasts until the program exits.
    static Package p;
    return p;
}

void BM_InstallPackage50MiB(benchmark::State &state)
{
    const QString path = package().path; // made before the clock runs
    QTemporaryDir dir;
    // One manager and folder serve all iterations: the first install meets an empty folder, later
    // ones a plugin with the same id and version.
    vesk::plugins::manager::PluginManager manager(vesk::plugins::PluginHostHooks{}, services(dir.filePath("plugins")));
    manager.loadAll();
    for (auto _ : state) {
        const vesk::base::Status installed = manager.install(path);
        if (!installed.ok())
            state.SkipWithError(installed.error().c_str());
    }
    // Counts the ten data files, 52,428,800 bytes; the manifest and the 30,000-byte script are
    // left out.
    state.SetBytesProcessed(state.iterations() * (50ll << 20));
}
BENCHMARK(BM_InstallPackage50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnpackPackage50MiB(benchmark::State &state)
{
    const QString path = package().path;
    for (auto _ : state) {
        // Each iteration unpacks into an empty folder, whose creation and removal are timed as
        // well.
        QTemporaryDir out;
        const vesk::base::Status unpacked = vesk::plugins::install::unpackPluginPackage(path, out.path());
        if (!unpacked.ok())
            state.SkipWithError(unpacked.error().c_str());
    }
    state.SetBytesProcessed(state.iterations() * (50ll << 20));
}
BENCHMARK(BM_UnpackPackage50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerPythonZipfileExtract50MiB(benchmark::State &state)
{
    const QString path = package().path;
    QTemporaryDir dir;
    for (auto _ : state) {
        // A new interpreter runs each time, so its start-up is in the figure. The work happens in
        // a child process, which is why the benchmark goes by real time.
        QProcess p;
        p.start("python3",
                {"-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", path, dir.filePath("out")});
        // waitForFinished also returns false when python3 cannot be started, so a missing
        // interpreter ends in the same error as a timeout after 120 seconds.
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            state.SkipWithError("python3 zipfile failed");
    }
    state.SetBytesProcessed(state.iterations() * (50ll << 20));
}
BENCHMARK(BM_PeerPythonZipfileExtract50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Settings and data go to a private home, never the user's.
    static QTemporaryDir home;
    // The variables are set before the application object and any manager exist, so paths derived
    // from them already point into the temporary home.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
    QCoreApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}
