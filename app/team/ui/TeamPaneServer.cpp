// The TAK server section: choosing the program's hosted relay, a custom
// relay address or the live link of the team server the user is signed in
// to, connecting and disconnecting, and the status line and button that
// follow the link.
#include "app/team/ui/TeamPane.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSslConfiguration>
#include <QStyle>
#include <QUrl>

#include "links/TakMesh.h"

namespace vesk::app::team {

QString TeamPane::hostedRelayUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("VESK_TAK_RELAY").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QSettings().value(QStringLiteral("team/relayUrl"), QStringLiteral("wss://tak.quorvale.app/relay")).toString();
}

void TeamPane::toggleTakServer()
{
    if (m_takLink->status() != vesk::links::TakLink::Off) {
        disconnectTakServer();
        return;
    }
    if (usesAccountServer() && m_links.account().url.isValid()) {
        const SignedInServer &account = m_links.account();
        connectTakServer(account.url.toString(), account.token, account.tls);
        return;
    }
    QString address = hostedRelayUrl();
    if (m_serverCombo->currentData().toString() == QLatin1String("own")) {
        const QString normalized = vesk::links::TakLink::normalizeUrl(m_serverAddressEdit->text());
        if (normalized.isEmpty()) {
            m_links.serverNeedsAddress();
            m_serverStatusLabel->setText(m_links.serverLine());
            return;
        }
        m_serverAddressEdit->setText(normalized);
        QSettings().setValue(QStringLiteral("team/ownUrl"), normalized);
        address = normalized;
    }
    connectTakServer(address, QString(), QSslConfiguration::defaultConfiguration());
}

bool TeamPane::connectTakServer(const QString &address, const QString &token, const QSslConfiguration &tls)
{
    m_links.serverConnecting();
    m_serverStatusLabel->setText(m_links.serverLine());
    m_takLink->start(QUrl(address, QUrl::TolerantMode), token, tls);
    if (!m_rosterTimer.isActive())
        m_rosterTimer.start();
    if (m_hooks.log)
        m_hooks.log(tr("TAK: connecting to %1").arg(address));
    return true;
}

void TeamPane::connectOwnServer(const QString &address)
{
    if (m_takLink->status() != vesk::links::TakLink::Off)
        m_takLink->stop();
    const int own = m_serverCombo->findData(QStringLiteral("own"), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (own >= 0)
        m_serverCombo->setCurrentIndex(own);
    m_serverAddressEdit->setText(address);
    connectTakServer(address, QString(), QSslConfiguration::defaultConfiguration());
}

void TeamPane::disconnectTakServer()
{
    m_takLink->stop();
    updateLinkTimers();
    forgetLinkContacts(false);
    refreshContacts();
    m_links.serverStopped();
    m_serverStatusLabel->setText(m_links.serverLine());
}

void TeamPane::showTakStatus(vesk::links::TakLink::Status status)
{
    m_serverConnectButton->setText(status == vesk::links::TakLink::Off ? tr("Connect") : tr("Disconnect"));
    m_serverConnectButton->setProperty("role", status == vesk::links::TakLink::Off ? QStringLiteral("primary") : QString());
    m_serverConnectButton->style()->unpolish(m_serverConnectButton);
    m_serverConnectButton->style()->polish(m_serverConnectButton);
    m_serverCombo->setEnabled(status == vesk::links::TakLink::Off);
    m_serverAddressEdit->setEnabled(status == vesk::links::TakLink::Off);
    m_chatBox.send->setEnabled(status == vesk::links::TakLink::Connected || m_nearby->isOn());
    updateLinkTimers();
    if (status == vesk::links::TakLink::Connected) {
        const QString text = m_links.serverConnected(TeamLinks::entryOf(m_serverCombo->currentData().toString()),
                                                     !m_takLink->token().isEmpty(), m_takLink->url().toString());
        m_serverStatusLabel->setText(m_links.serverLine());
        if (m_hooks.log)
            m_hooks.log(tr("TAK: %1").arg(text));
    } else if (status == vesk::links::TakLink::Reconnecting) {
        m_links.serverReconnecting();
        m_serverStatusLabel->setText(m_links.serverLine());
    }
    refreshTrayStatus();
}

int TeamPane::accountEntry() const
{
    return m_serverCombo->findData(QStringLiteral("account"), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

bool TeamPane::usesAccountServer() const
{
    return TeamLinks::entryOf(m_serverCombo->currentData().toString()) == TeamLinks::ServerEntry::Account;
}

void TeamPane::setAccount(const QUrl &url, const QString &token, const QSslConfiguration &tls, const QString &label,
                          const QString &note, bool connectNow)
{
    const bool wasAccount = usesAccountServer();
    const bool sameUrl = url == m_links.account().url;
    m_links.setAccount(SignedInServer{url, token, tls, label, note});
    const QString entryText = tr("Signed in: %1").arg(label);
    int entry = accountEntry();
    if (entry < 0) {
        m_serverCombo->insertItem(0, entryText, QStringLiteral("account"));
        entry = 0;
    } else {
        m_serverCombo->setItemText(entry, entryText);
    }
    const bool running = m_takLink->status() != vesk::links::TakLink::Off;
    if (running && !wasAccount && !connectNow)
        return; // the link runs on another entry: only the entry's text changes
    m_serverCombo->setCurrentIndex(entry);
    if (wasAccount && running && sameUrl)
        m_takLink->setToken(token);
    if (connectNow || (wasAccount && running && !sameUrl)) {
        if (running)
            m_takLink->stop();
        connectTakServer(url.toString(), token, tls);
    }
}

void TeamPane::clearAccount()
{
    if (usesAccountServer() && m_takLink->status() != vesk::links::TakLink::Off)
        disconnectTakServer();
    m_links.clearAccount();
    const int entry = accountEntry();
    if (entry >= 0)
        m_serverCombo->removeItem(entry);
}

} // namespace vesk::app::team
