/*
 * Keeps the list of installed plugins in step with the plugins folder and decides which of them
 * run. rescan() turns new folders into records through loadFolder(); startPlugin() checks the
 * manifest, the taken-down mark and the consent, then has the runtime factory build a handle owned
 * by the manager. The enabled, consent, origin and revoked values live in QSettings under the
 * plugin id, while the records hold what was read from disk. Asking for consent may run an event
 * loop, so a reference into the list must not be used after a startPlugin() call that may ask.
 */
#include "plugins/manager/PluginManager.h"
#include "plugins/manager/PluginManagerFolders.h"

#include "plugins/RememberedPrompts.h"
#include "plugins/manager/EngineRuntimeFactory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

#include <unistd.h>

namespace vesk::plugins::manager {

using namespace vesk::plugins;
using namespace detail;

namespace {

constexpr int kChangeDelayMs = 400;
constexpr int kLocationPollMs = 1000;

} // namespace

std::optional<QByteArray> detail::readManifestBytes(const QString &folder, RegularFileStatus *status)
{
    const QString path = QDir(folder).filePath(QStringLiteral("plugin.json"));
    QFile file;
    if (!openRegularQFile(file, path, status))
        return std::nullopt;
    // One byte more than the limit is read, so an oversized file comes back longer than
    // kMaxManifestBytes instead of being cut to a size that looks allowed.
    return file.read(static_cast<qint64>(kMaxManifestBytes) + 1);
}

bool detail::removePluginFolder(const QString &path)
{
    const QFileInfo entry(path);
    // The link test comes first because exists() and isDir() follow links: a link to a folder is
    // removed itself, and the folder it points to stays.
    if (entry.isSymLink() || (entry.exists() && !entry.isDir()))
        return QFile::remove(path);
    if (!entry.exists())
        return true;
    return QDir(path).removeRecursively();
}

// The setting "enabled" of a plugin "maps" is kept under "plugins/enabled/maps".
QString pluginSettingKey(const QString &setting, const QString &id) { return QStringLiteral("plugins/%1/%2").arg(setting, id); }

// The result is rich text, so the name, version, author and hosts from the manifest are escaped
// before they go in.
QString consentMessage(const PluginManifest &m)
{
    QString text = QStringLiteral("<b>%1</b> %2").arg(qs(m.name).toHtmlEscaped(), qs(m.version).toHtmlEscaped());
    if (!m.author.empty())
        text += QStringLiteral(" by %1").arg(qs(m.author).toHtmlEscaped());
    text += QStringLiteral("<br><br>This plugin asks to:<ul>");
    // Steps through the permission values as integers, so a permission is shown only if its value
    // lies between PermissionNetwork and PermissionDevices.
    for (int p = PermissionNetwork; p <= PermissionDevices; ++p) {
        if (!m.permissions.count(p))
            continue;
        QString line = qs(permissionDescription(p));
        if (p == PermissionNetwork) {
            if (m.hosts.empty()) {
                line += QStringLiteral(" (any address)");
            } else {
                QStringList hosts;
                for (const std::string &h : m.hosts)
                    hosts.append(qs(h));
                line += QStringLiteral(" (only %1)").arg(hosts.join(QStringLiteral(", ")));
            }
        }
        text += QStringLiteral("<li>%1</li>").arg(line.toHtmlEscaped());
    }
    text +=
        QStringLiteral("</ul>Plugins come from their authors, not from QUORVALE. Allow it only if you trust where it came from.");
    return text;
}

PluginManager::PluginManager(PluginHostHooks h, QObject *parent) : PluginManager(std::move(h), PluginManagerServices{}, parent) {}

PluginManager::PluginManager(PluginHostHooks h, PluginManagerServices services, QObject *parent)
    : QObject(parent), hooks(std::move(h)), m_services(std::move(services))
{
    // An empty service falls back to a default: the script engine for the factory, the
    // application's data folder for the plugins.
    if (!m_services.runtimes)
        m_services.runtimes = std::make_shared<EngineRuntimeFactory>();
    m_pluginsDir =
        m_services.pluginsDir.isEmpty()
            ? QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("plugins"))
            : m_services.pluginsDir;
    // Each start() restarts this single-shot timer, so a burst of changes is handled once: events
    // at 0 and 300 ms make it fire at 700 ms.
    m_changeTimer.setSingleShot(true);
    m_changeTimer.setInterval(kChangeDelayMs);
    connect(&m_changeTimer, &QTimer::timeout, this, &PluginManager::applyChanges);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString &path) {
        if (QDir(path) == QDir(m_pluginsDir)) {
            m_rescanPending = true;
            m_changeTimer.start();
        } else {
            pathChanged(path);
        }
    });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &PluginManager::pathChanged);
    m_locationTimer.setInterval(kLocationPollMs);
    connect(&m_locationTimer, &QTimer::timeout, this, &PluginManager::pollLocation);
}

PluginManager::~PluginManager()
{
    // Stops the runtimes while the hooks and the bus, whose addresses they were given, still
    // exist.
    stopAll();
    // The runtimes go with the QObject children after the members; nothing
    // they signal then may reach this half-destroyed manager.
    for (QObject *child : children())
        disconnect(child, nullptr, this, nullptr);
}

void PluginManager::loadAll()
{
    QDir dir(m_pluginsDir);
    QDir().mkpath(m_pluginsDir);
    // Folders an interrupted install left behind (hidden, never scanned).
    for (const QString &name : dir.entryList({QStringLiteral(".install-*"), QStringLiteral(".replaced-*")},
                                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        removePluginFolder(dir.filePath(name));
    rescan();
}

// Data lies beside the plugins folder, one folder per id, so deleting a plugin's folder in
// remove() leaves its data in place.
QString PluginManager::dataRoot() const { return QDir(m_pluginsDir).filePath(QStringLiteral("../plugin-data")); }

// Finds only plugins with a manifest, as a folder that could not be loaded has no id. The pointer
// leads into m_plugins and must not be kept across a change of that list.
InstalledPlugin *PluginManager::find(const QString &id)
{
    for (InstalledPlugin &p : m_plugins)
        if (p.manifest && qs(p.manifest->id) == id)
            return &p;
    return nullptr;
}

// Gives a record in every case. If the manifest cannot be read or parsed, `manifest` stays empty,
// which state() reports as CannotLoad and stateText() explains with the collected errors.
InstalledPlugin PluginManager::loadFolder(const QString &folder) const
{
    InstalledPlugin record;
    record.folder = QDir(folder).absolutePath();
    RegularFileStatus status = RegularFileStatus::Missing;
    const std::optional<QByteArray> read = readManifestBytes(record.folder, &status);
    if (!read) {
        const QString where = QDir::toNativeSeparators(folder);
        record.errors.append(status == RegularFileStatus::NotRegular
                                 ? QStringLiteral("plugin.json in %1 is not a regular file").arg(where)
                                 : QStringLiteral("No plugin.json in %1").arg(where));
        return record;
    }
    const QByteArray &bytes = *read;
    PluginManifestResult parsed =
        parsePluginManifest(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    for (const std::string &e : parsed.errors())
        record.errors.append(qs(e));
    for (const std::string &w : parsed.warnings())
        record.warnings.append(qs(w));
    if (parsed.hasValue() && parsed.ok())
        record.manifest = parsed.takeValue();
    return record;
}

void PluginManager::releaseRuntime(InstalledPlugin &plugin)
{
    // deleteLater() keeps the object alive until control is back in the event loop, so a call or
    // signal of the runtime still on the stack can finish.
    if (plugin.runtime)
        plugin.runtime->deleteLater();
    plugin.runtime = nullptr;
}

// Erases the record, so `plugin` dangles once this returns. The folder is copied out first, for
// the comparison and for the caller.
QString PluginManager::dropPlugin(InstalledPlugin &plugin)
{
    stopPlugin(plugin);
    const QString folder = plugin.folder;
    releaseRuntime(plugin);
    std::erase_if(m_plugins, [&](const InstalledPlugin &p) {
        if (p.folder != folder)
            return false;
        if (p.runtime)
            p.runtime->deleteLater();
        return true;
    });
    return folder;
}

void PluginManager::rescan()
{
    QDir dir(m_pluginsDir);
    QDir().mkpath(m_pluginsDir);
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // The order decides which of two new folders with the same id wins: the first by name, where
    // "B" sorts before "a".
    std::sort(names.begin(), names.end()); // by UTF-16 code units: case-sensitive
    QSet<QString> seen;
    for (const QString &name : names) {
        const QString path = QFileInfo(dir.filePath(name)).absoluteFilePath();
        // A folder without plugin.json is not marked as seen, so a known plugin that has lost the
        // file is dropped by the second loop.
        if (!QFileInfo::exists(QDir(path).filePath(QStringLiteral("plugin.json"))))
            continue;
        seen.insert(path);
        // Known folders are not read again here; an edited manifest is picked up by reload().
        const bool known =
            std::any_of(m_plugins.begin(), m_plugins.end(), [&](const InstalledPlugin &p) { return p.folder == path; });
        if (known)
            continue;
        InstalledPlugin record = loadFolder(path);
        // The record stays in the list without a manifest, so its error can be shown and the next
        // rescan finds the folder known.
        if (record.manifest && find(qs(record.manifest->id))) {
            record.errors.append(QStringLiteral("Another installed plugin already uses the id %1").arg(qs(record.manifest->id)));
            record.manifest.reset();
        }
        m_plugins.push_back(std::move(record));
        InstalledPlugin &added = m_plugins.back();
        if (added.manifest && isEnabled(manifestId(added))) {
            // The consent question runs a nested event loop: find the record
            // again by its folder afterwards.
            startPlugin(added, true);
        }
    }
    for (auto it = m_plugins.begin(); it != m_plugins.end();) {
        if (seen.contains(it->folder)) {
            ++it;
            continue;
        }
        // The runtime is a child of the manager, so erasing the record alone would leave it alive.
        stopPlugin(*it);
        releaseRuntime(*it);
        it = m_plugins.erase(it);
    }
    updateWatches();
    emit changed();
}

bool PluginManager::running(const InstalledPlugin &plugin) const { return plugin.runtime && plugin.runtime->isRunning(); }

// With `ask` false the user is not questioned, and a plugin that lacks consent is simply not
// started. A plugin that already runs counts as success.
bool PluginManager::startPlugin(InstalledPlugin &plugin, bool ask)
{
    if (!plugin.manifest)
        return false;
    if (running(plugin))
        return true;
    if (isTakenDown(plugin)) {
        emit changed();
        return false;
    }
    // These are copies because `plugin` may dangle once askConsent() returns; from there on the
    // record is found again by its folder.
    const QString folder = plugin.folder;
    const PluginManifest manifest = *plugin.manifest;
    if (!hasConsent(manifest) && !(ask && askConsent(manifest))) {
        emit changed();
        return false;
    }
    // The question may have run the event loop; the record may have moved.
    InstalledPlugin *record = nullptr;
    for (InstalledPlugin &p : m_plugins)
        if (p.folder == folder && p.manifest)
            record = &p;
    if (!record)
        return false;
    releaseRuntime(*record);
    const QString id = qs(manifest.id);
    PluginRuntimeHandle *runtime =
        m_services.runtimes->create(manifest, folder, QDir(dataRoot()).filePath(id), &hooks, &bus, this);
    record->runtime = runtime;
    // The id is captured by value, since the record may go before the runtime does. Connecting
    // ahead of start() lets log lines and state changes made during it arrive.
    connect(runtime, &PluginRuntimeHandle::logged, this, [this, id](const QString &line) { emit logged(id, line); });
    connect(runtime, &PluginRuntimeHandle::stateChanged, this, &PluginManager::changed);
    connect(runtime, &PluginRuntimeHandle::listenersChanged, this, &PluginManager::onListenersChanged);
    const bool ok = runtime->start();
    emit changed();
    return ok;
}

// The stopped runtime stays attached to the record, so state() can still ask it for its last
// error.
void PluginManager::stopPlugin(InstalledPlugin &plugin)
{
    if (plugin.runtime)
        plugin.runtime->stop();
}

void PluginManager::stopAll()
{
    for (InstalledPlugin &p : m_plugins)
        stopPlugin(p);
}

bool PluginManager::setEnabled(const QString &id, bool on)
{
    InstalledPlugin *r = find(id);
    if (!r)
        return false;
    // Stored before the start is tried: if the user refuses consent, the plugin stays enabled and
    // state() gives WaitingForConsent.
    QSettings().setValue(pluginSettingKey(QStringLiteral("enabled"), id), on);
    if (on)
        return startPlugin(*r, true);
    stopPlugin(*r);
    emit changed();
    return true;
}

// The result tells whether the plugin was started again: one that is switched off is read afresh
// but gives false, as does a manifest that no longer loads.
bool PluginManager::reload(const QString &id)
{
    InstalledPlugin *r = find(id);
    if (!r)
        return false;
    stopPlugin(*r);
    PluginRuntimeHandle *old = r->runtime;
    InstalledPlugin fresh = loadFolder(r->folder);
    r->folder = fresh.folder;
    r->manifest = std::move(fresh.manifest);
    r->errors = fresh.errors;
    r->warnings = fresh.warnings;
    r->runtime = nullptr;
    if (old)
        old->deleteLater();
    bool result = false;
    if (r->manifest) {
        // Saved because startPlugin() may move or drop the record; the loop below looks it up
        // again.
        const QString folder = r->folder;
        if (isEnabled(qs(r->manifest->id)))
            result = startPlugin(*r, true);
        for (InstalledPlugin &p : m_plugins)
            if (p.folder == folder && p.runtime)
                p.runtime->appendLog(QStringLiteral("info"), QStringLiteral("Reloaded"));
    }
    emit changed();
    return result;
}

bool PluginManager::remove(const QString &id)
{
    InstalledPlugin *r = find(id);
    if (!r)
        return false;
    // The plugin is stopped before its files are deleted. The returned value speaks for the folder
    // alone: record and settings are gone even when the deletion fails.
    const QString folder = dropPlugin(*r);
    QSettings settings;
    for (const char *key : {"enabled", "consent", "origin", "revoked"})
        settings.remove(pluginSettingKey(QLatin1String(key), id));
    // A plugin installed later under this id is another plugin: it must not
    // be offered this one's answers.
    forgetRememberedPrompts(id);
    const bool removed = removePluginFolder(folder);
    updateWatches();
    emit changed();
    return removed;
}

bool PluginManager::isEnabled(const QString &id) const
{
    // A plugin that was never switched on or off counts as enabled, so rescan() tries to start a
    // new folder at once.
    return QSettings().value(pluginSettingKey(QStringLiteral("enabled"), id), true).toBool();
}

bool PluginManager::isRevoked(const QString &id) const
{
    return QSettings().value(pluginSettingKey(QStringLiteral("revoked"), id), false).toBool();
}

QJsonObject PluginManager::storedOrigin(const QString &id) const
{
    const QString text = QSettings().value(pluginSettingKey(QStringLiteral("origin"), id)).toString();
    if (text.isEmpty())
        return {};
    // Text that is not a JSON object gives an empty object, so callers see missing values and fall
    // back to their defaults.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

bool PluginManager::isCommunity(const QString &id) const
{
    return storedOrigin(id).value(QStringLiteral("community")).toBool(false);
}

bool PluginManager::isTakenDown(const InstalledPlugin &plugin) const
{
    if (!plugin.manifest)
        return false;
    const QString id = manifestId(plugin);
    // The mark alone is not enough: a plugin without an origin record is left alone even when its
    // id is marked.
    return isRevoked(id) && QSettings().contains(pluginSettingKey(QStringLiteral("origin"), id));
}

PluginState PluginManager::state(const InstalledPlugin &plugin) const
{
    if (!plugin.manifest)
        return PluginState::CannotLoad;
    if (isTakenDown(plugin))
        return PluginState::TakenDown;
    // A runtime that stopped without an error text falls through to the tests below and ends as
    // WaitingForConsent or Off.
    if (plugin.runtime) {
        if (plugin.runtime->isRunning())
            return PluginState::Running;
        if (!plugin.runtime->lastError().isEmpty())
            return PluginState::Stopped;
    }
    if (isEnabled(manifestId(plugin)) && !hasConsent(*plugin.manifest))
        return PluginState::WaitingForConsent;
    return PluginState::Off;
}

QString PluginManager::stateText(const InstalledPlugin &plugin) const
{
    switch (state(plugin)) {
    case PluginState::Off: return QStringLiteral("Off");
    case PluginState::Running: return QStringLiteral("Running");
    case PluginState::WaitingForConsent: return QStringLiteral("Waiting for you to allow it");
    // `runtime` is not null here, as state() gives Stopped only for a runtime with an error text.
    case PluginState::Stopped: return QStringLiteral("Stopped: %1").arg(plugin.runtime->lastError());
    case PluginState::CannotLoad: return QStringLiteral("Cannot load: %1").arg(plugin.errors.join(QStringLiteral("; ")));
    case PluginState::TakenDown: return QStringLiteral("Turned off: taken down from the community list");
    }
    return {};
}

// Brings the marks in line with `ids`, taken as the full list: newly listed plugins are marked and
// stopped, marked ones no longer listed are freed, so an empty list frees them all. Only names
// turned off by this call are returned; repeating it with the same list gives none.
QStringList PluginManager::applyRevocations(const QStringList &ids)
{
    QStringList turnedOff;
    bool anything = false;
    QSettings settings;
    for (std::size_t i = 0; i < m_plugins.size(); ++i) {
        InstalledPlugin &p = m_plugins[i];
        if (!p.manifest)
            continue;
        const QString id = manifestId(p);
        if (!settings.contains(pluginSettingKey(QStringLiteral("origin"), id)))
            continue;
        const bool listed = ids.contains(id);
        const bool marked = isRevoked(id);
        if (listed && !marked) {
            settings.setValue(pluginSettingKey(QStringLiteral("revoked"), id), true);
            stopPlugin(p);
            turnedOff.append(qs(p.manifest->name));
            anything = true;
        } else if (!listed && marked) {
            // The mark must go first, because startPlugin() refuses a plugin that is taken down.
            // The takedown left the enabled setting alone, so it still tells whether to start; no
            // question is asked.
            settings.remove(pluginSettingKey(QStringLiteral("revoked"), id));
            if (isEnabled(id))
                startPlugin(p, false);
            anything = true;
        }
    }
    if (anything)
        emit changed();
    return turnedOff;
}

QList<vesk::plugins::catalog::Entry> PluginManager::catalogUpdates(const QList<vesk::plugins::catalog::Entry> &entries)
{
    QList<vesk::plugins::catalog::Entry> updates;
    for (const vesk::plugins::catalog::Entry &entry : entries) {
        const InstalledPlugin *installed = find(entry.id);
        if (!installed || isRevoked(entry.id) || entry.version.isEmpty())
            continue;
        // Only plugins the catalogue installed are replaced in the background:
        // a plugin copied in by hand or installed from a file stays the user's,
        // whatever id it carries.
        if (!storedOrigin(entry.id).value(QStringLiteral("catalog")).toBool(false))
            continue;
        // An installed version equal to or above the listed one is no update.
        if (comparePluginVersions(installed->manifest->version, entry.version.toStdString()) < 0)
            updates.append(entry);
    }
    return updates;
}

// ---- consent

bool PluginManager::hasConsent(const PluginManifest &manifest) const
{
    if (manifest.permissions.empty())
        return true;
    const QVariant stored = QSettings().value(pluginSettingKey(QStringLiteral("consent"), qs(manifest.id)));
    // The stored value is the consent key of the manifest that was agreed to; when the current
    // manifest yields another key, consent has to be given anew. isValid() keeps a missing answer
    // from equalling an empty key.
    return stored.isValid() && stored.toString() == qs(consentKey(manifest));
}

bool PluginManager::askConsent(const PluginManifest &manifest)
{
    if (hasConsent(manifest))
        return true;
    // Neither a missing prompt nor a refusal is stored, so the question comes again at the next
    // start with `ask` set.
    if (!promptsAllowed || !m_services.prompt)
        return false;
    if (!m_services.prompt(manifest, consentMessage(manifest)))
        return false;
    grantConsent(manifest);
    return true;
}

void PluginManager::grantConsent(const PluginManifest &manifest)
{
    QSettings().setValue(pluginSettingKey(QStringLiteral("consent"), qs(manifest.id)), qs(consentKey(manifest)));
}
} // namespace vesk::plugins::manager
