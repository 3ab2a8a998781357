// The session's trust in a server's certificate: the fingerprint the user
// accepted for an address, which certificate errors that trust covers, and
// the authority it adds to the TLS configuration.
#include "app/server/ServerSession.h"

#include "base/secrets/SecretStore.h"
#include "base/BoundedJson.h"
#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSettings>
#include <QSslCertificate>
#include <QSysInfo>
#include <QTimer>
#include <QWebSocket>

#include <array>

namespace vesk::app::server {

// The settings key of an address: the lower-cased host and the port, 443 when the URL names none,
// so "Example.org" and "example.org:443" share one entry. Hashing leaves only hex digits after the
// slash, whatever the host contains. Changing the text hashed here or the length kept makes stored
// authorities unfindable.
QString trustKey(const QUrl &address)
{
    const QString text = address.host().toLower() + QLatin1Char(' ') + QString::number(address.port(443));
    const QByteArray hex = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("serverTrust/") + QString::fromLatin1(hex.left(32));
}

// Upper-case hex pairs with colons, like "AB:CD:…". Fingerprints are compared as plain strings, so
// setTrustedFingerprint has to arrive at this same form.
QString certificateFingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// True only when every error concerns an issuer that is not known. One error of another kind
// decides for the whole list: self-signed plus a host name mismatch gives false.
bool acceptableSslErrors(const QList<QSslError> &errors)
{
    // With no errors the loop would fall through to true, so the empty list is turned down first.
    if (errors.isEmpty())
        return false;
    for (const QSslError &e : errors) {
        switch (e.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted: break;
        default: return false;
        }
    }
    return true;
}

// --- trust ------------------------------------------------------------------

QSslCertificate ServerSession::trustedAuthority() const
{
    if (!m_address.isValid())
        return QSslCertificate();
    const QByteArray pem = QSettings().value(trustKey(m_address)).toString().toLatin1();
    if (pem.isEmpty())
        return QSslCertificate();
    // Text that does not parse gives a null certificate, the same answer as when nothing is
    // stored.
    const auto certs = QSslCertificate::fromData(pem, QSsl::Pem);
    return certs.isEmpty() ? QSslCertificate() : certs.first();
}

void ServerSession::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (!acceptableSslErrors(errors))
        return;
    QSslCertificate authority;
    const auto chain = vesk::base::net::peerCertificateChain(reply);
    for (const QSslCertificate &c : chain) {
        // The last self-signed certificate in the chain wins. A chain without one leaves the
        // authority null, and nothing is asked or stored.
        if (c.isSelfSigned())
            authority = c;
    }
    if (authority.isNull() || authority == trustedAuthority())
        return;
    const QString fingerprint = certificateFingerprint(authority);
    if (!m_trustedFingerprint.isEmpty() && m_trustedFingerprint == fingerprint) {
        // Matched the fingerprint given in advance: remember the authority,
        // but leave these errors standing; the request is asked again on a
        // connection that verifies chain and host name against it.
        QSettings settings;
        settings.setValue(trustKey(m_address), QString::fromLatin1(authority.toPem()));
        settings.sync();
        m_retryAfterStoredTrust = true;
        return;
    }
    // Several requests can fail on the same certificate; the flag lets the first one ask and holds
    // until trust() clears it.
    if (m_state == ServerState::Checking && !m_trustAsked) {
        m_trustAsked = true;
        ServerTrust t;
        t.host = m_address.host(QUrl::FullyDecoded);
        t.authority = authority.subjectDisplayName();
        t.fingerprint = fingerprint;
        t.pem = authority.toPem();
        // An equal stored authority has already returned above, so a non-null one here is a
        // different certificate.
        t.changed = !trustedAuthority().isNull();
        // Raised from the event loop, so a handler that confirms at once
        // does not run inside the handshake.
        QMetaObject::invokeMethod(
            this, [this, t] { emit trustNeeded(t); }, Qt::QueuedConnection);
    }
}

void ServerSession::trust(const ServerTrust &t)
{
    const auto certs = QSslCertificate::fromData(t.pem, QSsl::Pem);
    // The fingerprint is computed again from the PEM, so what gets stored is the one certificate
    // whose fingerprint the question carried.
    if (certs.size() != 1 || certs.first().isNull() || certificateFingerprint(certs.first()) != t.fingerprint ||
        !m_address.isValid()) {
        fail(QStringLiteral("That certificate could not be read."));
        return;
    }
    QSettings settings;
    settings.setValue(trustKey(m_address), QString::fromLatin1(t.pem));
    settings.sync();
    m_trustAsked = false;
    // Drops kept connections, so that the next request makes a new handshake.
    m_net->clearConnectionCache();
    if (!m_password.isEmpty())
        probe();
}

void ServerSession::setTrustedFingerprint(const QString &text)
{
    // Spaces go and letters are raised, so " ab:cd " becomes "AB:CD"; colons stay because the
    // compared form has them.
    m_trustedFingerprint = text.trimmed().toUpper().remove(QLatin1Char(' '));
}

} // namespace vesk::app::server
