// The Team Sync pane's frame: its widgets and settings, joining and
// leaving, the link's reports, and the session code's buttons.
#include "app/sync/ui/TeamSyncPane.h"

#include "ui/kit/ChatBox.h"
#include "ui/kit/ChoiceBox.h"
#include "ui/kit/CaptionRow.h"
#include "ui/kit/Kit.h"
#include "ui/kit/RosterTree.h"
#include "ui/kit/PaneColumn.h"
#include "app/kit/QrDialog.h"
#include "app/sync/SyncCodes.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QUuid>
#include <QVBoxLayout>

#include <stdexcept>

namespace vesk::app::sync::ui {

namespace {

const QStringList &roles()
{
    static const QStringList list{QStringLiteral("Member"), QStringLiteral("Team Lead"), QStringLiteral("HQ"),
                                  QStringLiteral("Medic"),  QStringLiteral("K9"),        QStringLiteral("RTO")};
    return list;
}

} // namespace

QString readSyncPeerId()
{
    QSettings settings;
    QString id = settings.value(QStringLiteral("sync/peerId")).toString();
    if (id.isEmpty()) {
        id = QStringLiteral("d") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        settings.setValue(QStringLiteral("sync/peerId"), id);
    }
    return id;
}

QString syncPeerId() { return readSyncPeerId(); }

QString TeamSyncPane::teamColour(const QString &teamName)
{
    static const std::map<QString, QString> table{
        {QStringLiteral("Cyan"), QStringLiteral("#00ffff")},       {QStringLiteral("White"), QStringLiteral("#ffffff")},
        {QStringLiteral("Yellow"), QStringLiteral("#ffff00")},     {QStringLiteral("Orange"), QStringLiteral("#ff8000")},
        {QStringLiteral("Magenta"), QStringLiteral("#ff00ff")},    {QStringLiteral("Red"), QStringLiteral("#ff0000")},
        {QStringLiteral("Maroon"), QStringLiteral("#800000")},     {QStringLiteral("Purple"), QStringLiteral("#800080")},
        {QStringLiteral("Dark Blue"), QStringLiteral("#00008b")},  {QStringLiteral("Blue"), QStringLiteral("#0000ff")},
        {QStringLiteral("Teal"), QStringLiteral("#008080")},       {QStringLiteral("Green"), QStringLiteral("#00ff00")},
        {QStringLiteral("Dark Green"), QStringLiteral("#006400")}, {QStringLiteral("Brown"), QStringLiteral("#a52a2a")},
    };
    const auto it = table.find(teamName);
    return it == table.end() ? QStringLiteral("#00ffff") : it->second;
}

TeamSyncPane::TeamSyncPane(const TeamSyncHooks &hooks, QWidget *parent, TeamSyncServices services)
    : QWidget(parent), m_hooks(hooks), m_services(std::move(services))
{
    m_link = new SyncLink(m_services.link, this);

    auto *page = vesk::ui::kit::makePaneColumn(this);
    page->addWidget(vesk::ui::kit::makeSectionRow(tr("Team Sync")));
    page->addWidget(vesk::ui::kit::makePadded(
        vesk::ui::kit::makeHintLabel(tr("Share a live map with your team: positions, markers and chat, on one session code."))));
    page->addSpacing(8);

    auto *form = new QWidget;
    auto *grid = vesk::ui::kit::makePaneGrid(form, 12, 8);
    m_transportBox = new vesk::ui::kit::ChoiceBox;
    for (int i = 0; i < 3; ++i) {
        const SyncTransport &row = syncTransport(i);
        m_transportBox->addItem(QString::fromUtf8(row.label.data(), row.label.size()),
                                QString::fromUtf8(row.key.data(), row.key.size()));
    }
    QSettings settings;
    m_transportBox->setCurrentIndex(
        syncTransportFromKey(settings.value(QStringLiteral("sync/transport"), QStringLiteral("mesh")).toString().toStdString()));
    m_addressCaption = vesk::ui::kit::makeCaptionLabel(tr("Hub address"));
    m_addressEdit = new QLineEdit(settings.value(QStringLiteral("sync/address")).toString());
    m_addressEdit->setPlaceholderText(QStringLiteral("ws://192.168.1.20:8787"));
    m_codeEdit = new QLineEdit(settings.value(QStringLiteral("sync/code")).toString());
    m_codeEdit->setPlaceholderText(tr("Session code"));
    m_nameEdit = new QLineEdit(settings.value(QStringLiteral("sync/callsign")).toString());
    m_nameEdit->setPlaceholderText(QString::fromStdString(randomSyncName()));
    m_roleBox = new vesk::ui::kit::ChoiceBox;
    m_roleBox->addItems(roles());
    const int role = roles().indexOf(settings.value(QStringLiteral("sync/role"), QStringLiteral("Member")).toString());
    m_roleBox->setCurrentIndex(role < 0 ? 0 : role);
    auto *codeButtons = new QHBoxLayout;
    codeButtons->setSpacing(6);
    QPushButton *newButton = vesk::ui::kit::makePointingButton(tr("New"));
    QPushButton *copyButton = vesk::ui::kit::makePointingButton(tr("Copy"));
    QPushButton *qrButton = vesk::ui::kit::makePointingButton(tr("QR"));
    codeButtons->addWidget(newButton);
    codeButtons->addWidget(copyButton);
    codeButtons->addWidget(qrButton);
    m_joinButton = vesk::ui::kit::makePointingButton(tr("Join Session"));
    m_joinButton->setProperty("role", "primary");
    m_statusLabel = vesk::ui::kit::makeHintLabel(tr("Not in a session."));
    vesk::ui::kit::addCaptionRow(grid, 0, tr("Carried by"), m_transportBox, 2);
    grid->addWidget(m_addressCaption, 1, 0);
    grid->addWidget(m_addressEdit, 1, 1, 1, 2);
    vesk::ui::kit::addCaptionRow(grid, 2, tr("Code"), m_codeEdit);
    grid->addLayout(codeButtons, 2, 2);
    vesk::ui::kit::addCaptionRow(grid, 3, tr("Your name"), m_nameEdit, 2);
    vesk::ui::kit::addCaptionRow(grid, 4, tr("Role"), m_roleBox, 2);
    grid->addWidget(m_joinButton, 5, 0, 1, 3);
    grid->addWidget(m_statusLabel, 6, 0, 1, 3);
    page->addWidget(form);
    updateAddressRow();
    connect(m_transportBox, &QComboBox::currentIndexChanged, this, [this] {
        updateAddressRow();
        saveSettings();
    });
    connect(newButton, &QPushButton::clicked, this, &TeamSyncPane::newCode);
    connect(copyButton, &QPushButton::clicked, this, &TeamSyncPane::copyCode);
    connect(qrButton, &QPushButton::clicked, this, &TeamSyncPane::showCodeQr);
    connect(m_joinButton, &QPushButton::clicked, this, &TeamSyncPane::toggleSession);

    page->addWidget(vesk::ui::kit::makeSectionRow(tr("Team")));
    m_countLabel = vesk::ui::kit::makeHintLabel(QString());
    page->addWidget(vesk::ui::kit::makePadded(m_countLabel));
    page->addSpacing(6);
    m_memberTree = vesk::ui::kit::makeRosterTree({tr("Name"), tr("Role"), tr("Seen")});
    connect(m_memberTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { goToRow(item); });
    page->addWidget(vesk::ui::kit::makePadded(m_memberTree));
    m_clearButton = vesk::ui::kit::makePointingButton(tr("Clear people who stopped reporting"));
    m_clearButton->setToolTip(tr("People who stop reporting stay on the map, grey, where they were last seen, until "
                                 "they report again or you clear them."));
    m_clearButton->hide();
    connect(m_clearButton, &QPushButton::clicked, this, &TeamSyncPane::clearStaleMembers);
    page->addWidget(vesk::ui::kit::makePadded(m_clearButton));

    // The pane's own chat box: used only when the window carries no chat of
    // its own (no chatArrived and sendChat hooks); never placed on the page.
    m_chatBox = vesk::ui::kit::makeChatBox(this, kMaxChatLogLines, tr("Message the team"), tr("Send"));
    connect(m_chatBox.send, &QPushButton::clicked, this, &TeamSyncPane::sendChatInput);
    connect(m_chatBox.input, &QLineEdit::returnPressed, this, &TeamSyncPane::sendChatInput);
    page->addStretch(1);

    m_positionTimer.setInterval(m_services.positionMs);
    m_sweepTimer.setInterval(m_services.sweepMs);
    m_sendTimer.setInterval(m_services.sendMs);
    m_sendTimer.setSingleShot(true);
    m_refreshTimer.setInterval(m_services.refreshMs);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TeamSyncPane::flushRefresh);
    connect(&m_positionTimer, &QTimer::timeout, this, &TeamSyncPane::sendPosition);
    connect(&m_sweepTimer, &QTimer::timeout, this, &TeamSyncPane::sweepStale);
    connect(&m_sendTimer, &QTimer::timeout, this, &TeamSyncPane::sendState);

    connect(m_link, &SyncLink::statusChanged, this, &TeamSyncPane::showLinkStatus, Qt::DirectConnection);
    connect(m_link, &SyncLink::textReceived, this, &TeamSyncPane::handleText, Qt::DirectConnection);
    connect(m_link, &SyncLink::opened, this, &TeamSyncPane::onLinkOpened, Qt::DirectConnection);
    connect(m_link, &SyncLink::firstAttemptFailed, this, &TeamSyncPane::joinFailed, Qt::DirectConnection);
    setJoined(false);
    refreshMembers();
}

TeamSyncPane::~TeamSyncPane()
{
    // The link, a child, stops when it goes and reports Off: nobody here
    // listens any more by then.
    m_link->disconnect(this);
}

qint64 TeamSyncPane::now() const { return m_services.clock ? m_services.clock() : QDateTime::currentMSecsSinceEpoch(); }

QString TeamSyncPane::hostedEndpoint() const
{
    if (!m_services.hostedEndpoint.isEmpty())
        return m_services.hostedEndpoint;
    const QString fromEnvironment = qEnvironmentVariable("VESK_TEAM_SYNC_RELAY").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QSettings()
        .value(QStringLiteral("sync/hostedEndpoint"),
               QString::fromLatin1(kDefaultHostedTeamEndpoint.data(), kDefaultHostedTeamEndpoint.size()))
        .toString();
}

int TeamSyncPane::transportIndex() const { return std::max(0, m_transportBox->currentIndex()); }

void TeamSyncPane::updateAddressRow()
{
    const bool shown = syncTransport(transportIndex()).needsAddress;
    m_addressEdit->setVisible(shown);
    m_addressCaption->setVisible(shown);
}

void TeamSyncPane::saveSettings()
{
    QSettings settings;
    settings.setValue(QStringLiteral("sync/transport"), m_transportBox->currentData().toString());
    settings.setValue(QStringLiteral("sync/address"), m_addressEdit->text().trimmed());
    settings.setValue(QStringLiteral("sync/code"), m_codeEdit->text().trimmed());
    settings.setValue(QStringLiteral("sync/callsign"), m_nameEdit->text().trimmed());
    settings.setValue(QStringLiteral("sync/role"), m_roleBox->currentText());
}

void TeamSyncPane::newCode()
{
    try {
        m_codeEdit->setText(QString::fromStdString(makeSessionCode()));
    } catch (const std::runtime_error &e) {
        m_statusLabel->setText(tr("Could not make a session code: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    saveSettings();
}

void TeamSyncPane::copyCode()
{
    // In a session the running session's code counts, whatever New has
    // put into the field since.
    const QString code = m_session ? QString::fromStdString(m_session->code()) : m_codeEdit->text().trimmed();
    if (code.isEmpty())
        return;
    QApplication::clipboard()->setText(code);
    m_statusLabel->setText(tr("Code %1 copied. Read it out or send it to your team.").arg(code));
}

void TeamSyncPane::showCodeQr()
{
    const QString code = m_session ? QString::fromStdString(m_session->code()) : m_codeEdit->text().trimmed();
    if (code.isEmpty()) {
        m_statusLabel->setText(tr("There is no code yet. Press New to start a session."));
        return;
    }
    kit::showQrCode(this, tr("Session Code"), code, tr("Scan this on a phone: Team Sync, then Scan a code."));
}

bool TeamSyncPane::joinSession()
{
    QString name = m_nameEdit->text().trimmed();
    if (name.isEmpty()) {
        name = QString::fromStdString(randomSyncName());
        m_nameEdit->setText(name);
    }
    const int transport = transportIndex();
    const QString address = SyncLink::normalizeAddress(m_addressEdit->text());
    const QString colour = teamColour(QSettings().value(QStringLiteral("team/team"), QStringLiteral("Cyan")).toString());
    std::optional<SyncStart> started;
    try {
        started = SyncSession::start(
            (m_services.peerId.isEmpty() ? readSyncPeerId() : m_services.peerId).toStdString(), name.toStdString(),
            m_roleBox->currentText().toStdString(), colour.toStdString(), m_codeEdit->text().toStdString(), address.toStdString(),
            transport, m_services.clock ? std::function<long long()>(m_services.clock) : std::function<long long()>());
    } catch (const std::runtime_error &e) {
        m_statusLabel->setText(tr("Could not make a session code: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    if (const auto *error = std::get_if<SyncStartError>(&*started)) {
        m_statusLabel->setText(*error == SyncStartError::NoName
                                   ? tr("Enter the name your team will see.")
                                   : tr("Enter the hub's address, or choose another way to carry the session."));
        return false;
    }
    m_session.emplace(std::get<SyncSession>(std::move(*started)));
    m_board.forgetSent();
    m_board.helloAnswered(0);
    const QString code = QString::fromStdString(m_session->code());
    m_codeEdit->setText(code);
    if (!address.isEmpty())
        m_addressEdit->setText(address);
    saveSettings();
    setJoined(true);
    const std::string relay = syncRelayAddress(transport, address.toStdString(), hostedEndpoint().toStdString());
    m_statusLabel->setText(tr("Joining %1 over %2…").arg(code, m_transportBox->currentText()));
    m_link->start(transport, QString::fromStdString(relay), code);
    return true;
}

void TeamSyncPane::leaveSession()
{
    m_positionTimer.stop();
    m_sweepTimer.stop();
    m_link->stop();
    m_sendTimer.stop();
    m_refreshTimer.stop();
    m_session.reset();
    m_board.leave();
    if (m_hooks.showTeam)
        m_hooks.showTeam({});
    if (m_hooks.showTeamObjects)
        m_hooks.showTeamObjects({});
    if (m_hooks.showTeamLines)
        m_hooks.showTeamLines({});
    setJoined(false);
    m_statusLabel->setText(tr("Not in a session."));
    refreshMembers();
}

void TeamSyncPane::toggleSession()
{
    if (m_session)
        leaveSession();
    else
        joinSession();
}

void TeamSyncPane::setJoined(bool joined)
{
    m_joinButton->setText(joined ? tr("Leave Session") : tr("Join Session"));
    for (QWidget *field :
         {static_cast<QWidget *>(m_transportBox), static_cast<QWidget *>(m_addressEdit), static_cast<QWidget *>(m_codeEdit),
          static_cast<QWidget *>(m_nameEdit), static_cast<QWidget *>(m_roleBox)})
        field->setEnabled(!joined);
    updateChatInput();
}

void TeamSyncPane::showLinkStatus(SyncLink::Status status)
{
    if (!m_session)
        return;
    const QString code = QString::fromStdString(m_session->code());
    switch (status) {
    case SyncLink::Connecting: m_statusLabel->setText(tr("Joining %1…").arg(code)); break;
    case SyncLink::Open:
        m_statusLabel->setText(tr("In session %1. Your position and markers are shared.").arg(code));
        updateChatInput();
        break;
    case SyncLink::Reconnecting: m_statusLabel->setText(tr("Session %1 dropped. Reconnecting…").arg(code)); break;
    case SyncLink::Off: break;
    }
}

void TeamSyncPane::onLinkOpened()
{
    if (!m_session)
        return;
    sendMessage(m_session->helloMessage());
    m_board.forgetSent();
    sendState();
    m_board.helloAnswered(now());
    sendPosition();
    m_positionTimer.start();
    m_sweepTimer.start();
}

void TeamSyncPane::readyText(const QString &code, const QString &hubAddress)
{
    if (code.isEmpty())
        return;
    m_codeEdit->setText(code);
    if (!hubAddress.isEmpty()) {
        m_transportBox->setCurrentIndex(1);
        m_addressEdit->setText(hubAddress);
        updateAddressRow();
    }
    saveSettings();
    m_statusLabel->setText(tr("Session %1 is ready to join.").arg(code));
}

void TeamSyncPane::joinFailed(const QString &reason)
{
    if (m_hooks.log)
        m_hooks.log(QStringLiteral("[sync] join failed: %1").arg(reason));
    leaveSession();
    m_statusLabel->setText(tr("Could not join: %1").arg(reason));
}

} // namespace vesk::app::sync::ui
