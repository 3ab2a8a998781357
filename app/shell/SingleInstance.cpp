/*
 * Decides at start-up whether this process serves the user, passes its command line on, or runs on
 * its own. start() checks the folder, then tries the lock; the winner opens the socket through
 * listen(), while a loser repeats handOff() until it is answered or time runs out. On the serving
 * side onConnection() checks the caller, and readFrom() waits for a whole message, answers it and
 * emits argumentsReceived. Both sides must agree on the framing: a 4-byte length, then a
 * QDataStream body in the Qt_6_4 format.
 */
#include "app/shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace vesk::app::shell {

namespace {

// How long a server keeps a connection that has not sent its message.
constexpr int kHandOffTimeoutMs = 5000;
// How long a later start waits for the running program to take its command
// line: that one may still be building its window, on a busy machine for
// a good while, before its event loop answers.
constexpr int kHandOffDeadlineMs = 30000;
const QByteArray kAccepted = QByteArrayLiteral("ok\n");

// The user id of the process at the other end of a connected local socket;
// -1 when it cannot be told.
qint64 peerUser(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return -1;
    // Widened to 64 bits, a user id is never negative, so the -1 of a failed query cannot equal a
    // real id, not even 4294967295.
    return qint64(credentials.uid);
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder))
{
    if (m_folder.isEmpty())
        m_folder = defaultFolder();
}

SingleInstance::~SingleInstance()
{
    // This body runs before m_lock is destroyed, so the socket goes first and the lock after it.
    // In the other order a new start could take the lock and open its own socket while this one
    // still closes the same path.
    if (m_server)
        m_server->close();
}

QString SingleInstance::defaultFolder()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(::getuid());
    const QByteArray data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toUtf8();
    const QByteArray key = QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex().left(16);
    return QDir(runtime).filePath(QStringLiteral("veskgis-") + QString::fromLatin1(key));
}

QString SingleInstance::socketPath() const { return QDir(m_folder).filePath(QStringLiteral("instance")); }

bool SingleInstance::prepareFolder(QString *why) const
{
    const QByteArray path = QFile::encodeName(m_folder);
    // Only the last level is made, so the parent must exist already. A folder left by an earlier
    // start gives EEXIST and goes on to the checks below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (why)
            *why = QStringLiteral("the folder %1 could not be made").arg(m_folder);
        return false;
    }
    // An existing folder may have another owner or mode, so getting past mkdir is not enough. A
    // mode of 0750 gives 0750 & 0077 = 0050 and is refused; 0700 gives 0 and passes.
    struct stat info {};
    // Not followed through a link: the folder itself must be the user's.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 0077) != 0) {
        if (why)
            *why = QStringLiteral("the folder %1 is not this user's own private folder").arg(m_folder);
        return false;
    }
    return true;
}

InstanceRole SingleInstance::start(const QStringList &arguments, QString *why)
{
    if (!prepareFolder(why))
        return InstanceRole::Guest;
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(QStringLiteral("instance.lock")));
    // A lock whose holder is gone (a crash, a kill) is taken over at once.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        if (listen(why))
            return InstanceRole::First;
        // Without a socket no later start could reach this process, so the lock is given up and
        // the next start may try to serve.
        m_lock->unlock();
        return InstanceRole::Guest;
    }
    m_lock.reset();
    // The holder may still be starting: its socket comes a moment after its lock.
    QElapsedTimer waited;
    waited.start();
    QString reason;
    // Each failed attempt overwrites reason, so the caller gets the last one. The pause matters
    // because a missing socket makes handOff() fail at once.
    do {
        if (handOff(arguments, &reason))
            return InstanceRole::HandedOff;
        QThread::msleep(100);
    } while (waited.elapsed() < kHandOffDeadlineMs);
    if (why)
        *why = reason;
    return InstanceRole::Guest;
}

bool SingleInstance::listen(QString *why)
{
    // The lock is ours, so a socket file left here is a dead program's.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        if (why)
            *why = QStringLiteral("the socket %1 could not be opened (%2)").arg(socketPath(), m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    return true;
}

bool SingleInstance::handOff(const QStringList &arguments, QString *why) const
{
    struct stat info {};
    const QByteArray path = QFile::encodeName(socketPath());
    if (::lstat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) {
        if (why)
            *why = QStringLiteral("the running program's socket %1 is missing").arg(socketPath());
        return false;
    }
    QLocalSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kHandOffDeadlineMs)) {
        if (why)
            *why = QStringLiteral("the running program did not answer on %1 (%2)").arg(socketPath(), socket.errorString());
        return false;
    }
    // The owner of the file was checked by path; this checks the process that really answers,
    // before any argument is sent.
    if (peerUser(socket.socketDescriptor()) != qint64(::getuid())) {
        if (why)
            *why = QStringLiteral("the socket %1 belongs to another user").arg(socketPath());
        return false;
    }
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << arguments.mid(0, kMaxHandOffArguments) << QDir::currentPath();
    }
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        // A quint32 takes 4 bytes in big-endian order in every stream version, so no version is
        // set here. A body of 300 bytes makes a message of 304.
        out << quint32(body.size());
    }
    message += body;
    // The limit counts the 4-byte prefix too, so the largest body sent is 262140 bytes, inside
    // what readFrom() takes.
    if (message.size() > kMaxHandOffBytes) {
        if (why)
            *why = QStringLiteral("the command line is too long to hand over");
        return false;
    }
    socket.write(message);
    // One clock covers connecting, writing and reading: after 10 s of connecting, 20 s are left
    // for the rest.
    while (socket.bytesToWrite() > 0 && clock.elapsed() < kHandOffDeadlineMs)
        socket.waitForBytesWritten(int(kHandOffDeadlineMs - clock.elapsed()));
    QByteArray answer;
    while (answer.size() < kAccepted.size() && clock.elapsed() < kHandOffDeadlineMs) {
        // The peer may close straight after answering; the wait can then fail although the answer
        // lies in the buffer, so only an empty buffer ends the loop.
        if (!socket.waitForReadyRead(int(kHandOffDeadlineMs - clock.elapsed())) && socket.bytesAvailable() == 0)
            break;
        answer += socket.read(kAccepted.size() - answer.size());
    }
    if (answer != kAccepted) {
        if (why)
            *why = QStringLiteral("the running program did not take the command line");
        return false;
    }
    return true;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (peerUser(socket->socketDescriptor()) != qint64(::getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kHandOffTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // read here.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    if (socket->bytesAvailable() > kMaxHandOffBytes + 4) {
        socket->abort();
        return;
    }
    // peek() leaves the prefix in place, so a message that comes in pieces is looked at afresh on
    // each readyRead until it is whole.
    const QByteArray head = socket->peek(4);
    if (head.size() < 4)
        return;
    quint32 length = 0;
    {
        QDataStream in(head);
        in >> length;
    }
    if (length > quint32(kMaxHandOffBytes)) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(length) + 4)
        return;
    socket->read(4);
    const QByteArray body = socket->read(length);
    QStringList arguments;
    QString workingFolder;
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    in >> arguments >> workingFolder;
    if (in.status() != QDataStream::Ok || arguments.size() > kMaxHandOffArguments || arguments.isEmpty()) {
        socket->abort();
        return;
    }
    // The answer goes out before the signal, so the waiting process need not wait for the slots
    // that handle its arguments.
    socket->write(kAccepted);
    socket->flush();
    socket->disconnectFromServer();
    emit argumentsReceived(arguments, workingFolder);
}

void useGuestFolders(const QString &base)
{
    QDir().mkpath(base);
    for (const char *name : {"config", "data", "cache"})
        QDir(base).mkpath(QString::fromLatin1(name));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(base).filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(QDir(base).filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(QDir(base).filePath(QStringLiteral("cache"))));
    // Settings objects made from here on read and write the guest's own store.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // The path is set for the INI format only, which is why the default format has to be INI as
    // well.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QDir(base).filePath(QStringLiteral("config")));
}

} // namespace vesk::app::shell
