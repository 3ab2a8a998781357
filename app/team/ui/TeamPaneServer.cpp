// The TAK server section: choosing the program's hosted relay, a custom
// relay address or the live link of the team server the user is signed in
// to, and the button and controls that follow the link; the session
// connects and words the status.
#include "app/team/ui/TeamPane.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSslConfiguration>
#include <QStyle>
#include <QUrl>

namespace vesk::app::team {

// The environment variable wins over the saved setting, and the built-in address comes last. A
// variable holding only spaces counts as unset.
QString TeamPane::hostedRelayUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("VESK_TAK_RELAY").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QSettings().value(QStringLiteral("team/relayUrl"), QStringLiteral("wss://tak.quorvale.app/relay")).toString();
}

// Any status other than Off makes this a disconnect, so a link that is still connecting can be
// ended too. The account's token and TLS setup go only with the account's own address; the other
// entries connect with an empty token and the default setup.
void TeamPane::toggleTakServer()
{
    if (takLink()->status() != vesk::links::TakLink::Off) {
        disconnectTakServer();
        return;
    }
    if (usesAccountServer() && signedInServer().url.isValid()) {
        const SignedInServer &account = signedInServer();
        connectTakServer(account.url.toString(), account.token, account.tls);
        return;
    }
    QString address = hostedRelayUrl();
    if (m_serverCombo->currentData().toString() == QLatin1String("own")) {
        const QString normalized = vesk::links::TakLink::normalizeUrl(m_serverAddressEdit->text());
        // An address that cannot be normalized ends here, before the saved one is overwritten.
        if (normalized.isEmpty()) {
            m_session->serverNeedsAddress();
            return;
        }
        m_serverAddressEdit->setText(normalized);
        QSettings().setValue(QStringLiteral("team/ownUrl"), normalized);
        address = normalized;
    }
    connectTakServer(address, QString(), QSslConfiguration::defaultConfiguration());
}

// Ends a running link before it switches the entry and connects. The address is used as given; it
// is neither normalized nor saved, unlike in toggleTakServer.
void TeamPane::connectOwnServer(const QString &address)
{
    if (takLink()->status() != vesk::links::TakLink::Off)
        takLink()->stop();
    const int own = m_serverCombo->findData(QStringLiteral("own"), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (own >= 0)
        m_serverCombo->setCurrentIndex(own);
    m_serverAddressEdit->setText(address);
    connectTakServer(address, QString(), QSslConfiguration::defaultConfiguration());
}

void TeamPane::showTakStatus(vesk::links::TakLink::Status status)
{
    m_serverConnectButton->setText(status == vesk::links::TakLink::Off ? tr("Connect") : tr("Disconnect"));
    m_serverConnectButton->setProperty("role", status == vesk::links::TakLink::Off ? QStringLiteral("primary") : QString());
    // A style sheet rule that depends on a property is not applied again when the property
    // changes; taking the style off and putting it back does that.
    m_serverConnectButton->style()->unpolish(m_serverConnectButton);
    m_serverConnectButton->style()->polish(m_serverConnectButton);
    // The choice is locked while a link runs, so the user cannot make the section name a server
    // other than the one in use.
    m_serverCombo->setEnabled(status == vesk::links::TakLink::Off);
    m_serverAddressEdit->setEnabled(status == vesk::links::TakLink::Off);
}

int TeamPane::accountEntry() const
{
    return m_serverCombo->findData(QStringLiteral("account"), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

bool TeamPane::usesAccountServer() const
{
    return TeamLinks::entryOf(m_serverCombo->currentData().toString()) == TeamLinks::ServerEntry::Account;
}

// Without connectNow, a link running on the account entry gets the new token in place if the URL
// is the same, and is restarted if the URL differs; with no link running, the entry is only
// selected. connectNow connects in every case, ending a running link first.
void TeamPane::setAccount(const QUrl &url, const QString &token, const QSslConfiguration &tls, const QString &label,
                          const QString &note, bool connectNow)
{
    // Both comparisons must be made before the session takes the new account, after which the old
    // URL is gone, and before the entry is selected below.
    const bool wasAccount = usesAccountServer();
    const bool sameUrl = url == signedInServer().url;
    m_session->setAccount(SignedInServer{url, token, tls, label, note});
    const QString entryText = tr("Signed in: %1").arg(label);
    int entry = accountEntry();
    if (entry < 0) {
        m_serverCombo->insertItem(0, entryText, QStringLiteral("account"));
        entry = 0;
    } else {
        m_serverCombo->setItemText(entry, entryText);
    }
    const bool running = takLink()->status() != vesk::links::TakLink::Off;
    if (running && !wasAccount && !connectNow)
        return; // the link runs on another entry: only the entry's text changes
    m_serverCombo->setCurrentIndex(entry);
    pushServerEntry();
    if (wasAccount && running && sameUrl)
        takLink()->setToken(token);
    if (connectNow || (wasAccount && running && !sameUrl)) {
        if (running)
            takLink()->stop();
        connectTakServer(url.toString(), token, tls);
    }
}

void TeamPane::clearAccount()
{
    // The disconnect comes first because it depends on the account entry still being selected;
    // once the entry is removed, usesAccountServer no longer tells whose link is running.
    if (usesAccountServer() && takLink()->status() != vesk::links::TakLink::Off)
        disconnectTakServer();
    m_session->clearAccount();
    const int entry = accountEntry();
    if (entry >= 0)
        m_serverCombo->removeItem(entry);
    pushServerEntry();
}

} // namespace vesk::app::team
