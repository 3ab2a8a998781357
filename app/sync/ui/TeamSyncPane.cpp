// The Team Sync pane's frame: its widgets and settings, joining and
// leaving, the link's reports, and the session code's buttons.
#include "app/sync/ui/TeamSyncPane.h"

#include "ui/kit/Kit.h"
#include "app/kit/QrDialog.h"
#include "ui/kit/InterfaceFont.h"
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

namespace vesk::app {

namespace {

QWidget *wrapped(QWidget *inner)
{
    auto *wrapper = new QWidget;
    auto *box = new QVBoxLayout(wrapper);
    box->setContentsMargins(14, 0, 14, 0);
    box->addWidget(inner);
    return wrapper;
}

QPushButton *pointingButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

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
        {QStringLiteral("Cyan"), QStringLiteral("#00ffff")},      {QStringLiteral("White"), QStringLiteral("#ffffff")},
        {QStringLiteral("Yellow"), QStringLiteral("#ffff00")},    {QStringLiteral("Orange"), QStringLiteral("#ff8000")},
        {QStringLiteral("Magenta"), QStringLiteral("#ff00ff")},   {QStringLiteral("Red"), QStringLiteral("#ff0000")},
        {QStringLiteral("Maroon"), QStringLiteral("#800000")},    {QStringLiteral("Purple"), QStringLiteral("#800080")},
        {QStringLiteral("Dark Blue"), QStringLiteral("#00008b")}, {QStringLiteral("Blue"), QStringLiteral("#0000ff")},
        {QStringLiteral("Teal"), QStringLiteral("#008080")},      {QStringLiteral("Green"), QStringLiteral("#00ff00")},
        {QStringLiteral("Dark Green"), QStringLiteral("#006400")}, {QStringLiteral("Brown"), QStringLiteral("#a52a2a")},
    };
    const auto it = table.find(teamName);
    return it == table.end() ? QStringLiteral("#00ffff") : it->second;
}

TeamSyncPane::TeamSyncPane(const TeamSyncHooks &hooks, QWidget *parent, TeamSyncServices services)
    : QWidget(parent), hooks_(hooks), services_(std::move(services))
{
    link_ = new SyncLink(this);
    link_->setOptions(services_.link);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 14);
    page->setSpacing(0);
    page->addWidget(makeSectionRow(tr("Team Sync")));
    page->addWidget(wrapped(makeHintLabel(
        tr("Share a live map with your team: positions, markers and chat, on one session code."))));
    page->addSpacing(8);

    auto *form = new QWidget;
    auto *grid = new QGridLayout(form);
    grid->setContentsMargins(14, 0, 14, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    transportBox_ = new QComboBox;
    for (int i = 0; i < 3; ++i) {
        const SyncTransport &row = syncTransport(i);
        transportBox_->addItem(QString::fromUtf8(row.label.data(), row.label.size()),
                               QString::fromUtf8(row.key.data(), row.key.size()));
    }
    QSettings settings;
    transportBox_->setCurrentIndex(
        syncTransportFromKey(settings.value(QStringLiteral("sync/transport"), QStringLiteral("mesh")).toString().toStdString()));
    addressCaption_ = makeCaptionLabel(tr("Hub address"));
    addressEdit_ = new QLineEdit(settings.value(QStringLiteral("sync/address")).toString());
    addressEdit_->setPlaceholderText(QStringLiteral("ws://192.168.1.20:8787"));
    codeEdit_ = new QLineEdit(settings.value(QStringLiteral("sync/code")).toString());
    codeEdit_->setPlaceholderText(tr("Session code"));
    nameEdit_ = new QLineEdit(settings.value(QStringLiteral("sync/callsign")).toString());
    nameEdit_->setPlaceholderText(QString::fromStdString(randomSyncName()));
    roleBox_ = new QComboBox;
    roleBox_->addItems(roles());
    const int role = roles().indexOf(settings.value(QStringLiteral("sync/role"), QStringLiteral("Member")).toString());
    roleBox_->setCurrentIndex(role < 0 ? 0 : role);
    auto *codeButtons = new QHBoxLayout;
    codeButtons->setSpacing(6);
    QPushButton *newButton = pointingButton(tr("New"));
    QPushButton *copyButton = pointingButton(tr("Copy"));
    QPushButton *qrButton = pointingButton(tr("QR"));
    codeButtons->addWidget(newButton);
    codeButtons->addWidget(copyButton);
    codeButtons->addWidget(qrButton);
    joinButton_ = pointingButton(tr("Join Session"));
    joinButton_->setProperty("role", "primary");
    statusLabel_ = makeHintLabel(tr("Not in a session."));
    grid->addWidget(makeCaptionLabel(tr("Carried by")), 0, 0);
    grid->addWidget(transportBox_, 0, 1, 1, 2);
    grid->addWidget(addressCaption_, 1, 0);
    grid->addWidget(addressEdit_, 1, 1, 1, 2);
    grid->addWidget(makeCaptionLabel(tr("Code")), 2, 0);
    grid->addWidget(codeEdit_, 2, 1);
    grid->addLayout(codeButtons, 2, 2);
    grid->addWidget(makeCaptionLabel(tr("Your name")), 3, 0);
    grid->addWidget(nameEdit_, 3, 1, 1, 2);
    grid->addWidget(makeCaptionLabel(tr("Role")), 4, 0);
    grid->addWidget(roleBox_, 4, 1, 1, 2);
    grid->addWidget(joinButton_, 5, 0, 1, 3);
    grid->addWidget(statusLabel_, 6, 0, 1, 3);
    page->addWidget(form);
    updateAddressRow();
    connect(transportBox_, &QComboBox::currentIndexChanged, this, [this] {
        updateAddressRow();
        saveSettings();
    });
    connect(newButton, &QPushButton::clicked, this, &TeamSyncPane::newCode);
    connect(copyButton, &QPushButton::clicked, this, &TeamSyncPane::copyCode);
    connect(qrButton, &QPushButton::clicked, this, &TeamSyncPane::showCodeQr);
    connect(joinButton_, &QPushButton::clicked, this, &TeamSyncPane::toggleSession);

    page->addWidget(makeSectionRow(tr("Team")));
    countLabel_ = makeHintLabel(QString());
    page->addWidget(wrapped(countLabel_));
    page->addSpacing(6);
    memberTree_ = new QTreeWidget;
    memberTree_->setHeaderLabels({tr("Name"), tr("Role"), tr("Seen")});
    memberTree_->setRootIsDecorated(false);
    memberTree_->setMinimumHeight(120);
    memberTree_->setMaximumHeight(220);
    memberTree_->header()->setStretchLastSection(false);
    memberTree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    memberTree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    memberTree_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    connect(memberTree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { goToRow(item); });
    page->addWidget(wrapped(memberTree_));
    clearButton_ = pointingButton(tr("Clear people who stopped reporting"));
    clearButton_->setToolTip(tr("People who stop reporting stay on the map, grey, where they were last seen, until "
                                "they report again or you clear them."));
    clearButton_->hide();
    connect(clearButton_, &QPushButton::clicked, this, &TeamSyncPane::clearStaleMembers);
    page->addWidget(wrapped(clearButton_));

    // The pane's own chat box: used only when the window carries no chat of
    // its own (no chatArrived and sendChat hooks); never placed on the page.
    auto *chatBox = new QWidget(this);
    chatBox->hide();
    auto *chatLayout = new QVBoxLayout(chatBox);
    chatLog_ = new QPlainTextEdit;
    chatLog_->setReadOnly(true);
    chatLog_->setMinimumHeight(120);
    chatLog_->setMaximumHeight(200);
    chatLog_->setFont(uiFont(12, 400));
    chatLayout->addWidget(chatLog_);
    auto *chatRow = new QWidget;
    auto *chatRowLayout = new QHBoxLayout(chatRow);
    chatRowLayout->setContentsMargins(14, 0, 14, 0);
    chatRowLayout->setSpacing(6);
    chatInput_ = new QLineEdit;
    chatInput_->setPlaceholderText(tr("Message the team"));
    sendButton_ = pointingButton(tr("Send"));
    chatRowLayout->addWidget(chatInput_, 1);
    chatRowLayout->addWidget(sendButton_);
    chatLayout->addWidget(chatRow);
    connect(sendButton_, &QPushButton::clicked, this, &TeamSyncPane::sendChatInput);
    connect(chatInput_, &QLineEdit::returnPressed, this, &TeamSyncPane::sendChatInput);
    page->addStretch(1);

    positionTimer_.setInterval(services_.positionMs);
    sweepTimer_.setInterval(services_.sweepMs);
    sendTimer_.setInterval(services_.sendMs);
    sendTimer_.setSingleShot(true);
    connect(&positionTimer_, &QTimer::timeout, this, &TeamSyncPane::sendPosition);
    connect(&sweepTimer_, &QTimer::timeout, this, &TeamSyncPane::sweepStale);
    connect(&sendTimer_, &QTimer::timeout, this, &TeamSyncPane::sendState);

    connect(link_, &SyncLink::statusChanged, this, &TeamSyncPane::showLinkStatus, Qt::DirectConnection);
    connect(link_, &SyncLink::textReceived, this, &TeamSyncPane::handleText, Qt::DirectConnection);
    connect(link_, &SyncLink::opened, this, &TeamSyncPane::onLinkOpened, Qt::DirectConnection);
    connect(link_, &SyncLink::firstAttemptFailed, this, &TeamSyncPane::joinFailed, Qt::DirectConnection);
    setJoined(false);
    refreshMembers();
}

TeamSyncPane::~TeamSyncPane()
{
    // The link, a child, stops when it goes and reports Off: nobody here
    // listens any more by then.
    link_->disconnect(this);
}

qint64 TeamSyncPane::now() const
{
    return services_.clock ? services_.clock() : QDateTime::currentMSecsSinceEpoch();
}

QString TeamSyncPane::hostedEndpoint() const
{
    if (!services_.hostedEndpoint.isEmpty())
        return services_.hostedEndpoint;
    const QString fromEnvironment = qEnvironmentVariable("VESK_TEAM_SYNC_RELAY").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QSettings()
        .value(QStringLiteral("sync/hostedEndpoint"), QString::fromLatin1(kDefaultHostedTeamEndpoint.data(),
                                                                           kDefaultHostedTeamEndpoint.size()))
        .toString();
}

int TeamSyncPane::transportIndex() const { return std::max(0, transportBox_->currentIndex()); }

void TeamSyncPane::updateAddressRow()
{
    const bool shown = syncTransport(transportIndex()).needsAddress;
    addressEdit_->setVisible(shown);
    addressCaption_->setVisible(shown);
}

void TeamSyncPane::saveSettings()
{
    QSettings settings;
    settings.setValue(QStringLiteral("sync/transport"), transportBox_->currentData().toString());
    settings.setValue(QStringLiteral("sync/address"), addressEdit_->text().trimmed());
    settings.setValue(QStringLiteral("sync/code"), codeEdit_->text().trimmed());
    settings.setValue(QStringLiteral("sync/callsign"), nameEdit_->text().trimmed());
    settings.setValue(QStringLiteral("sync/role"), roleBox_->currentText());
}

void TeamSyncPane::newCode()
{
    try {
        codeEdit_->setText(QString::fromStdString(makeSessionCode()));
    } catch (const std::runtime_error &e) {
        statusLabel_->setText(tr("Could not make a session code: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    saveSettings();
}

void TeamSyncPane::copyCode()
{
    // In a session the running session's code counts, whatever New has
    // put into the field since.
    const QString code = session_ ? QString::fromStdString(session_->code) : codeEdit_->text().trimmed();
    if (code.isEmpty())
        return;
    QApplication::clipboard()->setText(code);
    statusLabel_->setText(tr("Code %1 copied. Read it out or send it to your team.").arg(code));
}

void TeamSyncPane::showCodeQr()
{
    const QString code = session_ ? QString::fromStdString(session_->code) : codeEdit_->text().trimmed();
    if (code.isEmpty()) {
        statusLabel_->setText(tr("There is no code yet. Press New to start a session."));
        return;
    }
    showQrCode(this, tr("Session Code"), code, tr("Scan this on a phone: Team Sync, then Scan a code."));
}

bool TeamSyncPane::joinSession()
{
    QString name = nameEdit_->text().trimmed();
    if (name.isEmpty()) {
        name = QString::fromStdString(randomSyncName());
        nameEdit_->setText(name);
    }
    const int transport = transportIndex();
    const QString address = SyncLink::normalizeAddress(addressEdit_->text());
    const QString colour =
        teamColour(QSettings().value(QStringLiteral("team/team"), QStringLiteral("Cyan")).toString());
    std::optional<SyncStart> started;
    try {
        started = SyncSession::start((services_.peerId.isEmpty() ? readSyncPeerId() : services_.peerId).toStdString(), name.toStdString(),
                                     roleBox_->currentText().toStdString(), colour.toStdString(),
                                     codeEdit_->text().toStdString(), address.toStdString(), transport,
                                     services_.clock ? std::function<long long()>(services_.clock)
                                                     : std::function<long long()>());
    } catch (const std::runtime_error &e) {
        statusLabel_->setText(tr("Could not make a session code: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    if (const auto *error = std::get_if<SyncStartError>(&*started)) {
        statusLabel_->setText(*error == SyncStartError::NoName
                                  ? tr("Enter the name your team will see.")
                                  : tr("Enter the hub's address, or choose another way to carry the session."));
        return false;
    }
    session_.emplace(std::get<SyncSession>(std::move(*started)));
    lastSent_.clear();
    lastHelloAnswer_ = 0;
    const QString code = QString::fromStdString(session_->code);
    codeEdit_->setText(code);
    if (!address.isEmpty())
        addressEdit_->setText(address);
    saveSettings();
    setJoined(true);
    const std::string relay =
        syncRelayAddress(transport, address.toStdString(), hostedEndpoint().toStdString());
    statusLabel_->setText(tr("Joining %1 over %2…").arg(code, transportBox_->currentText()));
    link_->start(transport, QString::fromStdString(relay), code);
    return true;
}

void TeamSyncPane::leaveSession()
{
    positionTimer_.stop();
    sweepTimer_.stop();
    link_->stop();
    sendTimer_.stop();
    session_.reset();
    sharedItems_.clear();
    lastSent_.clear();
    if (hooks_.showTeam)
        hooks_.showTeam({});
    if (hooks_.showTeamObjects)
        hooks_.showTeamObjects({});
    if (hooks_.showTeamLines)
        hooks_.showTeamLines({});
    setJoined(false);
    statusLabel_->setText(tr("Not in a session."));
    refreshMembers();
}

void TeamSyncPane::toggleSession()
{
    if (session_)
        leaveSession();
    else
        joinSession();
}

void TeamSyncPane::setJoined(bool joined)
{
    joinButton_->setText(joined ? tr("Leave Session") : tr("Join Session"));
    for (QWidget *field : {static_cast<QWidget *>(transportBox_), static_cast<QWidget *>(addressEdit_),
                           static_cast<QWidget *>(codeEdit_), static_cast<QWidget *>(nameEdit_),
                           static_cast<QWidget *>(roleBox_)})
        field->setEnabled(!joined);
    updateChatInput();
}

void TeamSyncPane::showLinkStatus(SyncLink::Status status)
{
    if (!session_)
        return;
    const QString code = QString::fromStdString(session_->code);
    switch (status) {
    case SyncLink::Connecting:
        statusLabel_->setText(tr("Joining %1…").arg(code));
        break;
    case SyncLink::Open:
        statusLabel_->setText(tr("In session %1. Your position and markers are shared.").arg(code));
        updateChatInput();
        break;
    case SyncLink::Reconnecting:
        statusLabel_->setText(tr("Session %1 dropped. Reconnecting…").arg(code));
        break;
    case SyncLink::Off:
        break;
    }
}

void TeamSyncPane::onLinkOpened()
{
    if (!session_)
        return;
    sendMessage(session_->helloMessage());
    lastSent_.clear();
    sendState();
    lastHelloAnswer_ = now();
    sendPosition();
    positionTimer_.start();
    sweepTimer_.start();
}

void TeamSyncPane::readyText(const QString &code, const QString &hubAddress)
{
    if (code.isEmpty())
        return;
    codeEdit_->setText(code);
    if (!hubAddress.isEmpty()) {
        transportBox_->setCurrentIndex(1);
        addressEdit_->setText(hubAddress);
        updateAddressRow();
    }
    saveSettings();
    statusLabel_->setText(tr("Session %1 is ready to join.").arg(code));
}

void TeamSyncPane::joinFailed(const QString &reason)
{
    if (hooks_.log)
        hooks_.log(QStringLiteral("[sync] join failed: %1").arg(reason));
    leaveSession();
    statusLabel_->setText(tr("Could not join: %1").arg(reason));
}

} // namespace vesk::app
