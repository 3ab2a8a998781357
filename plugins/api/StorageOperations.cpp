// Per-plugin settings and the plugin's data folder.
//
// A file name reaches the data folder only when isSafeRelativePath accepts
// it and, with symbolic links resolved, it still lies inside the folder:
// a link placed in the data folder is not followed out of it.

#include "plugins/api/StorageOperations.h"

#include "plugins/PluginRuntimeClock.h"

#include "plugins/PluginHostHooks.h"
#include "plugins/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>

#include <unistd.h>

namespace vesk::plugins {

namespace {

// Compares two paths whose links are already resolved. The separator is added before the prefix
// test so that a sibling sharing the start of the name stays out: with root "/d/ab", "/d/ab/x"
// passes and "/d/abc" does not.
bool inside(const QString &root, const QString &canonical)
{
    return canonical == root || canonical.startsWith(root + QLatin1Char('/'));
}

// The path of `name` inside `folder`, or nothing. The deepest part of the
// path that exists must resolve inside the folder.
std::optional<QString> containedPath(const QString &folder, const QString &name)
{
    if (!isSafeRelativePath(name.toStdString()))
        return std::nullopt;
    // The folder has to exist before it can be resolved, since canonicalFilePath gives an empty
    // string for a missing path. A folder that could not be made is therefore caught by the empty
    // root below.
    QDir().mkpath(folder);
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return std::nullopt;
    QString path = root + QLatin1Char('/') + name;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QString probe = path;
    // Walks up from the full path until something exists, because a file about to be created has
    // no canonical path of its own. With root "/d" and the name "a/b/c" where only "a" exists, it
    // tries "/d/a/b/c", "/d/a/b" and then "/d/a", and resolves that last one.
    while (true) {
        const QFileInfo info(probe);
        // exists() follows a link and is false for one whose target is missing, so links are asked
        // about separately. Such a link has an empty canonical path and is refused below; skipped
        // over, it would look like a free name.
        if (info.exists() || info.isSymLink()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty() || !inside(root, canonical))
                return std::nullopt;
            break;
        }
        const int slash = probe.lastIndexOf(QLatin1Char('/'));
        // At this point the probe is a direct child of the root: for "/d/a" the last slash is at
        // 2, the length of "/d". Going further up would only test the root, which is canonical
        // already.
        if (slash <= root.size())
            break;
        probe.truncate(slash);
    }
    return path;
}

// Replaces the file as a whole: QSaveFile writes to a temporary file and puts it in place on
// commit, so a failed write leaves the earlier contents as they were.
bool saveWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// What `use` answers for the settings group `group` and the "key" of
// `args`; null, touching nothing, when the key is missing or empty.
template <class Use>
QJsonValue onStoredKey(const QString &group, const QJsonObject &args, Use &&use)
{
    const QString key = stringArg(args, "key");
    if (key.isEmpty())
        return QJsonValue();
    // Opened for this one call, with the group set before `use` runs, so `use` works with bare
    // keys and stays within the plugin's own group.
    QSettings settings;
    settings.beginGroup(group);
    return use(settings, key);
}

} // namespace

void StorageOperations::install(PluginOperationRegistry &registry)
{
    const QString group = QStringLiteral("pluginData/%1").arg(QString::fromStdString(m_manifest.id));

    registry.add(QStringLiteral("storage.get"), [group](const QJsonObject &args, QString *) -> QJsonValue {
        return onStoredKey(group, args, [](QSettings &settings, const QString &key) {
            const QVariant v = settings.value(key);
            // Stored values come back as text whatever their type. A key never set gives null,
            // which a script can tell from a stored empty string.
            return v.isValid() ? QJsonValue(v.toString()) : QJsonValue();
        });
    });
    registry.add(QStringLiteral("storage.set"), [group](const QJsonObject &args, QString *) -> QJsonValue {
        return onStoredKey(group, args, [&args](QSettings &settings, const QString &key) {
            settings.setValue(key, stringArg(args, "value", QStringLiteral("null")));
            return QJsonValue();
        });
    });
    registry.add(QStringLiteral("storage.remove"), [group](const QJsonObject &args, QString *) -> QJsonValue {
        QSettings settings;
        settings.beginGroup(group);
        settings.remove(stringArg(args, "key"));
        return QJsonValue();
    });
    registry.add(QStringLiteral("storage.keys"), [group](const QJsonObject &, QString *) -> QJsonValue {
        QSettings settings;
        settings.beginGroup(group);
        // childKeys names the keys directly in the group. QSettings takes a slash in a key as a
        // subgroup, so "a/b" is not listed.
        return QJsonArray::fromStringList(settings.childKeys());
    });

    registry.add(QStringLiteral("files.read"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        const std::optional<QString> path = containedPath(m_dataFolder, stringArg(args, "name"));
        // A refused name, a missing file and one that is not regular all read as null, with no
        // error text.
        if (!path)
            return QJsonValue();
        // Only a regular file is read: a FIFO would block the window.
        QFile file;
        if (!openRegularQFile(file, *path, nullptr))
            return QJsonValue();
        return QString::fromUtf8(file.readAll());
    });
    registry.add(QStringLiteral("files.write"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        const QString name = stringArg(args, "name");
        std::optional<QString> path = containedPath(m_dataFolder, name);
        if (path) {
            // QSaveFile does not create folders, so those in the name are made first. This runs
            // only after the name has passed once, which keeps mkpath from building folders
            // through a link that leads out.
            QDir().mkpath(QFileInfo(*path).absolutePath());
            path = containedPath(m_dataFolder, name); // the folders made must not lead out either
        }
        // Only a refused name sets the error text; a save that fails afterwards just returns
        // false.
        if (!path) {
            *error = QStringLiteral("files.write: %1 is not a name inside the plugin's data folder").arg(name);
            return false;
        }
        return saveWhole(*path, stringArg(args, "text").toUtf8());
    });
    registry.add(QStringLiteral("files.list"), [this](const QJsonObject &, QString *) -> QJsonValue {
        // Names the files at the top of the folder; those in subfolders are reachable by name but
        // not listed.
        return QJsonArray::fromStringList(QDir(m_dataFolder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted));
    });

    addPromiseOperation(registry, m_ctx, "files.open", PermissionFiles, [this](int promise, const QJsonObject &args) {
        const QString title = stringArg(args, "title", QStringLiteral("Open"));
        const QString filter = stringArg(args, "filter");
        // Takes the hook as a generic argument and holds copies of the texts, because the dialog
        // may open after `args` is gone.
        const auto ask = [title, filter](const auto &dialog) { return dialog(title, filter); };
        askUserLater(&PluginHostHooks::openFileDialog, ask, [this, promise](std::optional<QString> chosen, bool running) {
            // A stopped plugin's promise is left unsettled and the chosen file is not read.
            if (!running)
                return;
            // Cancelling is an ordinary outcome: the promise is settled with null, not as a
            // failure.
            if (!chosen || chosen->isEmpty()) {
                settle(promise, true, QJsonValue());
                return;
            }
            // A chosen FIFO, socket or device reads as no text, never blocking.
            QFile file;
            // The path comes from the user's choice in the dialog and may lie anywhere, so
            // containedPath plays no part here.
            const bool open = openRegularQFile(file, *chosen, nullptr);
            const QString text = open ? QString::fromUtf8(file.readAll()) : QString();
            settle(promise, true,
                   QJsonObject{{QStringLiteral("name"), QFileInfo(*chosen).fileName()},
                               {QStringLiteral("path"), *chosen},
                               {QStringLiteral("text"), text}});
        });
    });
    addPromiseOperation(registry, m_ctx, "files.save", PermissionFiles, [this](int promise, const QJsonObject &args) {
        const QString title = stringArg(args, "title", QStringLiteral("Save"));
        const QString name = stringArg(args, "name");
        const QString filter = stringArg(args, "filter");
        // Encoded now and captured by value, so the text saved is the one passed in the call.
        const QByteArray bytes = stringArg(args, "text").toUtf8();
        const auto ask = [title, name, filter](const auto &dialog) { return dialog(title, name, filter); };
        askUserLater(&PluginHostHooks::saveFileDialog, ask, [this, promise, bytes](std::optional<QString> chosen, bool running) {
            if (!running)
                return;
            // Cancelling, an empty path and a failed write all settle as false.
            const bool saved = chosen && !chosen->isEmpty() && saveWhole(*chosen, bytes);
            settle(promise, true, saved);
        });
    });
}

} // namespace vesk::plugins
