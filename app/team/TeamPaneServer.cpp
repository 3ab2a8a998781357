// The TAK server section: choosing the program's hosted relay, a custom
// relay address or the live link of the team server the user is signed in
// to, connecting and disconnecting, and the status line and button that
// follow the link.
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

// Picks a relay address from the combo's entry, runs the link on it and makes the widgets follow
// the link's status. toggleTakServer chooses between account, own address and hosted relay and
// hands over to connectTakServer, while showTakStatus locks the choice as long as the link is not
// Off. The account entry exists only between setAccount and clearAccount, and its data value
// "account" is what the other methods look for, not its text or position.
QString TeamPane::hostedRelayUrl()
{
    // The environment variable overrides the saved setting; one holding only spaces counts as
    // unset because of the trim.
    const QString fromEnvironment = qEnvironmentVariable("VESK_TAK_RELAY").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QSettings().value(QStringLiteral("team/relayUrl"), QStringLiteral("wss://tak.quorvale.app/relay")).toString();
}

void TeamPane::toggleTakServer()
{
    // Any status but Off counts as running, so pressing the button during a reconnect ends the
    // attempts instead of starting a second link.
    if (takLink_->status() != TakLink::Off) {
        disconnectTakServer();
        return;
    }
    if (usesAccountServer() && account_.url.isValid()) {
        connectTakServer(account_.url.toString(), account_.token, account_.tls);
        return;
    }
    QString address = hostedRelayUrl();
    if (serverCombo_->currentData().toString() == QLatin1String("own")) {
        const QString normalized = TakLink::normalizeUrl(serverAddressEdit_->text());
        // An address that cannot be normalized ends here, before the saved one is overwritten or
        // the link is touched.
        if (normalized.isEmpty()) {
            serverStatusLabel_->setText(tr("Enter your TAK server's relay address."));
            return;
        }
        serverAddressEdit_->setText(normalized);
        QSettings().setValue(QStringLiteral("team/ownUrl"), normalized);
        address = normalized;
    }
    // The own and hosted relays get an empty token and the default TLS setup, so the account's
    // credentials stay with the account's server.
    connectTakServer(address, QString(), QSslConfiguration::defaultConfiguration());
}

bool TeamPane::connectTakServer(const QString &address, const QString &token, const QSslConfiguration &tls)
{
    serverStatusLabel_->setText(tr("Connecting to the TAK server…"));
    takLink_->start(QUrl(address, QUrl::TolerantMode), token, tls);
    if (!rosterTimer_.isActive())
        rosterTimer_.start();
    if (hooks_.log)
        hooks_.log(tr("TAK: connecting to %1").arg(address));
    // Says only that the start was requested; whether the link comes up is known later from its
    // status.
    return true;
}

void TeamPane::disconnectTakServer()
{
    takLink_->stop();
    updateLinkTimers();
    // Contacts also heard nearby stay. The call changes only the map, hence the redraw after it.
    forgetLinkContacts(false);
    refreshContacts();
    serverStatusLabel_->setText(tr("TAK server disconnected."));
}

void TeamPane::showTakStatus(TakLink::Status status)
{
    serverConnectButton_->setText(status == TakLink::Off ? tr("Connect") : tr("Disconnect"));
    serverConnectButton_->setProperty("role", status == TakLink::Off ? QStringLiteral("primary") : QString());
    // Qt does not re-evaluate style sheet rules when a dynamic property changes; without unpolish
    // and polish the button would keep the look of its former role.
    serverConnectButton_->style()->unpolish(serverConnectButton_);
    serverConnectButton_->style()->polish(serverConnectButton_);
    // Locked while the link runs, because the text below names the server by the current entry,
    // which must still be the one connected to.
    serverCombo_->setEnabled(status == TakLink::Off);
    serverAddressEdit_->setEnabled(status == TakLink::Off);
    sendButton_->setEnabled(status == TakLink::Connected || nearby_->isOn());
    updateLinkTimers();
    // Only Connected and Reconnecting write the status line here. For Off, the text set by
    // disconnectTakServer stays.
    if (status == TakLink::Connected) {
        const QString entry = serverCombo_->currentData().toString();
        QString text;
        if (entry == QLatin1String("account"))
            text = takLink_->token().isEmpty()
                ? tr("Connected to %1 without your sign-in. %2").arg(account_.label, account_.note)
                : tr("Connected to %1").arg(account_.label);
        else if (entry == QLatin1String("own"))
            text = tr("Connected to your TAK server at %1").arg(takLink_->url().toString());
        else
            text = tr("Connected to the QUORVALE TAK server");
        serverStatusLabel_->setText(text + tr(" — sharing position and chat."));
        if (hooks_.log)
            hooks_.log(tr("TAK: %1").arg(text));
    } else if (status == TakLink::Reconnecting) {
        serverStatusLabel_->setText(tr("Connection lost — reconnecting…"));
    }
    refreshTrayStatus();
}

int TeamPane::accountEntry() const
{
    return serverCombo_->findData(QStringLiteral("account"), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

bool TeamPane::usesAccountServer() const
{
    return serverCombo_->currentData().toString() == QLatin1String("account");
}

void TeamPane::setAccount(const QUrl &url, const QString &token, const QSslConfiguration &tls, const QString &label,
                          const QString &note, bool connectNow)
{
    // Both answers are needed from before the change: account_ is overwritten next, and the new
    // entry may become the current one.
    const bool wasAccount = usesAccountServer();
    const bool sameUrl = url == account_.url;
    account_ = SignedInServer{url, token, tls, label, note};
    const QString entryText = tr("Signed in: %1").arg(label);
    int entry = accountEntry();
    if (entry < 0) {
        serverCombo_->insertItem(0, entryText, QStringLiteral("account"));
        entry = 0;
    } else {
        serverCombo_->setItemText(entry, entryText);
    }
    const bool running = takLink_->status() != TakLink::Off;
    if (running && !wasAccount && !connectNow)
        return; // the link runs on another entry: only the entry's text changes
    serverCombo_->setCurrentIndex(entry);
    // With the same address the running link just takes the new token. A changed address needs a
    // stop and a new start, which the next branch does if the account entry was in use.
    if (wasAccount && running && sameUrl)
        takLink_->setToken(token);
    if (connectNow || (wasAccount && running && !sameUrl)) {
        if (running)
            takLink_->stop();
        connectTakServer(url.toString(), token, tls);
    }
}

void TeamPane::clearAccount()
{
    // The disconnect comes before the entry is removed, since removal moves the combo to another
    // entry and usesAccountServer would then answer false while the account's link still ran.
    if (usesAccountServer() && takLink_->status() != TakLink::Off)
        disconnectTakServer();
    account_ = SignedInServer{};
    const int entry = accountEntry();
    if (entry >= 0)
        serverCombo_->removeItem(entry);
}

} // namespace vesk::app
