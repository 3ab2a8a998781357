#include "links/TakLink.h"

#include "links/cot/CotEvent.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QRandomGenerator64>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace vesk::links {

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
    qRegisterMetaType<vesk::links::TakLink::Status>();
    links::registerCotMetaType();
    m_reconnectTimer.setSingleShot(true);
    m_connectTimer.setSingleShot(true);
    // Coarse timers may fire 5 % early; the back-off's lower bound is a
    // promise to the server.
    m_reconnectTimer.setTimerType(Qt::PreciseTimer);
    m_connectTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &TakLink::open);
    connect(&m_connectTimer, &QTimer::timeout, this, &TakLink::onConnectTimeout);
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &TakLink::drain);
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
    m_options = std::move(options);
}

void TakLink::start(const QUrl &url, const QString &token, const QSslConfiguration &tls)
{
    stop();
    m_stopped = false;
    m_url = url;
    m_token = token;
    m_tls = tls;
    m_attempt = 0;
    m_everConnected = false;
    open();
}

void TakLink::stop()
{
    m_stopped = true;
    m_token.clear();
    m_reconnectTimer.stop();
    m_connectTimer.stop();
    m_drainTimer.stop();
    m_queue.clear();
    releaseSocket(true);
    setStatus(Off);
}

bool TakLink::send(const QString &text)
{
    if (!m_socket || m_status != Connected)
        return false;
    return m_socket->sendTextMessage(text) > 0;
}

void TakLink::releaseSocket(bool abort)
{
    if (!m_socket)
        return;
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    // Cut first, so that nothing the socket emits from here on reaches us.
    socket->disconnect(this);
    if (abort)
        socket->abort();
    socket->deleteLater();
}

void TakLink::open()
{
    if (m_stopped)
        return;
    releaseSocket(false);

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    m_socket = socket;
    m_socketGone = false;
    m_timedOut = false;
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(std::max<qint64>(1, m_options.maxMessageBytes)));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(std::max<qint64>(1, m_options.maxMessageBytes)));
    setStatus(m_everConnected || m_attempt > 0 ? Reconnecting : Connecting);

    connect(socket, &QWebSocket::connected, this, [this, socket] { onConnected(socket); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketGone(socket); });
    // A failed opening may end with an error alone, without `disconnected`.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket] {
        if (socket == m_socket && m_status != Connected)
            onSocketGone(socket);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) { enqueue(bytes); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { enqueue(text.toUtf8()); });

    m_connectTimer.start(std::max(1, m_options.connectTimeoutMs));
    socket->setSslConfiguration(m_tls);
    QNetworkRequest request(m_url);
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    socket->open(request);
}

void TakLink::onConnected(QWebSocket *socket)
{
    if (m_stopped || socket != m_socket)
        return;
    m_connectTimer.stop();
    m_attempt = 0;
    m_everConnected = true;
    setStatus(Connected);
    emit opened();
}

void TakLink::onConnectTimeout()
{
    if (!m_socket || m_status == Connected)
        return;
    QWebSocket *socket = m_socket;
    m_timedOut = true;
    socket->abort();
    // In case the abort of an opening socket announced nothing.
    onSocketGone(socket);
}

void TakLink::onSocketGone(QWebSocket *socket)
{
    if (socket != m_socket || m_socketGone)
        return;
    m_socketGone = true;
    m_connectTimer.stop();
    if (m_stopped)
        return;
    if (m_everConnected) {
        scheduleReconnect();
        return;
    }
    QString reason = m_timedOut ? QString() : socket->errorString();
    // The token travels only in the request header; it must not reach a
    // reason shown to people even if a socket layer were to quote it.
    if (!m_token.isEmpty() && m_token.size() >= 4)
        reason.replace(m_token, QStringLiteral("…"));
    if (reason.isEmpty())
        reason = QString::fromLatin1(kNoAnswer);
    stop();
    emit firstAttemptFailed(reason);
}

void TakLink::scheduleReconnect()
{
    setStatus(Reconnecting);
    const double r = static_cast<double>(QRandomGenerator64::global()->generate() >> 11) * 0x1p-53;
    const double scaled = reconnectDelay(m_attempt, r) * m_options.reconnectScale;
    m_reconnectTimer.start(std::max(1, static_cast<int>(std::min(scaled, 2.0e9))));
    ++m_attempt;
}

void TakLink::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(status);
}

void TakLink::handleText(const QByteArray &bytes)
{
    if (m_stopped || bytes.size() > m_options.maxMessageBytes)
        return;
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (vesk::links::cot::isOwnEcho(view))
        return;
    emit raw(bytes);
    if (std::optional<vesk::links::cot::Event> event = vesk::links::cot::parse(view, nowMs()))
        emit received(std::move(*event));
}

void TakLink::enqueue(QByteArray bytes)
{
    if (m_stopped || bytes.size() > m_options.maxMessageBytes)
        return;
    m_queue.push(std::move(bytes));
    if (!m_drainTimer.isActive())
        m_drainTimer.start();
}

void TakLink::drain()
{
    QElapsedTimer spent;
    spent.start();
    for (int n = 0; n < kSliceMessages && !m_queue.empty() && !m_stopped; ++n) {
        handleText(m_queue.pop());
        if (spent.elapsed() >= kSliceMs)
            break;
    }
    if (m_queue.empty() || m_stopped)
        m_drainTimer.stop();
    if (const std::uint64_t dropped = m_queue.dropsToLog(QDateTime::currentMSecsSinceEpoch(), 10000))
        qWarning("TAK: receive queue full (%d messages): %llu dropped", int(kMaxQueuedMessages),
                 static_cast<unsigned long long>(dropped));
}

qint64 TakLink::nowMs() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
}

} // namespace vesk::links
