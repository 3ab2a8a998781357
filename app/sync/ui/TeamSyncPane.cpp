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
#include <QVBoxLayout>

#include <stdexcept>

namespace vesk::app::sync::ui {

namespace {

// Built once, on the first call, and shared afterwards. The constructor fills the role box from
// this list and looks the saved role up in it. The names are not passed through tr(), so the text
// stored under "sync/role" still matches when the interface language changes.
const QStringList &roles()
{
    static const QStringList list{QStringLiteral("Member"), QStringLiteral("Team Lead"), QStringLiteral("HQ"),
                                  QStringLiteral("Medic"),  QStringLiteral("K9"),        QStringLiteral("RTO")};
    return list;
}

} // namespace

QString syncPeerId() { return readSyncPeerId(); }

// Builds the model without a QObject parent and delegates to the other constructor, so the
// unique_ptr is its one owner and the destructor decides when it goes.
TeamSyncPane::TeamSyncPane(const TeamSyncHooks &hooks, QWidget *parent, TeamSyncServices services)
    : TeamSyncPane(std::make_unique<TeamSyncModel>(hooks, std::move(services)), parent)
{}

// The order matters here: fields are filled from the settings before their change signals are
// connected, and the model's signals are connected only once every widget they touch exists. The
// closing setJoined() and refreshMembers() use both the widgets and the model, so they have to
// stay last.
TeamSyncPane::TeamSyncPane(std::unique_ptr<TeamSyncModel> model, QWidget *parent) : QWidget(parent), m_model(std::move(model))
{
    auto *page = vesk::ui::kit::makePaneColumn(this);
    page->addWidget(vesk::ui::kit::makeSectionRow(tr("Team Sync")));
    page->addWidget(vesk::ui::kit::makePadded(
        vesk::ui::kit::makeHintLabel(tr("Share a live map with your team: positions, markers and chat, on one session code."))));
    page->addSpacing(8);

    auto *form = new QWidget;
    auto *grid = vesk::ui::kit::makePaneGrid(form, 12, 8);
    m_transportBox = new vesk::ui::kit::ChoiceBox;
    // Rows go in by transport index, so a position in the box is also the argument for
    // syncTransport(). transportIndex() and the fixed index in readyText() depend on that. The key
    // travels as item data because the key, not the position, is what gets saved.
    for (int i = 0; i < 3; ++i) {
        const SyncTransport &row = syncTransport(i);
        m_transportBox->addItem(QString::fromUtf8(row.label.data(), row.label.size()),
                                QString::fromUtf8(row.key.data(), row.key.size()));
    }
    QSettings settings;
    // Restored before currentIndexChanged is connected below. Were it connected already, this call
    // could run saveSettings() while the address, code, name and role fields are still null.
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
    // A saved role that is not in the list gives -1, which falls back to index 0, "Member".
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
    // The restored transport raised no signal the pane listens to, so the address row is set to
    // match it by hand.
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
    // Starts hidden; refreshMembers() shows it as soon as at least one row is grey.
    m_clearButton->hide();
    connect(m_clearButton, &QPushButton::clicked, this, &TeamSyncPane::clearStaleMembers);
    page->addWidget(vesk::ui::kit::makePadded(m_clearButton));

    // The pane's own chat box: used only when the window carries no chat of
    // its own (no chatArrived and sendChat hooks); never placed on the page.
    m_chatBox = vesk::ui::kit::makeChatBox(this, kMaxChatLogLines, tr("Message the team"), tr("Send"));
    connect(m_chatBox.send, &QPushButton::clicked, this, &TeamSyncPane::sendChatInput);
    connect(m_chatBox.input, &QLineEdit::returnPressed, this, &TeamSyncPane::sendChatInput);
    page->addStretch(1);

    m_refreshTimer.setInterval(m_model->services().refreshMs);
    // Single shot, and scheduleRefresh() leaves a running timer alone, so a burst gives one redraw
    // and cannot push it back. With 300 ms, marks at 0, 100 and 250 ms are all drawn by the one
    // timeout at about 300 ms.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TeamSyncPane::flushRefresh);

    TeamSyncModel *shown = m_model.get();
    connect(shown, &TeamSyncModel::statusText, m_statusLabel, &QLabel::setText);
    connect(shown, &TeamSyncModel::sessionStarted, this, &TeamSyncPane::sessionStarted);
    connect(shown, &TeamSyncModel::sessionEnded, this, &TeamSyncPane::sessionEnded);
    connect(shown, &TeamSyncModel::chatReachChanged, this, &TeamSyncPane::updateChatInput);
    connect(shown, &TeamSyncModel::refreshWanted, this, &TeamSyncPane::scheduleRefresh);
    connect(shown, &TeamSyncModel::membersChanged, this, &TeamSyncPane::refreshMembers);
    connect(shown, &TeamSyncModel::chatLine, this, &TeamSyncPane::appendChatLine);
    setJoined(false);
    refreshMembers();
}

TeamSyncPane::~TeamSyncPane()
{
    // The model goes before the widgets it reports to.
    m_model->disconnect(this);
    // The disconnect above cuts only the connections whose receiver is the pane. statusText goes
    // straight to the label, which is still alive here because child widgets are deleted later, by
    // the QWidget destructor. From here on m_model is null, so nothing may call into the pane's
    // methods that use it.
    m_model.reset();
}

// A box without a selection reports -1; that counts as the first transport, so the result can
// always index syncTransport().
int TeamSyncPane::transportIndex() const { return std::max(0, m_transportBox->currentIndex()); }

void TeamSyncPane::updateAddressRow()
{
    // Hiding the row keeps its text: the address is still saved, and still handed to the model on
    // joining, whatever transport is chosen.
    const bool shown = syncTransport(transportIndex()).needsAddress;
    m_addressEdit->setVisible(shown);
    m_addressCaption->setVisible(shown);
}

// Writes all five fields together, under the keys the constructor reads. It runs on a change of
// transport, a new code, a started session and a shared link; plain typing in a field is not
// stored until one of these happens.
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
    // Making a code can throw, and an exception must not leave a slot. On failure the field and
    // the stored settings keep the previous code, and the status says why.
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
    const QString code = inSession() ? QString::fromStdString(session()->code()) : m_codeEdit->text().trimmed();
    // Without a code the clipboard keeps what it holds and the status text stays as it is.
    if (code.isEmpty())
        return;
    QApplication::clipboard()->setText(code);
    m_statusLabel->setText(tr("Code %1 copied. Read it out or send it to your team.").arg(code));
}

void TeamSyncPane::showCodeQr()
{
    // Same choice as in copyCode(): the running session's code comes before the field's.
    const QString code = inSession() ? QString::fromStdString(session()->code()) : m_codeEdit->text().trimmed();
    if (code.isEmpty()) {
        m_statusLabel->setText(tr("There is no code yet. Press New to start a session."));
        return;
    }
    kit::showQrCode(this, tr("Session Code"), code, tr("Scan this on a phone: Team Sync, then Scan a code."));
}

// Collects the form and leaves the decision to the model. When a session starts, the model's
// signal brings control to sessionStarted(), which writes the accepted values back and locks the
// form; when it returns false, the fields stay editable.
bool TeamSyncPane::joinSession()
{
    QString name = m_nameEdit->text().trimmed();
    if (name.isEmpty()) {
        name = QString::fromStdString(randomSyncName());
        // The made-up name goes into the field so that the user sees it and saveSettings() stores
        // it once the session has started.
        m_nameEdit->setText(name);
    }
    return m_model->join(TeamSyncJoin{name, m_roleBox->currentText(), m_codeEdit->text(),
                                      SyncLink::normalizeAddress(m_addressEdit->text()), transportIndex()});
}

void TeamSyncPane::sessionStarted(const QString &address)
{
    // The session must already exist when this signal arrives, as it is dereferenced without a
    // check. Its code replaces the typed one, so the field shows and the settings keep the form
    // the session really uses.
    m_codeEdit->setText(QString::fromStdString(m_model->session()->code()));
    // An empty address leaves the field as it was, so a hub address entered earlier is not lost.
    if (!address.isEmpty())
        m_addressEdit->setText(address);
    saveSettings();
    setJoined(true);
}

void TeamSyncPane::sessionEnded()
{
    // The list is redrawn in full below, so a pending redraw has nothing left to add. setJoined()
    // and refreshMembers() ask the model again whether a session runs, so it must have dropped the
    // session before signalling, or the old members would be listed once more.
    m_refreshTimer.stop();
    setJoined(false);
    m_statusLabel->setText(tr("Not in a session."));
    refreshMembers();
}

void TeamSyncPane::toggleSession()
{
    // The model is asked rather than the button's text, so a session that ended on its own is not
    // left a second time.
    if (m_model->inSession())
        leaveSession();
    else
        joinSession();
}

void TeamSyncPane::setJoined(bool joined)
{
    m_joinButton->setText(joined ? tr("Leave Session") : tr("Join Session"));
    // The casts give the braced list one common element type. New, Copy and QR are not in it and
    // stay usable in a session, which is why the code field can differ from the running session's
    // code.
    for (QWidget *field :
         {static_cast<QWidget *>(m_transportBox), static_cast<QWidget *>(m_addressEdit), static_cast<QWidget *>(m_codeEdit),
          static_cast<QWidget *>(m_nameEdit), static_cast<QWidget *>(m_roleBox)})
        field->setEnabled(!joined);
    updateChatInput();
}

void TeamSyncPane::readyText(const QString &code, const QString &hubAddress)
{
    // Without a code the whole link is ignored, its hub address included.
    if (code.isEmpty())
        return;
    m_codeEdit->setText(code);
    if (!hubAddress.isEmpty()) {
        // If this changes the selection, the connected handler saves at once, still with the old
        // address. The saveSettings() at the end, after the address is set, stores the final
        // values.
        m_transportBox->setCurrentIndex(1);
        m_addressEdit->setText(hubAddress);
        updateAddressRow();
    }
    saveSettings();
    m_statusLabel->setText(tr("Session %1 is ready to join.").arg(code));
}

} // namespace vesk::app::sync::ui
