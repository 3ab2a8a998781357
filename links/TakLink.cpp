#include "links/TakLink.h"

#include "links/WebSocketAddress.h"
#include "links/cot/CotEvent.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QRandomGenerator64>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace vesk::links {

namespace {

constexpr const char *kNoAnswer = "the server did not answer";

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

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

// The connection on the link's thread: the socket, the connect and
// reconnect timers and the reading of each message. Everything it learns
// goes to the link queued, tagged with the connection's generation.
class TakLink::Worker : public QObject {
public:
    explicit Worker(TakLink *link) : m_link(link)
    {
        m_reconnectTimer.setSingleShot(true);
        m_connectTimer.setSingleShot(true);
        // Coarse timers may fire 5 % early; the back-off's lower bound is a
        // promise to the server.
        m_reconnectTimer.setTimerType(Qt::PreciseTimer);
        m_connectTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_reconnectTimer, &QTimer::timeout, this, &Worker::open);
        connect(&m_connectTimer, &QTimer::timeout, this, &Worker::onConnectTimeout);
    }
    ~Worker() override { stop(); }

    void start(std::uint64_t generation, const QUrl &url, const QString &token, const QSslConfiguration &tls,
               const Options &options)
    {
        stop();
        m_generation = generation;
        m_stopped = false;
        m_url = url;
        m_token = token;
        m_tls = tls;
        m_options = options;
        m_attempt = 0;
        m_everConnected = false;
        open();
    }

    void stop()
    {
        m_stopped = true;
        m_token.clear();
        m_reconnectTimer.stop();
        m_connectTimer.stop();
        setUp(false);
        releaseSocket(true);
    }

    void setToken(const QString &token) { m_token = token; }

    void send(std::uint64_t generation, const QString &text)
    {
        if (generation == m_generation && m_socket && m_connected)
            m_socket->sendTextMessage(text);
    }

private:
    void setUp(bool up)
    {
        m_connected = up;
        if (m_generation == m_link->m_generation.load())
            m_link->m_up.store(up);
    }

    void report(Status status)
    {
        QMetaObject::invokeMethod(
            m_link, [link = m_link, generation = m_generation, status] { link->onWorkerStatus(generation, status); },
            Qt::QueuedConnection);
    }

    void releaseSocket(bool abort)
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

    void open()
    {
        if (m_stopped)
            return;
        releaseSocket(false);
        setUp(false);

        auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
        m_socket = socket;
        m_socketGone = false;
        m_timedOut = false;
        const auto largest = static_cast<quint64>(std::max<qint64>(1, m_options.maxMessageBytes));
        socket->setMaxAllowedIncomingMessageSize(largest);
        socket->setMaxAllowedIncomingFrameSize(largest);
        report(m_everConnected || m_attempt > 0 ? Reconnecting : Connecting);

        connect(socket, &QWebSocket::connected, this, [this, socket] { onConnected(socket); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketGone(socket); });
        // A failed opening may end with an error alone, without `disconnected`.
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket] {
            if (socket == m_socket && !m_connected)
                onSocketGone(socket);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) { read(bytes); });
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { read(text.toUtf8()); });

        m_connectTimer.start(std::max(1, m_options.connectTimeoutMs));
        socket->setSslConfiguration(m_tls);
        QNetworkRequest request(m_url);
        if (!m_token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
        socket->open(request);
    }

    void onConnected(QWebSocket *socket)
    {
        if (m_stopped || socket != m_socket)
            return;
        m_connectTimer.stop();
        m_attempt = 0;
        m_everConnected = true;
        setUp(true);
        report(Connected);
    }

    void onConnectTimeout()
    {
        if (!m_socket || m_connected)
            return;
        QWebSocket *socket = m_socket;
        m_timedOut = true;
        socket->abort();
        // In case the abort of an opening socket announced nothing.
        onSocketGone(socket);
    }

    void onSocketGone(QWebSocket *socket)
    {
        if (socket != m_socket || m_socketGone)
            return;
        m_socketGone = true;
        m_connectTimer.stop();
        const bool wasUp = m_connected;
        setUp(false);
        if (m_stopped)
            return;
        if (wasUp && socket->closeCode() == QWebSocketProtocol::CloseCodeWrongDatatype) {
            QMetaObject::invokeMethod(
                m_link, [link = m_link, generation = m_generation] { link->onWorkerNotUtf8(generation); }, Qt::QueuedConnection);
            if (!m_quickReopen.isValid() || m_quickReopen.elapsed() >= kQuickReopenGapMs) {
                m_quickReopen.start();
                report(Reconnecting);
                m_reconnectTimer.start(0);
                return;
            }
        }
        // The very first attempt since the start says why it failed, once;
        // every failure is tried again on the back-off, so a server that
        // comes up after the program is joined when it does.
        const bool first = !m_everConnected && m_attempt == 0;
        QString reason;
        if (first) {
            reason = m_timedOut ? QString() : socket->errorString();
            // The token travels only in the request header; it must not reach
            // a reason shown to people even if a socket layer were to quote it.
            if (!m_token.isEmpty() && m_token.size() >= 4)
                reason.replace(m_token, QStringLiteral("…"));
            if (reason.isEmpty())
                reason = QString::fromLatin1(kNoAnswer);
        }
        scheduleReconnect();
        if (first) {
            QMetaObject::invokeMethod(
                m_link, [link = m_link, generation = m_generation, reason] { link->onWorkerFailed(generation, reason); },
                Qt::QueuedConnection);
        }
    }

    void scheduleReconnect()
    {
        report(Reconnecting);
        const double r = static_cast<double>(QRandomGenerator64::global()->generate() >> 11) * 0x1p-53;
        const double scaled = reconnectDelay(m_attempt, r) * m_options.reconnectScale;
        m_reconnectTimer.start(std::max(1, static_cast<int>(std::min(scaled, 2.0e9))));
        ++m_attempt;
    }

    // One message read: the own echo is dropped, the rest parsed here and
    // queued for the link's owner.
    void read(const QByteArray &bytes)
    {
        if (m_stopped || bytes.size() > m_options.maxMessageBytes)
            return;
        const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
        if (vesk::links::cot::isOwnEcho(view))
            return;
        const qint64 nowMs = m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
        bool offEarth = false;
        Received message{bytes, vesk::links::cot::parse(view, nowMs, offEarth), false};
        message.offEarth = offEarth;
        // A report of where a uid is (not a tasking, such as a review
        // verdict) replaces what the uid showed: a newer one supersedes it
        // while both wait.
        std::string key;
        if (message.event)
            if (const auto *d = std::get_if<vesk::links::cot::Detection>(&*message.event); d && d->type.rfind("t-", 0) != 0)
                key = d->uid;
        m_link->deliver(m_generation, std::move(message), std::move(key));
    }

    TakLink *m_link;
    QWebSocket *m_socket = nullptr;
    QUrl m_url;
    QString m_token;
    QSslConfiguration m_tls;
    Options m_options;
    std::uint64_t m_generation = 0;
    int m_attempt = 0;
    bool m_everConnected = false;
    bool m_stopped = true;
    bool m_socketGone = false;
    bool m_timedOut = false;
    bool m_connected = false;
    // When a connection closed for text that is not UTF-8 was last opened
    // again at once.
    QElapsedTimer m_quickReopen;
    // Children, so that they move to the link's thread with the worker.
    QTimer m_reconnectTimer{this};
    QTimer m_connectTimer{this};
};

TakLink::TakLink(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<vesk::links::TakLink::Status>();
    links::registerCotMetaType();
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &TakLink::drain);
    m_dropLogTimer.setSingleShot(true);
    connect(&m_dropLogTimer, &QTimer::timeout, this, &TakLink::logDrops);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("TAK link"));
    m_worker = new Worker(this);
    m_worker->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

TakLink::~TakLink()
{
    TakLink::stop();
    // The worker and its socket go on their own thread as it ends.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QString TakLink::normalizeUrl(const QString &typed)
{
    QString text = withWebSocketScheme(typed);
    if (text.isEmpty() || hasPort(text))
        return text;
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // The port goes right after the host, before any path or query.
    const qsizetype hostBegin = text.indexOf(QLatin1String("://")) + 3;
    text.insert(authorityEnd(text, hostBegin), QLatin1String(":8090"));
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
    std::lock_guard lock(m_queueMutex);
    m_queue = cot::Inbox<Received>{std::max<std::size_t>(1, m_options.maxQueuedMessages), std::size_t(kMaxQueuedBytes)};
}

void TakLink::setReader(Reader reader)
{
    std::lock_guard lock(m_queueMutex);
    m_reader = std::move(reader);
}

void TakLink::post(std::function<void(Worker &)> work)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, work = std::move(work)] { work(*worker); }, Qt::QueuedConnection);
}

void TakLink::start(const QUrl &url, const QString &token, const QSslConfiguration &tls)
{
    stop();
    m_url = url;
    m_token = token;
    const std::uint64_t generation = ++m_generation;
    setStatus(Connecting);
    post([generation, url, token, tls, options = m_options](Worker &worker) {
        worker.start(generation, url, token, tls, options);
    });
}

void TakLink::stop()
{
    m_token.clear();
    ++m_generation;
    m_up.store(false);
    m_drainTimer.stop();
    m_slice.clear();
    m_sliceNext = 0;
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.clear();
        m_drainAsked = false;
    }
    post([](Worker &worker) { worker.stop(); });
    setStatus(Off);
}

void TakLink::setToken(const QString &token)
{
    m_token = token;
    post([token](Worker &worker) { worker.setToken(token); });
}

bool TakLink::send(const QString &text)
{
    if (!m_up.load())
        return false;
    post([generation = m_generation.load(), text](Worker &worker) { worker.send(generation, text); });
    return true;
}

void TakLink::onWorkerStatus(std::uint64_t generation, Status status)
{
    if (generation != m_generation.load())
        return;
    setStatus(status);
    if (status == Connected && m_status == Connected)
        emit opened();
}

void TakLink::onWorkerFailed(std::uint64_t generation, const QString &reason)
{
    if (generation != m_generation.load())
        return;
    emit firstAttemptFailed(reason);
}

void TakLink::onWorkerNotUtf8(std::uint64_t generation)
{
    if (generation == m_generation.load())
        emit notUtf8();
}

void TakLink::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(status);
}

void TakLink::deliver(std::uint64_t generation, Received &&message, std::string key)
{
    std::lock_guard lock(m_queueMutex);
    if (generation != m_generation.load())
        return;
    if (m_reader) {
        m_reader(message.bytes, std::move(message.event), message.offEarth);
        return;
    }
    m_queue.push(std::move(message), std::move(key));
    if (std::exchange(m_drainAsked, true))
        return;
    QMetaObject::invokeMethod(
        this, [this] { m_drainTimer.start(); }, Qt::QueuedConnection);
}

void TakLink::drain()
{
    QElapsedTimer spent;
    spent.start();
    for (int n = 0; n < kSliceMessages; ++n) {
        if (m_sliceNext == m_slice.size()) {
            // A batch at a time under one lock, into a buffer kept from turn
            // to turn, so that the link's thread waits on the lock rarely.
            m_slice.clear();
            m_sliceNext = 0;
            std::lock_guard lock(m_queueMutex);
            while (m_slice.size() < kBatchMessages && !m_queue.empty())
                m_slice.push_back(m_queue.pop());
            if (m_slice.empty()) {
                m_drainAsked = false;
                m_drainTimer.stop();
                break;
            }
        }
        // Out of the batch first: a slot that runs the event loop may pass
        // up (and so replace) the rest of it.
        Received message = std::move(m_slice[m_sliceNext++]);
        emit raw(message.bytes);
        if (message.event)
            emit received(std::move(*message.event));
        else if (message.offEarth)
            emit unplaced();
        if (m_status == Off || spent.elapsed() >= kSliceMs)
            break;
    }
    logDrops();
}

void TakLink::logDrops()
{
    const int gapMs = std::max(1, m_options.dropLogGapMs);
    std::uint64_t dropped = 0;
    std::uint64_t superseded = 0;
    qint64 dueInMs = -1;
    {
        std::lock_guard lock(m_queueMutex);
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        dropped = m_queue.dropsToLog(nowMs, gapMs);
        superseded = dropped ? m_queue.loggedSuperseded() : 0;
        if (m_queue.pendingLog() > 0)
            dueInMs = std::max<qint64>(0, m_queue.logDueMs(gapMs) - nowMs);
    }
    if (dropped)
        qWarning("TAK: receive queue full (%d messages): %llu dropped (%llu of them older positions of a uid whose "
                 "newest was kept)",
                 int(m_queue.maxMessages()), static_cast<unsigned long long>(dropped),
                 static_cast<unsigned long long>(superseded));
    if (dueInMs >= 0 && !m_dropLogTimer.isActive())
        m_dropLogTimer.start(int(std::min<qint64>(dueInMs, gapMs)));
}

} // namespace vesk::links
