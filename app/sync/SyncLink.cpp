/*
 * Opens a relay WebSocket or a multicast UDP socket, and passes what either one receives on
 * through the same signal. `start` clears the previous run, then takes the relay path through
 * connectRelay or the local path through joinLocalGroup. A relay socket reports back to
 * relayOpened, relayClosed or attemptLimitReached, and m_wasOpen decides whether an end leads to
 * scheduleReconnect or stops the link. A socket is taken out of its member pointer before it is
 * dropped, and the handlers compare against that pointer, so late signals of an old socket have no
 * effect.
 */
#include "app/sync/SyncLink.h"

#include "links/TakLink.h"
#include "links/WebSocketAddress.h"

#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QWebSocket>

namespace vesk::app::sync {

namespace {

// Whether an authority ("host", "host:port", "[::1]:port") names a port.
bool hasPort(QStringView authority)
{
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon < 0 || colon + 1 >= authority.size())
        return false;
    // In "[::1]" the last colon belongs to the IPv6 address, as the bracket after it shows; in
    // "[::1]:80" it comes after the bracket and starts a port.
    if (authority.lastIndexOf(u']') > colon)
        return false;
    // QChar::isDigit also accepts digits of other scripts, hence the second test for ASCII.
    for (const QChar c : authority.mid(colon + 1))
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    return true;
}

} // namespace

SyncLink::SyncLink(QObject *parent) : SyncLink(Options(), parent) {}

SyncLink::SyncLink(Options options, QObject *parent)
    : QObject(parent), m_groupAddress(QStringLiteral("239.7.9.6")), m_options(std::move(options))
{
    m_reconnectTimer.setSingleShot(true);
    m_attemptTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &SyncLink::connectRelay);
    connect(&m_attemptTimer, &QTimer::timeout, this, &SyncLink::attemptLimitReached);
    m_readMoreTimer.setSingleShot(true);
    // With an interval of zero the timer fires once the event loop has had a turn, so other events
    // are served between two batches of datagrams.
    m_readMoreTimer.setInterval(0);
    connect(&m_readMoreTimer, &QTimer::timeout, this, &SyncLink::readDatagrams);
}

// A link that is still running announces Off to its receivers from here.
SyncLink::~SyncLink() { stop(); }

QString SyncLink::normalizeAddress(const QString &address)
{
    QString text = links::withWebSocketScheme(address);
    if (text.isEmpty() || text.startsWith(QLatin1String("wss://")))
        return text;
    const qsizetype hostStart = text.indexOf(QLatin1String("//")) + 2;
    const qsizetype hostEnd = links::authorityEnd(text, hostStart);
    if (hasPort(QStringView(text).mid(hostStart, hostEnd - hostStart)))
        return text;
    QString rest = text.mid(hostEnd);
    // Nothing but slashes after the host: they go, and the port ends the text.
    bool onlySlashes = true;
    for (const QChar c : rest)
        onlySlashes = onlySlashes && c == u'/';
    if (onlySlashes)
        rest.clear();
    return text.left(hostEnd) + QLatin1String(":8787") + rest;
}

QUrl SyncLink::addSessionQuery(const QString &address, const QString &sessionCode)
{
    QString text = normalizeAddress(address);
    if (!sessionCode.isEmpty()) {
        text += text.contains(u'?') ? u'&' : u'?';
        // Encoding keeps a "&" or "#" in the code from ending the value early. The code "A B" is
        // sent as "s=A%20B".
        text += QLatin1String("s=") + QString::fromLatin1(QUrl::toPercentEncoding(sessionCode));
    }
    return QUrl(text, QUrl::TolerantMode);
}

void SyncLink::start(int mode, const QString &address, const QString &sessionCode)
{
    // This has to come before the fields are set, because `stop` raises m_stopped, and
    // connectRelay returns at once while that is set.
    stop();
    m_wasOpen = false;
    m_stopped = false;
    m_mode = mode;
    m_attempts = 0;
    if (mode != 0) {
        m_relayUrl = addSessionQuery(address, sessionCode);
        connectRelay();
        return;
    }
    if (!joinLocalGroup())
        emit firstAttemptFailed(QStringLiteral("this computer would not join the local group"));
}

void SyncLink::stop()
{
    m_stopped = true;
    m_reconnectTimer.stop();
    m_attemptTimer.stop();
    m_readMoreTimer.stop();
    if (QUdpSocket *socket = m_udpSocket) {
        // Clearing the member and disconnecting before the close keeps the socket's closing
        // signals from coming back into this object. The deletion is deferred because `stop` may
        // be running inside a signal of this very socket.
        m_udpSocket = nullptr;
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    if (QWebSocket *socket = m_webSocket) {
        m_webSocket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    // The status goes out last, so a receiver that restarts the link from statusChanged finds the
    // old sockets and timers already put away.
    setStatus(Off);
}

void SyncLink::connectRelay()
{
    if (m_stopped)
        return;
    if (QWebSocket *old = m_webSocket) {
        m_webSocket = nullptr;
        old->disconnect(this);
        old->deleteLater();
    }
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(m_options.maxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(m_options.maxMessageBytes));
    socket->setReadBufferSize(kRelayReadChunk);
    m_webSocket = socket;
    // m_wasOpen outlasts the loss of a connection, so every attempt after the first opening shows
    // as Reconnecting.
    setStatus(m_wasOpen || m_attempts > 0 ? Reconnecting : Connecting);
    connect(socket, &QWebSocket::connected, this, &SyncLink::relayOpened);
    // Each new socket gets its own single end; left set from the last one, the flag would make
    // relayClosed ignore this socket's failure.
    m_socketEnded = false;
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_webSocket)
            relayClosed();
    });
    // A failed opening may end with an error alone, without `disconnected`.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket] {
        if (socket == m_webSocket && m_currentStatus != Open)
            relayClosed();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, &SyncLink::textReceived);
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &bytes) { emit textReceived(QString::fromUtf8(bytes)); });
    m_attemptTimer.start(m_options.attemptMs);
    // The handshake asks for "/" when the address has no path of its own.
    QUrl url = m_relayUrl;
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    socket->open(url);
}

void SyncLink::attemptLimitReached()
{
    if (!m_webSocket || m_currentStatus == Open)
        return;
    // `abort` may run relayClosed before it returns, and that can clear m_webSocket through
    // `stop`. The local copy makes the comparison below possible; if the end was handled but the
    // socket is still current, m_socketEnded makes the second call harmless.
    QWebSocket *socket = m_webSocket;
    socket->abort();
    // In case the abort of an opening socket announced nothing.
    if (socket == m_webSocket)
        relayClosed();
}

void SyncLink::relayOpened()
{
    m_attemptTimer.stop();
    // The next loss then starts again from the first delay instead of continuing the earlier
    // series.
    m_attempts = 0;
    m_wasOpen = true;
    // The status changes before `opened` is emitted, because `send` refuses texts until it is Open
    // and a receiver may want to send from that signal.
    setStatus(Open);
    emit opened();
}

void SyncLink::relayClosed()
{
    // One end per socket: its error, its `disconnected` and the attempt
    // limit may all report the same one.
    if (m_socketEnded)
        return;
    m_socketEnded = true;
    m_attemptTimer.stop();
    if (m_stopped)
        return;
    if (m_wasOpen) {
        scheduleReconnect();
        return;
    }
    // The reason is read before `stop`, which clears the socket pointer. The signal comes after
    // `stop`, so a `start` made by its receiver is not undone here.
    const QString error = m_webSocket ? m_webSocket->errorString() : QString();
    stop();
    emit firstAttemptFailed(error.isEmpty() ? QStringLiteral("the relay did not answer") : error);
}

void SyncLink::scheduleReconnect()
{
    setStatus(Reconnecting);
    const double r = m_options.random ? m_options.random() : QRandomGenerator::global()->generateDouble();
    const int n = m_attempts++;
    const double delay = vesk::links::TakLink::reconnectDelay(n, r) * m_options.reconnectScale;
    // The upper limit keeps the value within a 32-bit int, and a delay that truncates to 0 ms is
    // raised to 1.
    m_reconnectTimer.start(std::max(1, static_cast<int>(std::min(delay, 2.0e9))));
}

bool SyncLink::joinLocalGroup()
{
    auto *socket = new QUdpSocket(this);
    m_udpSocket = socket;
    setStatus(Connecting);
    auto fail = [this, socket] {
        socket->deleteLater();
        m_udpSocket = nullptr;
        setStatus(Off);
        return false;
    };
    if (!socket->bind(QHostAddress::AnyIPv4, kGroupPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        return fail();
    bool joined = false;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            !(flags & QNetworkInterface::CanMulticast) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        // The join stands before `|| joined` on purpose: the other way round, the first success
        // would skip the remaining interfaces.
        joined = socket->joinMulticastGroup(m_groupAddress, iface) || joined;
    }
    // When no interface could be joined by name, the choice is left to the system.
    if (!joined && !socket->joinMulticastGroup(m_groupAddress))
        return fail();
    // A TTL of 1 keeps the datagrams from being routed beyond the local network.
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    // Loopback lets several members on one computer hear each other. The sender's own texts come
    // back too, and SyncSession::accepts drops them by peer id.
    socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    connect(socket, &QUdpSocket::readyRead, this, &SyncLink::readDatagrams);
    m_wasOpen = true;
    setStatus(Open);
    emit opened();
    return true;
}

void SyncLink::readDatagrams()
{
    // The socket is checked again on each round, because a receiver of textReceived may have
    // stopped the link.
    for (int taken = 0; m_udpSocket && m_udpSocket->hasPendingDatagrams(); ++taken) {
        if (taken == kDatagramsPerTurn) {
            m_readMoreTimer.start();
            return;
        }
        const qint64 size = m_udpSocket->pendingDatagramSize();
        // pendingDatagramSize returns -1 on failure, which must not become the size of the buffer.
        QByteArray payload(std::max<qint64>(size, 0), Qt::Uninitialized);
        const qint64 read = m_udpSocket->readDatagram(payload.data(), payload.size());
        if (read > 0) {
            payload.truncate(read);
            emit textReceived(QString::fromUtf8(payload));
        }
    }
}

bool SyncLink::send(const QString &text)
{
    if (m_currentStatus != Open)
        return false;
    if (m_mode != 0) {
        if (!m_webSocket)
            return false;
        return m_webSocket->sendTextMessage(text) > 0;
    }
    if (!m_udpSocket)
        return false;
    const QByteArray bytes = text.toUtf8();
    return m_udpSocket->writeDatagram(bytes, m_groupAddress, kGroupPort) == bytes.size();
}

void SyncLink::setStatus(Status status)
{
    if (status == m_currentStatus)
        return;
    // The new value is stored before the signal, so a receiver that asks `status` gets the same
    // answer as the signal's argument.
    m_currentStatus = status;
    emit statusChanged(status);
}

} // namespace vesk::app::sync
