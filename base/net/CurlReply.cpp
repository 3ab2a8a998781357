/*
 * Carries one HTTP request over a libcurl easy handle and presents it as a QNetworkReply. The
 * static callbacks run inside libcurl and only record headers, body bytes, progress and TLS
 * faults; once libcurl has returned, pump emits the signals from that state. When a transfer ends,
 * finishTransfer fails or finishes the reply, follows a redirect, or puts certificate faults to
 * the receivers, and the last two may start another transfer on the same reply. A receiver may
 * delete or abort the reply from a signal, so code that goes on after an emit checks a QPointer
 * and m_finished first.
 */
#include "base/net/CurlReply.h"

#include "base/net/CurlCertificates.h"
#include "base/net/CurlDriver.h"
#include "base/net/CurlErrors.h"
#include "base/net/NetworkAccess.h"

#include <QCryptographicHash>
#include <QMetaMethod>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

namespace vesk::base::net {
namespace {

// Headers beyond this are a flood, not an answer.
constexpr qint64 kHeaderBytes = 1024 * 1024;

QByteArray lower(QByteArray text) { return text.toLower(); }

// port() gives -1 when the URL names no port, so an https URL with :443 written out and one
// without it count as different origins.
bool sameOrigin(const QUrl &a, const QUrl &b) { return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port(); }

} // namespace

CurlReply::CurlReply(NetworkAccess *manager, CurlDriver *driver, QNetworkAccessManager::Operation op,
                     const QNetworkRequest &request, QIODevice *outgoingData, const QByteArray &customVerb)
    : QNetworkReply(manager), m_manager(manager), m_driver(driver), m_current(request), m_upload(outgoingData)
{
    setOperation(op);
    setRequest(request);
    setUrl(request.url());
    switch (op) {
    case QNetworkAccessManager::HeadOperation: m_verb = "HEAD"; break;
    case QNetworkAccessManager::GetOperation: m_verb = "GET"; break;
    case QNetworkAccessManager::PutOperation: m_verb = "PUT"; break;
    case QNetworkAccessManager::PostOperation: m_verb = "POST"; break;
    case QNetworkAccessManager::DeleteOperation: m_verb = "DELETE"; break;
    default: m_verb = customVerb.isEmpty() ? QByteArray("GET") : customVerb; break;
    }
    if (m_upload) {
        // The body starts where the device stands now: a 100-byte file at position 40 gives start
        // 40 and size 60. A Content-Length set on the request goes before the device's own size.
        m_uploadStart = m_upload->isSequential() ? 0 : m_upload->pos();
        const QVariant length = request.header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            m_uploadSize = length.toLongLong();
        else if (!m_upload->isSequential())
            m_uploadSize = m_upload->size() - m_uploadStart;
    }
    // GET and HEAD send a body only when its size is above zero; other verbs send one whenever a
    // device was given, even an empty one.
    m_sendsBody = m_upload && (m_verb != "GET" && m_verb != "HEAD" ? true : m_uploadSize > 0);
    m_redirectsLeft = request.maximumRedirectsAllowed();
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    m_policy = policy.isValid() ? QNetworkRequest::RedirectPolicy(policy.toInt())
                                : (manager ? manager->redirectPolicy() : QNetworkRequest::NoLessSafeRedirectPolicy);
    m_tls = request.sslConfiguration();
    connect(this, &QNetworkReply::redirectAllowed, this, [this] {
        if (m_waitingForRedirectAllowed) {
            m_waitingForRedirectAllowed = false;
            followRedirect();
        }
    });
    // The request's own timeout goes before the manager's. It limits silence, not total time,
    // because pump restarts the timer whenever something moved.
    int timeout = request.transferTimeout();
    if (timeout <= 0 && manager)
        timeout = manager->transferTimeout();
    if (timeout > 0) {
        m_idle.setSingleShot(true);
        m_idle.setInterval(timeout);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            if (!m_finished)
                abort();
        });
        m_idle.start();
    }
    // Unbuffered, so that QIODevice keeps no read buffer of its own: unread bytes stay in
    // m_buffer, whose size decides about pausing.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_handle = curl_easy_init();
    startTransfer();
}

CurlReply::~CurlReply()
{
    // The handle has to leave the driver's multi handle before it is freed, and the header list is
    // freed last because libcurl does not copy it.
    stopTransfer();
    if (m_handle)
        curl_easy_cleanup(m_handle);
    curl_slist_free_all(m_headerList);
}

void CurlReply::detachDriver() { m_driver = nullptr; }

void CurlReply::stopTransfer()
{
    // Reached more than once for one transfer (transferDone, then finishReply, then the
    // destructor), so remove() is also called for a reply it has already taken out.
    if (m_driver && m_handle)
        m_driver->remove(this);
}

void CurlReply::setBodyLimit(qint64 maxBytes, std::function<void()> over)
{
    m_limit = maxBytes;
    m_over = std::move(over);
    // libcurl uses this to refuse a body whose announced length is too large; onBody counts the
    // bytes for answers that announce none. A negative limit means no limit.
    if (m_handle && m_limit >= 0)
        curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_limit));
}

// --- libcurl's callbacks: they collect, nothing more ---------------------------

size_t CurlReply::onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *self = static_cast<CurlReply *>(user);
    const size_t n = size * count;
    self->m_headerBytes += qint64(n);
    if (self->m_headerBytes > kHeaderBytes) {
        // Returning fewer bytes than given makes libcurl end the transfer with a write error; the
        // flag lets finishTransfer tell this cause from the others.
        self->m_headerFlood = true;
        return 0;
    }
    QByteArray line(data, qsizetype(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new answer (after an interim 1xx): start its headers afresh.
        self->m_headers.clear();
        self->m_headersDone = false;
        const QList<QByteArray> parts = line.split(' ');
        self->m_status = parts.size() > 1 ? parts[1].toInt() : 0;
        // "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; a status line without a second space
        // has an empty reason.
        const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
        self->m_reason = reasonAt > 0 ? line.mid(reasonAt + 1) : QByteArray();
        return n;
    }
    if (line.isEmpty()) {
        // The blank line after an interim 1xx answer is passed over, as the real answer is still
        // to come.
        if (self->m_status >= 200)
            self->headersComplete();
        return n;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        self->m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return n;
}

void CurlReply::headersComplete()
{
    // Still inside libcurl's header callback, so a redirect is only judged here: the verdict goes
    // into m_redirectError or m_redirectTarget, and finishTransfer acts on it once the transfer is
    // over.
    m_headersDone = true;
    for (const auto &[name, value] : std::as_const(m_headers)) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (ok)
                m_announced = length;
        }
    }
    if (m_policy == QNetworkRequest::ManualRedirectPolicy || !isRedirectStatus(m_status))
        return;
    QByteArray location;
    for (const auto &[name, value] : std::as_const(m_headers)) {
        if (name.compare("location", Qt::CaseInsensitive) == 0) {
            location = value;
            break;
        }
    }
    // The answer is a redirect that the policy decides; its body is not read.
    m_stopForRedirect = true;
    QUrl next = QUrl::fromEncoded(location);
    if (location.isEmpty() || !next.isValid()) {
        m_redirectError = ProtocolUnknownError;
        return;
    }
    if (m_redirectsLeft <= 0) {
        m_redirectError = TooManyRedirectsError;
        return;
    }
    // Location may be relative: "../z" seen from the path /x/y becomes /z on the same host. The
    // checks below need the full URL.
    next = url().resolved(next);
    const QString scheme = next.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        m_redirectError = ProtocolUnknownError;
        return;
    }
    if (m_policy == QNetworkRequest::SameOriginRedirectPolicy && !sameOrigin(url(), next)) {
        m_redirectError = InsecureRedirectError;
        return;
    }
    // Refuses only the step down from https to http. Under UserVerifiedRedirectPolicy the target
    // is recorded and the receiver decides later.
    if (m_policy == QNetworkRequest::NoLessSafeRedirectPolicy && url().scheme() == QLatin1String("https") &&
        scheme == QLatin1String("http")) {
        m_redirectError = InsecureRedirectError;
        return;
    }
    m_redirectTarget = next;
}

size_t CurlReply::onBody(char *data, size_t size, size_t count, void *user)
{
    auto *self = static_cast<CurlReply *>(user);
    const size_t n = size * count;
    if (self->m_stopForRedirect)
        return 0;
    // A body exactly at the limit passes: with a limit of 100 and 90 received, 10 more bytes are
    // taken and 11 are refused.
    if (self->m_limit >= 0 && (self->m_announced > self->m_limit || self->m_received + qint64(n) > self->m_limit)) {
        self->m_overLimit = true;
        return 0;
    }
    // An empty buffer takes a chunk of whatever size, or one larger than the buffer size could
    // never get through. After a pause libcurl hands over the same bytes again, so they are not
    // counted here.
    if (self->m_readBuffer > 0 && !self->m_buffer.isEmpty() && qint64(self->m_buffer.size()) + qint64(n) > self->m_readBuffer) {
        self->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    self->m_buffer.append(data, qsizetype(n));
    self->m_received += qint64(n);
    return n;
}

size_t CurlReply::onUpload(char *data, size_t size, size_t count, void *user)
{
    auto *self = static_cast<CurlReply *>(user);
    if (!self->m_upload)
        return 0;
    // 0 from the device ends the body; a read error aborts the transfer, so that a cut body is not
    // sent as a whole one.
    const qint64 got = self->m_upload->read(data, qint64(size * count));
    return got < 0 ? CURL_READFUNC_ABORT : size_t(got);
}

int CurlReply::onProgress(void *user, qint64, qint64, qint64 ulTotal, qint64 ulNow)
{
    auto *self = static_cast<CurlReply *>(user);
    self->m_uploaded = ulNow;
    self->m_uploadTotal = ulTotal;
    return 0;
}

int CurlReply::onTlsContext(void *, void *sslContext, void *user)
{
    SSL_CTX_set_cert_verify_callback(
        static_cast<SSL_CTX *>(sslContext),
        [](X509_STORE_CTX *context, void *reply) { return CurlReply::onPeerChain(context, reply); }, user);
    return CURLE_OK;
}

int CurlReply::onPeerChain(void *storeContext, void *user)
{
    auto *self = static_cast<CurlReply *>(user);
    auto *context = static_cast<X509_STORE_CTX *>(storeContext);
    PeerChainCheck check = checkPeerChain(context, self->url().host());
    // Kept beyond the handshake: if the receivers accept the faults, sendTlsErrors takes the key
    // to pin from this chain.
    self->m_peerChain = std::move(check.chain);
    const QList<QSslError> faults = std::move(check.faults);
    self->m_tlsFaults = faults;
    // A chain the receivers accepted is held to its key by libcurl, and a
    // request that verifies nothing is told nothing.
    if (faults.isEmpty() || !self->m_pinnedKey.isEmpty() || self->m_tls.peerVerifyMode() == QSslSocket::VerifyNone)
        return 1;
    // With a wrong host name as the only fault, OpenSSL's own result is still OK, so the error has
    // to be set along with the 0 that fails the handshake.
    X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_REJECTED);
    return 0;
}

// --- out of libcurl ---------------------------------------------------------------

void CurlReply::transferDone(int code)
{
    // The handle leaves the driver now, so that a redirect or a TLS retry can start it anew. The
    // result is only stored; pump acts on it after signalling the last data.
    stopTransfer();
    m_done = true;
    m_doneCode = code;
}

void CurlReply::exposeHeaders()
{
    if (m_headersExposed)
        return;
    m_headersExposed = true;
    const auto previous = rawHeaderList();
    for (const QByteArray &n : previous)
        setRawHeader(n, QByteArray());
    setAttribute(QNetworkRequest::RedirectionTargetAttribute, QVariant());
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, m_reason);
    setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, url().scheme() == QLatin1String("https"));
    QList<QPair<QByteArray, QByteArray>> combined;
    for (const auto &[name, value] : std::as_const(m_headers)) {
        auto it = std::find_if(combined.begin(), combined.end(),
                               [&](const auto &p) { return p.first.compare(name, Qt::CaseInsensitive) == 0; });
        // Repeated headers become one: two Vary lines, Accept and Origin, give "Accept, Origin".
        // Set-Cookie values are joined by a line break, since a cookie's expiry date may itself
        // hold a comma.
        if (it == combined.end())
            combined.append({name, value});
        else
            it->second += (lower(name) == "set-cookie" ? "\n" : ", ") + value;
    }
    for (const auto &[name, value] : std::as_const(combined))
        setRawHeader(name, value);
    // A redirect that is the answer (not followed, not refused) names its
    // target as it was sent.
    if (isRedirectStatus(m_status) && !m_stopForRedirect) {
        const QUrl location = QUrl::fromEncoded(rawHeader("Location"));
        if (location.isValid())
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, location);
    }
    saveCookies();
}

void CurlReply::saveCookies()
{
    // Called from exposeHeaders and again from followRedirect, hence the guard. The jar is given
    // url(), so cookies must be saved before a redirect changes it.
    if (m_cookiesSaved)
        return;
    m_cookiesSaved = true;
    const QVariant cookieSave = m_current.attribute(QNetworkRequest::CookieSaveControlAttribute);
    if (m_manager && m_manager->cookieJar() && (!cookieSave.isValid() || cookieSave.toInt() == QNetworkRequest::Automatic)) {
        QList<QNetworkCookie> cookies;
        for (const auto &[name, value] : std::as_const(m_headers)) {
            if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
                cookies += QNetworkCookie::parseCookies(value);
        }
        if (!cookies.isEmpty())
            m_manager->cookieJar()->setCookiesFromUrl(cookies, url());
    }
}

void CurlReply::pump()
{
    // A receiver may run an event loop of its own and bring the driver back here; m_inPump stops
    // that nested call from emitting out of turn. While a redirect waits for approval, nothing is
    // emitted.
    if (m_finished || m_inPump || m_waitingForRedirectAllowed)
        return;
    m_inPump = true;
    QPointer<CurlReply> alive(this);
    const auto end = [&] {
        if (alive)
            m_inPump = false;
    };
    bool moved = false;
    if (m_headersDone && !m_headersExposed && !m_stopForRedirect) {
        exposeHeaders();
        moved = true;
        emit metaDataChanged();
        if (!alive || m_finished)
            return end();
    }
    if (m_uploaded != m_reportedUploaded && m_sendsBody && m_uploadTotal > 0) {
        m_reportedUploaded = m_uploaded;
        moved = true;
        emit uploadProgress(m_uploaded, m_uploadTotal);
        if (!alive || m_finished)
            return end();
    }
    if (m_received != m_reportedReceived && m_headersExposed) {
        m_reportedReceived = m_received;
        moved = true;
        if (!m_buffer.isEmpty()) {
            emit readyRead();
            if (!alive || m_finished)
                return end();
        }
        emit downloadProgress(m_received, m_announced);
        if (!alive || m_finished)
            return end();
    }
    if (moved && m_idle.isActive())
        m_idle.start();
    // Comes last, so that headers and remaining bytes are signalled before the end. The reply may
    // be deleted in there, which is why end() asks alive before touching a member.
    if (m_done)
        finishTransfer();
    end();
}

void CurlReply::finishTransfer()
{
    m_done = false;
    const CURLcode code = CURLcode(m_doneCode);
    // The flags are tested before the result code, because a refused body, a header flood and a
    // stopped redirect can each end in the same CURLE_WRITE_ERROR.
    if (m_overLimit || code == CURLE_FILESIZE_EXCEEDED) {
        m_overLimit = true;
        exposeHeaders();
        if (m_over) {
            m_over(); // marks the reply and aborts it
            if (!m_finished)
                abort();
        } else {
            failWith(OperationCanceledError, QStringLiteral("Operation canceled"));
        }
        return;
    }
    if (m_headerFlood) {
        failWith(ProtocolFailure, errorText(ProtocolFailure, url()));
        return;
    }
    // CURLE_OK comes from a redirect without a body, the write error from onBody refusing one.
    // Another code means the transfer itself broke and is handled as a failure further down.
    if (m_stopForRedirect && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
        exposeHeaders();
        {
            QPointer<CurlReply> alive(this);
            emit metaDataChanged();
            if (!alive || m_finished)
                return;
        }
        if (m_redirectError != NoError) {
            failWith(m_redirectError, errorText(m_redirectError, url()));
            return;
        }
        QPointer<CurlReply> alive(this);
        if (m_policy == QNetworkRequest::UserVerifiedRedirectPolicy) {
            // Set before the signal, so that a receiver which emits redirectAllowed from within
            // its slot is heard.
            m_waitingForRedirectAllowed = true;
            emit redirected(m_redirectTarget);
            return;
        }
        followRedirect();
        if (alive && !m_finished)
            emit redirected(url());
        return;
    }
    // With a pinned key the faults were already accepted, so a failure then, such as a different
    // key, is final and goes the way of other errors.
    if ((code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR) && m_pinnedKey.isEmpty() &&
        !m_tlsFaults.isEmpty()) {
        checkTls();
        return;
    }
    if (code != CURLE_OK) {
        const NetworkError error = errorForCurl(code);
        failWith(error, error == SslHandshakeFailedError ? tlsFailureText() : errorText(error, url()));
        return;
    }
    exposeHeaders();
    if (m_reportedReceived != m_received) {
        QPointer<CurlReply> alive(this);
        m_reportedReceived = m_received;
        if (!m_buffer.isEmpty())
            emit readyRead();
        if (!alive || m_finished)
            return;
        emit downloadProgress(m_received, m_announced);
        if (!alive || m_finished)
            return;
    }
    if (m_status >= 400) {
        const NetworkError error = errorForStatus(m_status);
        failWith(error, statusFailureText(error, url(), m_reason));
        return;
    }
    finishReply();
}

QString CurlReply::tlsFailureText() const
{
    if (!m_tlsErrors.isEmpty())
        return QStringLiteral("SSL handshake failed: %1").arg(m_tlsErrors.first().errorString());
    long verifyResult = -1;
    if (m_handle && m_doneCode == CURLE_PEER_FAILED_VERIFICATION)
        curl_easy_getinfo(m_handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    if (verifyResult >= 0)
        return QStringLiteral("SSL handshake failed: %1").arg(QSslError(tlsErrorFor(verifyResult)).errorString());
    return QStringLiteral("SSL handshake failed");
}

void CurlReply::followRedirect()
{
    if (m_finished)
        return;
    const QUrl previous = url();
    const QUrl next = m_redirectTarget;
    --m_redirectsLeft;
    // 307 and 308 keep the verb and its body; the others become a GET.
    if (m_status != 307 && m_status != 308 && m_verb != "HEAD") {
        // A POST answered with 303 goes on as a GET without body or content headers; a HEAD stays
        // a HEAD. The null values remove the headers.
        m_verb = "GET";
        m_sendsBody = false;
        m_current.setRawHeader("Content-Type", QByteArray());
        m_current.setRawHeader("Content-Length", QByteArray());
        setOperation(QNetworkAccessManager::GetOperation);
    }
    saveCookies();
    m_current.setUrl(next);
    if (!sameOrigin(previous, next)) {
        // What names the user stays with the origin it was meant for.
        const auto names = m_current.rawHeaderList();
        for (const QByteArray &n : names) {
            for (const char *secret : {"Authorization", "Cookie", "Proxy-Authorization"}) {
                if (n.compare(secret, Qt::CaseInsensitive) == 0)
                    m_current.setRawHeader(n, QByteArray());
            }
        }
    }
    setUrl(next);
    // The redirect's status and headers stand until the next answer's
    // replace them (as in Qt: a hop that fails to connect leaves them).
    m_buffer.clear();
    m_received = 0;
    // -1 differs from the 0 bytes received so far, so progress is reported even when the next body
    // is empty.
    m_reportedReceived = -1;
    m_reportedUploaded = -1;
    // The accepted key belonged to the previous hop; the next one is verified in full, and its
    // faults may be put to the receivers once more.
    m_pinnedKey.clear();
    m_tlsSeen = false;
    if (m_idle.interval() > 0)
        m_idle.start();
    startTransfer();
}

void CurlReply::checkTls()
{
    // The manager listens to every reply's sslErrors to pass them on (one
    // receiver); anyone else listening wants to decide.
    const bool listened = (m_manager && m_manager->hasSslErrorReceivers()) || receivers(SIGNAL(sslErrors(QList<QSslError>))) > 1;
    // Receivers are asked once per hop. If faults come up again after that, or nobody listens, the
    // reply fails with them.
    if (!listened || m_tlsSeen) {
        m_tlsErrors = m_tlsFaults;
        failWith(SslHandshakeFailedError, tlsFailureText());
        return;
    }
    m_tlsSeen = true;
    sendTlsErrors(m_tlsFaults);
}

void CurlReply::sendTlsErrors(const QList<QSslError> &errors)
{
    m_tlsErrors = errors;
    // Only an ignoreSslErrors() call made during the signal counts, while the list in m_ignoredTls
    // may have been set earlier.
    m_ignoreAllTls = false;
    const QList<QSslCertificate> chain = m_peerChain;
    QPointer<CurlReply> alive(this);
    emit sslErrors(errors); // the manager passes them on to its receivers
    if (!alive || m_finished)
        return;
    bool ignored = m_ignoreAllTls;
    if (!ignored && !m_ignoredTls.isEmpty()) {
        // Each fault must be on the list: with a self-signed certificate and a wrong name,
        // ignoring the first alone is not enough. An entry without a certificate matches that
        // error on any certificate.
        ignored = std::all_of(errors.begin(), errors.end(), [this](const QSslError &e) {
            return std::any_of(m_ignoredTls.begin(), m_ignoredTls.end(), [&](const QSslError &i) {
                return i.error() == e.error() && (i.certificate().isNull() || i.certificate() == e.certificate());
            });
        });
    }
    // Without a chain there is no key to hold a second attempt to, so the reply fails even if the
    // errors were ignored.
    if (!ignored || chain.isEmpty()) {
        // The reply fails on a later turn of the event loop, as Qt's does
        // after its handshake: what the receivers started in answer to the
        // errors (queued work of their own) comes first.
        QTimer::singleShot(0, this, [this] { failWith(SslHandshakeFailedError, tlsFailureText()); });
        return;
    }
    // Sent again, to the key the receivers saw and accepted only.
    const QByteArray key = chain.first().publicKey().toDer();
    // The form libcurl expects for a pinned key: the base64 SHA-256 of the public key in DER. Once
    // this is set onPeerChain lets the chain pass, which leaves the key as the check.
    m_pinnedKey = "sha256//" + QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64();
    startTransfer();
}

void CurlReply::failWith(NetworkError code, const QString &text)
{
    if (m_finished)
        return;
    setError(code, text);
    QPointer<CurlReply> alive(this);
    emit errorOccurred(code);
    if (!alive || m_finished)
        return;
    finishReply();
}

void CurlReply::finishReply()
{
    if (m_finished)
        return;
    // Set before the signals, so that an abort() from one of their slots returns at once and
    // finished() is not emitted twice.
    m_finished = true;
    m_waitingForRedirectAllowed = false;
    m_idle.stop();
    stopTransfer();
    setFinished(true);
    QPointer<CurlReply> alive(this);
    emit readChannelFinished();
    if (!alive)
        return;
    emit finished(); // the manager passes it on, and deletes the reply when it auto-deletes
}

void CurlReply::abort()
{
    if (m_finished)
        return;
    stopTransfer();
    m_buffer.clear();
    QPointer<CurlReply> alive(this);
    failWith(OperationCanceledError, QStringLiteral("Operation canceled"));
    if (alive && isOpen())
        QIODevice::close();
}

void CurlReply::close()
{
    // Closing a running reply is an abort, with its error and finished() signals; a finished one
    // is just closed and its unread bytes dropped.
    if (!m_finished)
        abort();
    else if (isOpen())
        QNetworkReply::close();
    m_buffer.clear();
}

qint64 CurlReply::bytesAvailable() const { return QNetworkReply::bytesAvailable() + m_buffer.size(); }

void CurlReply::setReadBufferSize(qint64 size)
{
    m_readBuffer = size;
    QNetworkReply::setReadBufferSize(size);
    resumeIfRoom();
}

qint64 CurlReply::readData(char *data, qint64 maxSize)
{
    // 0 means nothing yet, -1 the end of the data.
    if (m_buffer.isEmpty())
        return m_finished ? -1 : 0;
    const qint64 n = std::min<qint64>(maxSize, m_buffer.size());
    std::memcpy(data, m_buffer.constData(), size_t(n));
    m_buffer.remove(0, qsizetype(n));
    resumeIfRoom();
    return n;
}

void CurlReply::resumeIfRoom()
{
    if (!m_paused || m_finished || !m_handle)
        return;
    // With a size of 1000, 1000 unread bytes keep the transfer paused and 999 resume it; onBody
    // pauses again if the next chunk does not fit.
    if (m_readBuffer > 0 && m_buffer.size() >= m_readBuffer)
        return;
    // Cleared before the call is queued, so that further reads do not queue it again.
    m_paused = false;
    // Resumed from the event loop: this may run inside a receiver that
    // reads, and libcurl must not be entered from its own callbacks.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_finished || !m_handle)
                return;
            curl_easy_pause(m_handle, CURLPAUSE_CONT);
            if (m_driver)
                m_driver->kick();
        },
        Qt::QueuedConnection);
}

void CurlReply::ignoreSslErrors() { m_ignoreAllTls = true; }

// Replaces an earlier list rather than adding to it.
void CurlReply::ignoreSslErrorsImplementation(const QList<QSslError> &errors) { m_ignoredTls = errors; }

void CurlReply::sslConfigurationImplementation(QSslConfiguration &configuration) const { configuration = m_tls; }

void CurlReply::setSslConfigurationImplementation(const QSslConfiguration &configuration) { m_tls = configuration; }

} // namespace vesk::base::net
