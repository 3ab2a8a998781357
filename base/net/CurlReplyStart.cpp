// How one transfer of a reply is set up from its request: libcurl's
// options for the verb and body, the request's headers and the ones Qt adds
// by itself, cookies, the proxy Qt would choose, time-outs and TLS. A
// redirect or a retry after ignored TLS errors sets up its transfer here again.
#include "base/net/CurlReply.h"

#include "base/net/CurlCertificates.h"
#include "base/net/CurlDriver.h"
#include "base/net/NetworkAccess.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QSslSocket>

#include <curl/curl.h>

#include <algorithm>

namespace vesk::base::net {
namespace {

bool requestHas(const QNetworkRequest &request, const char *name)
{
    const QByteArray wanted(name);
    const auto names = request.rawHeaderList();
    return std::any_of(names.begin(), names.end(),
                       [&](const QByteArray &n) { return n.compare(wanted, Qt::CaseInsensitive) == 0; });
}

// The proxy Qt would use for `url` through `manager`.
QNetworkProxy proxyFor(QNetworkAccessManager *manager, const QUrl &url)
{
    const QNetworkProxyQuery query(url, QNetworkProxyQuery::UrlRequest);
    QList<QNetworkProxy> proxies;
    if (manager && manager->proxyFactory())
        proxies = manager->proxyFactory()->queryProxy(query);
    else if (manager && manager->proxy().type() != QNetworkProxy::DefaultProxy)
        proxies = {manager->proxy()};
    else
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    for (const QNetworkProxy &p : proxies) {
        if (p.type() == QNetworkProxy::NoProxy || p.type() == QNetworkProxy::HttpProxy || p.type() == QNetworkProxy::Socks5Proxy)
            return p;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

} // namespace

void CurlReply::startTransfer()
{
    CURL *h = m_handle;
    ++m_transferSerial;
    curl_easy_reset(h);
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_headerBytes = 0;
    m_headersDone = false;
    m_headersExposed = false;
    m_cookiesSaved = false;
    m_stopForRedirect = false;
    m_redirectTarget = QUrl();
    m_redirectError = NoError;
    m_announced = -1;
    m_done = false;
    m_paused = false;
    m_uploaded = 0;
    m_uploadTotal = 0;
    m_errorText[0] = 0;
    m_peerChain.clear();
    m_tlsFaults.clear();

    const QUrl target = url();
    const QByteArray address = target.toEncoded();
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_PRIVATE, reinterpret_cast<char *>(this));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L); // redirects are followed here, under the request's policy
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlReply::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlReply::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlReply::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    if (m_limit >= 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_limit));

    // Headers: the request's own, then what Qt adds by itself.
    const QNetworkRequest &request = m_current;
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        m_headerList = curl_slist_append(m_headerList, line.constData());
    }
    if (!requestHas(request, "User-Agent"))
        m_headerList = curl_slist_append(m_headerList, "User-Agent: Mozilla/5.0");
    if (!requestHas(request, "Accept"))
        m_headerList = curl_slist_append(m_headerList, "Accept:");
    if (!requestHas(request, "Accept-Encoding"))
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    if (!requestHas(request, "Expect"))
        m_headerList = curl_slist_append(m_headerList, "Expect:");
    if (m_sendsBody && m_verb != "POST" && !requestHas(request, "Content-Type"))
        m_headerList = curl_slist_append(m_headerList, "Content-Type:");
    const QVariant cookieLoad = request.attribute(QNetworkRequest::CookieLoadControlAttribute);
    if (m_manager && m_manager->cookieJar() && !requestHas(request, "Cookie") &&
        (!cookieLoad.isValid() || cookieLoad.toInt() == QNetworkRequest::Automatic)) {
        const QList<QNetworkCookie> cookies = m_manager->cookieJar()->cookiesForUrl(target);
        if (!cookies.isEmpty()) {
            QByteArray line = "Cookie: ";
            for (qsizetype i = 0; i < cookies.size(); ++i) {
                if (i)
                    line += "; ";
                line += cookies[i].toRawForm(QNetworkCookie::NameAndValueOnly);
            }
            m_headerList = curl_slist_append(m_headerList, line.constData());
        }
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headerList);

    // The verb and its body.
    if (m_verb == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (m_sendsBody) {
        if (m_upload && !m_upload->isSequential())
            m_upload->seek(m_uploadStart);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &CurlReply::onUpload);
        curl_easy_setopt(h, CURLOPT_READDATA, this);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_uploadSize >= 0 ? m_uploadSize : -1));
        if (m_verb != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m_verb.constData());
    } else if (m_verb != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m_verb.constData());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    // Proxy: as Qt would choose it; none means none, whatever the environment says.
    const QNetworkProxy proxy = proxyFor(m_manager, target);
    if (proxy.type() == QNetworkProxy::NoProxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    } else {
        const QByteArray scheme = proxy.type() == QNetworkProxy::Socks5Proxy ? "socks5h://" : "http://";
        const QByteArray proxyUrl = scheme + proxy.hostName().toUtf8() + ':' + QByteArray::number(proxy.port());
        curl_easy_setopt(h, CURLOPT_PROXY, proxyUrl.constData());
        if (!proxy.user().isEmpty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user().toUtf8().constData());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password().toUtf8().constData());
        }
    }

    // TLS: the system's authorities (the folder libcurl was built with
    // stays in use) and those the request's configuration holds beyond
    // them (its own, or the default configuration's additions); pinned to the key the sslErrors receivers accepted.
    if (target.scheme() == QLatin1String("https")) {
        if (m_caBlob.isNull()) {
            m_caBlob = QByteArray(""); // not null: worked out once
            const QList<QSslCertificate> asked = m_tls.caCertificates();
            if (!asked.isEmpty()) {
                const QSet<QSslCertificate> &system = systemAuthorities();
                for (const QSslCertificate &c : asked) {
                    if (!system.contains(c))
                        m_caBlob += c.toPem();
                }
            }
        }
        if (!m_caBlob.isEmpty()) {
            curl_blob blob{m_caBlob.data(), size_t(m_caBlob.size()), CURL_BLOB_COPY};
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        }
        // The certificate is judged here, in the handshake, so that a
        // request the chain does not earn is never sent.
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &CurlReply::onTlsContext);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, this);
        // A chain ends at a self-signed authority, as in Qt: a trusted
        // certificate part way up does not end it.
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NO_PARTIALCHAIN));
        if (!m_pinnedKey.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, m_pinnedKey.constData());
        } else if (m_tls.peerVerifyMode() == QSslSocket::VerifyNone) {
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
        }
    }
    if (m_driver)
        m_driver->add(this);
}

} // namespace vesk::base::net
