/*
 * Exchanges TAK messages with nearby devices over two multicast groups and TCP. The start, the
 * network watch and the outside-client watch all lead to rebuild(), which closes the sockets and
 * opens them again from the current interface list. Bytes from datagrams and accepted connections
 * meet in deliver(), wait in m_inbox and leave through drain() as received signals. Group sends go
 * through one socket per interface, or from another thread through those sockets' descriptors
 * under m_handlesMutex; direct sends open a connection of their own. Nothing is sent before
 * start().
 */
#include "links/TakMesh.h"

#include <QDateTime>
#include <QElapsedTimer>

#include "base/AsciiText.h"

#include <QDir>
#include <QNetworkDatagram>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vesk::links {

namespace {

const QHostAddress kSaGroup(QStringLiteral("239.2.3.1"));
constexpr quint16 kSaPort = 6969;
const QHostAddress kChatGroup(QStringLiteral("224.10.10.1"));
constexpr quint16 kChatPort = 17012;
// Tried in this order; the first that can be bound is the one advertised.
constexpr quint16 kTcpPorts[] = {4242, 4249};
constexpr quint16 kDefaultDirectPort = 4242;

// True for an empty buffer too, so a connection that ends after a complete message and a trailing
// newline leaves nothing to deliver.
bool isBlank(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (!vesk::base::isAsciiSpace(c))
            return false;
    return true;
}

} // namespace

// The bytes of one accepted connection, shared by its handlers.
struct TakMesh::Connection {
    QByteArray buffer;
    QString host;
};

TakMesh::TakMesh(QObject *parent) : QObject(parent)
{
    // Single shot: one start gives one rebuild, and starting it again replaces the pending wait.
    m_rebuildTimer.setSingleShot(true);
    setOptions(Options{});
    connect(&m_outsideClientTimer, &QTimer::timeout, this, &TakMesh::watchOutsideClient);
    connect(&m_networkTimer, &QTimer::timeout, this, &TakMesh::watchNetwork);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &TakMesh::rebuild);
    // Interval 0 fires once per turn of the event loop, which leaves room for other events between
    // two slices.
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &TakMesh::drain);
}

TakMesh::~TakMesh() { closeAll(); }

// The two watch intervals take effect here; the other options are read at the moment they are
// needed, so a change applies from the next use.
void TakMesh::setOptions(Options options)
{
    m_options = std::move(options);
    m_outsideClientTimer.setInterval(m_options.outsideClientCheckMs);
    m_networkTimer.setInterval(m_options.networkWatchMs);
}

void TakMesh::start()
{
    if (m_on)
        return;
    m_on = true;
    // Taken before the first check, so a client that already runs at the start counts as known and
    // does not trigger the making-room pause.
    m_outsideClient = outsideClientRunning();
    rebuild();
    m_networkTimer.start();
    m_outsideClientTimer.start();
}

void TakMesh::stop()
{
    if (!m_on)
        return;
    m_on = false;
    m_outsideClientTimer.stop();
    m_networkTimer.stop();
    m_rebuildTimer.stop();
    m_drainTimer.stop();
    m_inbox.clear();
    closeAll();
    m_interfaces.clear();
    m_signature.clear();
    setState(Off);
}

bool TakMesh::sendSa(const QByteArray &event) { return m_on && sendToGroup(kSaGroup, kSaPort, event); }

// Works from m_handles alone and reads neither m_on nor the socket objects, which belong to the
// owner's thread. While off the list is empty and the result is false. The lock is held through
// the writes, so closeAll() cannot close a descriptor in the middle of one.
bool TakMesh::sendSaFromAnyThread(const QByteArray &event)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSaPort);
    to.sin_addr.s_addr = htonl(kSaGroup.toIPv4Address());
    std::lock_guard lock(m_handlesMutex);
    bool any = false;
    for (const SenderHandle &handle : m_handles) {
        const QByteArray copy = rewriteContactEndpoint(event, QHostAddress(handle.address));
        // MSG_DONTWAIT makes a full send buffer fail this copy instead of blocking with the lock
        // held, which would stall the owner's thread in closeAll().
        const ssize_t written = ::sendto(int(handle.descriptor), copy.constData(), std::size_t(copy.size()),
                                         MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (written == copy.size())
            any = true;
    }
    return any;
}

bool TakMesh::sendChat(const QByteArray &event) { return m_on && sendToGroup(kChatGroup, kChatPort, event); }

bool TakMesh::sendDirect(const QString &endpoint, const QByteArray &event)
{
    const QStringList parts = endpoint.split(QLatin1Char(':'));
    const QString host = parts.isEmpty() ? QString() : parts[0].trimmed();
    if (!m_on || host.isEmpty() || host == QLatin1String("*"))
        return false;
    if (parts.size() >= 3 && parts[2] != QLatin1String("tcp"))
        return false;
    qint64 port = kDefaultDirectPort;
    if (parts.size() >= 2) {
        bool ok = false;
        const qint64 given = parts[1].toLongLong(&ok);
        if (ok && given > 0)
            port = given;
    }
    // Ports past 65535 would wrap to another port: refused.
    if (port > 65535)
        return false;
    auto *socket = new QTcpSocket(this);
    // disconnectFromHost() waits until the written bytes are out before it closes, so the message
    // is not cut off.
    connect(socket, &QTcpSocket::connected, socket, [socket, event] {
        socket->write(event);
        socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    // With the socket as context the timer goes away with it, so the lambda cannot run on a
    // deleted socket. An attempt still looking up or connecting at that point is given up.
    QTimer::singleShot(m_options.directGiveUpMs, socket, [socket] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->abort();
            socket->deleteLater();
        }
    });
    socket->connectToHost(host, static_cast<quint16>(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    return true;
}

QString TakMesh::localAddress() const { return m_interfaces.empty() ? QString() : m_interfaces.front().address.toString(); }

QString TakMesh::contactEndpoint() const
{
    const QString address = localAddress();
    if (address.isEmpty() || m_tcpPort == 0)
        return {};
    return QStringLiteral("%1:%2:tcp").arg(address).arg(m_tcpPort);
}

bool TakMesh::processRunning(const QString &name)
{
    // Both sides are lowered before comparing. A 16-letter name such as "abcdefghijklmnop" is
    // compared as "abcdefghijklmno", so two long names with the same first 15 bytes count as
    // equal.
    const QByteArray wanted = name.toUtf8().toLower();
    // The kernel keeps at most 15 bytes of the name.
    const QByteArray kept = wanted.left(15);
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Process directories are named by their number; the other entries of /proc are not
        // processes.
        if (entry.isEmpty() || !entry.front().isDigit())
            continue;
        QFile comm(proc.filePath(entry) + QStringLiteral("/comm"));
        // A process may end between the listing and this open, so a failure just moves on to the
        // next.
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = comm.read(64).trimmed().toLower();
        if (text == kept)
            return true;
    }
    return false;
}

// The parts match anywhere in the name, but "br-" only at its start: "br-1a2b" counts as virtual,
// "br0" does not.
bool TakMesh::looksVirtual(const QString &name)
{
    const QString lower = name.toLower();
    static const char *const kParts[] = {"vethernet", "virtualbox", "vmware",   "vbox", "docker", "virbr", "hyper-v",
                                         "loopback",  "tailscale",  "zerotier", "wsl",  "utun",   "tun",   "tap"};
    for (const char *part : kParts)
        if (lower.contains(QLatin1String(part)))
            return true;
    return lower.startsWith(QLatin1String("br-"));
}

bool TakMesh::outsideClientRunning() const
{
    if (m_options.outsideClientRunning)
        return m_options.outsideClientRunning();
    return processRunning(QStringLiteral("WinTAK.exe"));
}

// Gives at most one entry per interface, with real interfaces before virtual ones. localAddress()
// takes the front, so a virtual address is advertised only when there is no real one.
std::vector<TakMesh::MeshInterface> TakMesh::usableInterfaces() const
{
    std::vector<MeshInterface> real;
    std::vector<MeshInterface> virtualOnes;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal())
                continue;
            MeshInterface m{iface, ip, false};
            m.looksVirtual = iface.type() == QNetworkInterface::Virtual || looksVirtual(iface.humanReadableName()) ||
                             looksVirtual(iface.name());
            (m.looksVirtual ? virtualOnes : real).push_back(m);
            // The first fitting IPv4 address stands for the interface; further ones would give it
            // a second sender.
            break;
        }
    }
    real.insert(real.end(), virtualOnes.begin(), virtualOnes.end());
    return real;
}

QString TakMesh::interfaceSignature(const std::vector<MeshInterface> &list)
{
    QStringList pieces;
    for (const MeshInterface &m : list)
        pieces << m.interface.name() + QLatin1Char('=') + m.address.toString();
    return pieces.join(QLatin1Char(';'));
}

void TakMesh::rebuild()
{
    if (!m_on)
        return;
    // The old sockets must let go of their ports first, or the TCP server could not listen on the
    // same port again.
    closeAll();
    m_interfaces = usableInterfaces();
    m_signature = interfaceSignature(m_interfaces);
    // No timer is needed to try again: watchNetwork() calls rebuild() on each of its ticks in this
    // state.
    if (m_interfaces.empty()) {
        setState(WaitingForNetwork);
        return;
    }
    openSenders();
    m_saSocket = joinGroup(kSaGroup, kSaPort);
    m_chatSocket = joinGroup(kChatGroup, kChatPort);
    startTcpServer();
    updateState();
}

void TakMesh::openSenders()
{
    for (const MeshInterface &m : m_interfaces) {
        auto *socket = new QUdpSocket(this);
        // Port 0 lets the system choose a free one. An interface whose address cannot be bound is
        // skipped and the others still send.
        if (!socket->bind(m.address, 0, QAbstractSocket::DefaultForPlatform)) {
            delete socket;
            continue;
        }
        socket->setMulticastInterface(m.interface);
        socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
        // Lets other programs on this computer that joined the group hear us; our own group
        // sockets hear the copies as well.
        socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
        m_senders.push_back(socket);
    }
    // The handles are filled only once the sockets are bound and set up, so another thread never
    // sends on a half-prepared one.
    std::lock_guard lock(m_handlesMutex);
    m_handles.clear();
    for (const QUdpSocket *socket : m_senders)
        if (socket->localAddress().protocol() == QAbstractSocket::IPv4Protocol)
            m_handles.push_back({socket->socketDescriptor(), socket->localAddress().toIPv4Address()});
}

// One socket serves the group on all interfaces. It is kept when at least one join succeeds;
// otherwise the result is null, which updateState() reads as not joined.
QUdpSocket *TakMesh::joinGroup(const QHostAddress &group, quint16 port)
{
    auto *socket = new QUdpSocket(this);
    bool joined = false;
    // Sharing the address lets another TAK client on this computer hold the same port, provided it
    // shares too.
    if (socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        // The join stands left of the || so that it runs for each interface; the other way round,
        // the first success would skip the rest.
        for (const MeshInterface &m : m_interfaces)
            joined = socket->joinMulticastGroup(group, m.interface) || joined;
    }
    if (!joined) {
        delete socket;
        return nullptr;
    }
    // A slice of the waiting datagrams per turn of the event loop: the
    // socket announces the rest at the next turn, and what the system's
    // receive buffer cannot hold meanwhile is dropped there.
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] {
        for (int n = 0; n < kDatagramsPerTurn && socket->hasPendingDatagrams(); ++n) {
            const QByteArray payload = socket->receiveDatagram().data();
            if (!payload.isEmpty())
                deliver(payload);
        }
    });
    return socket;
}

// When neither port is free, m_server stays null and m_tcpPort 0. Group traffic goes on and the
// state does not show it.
void TakMesh::startTcpServer()
{
    for (const quint16 port : kTcpPorts) {
        auto *server = new QTcpServer(this);
        if (server->listen(QHostAddress::AnyIPv4, port)) {
            m_server = server;
            m_tcpPort = port;
            connect(server, &QTcpServer::newConnection, this, &TakMesh::acceptConnections);
            return;
        }
        delete server;
    }
}

void TakMesh::acceptConnections()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        const QString host = socket->peerAddress().toString();
        // Checked before anything is counted or connected, so a refused socket has no share to
        // give back. With the default limits, the ninth connection from one address is refused
        // while eight are open.
        if (m_connections >= m_options.maxConnections || m_connectionsPerHost.value(host) >= m_options.maxConnectionsPerHost) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        ++m_connectionsPerHost[host];
        auto connection = std::make_shared<Connection>();
        connection->host = host;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, connection] { readConnection(socket, *connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, connection] {
            // A message without a recognised end, closed off by the sender hanging up, is still
            // passed on here.
            if (!isBlank(connection->buffer))
                deliver(connection->buffer);
            m_bufferedBytes -= connection->buffer.size();
            // Emptied once subtracted, so the destroyed handler below takes off 0 and the bytes
            // are not given back twice.
            connection->buffer.clear();
            socket->deleteLater();
        });
        // However the connection ends (also when a rebuild releases the
        // server and with it the connection), its share is given back.
        connect(socket, &QObject::destroyed, this, [this, connection] {
            m_bufferedBytes -= connection->buffer.size();
            connection->buffer.clear();
            --m_connections;
            // Dropping the entry at zero keeps the table from growing with each address that ever
            // connected.
            if (--m_connectionsPerHost[connection->host] <= 0)
                m_connectionsPerHost.remove(connection->host);
        });
        // Counted from acceptance, so a busy connection is closed too.
        QTimer::singleShot(m_options.connectionLifeMs, socket, [socket] { socket->disconnectFromHost(); });
    }
}

void TakMesh::readConnection(QTcpSocket *socket, Connection &connection)
{
    const QByteArray bytes = socket->readAll();
    connection.buffer += bytes;
    m_bufferedBytes += bytes.size();
    // Checked before splitting, so complete messages count as well: one read that lifts the buffer
    // past the limit loses them along with the rest.
    if (connection.buffer.size() > m_options.maxConnectionBytes || m_bufferedBytes > m_options.maxBufferedBytes) {
        m_bufferedBytes -= connection.buffer.size();
        // Must come before abort(), which can emit disconnected at once; that handler would
        // otherwise deliver the refused bytes.
        connection.buffer.clear();
        socket->abort();
        return;
    }
    StreamSplit split = splitStream(connection.buffer);
    // Zero or negative: with 1000 bytes buffered and 200 left over, the total falls by 800. It
    // needs both sizes, so it stands before the move.
    m_bufferedBytes += split.rest.size() - connection.buffer.size();
    connection.buffer = std::move(split.rest);
    for (const QByteArray &message : split.messages)
        deliver(message);
}

// Only queues, so socket handlers never run the receiver's slots themselves.
void TakMesh::deliver(const QByteArray &message)
{
    m_inbox.push(message, positionKey(message));
    if (!m_drainTimer.isActive())
        m_drainTimer.start();
}

void TakMesh::drain()
{
    QElapsedTimer spent;
    spent.start();
    for (int n = 0; n < kSliceMessages && !m_inbox.empty(); ++n) {
        emit received(m_inbox.pop());
        // Tested after each message, so even a slow receiver gets at least one per turn and the
        // queue keeps moving.
        if (spent.elapsed() >= kSliceMs)
            break;
    }
    if (m_inbox.empty())
        m_drainTimer.stop();
    if (const std::uint64_t dropped = m_inbox.dropsToLog(QDateTime::currentMSecsSinceEpoch(), 10000))
        qWarning("Nearby TAK: receive queue full (%d messages): %llu dropped (%llu of them older positions of a uid "
                 "whose newest was kept)",
                 int(kMaxQueuedMessages), static_cast<unsigned long long>(dropped),
                 static_cast<unsigned long long>(m_inbox.loggedSuperseded()));
}

// Leaves the senders open, so sending goes on while the receivers make room. close() frees the
// ports at once; the objects themselves go later, from the event loop.
void TakMesh::closeReceivers()
{
    for (QUdpSocket **socket : {&m_saSocket, &m_chatSocket}) {
        if (*socket) {
            (*socket)->close();
            (*socket)->deleteLater();
            *socket = nullptr;
        }
    }
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_tcpPort = 0;
}

void TakMesh::closeAll()
{
    closeReceivers();
    {
        // Must come before the senders close: a thread still sending is waited for, and later
        // calls find no handle. Otherwise it could write to a descriptor number already reused for
        // something else.
        std::lock_guard lock(m_handlesMutex);
        m_handles.clear();
    }
    for (QUdpSocket *socket : m_senders) {
        socket->close();
        socket->deleteLater();
    }
    m_senders.clear();
}

// Without a sender the state is WaitingForNetwork even if a group was joined, which makes
// watchNetwork() try again.
void TakMesh::updateState()
{
    if (m_senders.empty())
        setState(WaitingForNetwork);
    else if (m_saSocket || m_chatSocket)
        setState(Joined);
    else
        setState(SendingOnly);
}

// Emits even when the state stays the same, so listeners also learn of a rebuild that changed the
// address or port.
void TakMesh::setState(State state)
{
    m_state = state;
    emit stateChanged();
}

// Acts on changes alone. If the client leaves during the 25 s pause, the second start() replaces
// the remaining wait with 1.5 s.
void TakMesh::watchOutsideClient()
{
    const bool running = outsideClientRunning();
    if (running == m_outsideClient)
        return;
    m_outsideClient = running;
    if (running) {
        closeReceivers();
        setState(MakingRoom);
        m_rebuildTimer.start(m_options.makingRoomMs);
    } else {
        m_rebuildTimer.start(m_options.clientGoneRebuildMs);
    }
}

void TakMesh::watchNetwork()
{
    // A rebuild now would take the ports back before the other client has bound them, or come
    // ahead of one already due.
    if (m_state == MakingRoom || m_rebuildTimer.isActive())
        return;
    const QString signature = interfaceSignature(usableInterfaces());
    // SendingOnly is retried only while no outside client is known; its departure schedules a
    // rebuild anyway.
    if (signature != m_signature || (m_state == SendingOnly && !m_outsideClient) || m_state == WaitingForNetwork)
        rebuild();
}

bool TakMesh::sendToGroup(const QHostAddress &group, quint16 port, const QByteArray &event)
{
    bool any = false;
    for (QUdpSocket *socket : m_senders) {
        // Each network gets the address under which this computer is reachable there, so the
        // copies differ and cannot be shared between sockets.
        const QByteArray copy = rewriteContactEndpoint(event, socket->localAddress());
        if (socket->writeDatagram(copy, group, port) == copy.size())
            any = true;
    }
    return any;
}

} // namespace vesk::links
