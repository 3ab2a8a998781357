#pragma once

// The network access every fetcher of the program uses. Qt's own HTTP
// reads an answer in its network thread ahead of the reply's owner: an
// authentication answer (401, 407) is read whole before the reply hears of
// it, and a busy owner thread cannot hold back what that thread reads. The
// manager made here sends http and https requests through libcurl instead,
// driven in the manager's own thread, so nothing is read while the owner is
// busy and a capped reply (base/net/CappedReply.h) stops its transfer in the
// write callback whatever the status, a Content-Length over the cap refused
// before the body is read. Other schemes (file, data, qrc) go to Qt.
//
// The replies behave as the fetchers rely on: status code and reason
// attributes, raw and known headers, cookies from and to the manager's
// jar, redirect policies (manager's and request's; same-origin requests
// never leave their origin, user-verified ones wait for redirectAllowed),
// bodies for POST, PUT and custom verbs, transfer time-outs, proxies as the
// manager or Qt's proxy factory gives them, HTTP/1.1, the system's
// certificate authorities plus those the request's TLS configuration adds,
// and sslErrors/ignoreSslErrors. The certificate is judged while libcurl
// meets the server, before a byte of the request is sent: a chain or host
// name the request does not trust ends the handshake, and the errors (as Qt
// names them) go to the sslErrors receivers, who read the peer's chain with
// peerCertificateChain() below. When they ignore the errors the request is
// sent again, pinned to the public key they saw.

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>

class QNetworkReply;

namespace vesk::base::net {

class CurlDriver;

class NetworkAccess : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit NetworkAccess(QObject *parent = nullptr);
    ~NetworkAccess() override;

    // True when someone listens to this manager's sslErrors.
    bool hasSslErrorReceivers() const;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    CurlDriver *m_driver = nullptr;
};

// The manager the program's fetchers use (a NetworkAccess).
QNetworkAccessManager *makeNetworkAccess(QObject *parent);

// The certificates the server of `reply` sent, its own first: what an
// sslErrors receiver decides on, from this manager's replies or Qt's.
QList<QSslCertificate> peerCertificateChain(const QNetworkReply *reply);

} // namespace vesk::base::net
