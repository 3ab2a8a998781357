#include "base/net/NetworkAccess.h"

#include "base/net/CurlDriver.h"
#include "base/net/CurlReply.h"

#include <QMetaMethod>
#include <QNetworkRequest>
#include <QSocketNotifier>

#include <curl/curl.h>

#include <mutex>
#include <utility>

namespace vesk::base::net {

// --- driver -------------------------------------------------------------------

CurlDriver::CurlDriver(QObject *parent) : QObject(parent)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlDriver::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlDriver::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    // As many connections to one host as Qt opens.
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlDriver::~CurlDriver()
{
    const auto replies = m_replies;
    for (const QPointer<CurlReply> &reply : replies) {
        if (reply) {
            curl_multi_remove_handle(m_multi, reply->handle());
            reply->detachDriver();
        }
    }
    m_replies.clear();
    for (const Watch &w : std::as_const(m_watches)) {
        delete w.read;
        delete w.write;
    }
    m_watches.clear();
    curl_multi_cleanup(m_multi);
}

void CurlDriver::add(CurlReply *reply)
{
    m_replies.removeAll(QPointer<CurlReply>());
    if (!m_replies.contains(reply))
        m_replies.append(reply);
    curl_multi_add_handle(m_multi, reply->handle());
    // The connection is begun now, as Qt's network thread would begin it,
    // so that a busy owner thread does not hold back the start as well as
    // the answer. What libcurl finishes here is told on the next turn:
    // nothing is emitted inside the caller's request.
    if (!m_acting) {
        turn(CURL_SOCKET_TIMEOUT, 0);
        soon();
    }
}

void CurlDriver::remove(CurlReply *reply)
{
    curl_multi_remove_handle(m_multi, reply->handle());
    m_replies.removeAll(reply);
}

void CurlDriver::kick()
{
    m_timer.stop();
    soon();
}

void CurlDriver::soon()
{
    // A turn due at once is a posted event, not a zero timer: it comes in
    // line with the other events of a busy thread instead of after them.
    if (m_soon)
        return;
    m_soon = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_soon = false;
            act(CURL_SOCKET_TIMEOUT, 0);
        },
        Qt::QueuedConnection);
}

int CurlDriver::onSocket(void *, int socket, int what, void *user, void *)
{
    static_cast<CurlDriver *>(user)->watch(socket, what);
    return 0;
}

int CurlDriver::onTimer(void *, long timeoutMs, void *user)
{
    auto *self = static_cast<CurlDriver *>(user);
    if (timeoutMs < 0) {
        self->m_timer.stop();
    } else if (timeoutMs == 0) {
        self->m_timer.stop();
        self->soon();
    } else {
        self->m_timer.start(int(timeoutMs));
    }
    return 0;
}

void CurlDriver::watch(int socket, int what)
{
    Watch &w = m_watches[socket];
    const auto drop = [](QSocketNotifier *&n) {
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
            n = nullptr;
        }
    };
    if (what == CURL_POLL_REMOVE) {
        drop(w.read);
        drop(w.write);
        m_watches.remove(socket);
        return;
    }
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !w.read) {
        w.read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(w.read, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_IN); });
    }
    if (wantWrite && !w.write) {
        w.write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(w.write, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_OUT); });
    }
    if (!wantRead)
        drop(w.read);
    if (!wantWrite)
        drop(w.write);
    if (w.read)
        w.read->setEnabled(true);
    if (w.write)
        w.write->setEnabled(true);
}

void CurlDriver::turn(int socket, int flags)
{
    m_acting = true;
    int running = 0;
    curl_multi_socket_action(m_multi, curl_socket_t(socket), flags, &running);
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        char *owner = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
        if (owner) {
            auto *reply = reinterpret_cast<CurlReply *>(owner);
            m_done.append({QPointer<CurlReply>(reply), reply->transferSerial(), int(msg->data.result)});
        }
    }
    m_acting = false;
}

void CurlDriver::act(int socket, int flags)
{
    if (m_acting)
        return; // libcurl is not re-entered; its timer brings the next turn
    turn(socket, flags);
    // Out of libcurl now: the finished transfers leave the multi handle
    // before any signal runs.
    const QList<Done> done = std::exchange(m_done, {});
    for (const Done &d : done) {
        if (d.reply && d.reply->transferSerial() == d.serial)
            d.reply->transferDone(d.code);
    }
    for (const Done &d : done) {
        if (d.reply)
            d.reply->pump();
    }
    pumpAll();
}

void CurlDriver::pumpAll()
{
    const auto replies = m_replies;
    for (const QPointer<CurlReply> &reply : replies) {
        if (reply)
            reply->pump();
    }
}

// --- manager ------------------------------------------------------------------

NetworkAccess::NetworkAccess(QObject *parent) : QNetworkAccessManager(parent), m_driver(new CurlDriver)
{
    // Qt's own default: redirects are followed unless they lower security.
    setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

NetworkAccess::~NetworkAccess()
{
    // Replies still alive leave libcurl before the multi handle goes.
    delete m_driver;
    m_driver = nullptr;
}

bool NetworkAccess::hasSslErrorReceivers() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&QNetworkAccessManager::sslErrors));
}

QNetworkReply *NetworkAccess::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    const QString scheme = request.url().scheme();
    if (m_driver && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        QByteArray verb;
        if (op == CustomOperation)
            verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        return new CurlReply(this, m_driver, op, request, outgoingData, verb);
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

QNetworkAccessManager *makeNetworkAccess(QObject *parent) { return new NetworkAccess(parent); }

QList<QSslCertificate> peerCertificateChain(const QNetworkReply *reply)
{
    if (!reply)
        return {};
    if (const auto *own = qobject_cast<const CurlReply *>(reply))
        return own->peerChain();
    return reply->sslConfiguration().peerCertificateChain();
}

} // namespace vesk::base::net
