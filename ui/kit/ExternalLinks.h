#pragma once

// The program's contact points with the desktop around it: opening outside
// addresses (or recording them to the VESK_LINK_SINK file), and the clean
// environment for outside programs started from an AppImage.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace vesk::ui::kit {

// Hands url to the desktop's URL handler; with VESK_LINK_SINK set, appends it
// to that file instead and answers true. False when nothing could open it.
bool openExternalUrl(const QUrl &url);

// How SSL_CERT_FILE and QT_QPA_PLATFORM were set when the program was launched.
struct LaunchEnvironment {
    bool recorded = false;
    std::optional<QByteArray> sslCertFile;
    std::optional<QByteArray> qtQpaPlatform;

    static LaunchEnvironment capture();
};

// First thing in main once this process runs the program; later calls do nothing.
void rememberLaunchEnvironment();
const LaunchEnvironment &launchEnvironment();

// The environment for an outside program: base with the two launch variables
// as they were at launch and without the AppImage's own paths.
QProcessEnvironment externalProcessEnvironment(const QProcessEnvironment &base, const QString &appDir);
QProcessEnvironment externalProcessEnvironment(const QProcessEnvironment &base, const QString &appDir,
                                               const LaunchEnvironment &launch);

// value (a colon-separated list) without the entries equal to or below ownFolders.
QString withoutOwnPaths(const QString &value, const QStringList &ownFolders);

// Programs that open URLs on Linux desktops, in the order they are tried.
QStringList browserLaunchers();

} // namespace vesk::ui::kit
