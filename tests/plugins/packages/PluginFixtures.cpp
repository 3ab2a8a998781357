/*
 * Builds plugin folders and zip packages on disk, captures files and settings for before-and-after
 * comparison, and runs a real PluginManager over fake runtimes. ManagerRig hands the manager a
 * FakeFactory and a recording prompt through shared pointers, so a test can steer and inspect both
 * while the manager runs. Each FakeRuntime counts its starts and stops and signals state changes
 * without running a script.
 */
#include "tests/plugins/packages/PluginFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <zip.h>

#include <algorithm>

namespace vesk::test {

// Names may contain subfolders, which are created. Files not listed stay, so a second call can
// replace plugin.json alone.
void writeFiles(const QString &folder, const std::vector<std::pair<QString, QByteArray>> &files)
{
    for (const auto &[name, content] : files) {
        const QString path = QDir(folder).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
}

// extraJson is spliced in unparsed, so it must be bare members without braces or a leading comma.
// An extra "version": "2.0.0" follows the built-in 1.0.0 as a repeated key, and the update tests
// expect the later one to count.
QByteArray manifestJson(const QString &id, const QString &extraJson)
{
    QString text = QStringLiteral("{\"id\": \"%1\", \"name\": \"Plugin %1\", \"version\": \"1.0.0\"").arg(id);
    if (!extraJson.isEmpty())
        text += QStringLiteral(", ") + extraJson;
    text += QStringLiteral("}");
    return text.toUtf8();
}

void writePluginFolder(const QString &folder, const QString &id, const QString &extraJson)
{
    writeFiles(folder, {{QStringLiteral("plugin.json"), manifestJson(id, extraJson)},
                        {QStringLiteral("main.js"), QByteArray("export function activate() {}\n")}});
}

bool writeZip(const QString &path, const std::vector<std::pair<QString, QByteArray>> &entries, const QByteArray &comment)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    // libzip keeps the buffers until zip_close: hold them here.
    std::vector<QByteArray> kept;
    kept.reserve(entries.size());
    for (const auto &[name, content] : entries) {
        kept.push_back(content);
        // The final 0 leaves the buffer owned by kept; libzip will not free it.
        zip_source_t *src = zip_source_buffer(z, kept.back().constData(), static_cast<zip_uint64_t>(kept.back().size()), 0);
        if (!src) {
            zip_discard(z);
            return false;
        }
        const QByteArray utf8 = name.toUtf8();
        // A trailing slash makes a directory entry, which takes no content, so the unused source
        // is freed here.
        if (name.endsWith(QLatin1Char('/'))) {
            zip_source_free(src);
            if (zip_dir_add(z, utf8.constData(), ZIP_FL_ENC_UTF_8) < 0) {
                zip_discard(z);
                return false;
            }
        } else if (zip_file_add(z, utf8.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // libzip takes over the source only when the add succeeds, so after a failure it is
            // still ours to free.
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    if (!comment.isEmpty() && zip_set_archive_comment(z, comment.constData(), static_cast<zip_uint16_t>(comment.size())) < 0) {
        zip_discard(z);
        return false;
    }
    return zip_close(z) == 0;
}

int runPython(const QString &script, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + args);
    // Gives up after five minutes; a python3 that cannot start also ends here with -1.
    if (!p.waitForFinished(300000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

std::map<QString, QByteArray> snapshotTree(const QString &folder)
{
    std::map<QString, QByteArray> tree;
    // Without FollowSymlinks the walk lists a linked folder but does not descend into it.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray content = info.isDir() ? QByteArray("<dir>") : QByteArray();
        // isDir and isFile look through links, so this test must come first and override "<dir>"
        // for a linked folder. A FIFO is neither, so it is recorded empty and never opened, which
        // could block.
        if (info.isSymLink())
            content = "<link>";
        else if (info.isFile()) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                content = f.readAll();
        }
        tree[root.relativeFilePath(path)] = content;
    }
    return tree;
}

bool FakeRuntime::start()
{
    if (running)
        return true;
    // Counts attempts, so a start that fails through failWith is included but a call while running
    // is not.
    ++starts;
    error.clear();
    if (!failWith.isEmpty()) {
        error = failWith;
        emit stateChanged();
        return false;
    }
    running = true;
    emit stateChanged();
    return true;
}

void FakeRuntime::stop()
{
    if (!running)
        return;
    ++stops;
    running = false;
    // Flags are cleared before the signals, so a slot that asks again already sees no listeners.
    itemListener = locationListener = outgoingListener = cotListener = false;
    mapListeners.clear();
    emit listenersChanged();
    emit stateChanged();
}

void FakeRuntime::deliverMapEvent(const QString &name, const QJsonObject &data)
{
    // A missing lat is recorded as 0, and number() keeps six significant digits: 48.123456 becomes
    // 48.1235.
    mapEvents.push_back(name + " " + QString::number(data.value(QStringLiteral("lat")).toDouble()));
}

void FakeRuntime::listen(bool location, bool itemsToo)
{
    locationListener = location;
    itemListener = itemsToo;
    emit listenersChanged();
}

vesk::plugins::manager::PluginRuntimeHandle *FakeFactory::create(const vesk::plugins::PluginManifest &manifest,
                                                                 const QString &folder, const QString &dataFolder,
                                                                 vesk::plugins::PluginHostHooks *, vesk::plugins::PluginBus *,
                                                                 QObject *parent)
{
    auto *runtime = new FakeRuntime(manifest, folder, dataFolder, parent);
    const QString id = QString::fromStdString(manifest.id);
    // Looked up at creation, so a later change to failures affects only runtimes made afterwards.
    if (const auto it = failures.find(id); it != failures.end())
        runtime->failWith = it->second;
    // made and madeIds grow together and share indexes. The QPointer turns null once the runtime
    // is deleted, while its id stays counted.
    made.emplace_back(runtime);
    madeIds.push_back(id);
    return runtime;
}

FakeRuntime *FakeFactory::latest(const QString &id) const
{
    // Walks backwards, testing indexes 1 then 0 for two entries. If the newest match was deleted
    // the result is null, not an older runtime.
    for (std::size_t i = made.size(); i-- > 0;)
        if (madeIds[i] == id)
            return made[i].data();
    return nullptr;
}

int FakeFactory::created(const QString &id) const { return static_cast<int>(std::count(madeIds.begin(), madeIds.end(), id)); }

ManagerRig::ManagerRig(const QString &pluginsDir, vesk::plugins::PluginHostHooks hooks)
{
    vesk::plugins::manager::PluginManagerServices services;
    services.runtimes = factory;
    services.pluginsDir = pluginsDir;
    // The lambda holds the shared pointers rather than the rig, and reads *reply per question, so
    // a test can change the answer midway.
    auto asked = questions;
    auto reply = answer;
    services.prompt = [asked, reply](const vesk::plugins::PluginManifest &m, const QString &text) {
        asked->push_back(QString::fromStdString(m.id) + "\n" + text);
        return *reply;
    };
    manager = std::make_unique<vesk::plugins::manager::PluginManager>(std::move(hooks), std::move(services));
}

void clearSettings()
{
    // A default QSettings uses the application's organization and name, so those must be set
    // before this call.
    QSettings settings;
    settings.clear();
    settings.sync();
}

std::map<QString, QVariant> allSettings()
{
    QSettings s;
    std::map<QString, QVariant> out;
    for (const QString &key : s.allKeys())
        out[key] = s.value(key);
    return out;
}

} // namespace vesk::test
