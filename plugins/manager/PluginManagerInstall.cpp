// Installing a plugin from a package or a folder: staging, swapping it in
// for the installed copy and recording where it came from.
#include "plugins/manager/PluginManagerFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

namespace vesk::plugins::manager {

using namespace vesk::plugins;
using namespace detail;

namespace {

// A free name for a folder beside the plugins, hidden from scans.
QString asideName(const QDir &dir, const QString &prefix)
{
    // The check against existing entries makes a repeated name draw a new UUID instead of
    // colliding with a folder already set aside.
    for (;;) {
        const QString name = prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!QFileInfo::exists(dir.filePath(name)))
            return dir.filePath(name);
    }
}

} // namespace

base::Status PluginManager::installPackage(const QString &package, const QString &folder)
{
    return vesk::plugins::install::unpackPluginPackage(package, folder, m_services.packageLimits);
}

// Resolves the path to a source folder, reads its manifest for the id, copies the files into
// staging, then swaps them in by renames. Up to the call of dropPlugin a failure leaves the
// installed plugin running and untouched; after it, each failure path moves the folders back and
// rescans.
base::Status PluginManager::install(const QString &path, const QJsonObject &origin, bool keepState)
{
    const auto fail = [](const QString &message) { return base::Status::failure(message.toStdString()); };
    // Must live until the copy into staging is done, because for a package the source lies inside
    // it; its destructor removes the unpacked files on each way out.
    QTemporaryDir temp;
    const QFileInfo info(path);
    QString source;
    if (info.isDir()) {
        source = info.absoluteFilePath();
    } else if (info.fileName() == QLatin1String("plugin.json") && info.exists()) {
        source = info.absolutePath();
    } else if (info.exists()) {
        const base::Status extracted =
            temp.isValid() ? installPackage(info.absoluteFilePath(), temp.path()) : base::Status::failure(std::string());
        if (!extracted.ok())
            return fail(extracted.error().empty() ? QStringLiteral("Could not unpack %1").arg(info.fileName())
                                                  : QString::fromStdString(extracted.error()));
        const QDir unpacked(temp.path());
        source = unpacked.absolutePath();
        // A manifest at the package's top level wins. Otherwise a direct subfolder that holds one
        // is taken, which covers packages that wrap the plugin in a single folder; deeper levels
        // are not searched. If none is found, the source stays the top level and loading it
        // supplies the errors.
        if (!QFileInfo::exists(unpacked.filePath(QStringLiteral("plugin.json")))) {
            for (const QString &sub : unpacked.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted)) {
                if (QFileInfo::exists(QDir(unpacked.filePath(sub)).filePath(QStringLiteral("plugin.json")))) {
                    source = QDir(unpacked.filePath(sub)).absolutePath();
                    break;
                }
            }
        }
    } else {
        return fail(QStringLiteral("%1 does not exist").arg(path));
    }

    const InstalledPlugin probe = loadFolder(source);
    if (!probe.manifest)
        return fail(probe.errors.join(QLatin1Char('\n')));
    const QString id = qs(probe.manifest->id);
    QDir plugins(m_pluginsDir);
    const QString destination = QDir(plugins.filePath(id)).absolutePath();
    // The plugin already lies in its final place, so there is nothing to copy. The stored origin
    // and enabled settings stay as they are.
    if (QDir(source).absolutePath() == destination) {
        rescan();
        return {};
    }

    // A folder of that name that holds another plugin (copied in by hand
    // under a name that is not its id) is that plugin's, not this one's.
    if (QFileInfo(destination).isDir()) {
        RegularFileStatus status = RegularFileStatus::Missing;
        if (const std::optional<QByteArray> bytes = readManifestBytes(destination, &status)) {
            const PluginManifestResult there =
                parsePluginManifest(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())));
            // Only a manifest that parses and names a different id stops the install. A folder
            // with the same id, or without a readable manifest, is moved aside further down.
            if (there.hasValue() && !there.value()->id.empty() && qs(there.value()->id) != id)
                return fail(QStringLiteral("The folder %1 holds the plugin %2; remove that plugin before installing %3.")
                                .arg(QDir::toNativeSeparators(destination), qs(there.value()->id), id));
        }
    }

    // Copy into a hidden folder beside the plugins first; the installed
    // version is touched only once the new files are complete.
    QDir().mkpath(m_pluginsDir);
    const QString copyError = QStringLiteral("Could not copy the plugin into %1").arg(QDir::toNativeSeparators(destination));
    // Staging lies inside the plugins folder so that the final step is a rename within one folder;
    // the system's temporary folder may be on another volume, where renaming a directory fails.
    // The folder above must exist first, hence the mkpath.
    QTemporaryDir staging(plugins.filePath(QStringLiteral(".install-XXXXXX")));
    if (!staging.isValid() || !vesk::plugins::install::copyTree(source, staging.path()))
        return fail(copyError);

    QString oldFolder;
    // The plugin is stopped before its files move. The record is gone after dropPlugin, so only
    // the returned folder path may be used from here on.
    if (InstalledPlugin *old = find(id))
        oldFolder = dropPlugin(*old);
    // Move the old folders aside, swap the new one in, then drop the old.
    std::vector<std::pair<QString, QString>> aside;
    // The old copy may sit under a name other than its id: with id "local.a" installed in "my-a",
    // both "my-a" and an existing "local.a" are moved aside. When both paths are the same, the
    // folder is moved once.
    for (const QString &folder : {oldFolder, destination}) {
        // QFileInfo::exists follows links, so a link with a missing target looks absent although
        // it still occupies the name; the isSymLink test catches it.
        if (folder.isEmpty() || (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink()))
            continue;
        if (std::any_of(aside.begin(), aside.end(), [&](const auto &a) { return a.first == folder; }))
            continue;
        const QString to = asideName(plugins, QStringLiteral(".replaced-"));
        if (!QDir().rename(folder, to)) {
            // Puts back what was already moved. The rescan is needed because dropPlugin took the
            // plugin out of the list.
            for (const auto &[from, moved] : aside)
                QDir().rename(moved, from);
            rescan();
            return fail(copyError);
        }
        aside.emplace_back(folder, to);
    }
    if (!QDir().rename(staging.path(), destination)) {
        for (const auto &[from, moved] : aside)
            QDir().rename(moved, from);
        rescan();
        return fail(copyError);
    }
    // The staging folder now carries the destination's name, so the temporary directory object has
    // nothing left to remove.
    staging.setAutoRemove(false);
    for (const auto &a : aside)
        removePluginFolder(a.second);

    QSettings settings;
    QJsonObject stored = origin;
    if (stored.isEmpty())
        stored.insert(QStringLiteral("catalog"), false);
    settings.setValue(pluginSettingKey(QStringLiteral("origin"), id),
                      QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    const QString enabledKey = pluginSettingKey(QStringLiteral("enabled"), id);
    // With keepState a stored false stays false; without a stored value the plugin is turned on
    // either way. This is written before the rescan, which starts plugins according to their
    // settings.
    if (!keepState || !settings.contains(enabledKey))
        settings.setValue(enabledKey, true);
    rescan();
    return {};
}
} // namespace vesk::plugins::manager
