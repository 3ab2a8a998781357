#pragma once

// One running program per user. The first normal start holds a lock file
// and listens on a local socket, both in a 0700 folder of the user's
// runtime folder ($XDG_RUNTIME_DIR/veskgis-<key>, the key named after the
// user's data folder, so that a run with folders of its own, as a test's,
// is a program of its own); a later start that finds the
// lock held hands its command line and working folder to the running one
// over that socket and ends with 0, and the running one applies them and
// comes to the front. Only a peer of the same user is heard: the folder
// must be the user's own and not open to others, and the server checks
// each caller's user id (SO_PEERCRED) before it reads a byte.
//
// When the lock is held but the socket cannot be reached (a program that
// hangs, a broken folder), the later start runs as a guest: it says so,
// and the caller gives it settings, data and cache folders of its own so
// that it never writes the first one's settings, session or plugins.
//
// A message is at most kMaxHandOffBytes and kMaxHandOffArguments
// arguments; larger ones are refused and the connection closed. The server
// handles each connection as its bytes come, and drops one that has not
// sent its message within 5 s; a later start waits up to 30 s for the
// running program (still building its window, say) to take its message.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace vesk::app::shell {

constexpr qint64 kMaxHandOffBytes = 256 * 1024;
constexpr int kMaxHandOffArguments = 200;

// What a start found.
enum class InstanceRole {
    First,     // this process holds the lock and listens
    HandedOff, // the running program took the arguments: exit 0
    Guest,     // another program holds the lock and could not be reached
};

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder`: where the lock and the socket lie; empty: defaultFolder().
    explicit SingleInstance(QString folder = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands `arguments` (the whole command line, program
    // name first) and the working folder to the holder. `why` receives the
    // reason of a guest run.
    InstanceRole start(const QStringList &arguments, QString *why = nullptr);

    // The folder of the lock and the socket.
    QString folder() const { return m_folder; }
    // The runtime folder's "veskgis-" and the first 16 hexadecimal digits of
    // the SHA-1 of the application data folder's path.
    static QString defaultFolder();
    QString socketPath() const;

signals:
    // A later start's command line (program name first) and working folder,
    // on the GUI thread.
    void argumentsReceived(const QStringList &arguments, const QString &workingFolder);

private:
    bool prepareFolder(QString *why) const;
    bool listen(QString *why);
    bool handOff(const QStringList &arguments, QString *why) const;
    void onConnection();
    void readFrom(QLocalSocket *socket);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

// The folders a guest run uses in place of the user's: settings, data and
// cache under `base`, set in the environment of this process (before any
// of them is first used).
void useGuestFolders(const QString &base);

} // namespace vesk::app::shell
