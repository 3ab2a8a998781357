#include "app/sync/SyncLink.h"

#include "links/TakLink.h"

#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QWebSocket>

namespace vesk::app {

namespace {

// Where the host part of a URL text ends: the first "/", "?" or "#" after
// the scheme's "//".
qsizetype authorityEnd(const QString &text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'/' || c == u'?' || c == u'#')
            return i;
    }
    return text.size();
}

// Whether an authority ("host", "host:port", "[::1]:port") names a port.
bool hasPort(QStringView authority)
{
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon < 0 || colon + 1 >= authority.size())
        return false;
    if (authority.lastIndexOf(u']') > colon)
        return false;
    for (const QChar c : authority.mid(colon + 1))
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    return true;
}

} // namespace

SyncLink::SyncLink(QObject *parent) : QObject(parent), groupAddress_(QStringLiteral("239.7.9.6"))
{
    reconnectTimer_.setSingleShot(true);
    attemptTimer_.setSingleShot(true);
    connect(&reconnectTimer_, &QTimer::timeout, this, &SyncLink::connectRelay);
    connect(&attemptTimer_, &QTimer::timeout, this, &SyncLink::attemptLimitReached);
}

SyncLink::~SyncLink() { stop(); }

QString SyncLink::normalizeAddress(const QString &address)
{
    QString text = address.trimmed();
    if (text.isEmpty())
        return text;
    if (!text.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive)
        && !text.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive))
        text.prepend(QLatin1String("ws://"));
    if (text.startsWith(QLatin1String("wss://")))
        return text;
    const qsizetype hostStart = text.indexOf(QLatin1String("//")) + 2;
    const qsizetype hostEnd = authorityEnd(text, hostStart);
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
        text += QLatin1String("s=") + QString::fromLatin1(QUrl::toPercentEncoding(sessionCode));
    }
    return QUrl(text, QUrl::TolerantMode);
}

void SyncLink::start(int mode, const QString &address, const QString &sessionCode)
{
    stop();
    wasOpen_ = false;
    stopped_ = false;
    mode_ = mode;
    attempts_ = 0;
    if (mode != 0) {
        relayUrl_ = addSessionQuery(address, sessionCode);
        connectRelay();
        return;
    }
    if (!joinLocalGroup())
        emit firstAttemptFailed(QStringLiteral("this computer would not join the local group"));
}

void SyncLink::stop()
{
    stopped_ = true;
    reconnectTimer_.stop();
    attemptTimer_.stop();
    if (QUdpSocket *socket = udpSocket_) {
        udpSocket_ = nullptr;
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    if (QWebSocket *socket = webSocket_) {
        webSocket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    setStatus(Off);
}

void SyncLink::connectRelay()
{
    if (stopped_)
        return;
    if (QWebSocket *old = webSocket_) {
        webSocket_ = nullptr;
        old->disconnect(this);
        old->deleteLater();
    }
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(options_.maxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(options_.maxMessageBytes));
    webSocket_ = socket;
    setStatus(wasOpen_ || attempts_ > 0 ? Reconnecting : Connecting);
    connect(socket, &QWebSocket::connected, this, &SyncLink::relayOpened);
    socketEnded_ = false;
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == webSocket_)
            relayClosed();
    });
    // A failed opening may end with an error alone, without `disconnected`.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket] {
        if (socket == webSocket_ && currentStatus_ != Open)
            relayClosed();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, &SyncLink::textReceived);
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &bytes) { emit textReceived(QString::fromUtf8(bytes)); });
    attemptTimer_.start(options_.attemptMs);
    // The handshake asks for "/" when the address has no path of its own.
    QUrl url = relayUrl_;
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    socket->open(url);
}

void SyncLink::attemptLimitReached()
{
    if (!webSocket_ || currentStatus_ == Open)
        return;
    QWebSocket *socket = webSocket_;
    socket->abort();
    // In case the abort of an opening socket announced nothing.
    if (socket == webSocket_)
        relayClosed();
}

void SyncLink::relayOpened()
{
    attemptTimer_.stop();
    attempts_ = 0;
    wasOpen_ = true;
    setStatus(Open);
    emit opened();
}

void SyncLink::relayClosed()
{
    // One end per socket: its error, its `disconnected` and the attempt
    // limit may all report the same one.
    if (socketEnded_)
        return;
    socketEnded_ = true;
    attemptTimer_.stop();
    if (stopped_)
        return;
    if (wasOpen_) {
        scheduleReconnect();
        return;
    }
    const QString error = webSocket_ ? webSocket_->errorString() : QString();
    stop();
    emit firstAttemptFailed(error.isEmpty() ? QStringLiteral("the relay did not answer") : error);
}

void SyncLink::scheduleReconnect()
{
    setStatus(Reconnecting);
    const double r = options_.random ? options_.random() : QRandomGenerator::global()->generateDouble();
    const int n = attempts_++;
    const double delay = TakLink::reconnectDelay(n, r) * options_.reconnectScale;
    reconnectTimer_.start(std::max(1, static_cast<int>(std::min(delay, 2.0e9))));
}

bool SyncLink::joinLocalGroup()
{
    auto *socket = new QUdpSocket(this);
    udpSocket_ = socket;
    setStatus(Connecting);
    auto fail = [this, socket] {
        socket->deleteLater();
        udpSocket_ = nullptr;
        setStatus(Off);
        return false;
    };
    if (!socket->bind(QHostAddress::AnyIPv4, kGroupPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        return fail();
    bool joined = false;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || !(flags & QNetworkInterface::CanMulticast) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        joined = socket->joinMulticastGroup(groupAddress_, iface) || joined;
    }
    if (!joined && !socket->joinMulticastGroup(groupAddress_))
        return fail();
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    connect(socket, &QUdpSocket::readyRead, this, &SyncLink::readDatagrams);
    wasOpen_ = true;
    setStatus(Open);
    emit opened();
    return true;
}

void SyncLink::readDatagrams()
{
    while (udpSocket_ && udpSocket_->hasPendingDatagrams()) {
        const qint64 size = udpSocket_->pendingDatagramSize();
        QByteArray payload(std::max<qint64>(size, 0), Qt::Uninitialized);
        const qint64 read = udpSocket_->readDatagram(payload.data(), payload.size());
        if (read > 0) {
            payload.truncate(read);
            emit textReceived(QString::fromUtf8(payload));
        }
    }
}

bool SyncLink::send(const QString &text)
{
    if (currentStatus_ != Open)
        return false;
    if (mode_ != 0) {
        if (!webSocket_)
            return false;
        return webSocket_->sendTextMessage(text) > 0;
    }
    if (!udpSocket_)
        return false;
    const QByteArray bytes = text.toUtf8();
    return udpSocket_->writeDatagram(bytes, groupAddress_, kGroupPort) == bytes.size();
}

void SyncLink::setStatus(Status status)
{
    if (status == currentStatus_)
        return;
    currentStatus_ = status;
    emit statusChanged(status);
}

} // namespace vesk::app
