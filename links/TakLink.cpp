#include "links/TakLink.h"

#include "links/cot/CotEvent.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QRandomGenerator64>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace vesk::app {

namespace {

constexpr const char *kNoAnswer = "the server did not answer";

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A colon, digits, then a slash or the end: a port is given.
bool hasPort(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char(':'))
            continue;
        qsizetype j = i + 1;
        while (j < text.size() && isDigit(text[j]))
            ++j;
        if (j > i + 1 && (j == text.size() || text[j] == QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

TakLink::TakLink(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<vesk::app::TakLink::Status>();
    links::registerCotMetaType();
    reconnectTimer_.setSingleShot(true);
    connectTimer_.setSingleShot(true);
    // Coarse timers may fire 5 % early; the back-off's lower bound is a
    // promise to the server.
    reconnectTimer_.setTimerType(Qt::PreciseTimer);
    connectTimer_.setTimerType(Qt::PreciseTimer);
    connect(&reconnectTimer_, &QTimer::timeout, this, &TakLink::open);
    connect(&connectTimer_, &QTimer::timeout, this, &TakLink::onConnectTimeout);
}

TakLink::~TakLink()
{
    stop();
}

QString TakLink::normalizeUrl(const QString &typed)
{
    QString text = typed.trimmed();
    if (text.isEmpty())
        return text;
    if (!text.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive)
        && !text.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive))
        text.prepend(QLatin1String("ws://"));
    if (hasPort(text))
        return text;
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // The port goes right after the host, before any path or query.
    const qsizetype hostBegin = text.indexOf(QLatin1String("://")) + 3;
    qsizetype hostEnd = text.size();
    for (qsizetype i = hostBegin; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) {
            hostEnd = i;
            break;
        }
    }
    text.insert(hostEnd, QLatin1String(":8090"));
    return text;
}

int TakLink::reconnectDelay(int attempt, double r)
{
    const double a = std::pow(2.0, attempt);
    const double b = std::min(30000.0, a * 1000.0) * 0.5;
    const double delay = std::round(b * r + b);
    return std::max(1, static_cast<int>(delay));
}

void TakLink::setOptions(Options options)
{
    options_ = std::move(options);
}

void TakLink::start(const QUrl &url, const QString &token, const QSslConfiguration &tls)
{
    stop();
    stopped_ = false;
    url_ = url;
    token_ = token;
    tls_ = tls;
    attempt_ = 0;
    everConnected_ = false;
    open();
}

void TakLink::stop()
{
    stopped_ = true;
    token_.clear();
    reconnectTimer_.stop();
    connectTimer_.stop();
    releaseSocket(true);
    setStatus(Off);
}

bool TakLink::send(const QString &text)
{
    if (!socket_ || status_ != Connected)
        return false;
    return socket_->sendTextMessage(text) > 0;
}

void TakLink::releaseSocket(bool abort)
{
    if (!socket_)
        return;
    QWebSocket *socket = socket_;
    socket_ = nullptr;
    // Cut first, so that nothing the socket emits from here on reaches us.
    socket->disconnect(this);
    if (abort)
        socket->abort();
    socket->deleteLater();
}

void TakLink::open()
{
    if (stopped_)
        return;
    releaseSocket(false);

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    socket_ = socket;
    socketGone_ = false;
    timedOut_ = false;
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(std::max<qint64>(1, options_.maxMessageBytes)));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(std::max<qint64>(1, options_.maxMessageBytes)));
    setStatus(everConnected_ || attempt_ > 0 ? Reconnecting : Connecting);

    connect(socket, &QWebSocket::connected, this, [this, socket] { onConnected(socket); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketGone(socket); });
    // A failed opening may end with an error alone, without `disconnected`.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket] {
        if (socket == socket_ && status_ != Connected)
            onSocketGone(socket);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) { handleText(bytes); });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { handleText(text.toUtf8()); });

    connectTimer_.start(std::max(1, options_.connectTimeoutMs));
    socket->setSslConfiguration(tls_);
    QNetworkRequest request(url_);
    if (!token_.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token_.toUtf8());
    socket->open(request);
}

void TakLink::onConnected(QWebSocket *socket)
{
    if (stopped_ || socket != socket_)
        return;
    connectTimer_.stop();
    attempt_ = 0;
    everConnected_ = true;
    setStatus(Connected);
    emit opened();
}

void TakLink::onConnectTimeout()
{
    if (!socket_ || status_ == Connected)
        return;
    QWebSocket *socket = socket_;
    timedOut_ = true;
    socket->abort();
    // In case the abort of an opening socket announced nothing.
    onSocketGone(socket);
}

void TakLink::onSocketGone(QWebSocket *socket)
{
    if (socket != socket_ || socketGone_)
        return;
    socketGone_ = true;
    connectTimer_.stop();
    if (stopped_)
        return;
    if (everConnected_) {
        scheduleReconnect();
        return;
    }
    QString reason = timedOut_ ? QString() : socket->errorString();
    // The token travels only in the request header; it must not reach a
    // reason shown to people even if a socket layer were to quote it.
    if (!token_.isEmpty() && token_.size() >= 4)
        reason.replace(token_, QStringLiteral("…"));
    if (reason.isEmpty())
        reason = QString::fromLatin1(kNoAnswer);
    stop();
    emit firstAttemptFailed(reason);
}

void TakLink::scheduleReconnect()
{
    setStatus(Reconnecting);
    const double r = static_cast<double>(QRandomGenerator64::global()->generate() >> 11) * 0x1p-53;
    const double scaled = reconnectDelay(attempt_, r) * options_.reconnectScale;
    reconnectTimer_.start(std::max(1, static_cast<int>(std::min(scaled, 2.0e9))));
    ++attempt_;
}

void TakLink::setStatus(Status status)
{
    if (status == status_)
        return;
    status_ = status;
    emit statusChanged(status);
}

void TakLink::handleText(const QByteArray &bytes)
{
    if (stopped_ || bytes.size() > options_.maxMessageBytes)
        return;
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (cot::isOwnEcho(view))
        return;
    emit raw(bytes);
    if (std::optional<cot::Event> event = cot::parse(view, nowMs()))
        emit received(std::move(*event));
}

qint64 TakLink::nowMs() const
{
    return options_.clock ? options_.clock() : QDateTime::currentMSecsSinceEpoch();
}

} // namespace vesk::app
