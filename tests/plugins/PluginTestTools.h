#pragma once

// A plugin written by a test into a temporary folder, its runtime and the
// host hooks record the test fills; helpers to run the event loop and to
// read what the plugin reported through console.log.

#include "plugins/PluginRuntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <set>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace vesk::app::test {

// Script lines a plugin starts with to report: R(v) logs "R <v as JSON>", and
// E(f) reports what f returns, or "E:<message>" when it throws.
inline const QByteArray kResultPrelude = R"(
  const R = (v) => console.log('R', JSON.stringify(v === undefined ? null : v));
  const E = (f) => { try { R(f()); } catch (e) { R('E:' + e.message); } };
)";

inline void writeTextFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
}

inline vesk::plugins::PluginManifest testManifest(std::set<int> permissions, std::vector<std::string> hosts = {})
{
    vesk::plugins::PluginManifest m;
    m.id = "com.example.api";
    m.name = "Rivers";
    m.version = "2.0.1";
    m.main = "main.js";
    m.apiLevel = 5;
    m.permissions = std::move(permissions);
    m.hosts = std::move(hosts);
    return m;
}

struct TestPlugin {
    QTemporaryDir dir;
    vesk::plugins::PluginHostHooks hooks;
    std::unique_ptr<vesk::plugins::PluginRuntime> runtime;
    vesk::plugins::PluginManifest manifest;

    explicit TestPlugin(std::set<int> permissions = {}, std::vector<std::string> hosts = {})
        : manifest(testManifest(std::move(permissions), std::move(hosts)))
    {}
    // The test's recording hosts may already be gone: the runtime's teardown
    // then finds empty hooks.
    ~TestPlugin()
    {
        hooks = vesk::plugins::PluginHostHooks();
        runtime.reset();
    }

    // Writes main.js and starts the plugin; false when it did not start.
    bool start(const QByteArray &mainJs)
    {
        writeTextFile(dir.filePath("plugin/main.js"), mainJs);
        runtime = std::make_unique<vesk::plugins::PluginRuntime>(manifest, dir.filePath("plugin"), dataFolder(), &hooks, nullptr);
        return runtime->start();
    }
    QString dataFolder() const { return dir.filePath("data/com.example.api"); }

    // Log lines without their time.
    QStringList log() const
    {
        QStringList out;
        for (const QString &line : runtime->logLines())
            out << line.mid(9);
        return out;
    }
    // The texts the plugin logged with console.log("R", value), as JSON.
    QList<QJsonValue> results() const
    {
        QList<QJsonValue> out;
        for (const QString &line : log()) {
            if (!line.startsWith(QLatin1String("INFO R ")))
                continue;
            const QJsonDocument doc = QJsonDocument::fromJson("[" + line.mid(7).toUtf8() + "]");
            out << (doc.isArray() && !doc.array().isEmpty() ? doc.array().first() : QJsonValue(line.mid(7)));
        }
        return out;
    }
    // Calls a function the plugin put on globalThis.
    void call(const QString &name, const std::vector<vesk::plugins::ScriptArg> &args = {})
    {
        runtime->callGlobal(name, args, QStringLiteral("test"));
    }
    // One host call, its reply parsed.
    QJsonArray host(const QString &op, const QByteArray &args)
    {
        return QJsonDocument::fromJson(runtime->hostCall(op, args).toUtf8()).array();
    }
};

template <class F>
bool waitFor(F done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

inline QString compactText(const QJsonValue &v)
{
    const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// Runs `node script` from tests/reference/plugins or another reference
// folder with the input on standard input; nothing when node is missing.
inline std::optional<QByteArray> runNode(const QString &folder, const QString &script, const QByteArray &input)
{
    QProcess node;
    node.setWorkingDirectory(folder);
    node.start(QStringLiteral("node"), {script});
    if (!node.waitForStarted(5000))
        return std::nullopt;
    node.write(input);
    node.closeWriteChannel();
    if (!node.waitForFinished(60000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0)
        return std::nullopt;
    return node.readAllStandardOutput();
}

inline QString referenceFolder(const char *name)
{
    return QStringLiteral(VESK_SOURCE_DIR "/tests/reference/%1").arg(QLatin1String(name));
}

} // namespace vesk::app::test
