#pragma once

// The installed plugins: found in the plugins folder, read and checked,
// started and stopped in their runtimes with the user's consent, reloaded
// when their files change, installed from packages and folders, and fed the
// host's events (position, map items, map events, CoT, menu entries).
//
// Everything runs on the GUI thread. Per-plugin settings live in the
// application's QSettings under "plugins/<setting>/<id>". Runtimes are
// QObject children of the manager and are released with deleteLater.

#include "base/Result.h"
#include "plugins/PluginBus.h"
#include "plugins/PluginHostHooks.h"
#include "plugins/PluginManifest.h"
#include "plugins/catalog/PluginCatalog.h"
#include "plugins/install/PluginPackage.h"
#include "plugins/manager/PluginRuntimeFactory.h"

#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::plugins::manager {

// One plugin folder of the plugins folder.
struct InstalledPlugin {
    QString folder;                         // absolute path; identifies the record
    std::optional<PluginManifest> manifest; // only when read without errors and its id is free
    QStringList errors;
    QStringList warnings;
    PluginRuntimeHandle *runtime = nullptr; // null until first started
};

enum class PluginState : int {
    Off = 0,
    Running = 1,
    WaitingForConsent = 2,
    Stopped = 3,
    CannotLoad = 4,
    TakenDown = 5,
};

// The consent question: the manifest and the rich text to show (values
// HTML-escaped). Answers true when the user allowed the plugin.
using PluginConsentPrompt = std::function<bool(const PluginManifest &manifest, const QString &richText)>;

// What the manager reaches outside itself, handed in once.
struct PluginManagerServices {
    // Makes runtimes; the script engine's runtimes when null.
    std::shared_ptr<PluginRuntimeFactory> runtimes;
    // Asks for consent; without it the answer is always no.
    PluginConsentPrompt prompt;
    // The plugins folder; AppDataLocation/"plugins" when empty.
    QString pluginsDir;
    // The form in which a stored map item reaches scripts; the scripts' item
    // form (toPluginItem) when unset.
    std::function<nlohmann::json(const nlohmann::json &record)> itemForm;
    // The form in which a position reaches scripts; positionJson when unset.
    std::function<QJsonObject(const PluginPosition &position)> positionForm;
    // Bounds on the packages `install` unpacks.
    vesk::plugins::install::PackageLimits packageLimits;
};

// The text of the consent question for `manifest`, as rich text.
QString consentMessage(const PluginManifest &manifest);

// The settings key of one per-plugin setting: "plugins/<setting>/<id>".
QString pluginSettingKey(const QString &setting, const QString &id);

// The folder name made from a plugin name: lower case, each run of other
// characters than a-z and 0-9 one "-", no dash at either end, at most 40
// characters; "my-plugin" when nothing is left.
QString pluginSlug(const QString &name);
// Writes `text` as UTF-8 into folder/fileName through QSaveFile; true when
// the whole text was written and committed.
bool writeTextFile(const QString &folder, const QString &fileName, const QString &text);
// The files of a new plugin: the manifest (the name's double quotes become
// apostrophes; the rest is escaped for JSON) and the module (the name
// escaped for single-quoted script strings).
QString pluginManifestTemplate(const QString &id, const QString &name);
QString pluginModuleTemplate(const QString &name);

class PluginManager : public QObject {
    Q_OBJECT
public:
    explicit PluginManager(PluginHostHooks hooks, QObject *parent = nullptr);
    PluginManager(PluginHostHooks hooks, PluginManagerServices services, QObject *parent = nullptr);
    ~PluginManager() override;

    // The record every runtime reaches the window through.
    PluginHostHooks hooks;
    // The bus all runtimes share.
    PluginBus bus;
    // Whether consent may be asked with a dialog (off in shot mode).
    bool promptsAllowed = true;

    // Creates the plugins folder, clears what an interrupted install left in
    // it, and scans it.
    void loadAll();
    const std::vector<InstalledPlugin> &plugins() const { return m_plugins; }
    const QString &pluginsDir() const { return m_pluginsDir; }
    // The folder that holds every plugin's data folder.
    QString dataRoot() const;
    // The first record with a valid manifest of that id; null when none.
    InstalledPlugin *find(const QString &id);

    bool setEnabled(const QString &id, bool on);
    bool reload(const QString &id);
    bool remove(const QString &id);
    void stopAll();

    PluginState state(const InstalledPlugin &plugin) const;
    QString stateText(const InstalledPlugin &plugin) const;
    bool isEnabled(const QString &id) const;
    bool isRevoked(const QString &id) const;
    bool isCommunity(const QString &id) const;
    QJsonObject storedOrigin(const QString &id) const;

    // Takes down the listed plugins that came through the installer and
    // brings back those no longer listed; the names of the plugins turned
    // off by this call.
    QStringList applyRevocations(const QStringList &ids);
    // The catalogue entries that are newer versions of installed plugins that
    // came from the catalogue (and are not taken down).
    QList<vesk::plugins::catalog::Entry> catalogUpdates(const QList<vesk::plugins::catalog::Entry> &entries);

    // Installs a ".veskplugin" package, a plugin folder or a folder's
    // "plugin.json", replacing an installed plugin with the same id. The new
    // files are copied beside the plugins and swapped in only when complete,
    // so a failure keeps the installed version. `origin` is stored as the
    // plugin's origin ({"catalog":false} when empty); `keepState` keeps a
    // plugin the user turned off turned off. A failure says why in one
    // sentence.
    base::Status install(const QString &path, const QJsonObject &origin = {}, bool keepState = false);
    // Makes a working plugin named `name` (trimmed; "My Plugin" when blank)
    // in a new folder of the plugins folder ("<slug>", else "<slug>-2", ...)
    // with the id "local.<folder name>", then rescans, which starts it. The
    // folder, or a failure when the manifest or the module could not be
    // written.
    base::Result<QString> createPlugin(const QString &name);
    // Extracts a package into `folder` (which must exist) after checking it.
    base::Status installPackage(const QString &package, const QString &folder);

    // Consent: stored per id as the manifest's consent key.
    bool hasConsent(const PluginManifest &manifest) const;
    bool askConsent(const PluginManifest &manifest);
    void grantConsent(const PluginManifest &manifest);

    // Event feeds.
    void dispatchMapEvent(const QString &name, const QJsonObject &data);
    bool anyListener(const QString &name) const;
    // Whether a running plugin listens to received Cursor-on-Target; the
    // answer can change where `listenersChanged` is emitted.
    bool anyCotListener() const;
    std::vector<PluginMenuEntry> menuEntries() const;
    void dispatchCot(const QByteArray &xml, const QString &via);
    void dispatchOutgoingCot(const QJsonObject &event);
    // Compares the map items with the last snapshot and reports the changes
    // to the plugins listening for items.
    void checkItems();
    void onListenersChanged();
    void pollLocation();

signals:
    void changed();
    void logged(const QString &id, const QString &line);
    void listenersChanged();

private:
    void rescan();
    InstalledPlugin loadFolder(const QString &folder) const;
    bool startPlugin(InstalledPlugin &plugin, bool askConsent);
    void stopPlugin(InstalledPlugin &plugin);
    void releaseRuntime(InstalledPlugin &plugin);
    // Stops `plugin` and takes every entry of its folder out of the list,
    // their runtimes deleted later; `plugin` is gone afterwards. Returns the
    // folder.
    QString dropPlugin(InstalledPlugin &plugin);
    bool isTakenDown(const InstalledPlugin &plugin) const;
    void updateWatches();
    void pathChanged(const QString &path);
    void applyChanges();
    bool running(const InstalledPlugin &plugin) const;
    std::map<std::string, std::string> itemSnapshot() const;
    QJsonObject positionObject(const PluginPosition &position) const;

    PluginManagerServices m_services;
    QString m_pluginsDir;
    std::vector<InstalledPlugin> m_plugins;
    QFileSystemWatcher m_watcher;
    QTimer m_changeTimer;
    QSet<QString> m_changedFolders;
    bool m_rescanPending = false;
    std::optional<std::map<std::string, std::string>> m_lastItems;
    QTimer m_locationTimer;
    std::optional<PluginPosition> m_lastLocation;
    int m_locationWatchers = 0;
};

} // namespace vesk::plugins::manager
