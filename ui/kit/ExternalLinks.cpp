/*
 * Opens addresses through the desktop or a launcher program, and prepares the environment such
 * programs run in. The launch values of two variables are recorded once, early in the run;
 * externalProcessEnvironment later restores them in a copy of the given environment, removes
 * loader and plugin variables and filters the program's own folders out of the path lists.
 * launchBrowser starts its launchers with that result, so this process's own environment stays
 * unchanged.
 */
#include "ui/kit/ExternalLinks.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>

namespace vesk::ui::kit {
namespace {

// Removed whatever their value, even when they were set before launch.
const char *const kRemovedVariables[] = {"QT_PLUGIN_PATH",
                                         "QT_QPA_PLATFORM_PLUGIN_PATH",
                                         "QML2_IMPORT_PATH",
                                         "QML_IMPORT_PATH",
                                         "QT_QPA_PLATFORMTHEME_PLUGIN_PATH",
                                         "PYTHONHOME",
                                         "PYTHONPATH",
                                         "PERLLIB",
                                         "GSETTINGS_SCHEMA_DIR",
                                         "GDK_PIXBUF_MODULE_FILE",
                                         "GIO_MODULE_DIR",
                                         "GTK_PATH",
                                         "LD_PRELOAD"};
// Filtered entry by entry, since these lists can also name system folders the outside program
// needs.
const char *const kCleanedLists[] = {"LD_LIBRARY_PATH", "XDG_DATA_DIRS"};

bool launchRecorded = false; // written once on the main thread before other threads exist

// Until rememberLaunchEnvironment runs, the record has recorded == false.
LaunchEnvironment &launchRecord()
{
    static LaunchEnvironment record;
    return record;
}

// Keeps unset (nullopt) apart from set but empty, and copies the value because later environment
// changes may invalidate getenv's pointer.
std::optional<QByteArray> variableAsSet(const char *name)
{
    const char *value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return QByteArray(value);
}

// A variable unset at launch is removed, so a value set since then does not reach the outside
// program.
void applyLaunchValue(QProcessEnvironment &env, const QString &name, const std::optional<QByteArray> &value)
{
    if (value)
        env.insert(name, QString::fromLocal8Bit(*value));
    else
        env.remove(name);
}

// Starts the first launcher found on PATH with url, in the clean environment.
bool launchBrowser(const QUrl &url)
{
    const QString address = QString::fromUtf8(url.toEncoded(QUrl::FullyEncoded));
    const QProcessEnvironment env =
        externalProcessEnvironment(QProcessEnvironment::systemEnvironment(), QCoreApplication::applicationDirPath());
    for (const QString &launcher : browserLaunchers()) {
        const QString program = QStandardPaths::findExecutable(launcher);
        if (program.isEmpty())
            continue;
        // Success means only that the launcher started; what it does with the address is not
        // awaited.
        QProcess process;
        process.setProgram(program);
        // gio needs its "open" subcommand before the address; the others take the address alone.
        process.setArguments(launcher == QLatin1String("gio") ? QStringList{QStringLiteral("open"), address}
                                                              : QStringList{address});
        process.setProcessEnvironment(env);
        if (process.startDetached())
            return true;
    }
    return false;
}

} // namespace

bool openExternalUrl(const QUrl &url)
{
    // With this variable set nothing is launched; each address becomes one line of the file.
    const QString sink = qEnvironmentVariable("VESK_LINK_SINK");
    if (!sink.isEmpty()) {
        QFile file(sink);
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            file.write(url.toEncoded(QUrl::FullyEncoded) + '\n');
            file.close();
        }
        return true;
    }
    // Only an absolute address goes to a launcher, so nothing it is given can
    // read as an option.
    const bool launchable = url.isValid() && !url.scheme().isEmpty();
    // Inside an AppImage the desktop services would hand the AppImage's own
    // library and plugin paths to the browser: the clean launch goes first.
    if (launchable && !qEnvironmentVariableIsEmpty("APPDIR") && launchBrowser(url))
        return true;
    if (QDesktopServices::openUrl(url))
        return true;
    // Outside an AppImage this is the launchers' first try; inside one they have already been
    // tried once.
    return launchable && launchBrowser(url);
}

// Reads the environment as it is now, so it must run before the program changes either variable.
LaunchEnvironment LaunchEnvironment::capture()
{
    LaunchEnvironment record;
    record.recorded = true;
    record.sslCertFile = variableAsSet("SSL_CERT_FILE");
    record.qtQpaPlatform = variableAsSet("QT_QPA_PLATFORM");
    return record;
}

void rememberLaunchEnvironment()
{
    // The first call wins; capturing again could record the program's own changes as launch
    // values.
    if (launchRecorded)
        return;
    launchRecorded = true;
    launchRecord() = LaunchEnvironment::capture();
}

const LaunchEnvironment &launchEnvironment() { return launchRecord(); }

QProcessEnvironment externalProcessEnvironment(const QProcessEnvironment &base, const QString &appDir)
{
    return externalProcessEnvironment(base, appDir, launchRecord());
}

QProcessEnvironment externalProcessEnvironment(const QProcessEnvironment &base, const QString &appDir,
                                               const LaunchEnvironment &launch)
{
    QProcessEnvironment env = base;
    // Without a record both optionals are empty, and applying them would delete variables that
    // base holds.
    if (launch.recorded) {
        applyLaunchValue(env, QStringLiteral("SSL_CERT_FILE"), launch.sslCertFile);
        applyLaunchValue(env, QStringLiteral("QT_QPA_PLATFORM"), launch.qtQpaPlatform);
    }
    for (const char *name : kRemovedVariables)
        env.remove(QString::fromLatin1(name));

    QStringList ownFolders;
    if (!appDir.isEmpty()) {
        ownFolders << QDir::cleanPath(QDir(appDir).absolutePath());
        // The parent covers sibling folders: for /tmp/a/usr/bin it is /tmp/a/usr, so
        // /tmp/a/usr/lib is filtered out too.
        ownFolders << QDir::cleanPath(QDir(appDir + QStringLiteral("/..")).absolutePath());
    }
    // Taken from the environment being built, so base decides, not this process.
    const QString appImageDir = env.value(QStringLiteral("APPDIR"));
    if (!appImageDir.isEmpty())
        ownFolders << QDir::cleanPath(appImageDir);

    for (const char *name : kCleanedLists) {
        const QString key = QString::fromLatin1(name);
        if (!env.contains(key))
            continue;
        const QString cleaned = withoutOwnPaths(env.value(key), ownFolders);
        // A list with nothing left is unset rather than passed on empty, so the outside program
        // uses its defaults.
        if (cleaned.isEmpty())
            env.remove(key);
        else
            env.insert(key, cleaned);
    }
    return env;
}

QString withoutOwnPaths(const QString &value, const QStringList &ownFolders)
{
    QStringList kept;
    const QStringList entries = value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        bool own = false;
        for (const QString &folder : ownFolders) {
            // The added slash keeps similarly named neighbours: /tmp/a/usr drops /tmp/a/usr/lib
            // but not /tmp/a/usr2.
            if (!folder.isEmpty() && (entry == folder || entry.startsWith(folder + QLatin1Char('/')))) {
                own = true;
                break;
            }
        }
        if (!own)
            kept << entry;
    }
    return kept.join(QLatin1Char(':'));
}

// General openers come before single browsers, so the user's default browser is preferred.
// launchBrowser recognises "gio" by this exact name.
QStringList browserLaunchers()
{
    return {QStringLiteral("xdg-open"),         QStringLiteral("gio"),
            QStringLiteral("kde-open"),         QStringLiteral("kde-open5"),
            QStringLiteral("gnome-open"),       QStringLiteral("exo-open"),
            QStringLiteral("sensible-browser"), QStringLiteral("x-www-browser"),
            QStringLiteral("firefox"),          QStringLiteral("chromium"),
            QStringLiteral("chromium-browser"), QStringLiteral("google-chrome"),
            QStringLiteral("brave-browser"),    QStringLiteral("microsoft-edge")};
}

} // namespace vesk::ui::kit
