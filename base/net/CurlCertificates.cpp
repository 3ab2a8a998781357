/*
 * Runs OpenSSL's chain verification for one TLS peer and hands the outcome back in Qt's types.
 * checkPeerChain copies the chain, points the thread's fault list at its result, lets
 * X509_verify_cert report problems to collectFault, and then checks the leaf against the host by
 * itself. Certificates cross over as DER through toQt, result codes through tlsErrorFor. The fault
 * list is what a caller judges by, since the callback lets verification go on past errors.
 */
#include "base/net/CurlCertificates.h"

#include <QByteArray>
#include <QHostAddress>
#include <QSslConfiguration>

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace vesk::base::net {
namespace {

// The faults OpenSSL finds in one chain, collected while it verifies (it
// is told to go on past each, so that all of them are seen). OpenSSL's
// verify callback gets its store context and no pointer of ours, so the
// list being filled is found through this thread's variable: set around
// X509_verify_cert by checkPeerChain only, on the thread that verifies,
// and null otherwise.
thread_local QList<QSslError> *tlsFaultsFound = nullptr;

// Returning 1 tells OpenSSL to carry on, so a chain with an expired leaf and an unknown issuer
// yields both faults.
int collectFault(int ok, X509_STORE_CTX *context)
{
    if (!ok && tlsFaultsFound) {
        const QSslError fault(tlsErrorFor(X509_STORE_CTX_get_error(context)), toQt(X509_STORE_CTX_get_current_cert(context)));
        // A fault is a repeat only when error and certificate both match: two expired certificates
        // in one chain give two entries.
        if (!tlsFaultsFound->contains(fault))
            tlsFaultsFound->append(fault);
    }
    return 1;
}

} // namespace

QSslError::SslError tlsErrorFor(long verifyResult)
{
    switch (verifyResult) {
    case 0: return QSslError::HostNameMismatch; // the chain held; libcurl refused the name
    case 2: return QSslError::UnableToGetIssuerCertificate;
    case 4: return QSslError::UnableToDecryptCertificateSignature;
    case 6: return QSslError::UnableToDecodeIssuerPublicKey;
    case 7: return QSslError::CertificateSignatureFailed;
    case 9: return QSslError::CertificateNotYetValid;
    case 10: return QSslError::CertificateExpired;
    case 13: return QSslError::InvalidNotBeforeField;
    case 14: return QSslError::InvalidNotAfterField;
    case 18: return QSslError::SelfSignedCertificate;
    case 19: return QSslError::SelfSignedCertificateInChain;
    case 20: return QSslError::UnableToGetLocalIssuerCertificate;
    case 21: return QSslError::UnableToVerifyFirstCertificate;
    case 23: return QSslError::CertificateRevoked;
    case 24: return QSslError::InvalidCaCertificate;
    case 25: return QSslError::PathLengthExceeded;
    case 26: return QSslError::InvalidPurpose;
    case 27: return QSslError::CertificateUntrusted;
    case 28: return QSslError::CertificateRejected;
    default: return QSslError::UnspecifiedError;
    }
}

const QSet<QSslCertificate> &systemAuthorities()
{
    static const QSet<QSslCertificate> all = [] {
        const QList<QSslCertificate> list = QSslConfiguration::systemCaCertificates();
        return QSet<QSslCertificate>(list.begin(), list.end());
    }();
    return all;
}

QSslCertificate toQt(X509 *certificate)
{
    if (!certificate)
        return QSslCertificate();
    // The first call only measures: with a null output, i2d_X509 returns the DER length, or a
    // negative value on failure.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        return QSslCertificate();
    QByteArray der(length, Qt::Uninitialized);
    // i2d_X509 moves the pointer past what it wrote, so it gets a copy of the array's pointer.
    auto *out = reinterpret_cast<unsigned char *>(der.data());
    i2d_X509(certificate, &out);
    return QSslCertificate(der, QSsl::Der);
}

bool certificateNames(X509 *certificate, const QString &host)
{
    if (!certificate || host.isEmpty())
        return false;
    const QByteArray name = host.toUtf8();
    const QHostAddress address(host);
    if (!address.isNull())
        return X509_check_ip_asc(certificate, name.constData(), 0) == 1;
    return X509_check_host(certificate, name.constData(), size_t(name.size()), 0, nullptr) == 1;
}

PeerChainCheck checkPeerChain(X509_STORE_CTX *context, const QString &host)
{
    PeerChainCheck check;
    X509 *leaf = X509_STORE_CTX_get0_cert(context);
    if (STACK_OF(X509) *sent = X509_STORE_CTX_get0_untrusted(context)) {
        for (int i = 0; i < sk_X509_num(sent); ++i)
            check.chain.append(toQt(sk_X509_value(sent, i)));
    }
    if (check.chain.isEmpty() && leaf)
        check.chain.append(toQt(leaf));

    QList<QSslError> &faults = check.faults;
    tlsFaultsFound = &faults;
    X509_STORE_CTX_set_verify_cb(context, &collectFault);
    const int verified = X509_verify_cert(context);
    tlsFaultsFound = nullptr;
    // Covers a verification that failed without the callback recording anything, so that a failure
    // cannot look like an empty fault list.
    if (verified <= 0 && faults.isEmpty())
        faults.append(QSslError(tlsErrorFor(X509_STORE_CTX_get_error(context)), toQt(leaf)));
    // Checked apart from the chain: a sound chain issued to another host still ends with this one
    // fault.
    if (!certificateNames(leaf, host))
        faults.append(QSslError(QSslError::HostNameMismatch, toQt(leaf)));
    return check;
}

} // namespace vesk::base::net
