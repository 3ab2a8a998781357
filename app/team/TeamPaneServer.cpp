// The TAK server section: choosing the program's hosted relay or a custom
// relay address, connecting and disconnecting, and the status line and
// button that follow the link.
#include "app/team/TeamPane.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSslConfiguration>
#include <QStyle>
#include <QUrl>

#include "links/TakMesh.h"

namespace vesk::app {

QString TeamPane::hostedRelayUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("VESK_TAK_RELAY").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QSettings().value(QStringLiteral("team/relayUrl"), QStringLiteral("wss://tak.quorvale.app/relay")).toString();
}

void TeamPane::toggleTakServer()
{
    if (takLink_->status() != TakLink::Off) {
        disconnectTakServer();
        return;
    }
    QString address = hostedRelayUrl();
    if (serverCombo_->currentData().toString() == QLatin1String("own")) {
        const QString normalized = TakLink::normalizeUrl(serverAddressEdit_->text());
        if (normalized.isEmpty()) {
            serverStatusLabel_->setText(tr("Enter your TAK server's relay address."));
            return;
        }
        serverAddressEdit_->setText(normalized);
        QSettings().setValue(QStringLiteral("team/ownUrl"), normalized);
        address = normalized;
    }
    connectTakServer(address, QString(), QSslConfiguration::defaultConfiguration());
}

bool TeamPane::connectTakServer(const QString &address, const QString &token, const QSslConfiguration &tls)
{
    serverStatusLabel_->setText(tr("Connecting to the TAK server…"));
    takAddress_ = address;
    takLink_->start(QUrl(address, QUrl::TolerantMode), token, tls);
    if (!rosterTimer_.isActive())
        rosterTimer_.start();
    if (hooks_.log)
        hooks_.log(tr("TAK: connecting to %1").arg(address));
    return true;
}

void TeamPane::disconnectTakServer()
{
    takLink_->stop();
    updateLinkTimers();
    forgetLinkContacts(false);
    refreshContacts();
    serverStatusLabel_->setText(tr("TAK server disconnected."));
}

void TeamPane::showTakStatus(TakLink::Status status)
{
    serverConnectButton_->setText(status == TakLink::Off ? tr("Connect") : tr("Disconnect"));
    serverConnectButton_->setProperty("role", status == TakLink::Off ? QStringLiteral("primary") : QString());
    serverConnectButton_->style()->unpolish(serverConnectButton_);
    serverConnectButton_->style()->polish(serverConnectButton_);
    serverCombo_->setEnabled(status == TakLink::Off);
    serverAddressEdit_->setEnabled(status == TakLink::Off);
    sendButton_->setEnabled(status == TakLink::Connected || nearby_->isOn());
    updateLinkTimers();
    if (status == TakLink::Connected) {
        const QString text = serverCombo_->currentData().toString() == QLatin1String("own")
            ? tr("Connected to your TAK server at %1").arg(takAddress_)
            : tr("Connected to the QUORVALE TAK server");
        serverStatusLabel_->setText(text + tr(" — sharing position and chat."));
        if (hooks_.log)
            hooks_.log(tr("TAK: %1").arg(text));
    } else if (status == TakLink::Reconnecting) {
        serverStatusLabel_->setText(tr("Connection lost — reconnecting…"));
    }
    refreshTrayStatus();
}

} // namespace vesk::app
