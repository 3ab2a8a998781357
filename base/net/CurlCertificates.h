#pragma once

// The certificate side of the libcurl replies, for this library only:
// OpenSSL's chain and verification results turned into Qt's certificates
// and faults, checked in the handshake (from libcurl's SSL context hook).
// No state beyond one read-only set of the system's authorities.

#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <openssl/x509.h>

namespace vesk::base::net {

// What OpenSSL's verification result (as libcurl keeps it) is called in Qt;
// 0 (the chain held but libcurl refused the name) is HostNameMismatch,
// codes without a Qt name UnspecifiedError.
QSslError::SslError tlsErrorFor(long verifyResult);

// The system's authorities as Qt reads them, read once per process (the
// set never changes while the program runs); any thread.
const QSet<QSslCertificate> &systemAuthorities();

// The certificate in Qt's form; a null one for null or unencodable input.
QSslCertificate toQt(X509 *certificate);

// Whether `certificate` is issued to `host`: an IP address literal against
// its address entries, a name against its DNS names (wildcards as OpenSSL
// allows them). False for a null certificate or an empty host.
bool certificateNames(X509 *certificate, const QString &host);

// What a peer's chain holds and what is wrong with it.
struct PeerChainCheck {
    // The certificates the peer sent, leaf first (the leaf alone when it
    // sent no others).
    QList<QSslCertificate> chain;
    // Every fault OpenSSL finds on its way through the chain (it is told to
    // go on past each), each once; the context's error when verification
    // failed without naming one; then HostNameMismatch when the leaf is not
    // issued to `host`. Empty when the chain earns trust.
    QList<QSslError> faults;
};

// Verifies the chain of `context` (OpenSSL's store context in the
// handshake) for `host`. Leaves the context's own error as OpenSSL set it.
PeerChainCheck checkPeerChain(X509_STORE_CTX *context, const QString &host);

} // namespace vesk::base::net
