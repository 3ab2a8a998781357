/*
 * Translates HTTP statuses and libcurl result codes into Qt's network errors, and those errors
 * into the sentence shown with them. A caller first picks the error with errorForStatus or
 * errorForCurl, then the text with statusFailureText for an answer that arrived or errorText for a
 * transfer that failed. The lookups have a fallback, so an unlisted value still gets a result.
 */
#include "base/net/CurlErrors.h"

namespace vesk::base::net {

// 300 and 304 are left out, so CurlReply treats them as ordinary answers and does not look for a
// target to follow.
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    // Reached by statuses without a case of their own: 502 becomes UnknownServerError, 429
    // UnknownContentError, and 302 falls through to ProtocolFailure. The test for server errors
    // has to come first, since 502 is also at least 400.
    if (status > 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::ProtocolFailure;
}

QNetworkReply::NetworkError errorForCurl(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY: return QNetworkReply::ProxyNotFoundError;
    case CURLE_COULDNT_CONNECT: return QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT: return QNetworkReply::TimeoutError;
    // Handshake, certificate and pinned key failures share one Qt error; CurlReply words it in
    // tlsFailureText, as errorText has no sentence for it.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE: return QNetworkReply::SslHandshakeFailedError;
    // The exchange broke off at some point, whether before any answer came or in the middle of a
    // body.
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return QNetworkReply::RemoteHostClosedError;
    case CURLE_UNSUPPORTED_PROTOCOL: return QNetworkReply::ProtocolUnknownError;
    case CURLE_URL_MALFORMAT: return QNetworkReply::ProtocolInvalidOperationError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP3: return QNetworkReply::ProtocolFailure;
    case CURLE_PROXY: return QNetworkReply::ProxyConnectionRefusedError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

QString errorText(QNetworkReply::NetworkError code, const QUrl &url)
{
    switch (code) {
    case QNetworkReply::HostNotFoundError: return QStringLiteral("Host %1 not found").arg(url.host());
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("Connection refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("Connection closed");
    case QNetworkReply::TimeoutError: return QStringLiteral("Socket operation timed out");
    case QNetworkReply::ProxyNotFoundError: return QStringLiteral("Proxy server not found");
    case QNetworkReply::ProxyConnectionRefusedError: return QStringLiteral("Proxy connection refused");
    case QNetworkReply::ProtocolFailure: return QStringLiteral("Data corrupted");
    case QNetworkReply::ProtocolUnknownError: return QStringLiteral("Unknown protocol specified");
    case QNetworkReply::TooManyRedirectsError: return QStringLiteral("Too many redirects");
    case QNetworkReply::InsecureRedirectError: return QStringLiteral("Insecure redirect");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("Operation canceled");
    default: return QStringLiteral("Unknown error");
    }
}

QString statusFailureText(QNetworkReply::NetworkError error, const QUrl &url, const QByteArray &reason)
{
    if (error == QNetworkReply::AuthenticationRequiredError)
        return QStringLiteral("Host requires authentication");
    if (error == QNetworkReply::ProxyAuthenticationRequiredError)
        return QStringLiteral("Proxy requires authentication");
    // Both values go in with a single arg() call, so a percent sequence inside an encoded URL is
    // not taken for the second placeholder.
    return QStringLiteral("Error transferring %1 - server replied: %2").arg(url.toString(), QString::fromLatin1(reason));
}

} // namespace vesk::base::net
