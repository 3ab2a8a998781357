// The team pane as an object: its sections and controls with their texts
// and defaults, the settings it presets them from and stores, the view
// timers and the connections to its session, and the order of start-up
// and tear-down. The work behind the controls lives in the session; the
// pane's other files hold the roster, the server and radio choices and the
// review dialog.
#include "app/team/ui/TeamPane.h"

#include <QCheckBox>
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
#include <QShowEvent>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <utility>

#include "links/MeshRadio.h"
#include "links/TakMesh.h"
#include "ui/kit/ChatBox.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "ui/kit/RosterTree.h"
#include "ui/kit/PortChoiceBox.h"
#include "ui/kit/PaneColumn.h"

namespace vesk::app::team {

namespace {

// A widget in the pane's column, inset 14 px on both sides.
QWidget *insetRow(QWidget *widget)
{
    // The layout hands the widget to the row as its child. The row itself has no parent until the
    // caller adds it to a layout, so it must be added or it leaks.
    auto *row = new QWidget;
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(0);
    layout->addWidget(widget);
    return row;
}

// A grid of captions (column 0) and controls in its own inset widget.
// The grid's host is made in the layout's widget, so that what is made in
// the host later is in the pane's tree from the start (a combo box moved in
// later builds its popup list at once when it is styled again).
QGridLayout *addGrid(QVBoxLayout *layout)
{
    auto *host = new QWidget(layout->parentWidget());
    auto *grid = new QGridLayout(host);
    grid->setContentsMargins(14, 0, 14, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    // The controls' column takes the spare width; the captions keep their own.
    grid->setColumnStretch(1, 1);
    layout->addWidget(host);
    return grid;
}

// A link's Connect button: the pane's primary action.
QPushButton *primaryButton(const QString &text)
{
    QPushButton *button = vesk::ui::kit::makePointingButton(text);
    button->setProperty("role", QStringLiteral("primary"));
    return button;
}

// The rows of a link's connection grid: the choice under `caption`, the
// address under `addressCaption` (the owner shows or hides that row with
// the choice), then the Connect button and the status line across both
// columns.
void addLinkRows(QGridLayout *grid, const QString &caption, QWidget *choice, QLabel *addressCaption, QLineEdit *address,
                 QPushButton *connectButton, QLabel *status)
{
    grid->addWidget(vesk::ui::kit::makeCaptionLabel(caption), 0, 0);
    grid->addWidget(choice, 0, 1);
    grid->addWidget(addressCaption, 1, 0);
    grid->addWidget(address, 1, 1);
    grid->addWidget(connectButton, 2, 0, 1, 2);
    grid->addWidget(status, 3, 0, 1, 2);
}

} // namespace

const QStringList &TeamPane::teamColours()
{
    // These names are what the settings store and what the session gets as the team, so they are
    // not translated. A stored name that is no longer in the list falls back to the first entry,
    // and a reordering changes which one that is.
    static const QStringList colours = {"Cyan",   "White",     "Yellow", "Orange", "Magenta", "Red",        "Maroon",
                                        "Purple", "Dark Blue", "Blue",   "Teal",   "Green",   "Dark Green", "Brown"};
    return colours;
}

const QStringList &TeamPane::teamRoles()
{
    // Stored and sent as they stand, like the colours; the first entry is the fallback for an
    // unknown role.
    static const QStringList roles = {"Team Member", "Team Lead", "HQ", "Medic", "K9", "RTO"};
    return roles;
}

TeamPane::TeamPane(TeamHooks hooks, QWidget *parent, TeamServices services)
    : TeamPane(std::make_unique<TeamSession>(std::move(hooks), std::move(services)), parent)
{}

// Ownership passes from the unique_ptr to Qt's object tree: release gives up the pointer and
// setParent makes the session a child of the pane, which deletes it. It is set before the sections
// are built because they read the session's services, model and links.
TeamPane::TeamPane(std::unique_ptr<TeamSession> session, QWidget *parent) : QWidget(parent), m_session(session.release())
{
    m_session->setParent(this);
    auto *layout = vesk::ui::kit::makePaneColumn(this);
    buildNearbySection(layout);
    buildServerSection(layout);
    buildRadioSection(layout);
    buildYouSection(layout);
    buildContactsSection(layout);
    // The chat area belongs to the pane but is not put into the column's layout.
    buildChatArea();
    layout->addStretch(1);
    // Names the window's tests and style sheet find the controls by.
    const std::pair<QWidget *, const char *> names[] = {{m_joinNearbyBox, "joinNearbyBox"},
                                                        {m_nearbyStatusLabel, "nearbyStatusLabel"},
                                                        {m_serverCombo, "serverCombo"},
                                                        {m_serverAddressEdit, "serverAddressEdit"},
                                                        {m_serverConnectButton, "serverConnectButton"},
                                                        {m_serverStatusLabel, "serverStatusLabel"},
                                                        {m_radioCombo, "radioCombo"},
                                                        {m_radioStatusLabel, "radioStatusLabel"},
                                                        {m_radioAddressEdit, "radioAddressEdit"},
                                                        {m_radioConnectButton, "radioConnectButton"},
                                                        {m_callsignEdit, "callsignEdit"},
                                                        {m_teamCombo, "teamCombo"},
                                                        {m_roleCombo, "roleCombo"},
                                                        {m_positionLabel, "positionLabel"},
                                                        {m_contactTree, "contactTree"},
                                                        {m_chatBox.input, "chatInput"}};
    for (const auto &[widget, name] : names)
        widget->setObjectName(QLatin1String(name));
    setObjectName(QStringLiteral("TeamPane"));

    // Comes after the sections, since it connects to their labels and buttons, and before the
    // calls below, so that the status lines they cause the session to send reach those labels.
    connectSession();
    // The sections preset their controls before connecting the change signals, so the session has
    // heard none of those values yet. This call and the next hand them over.
    pushIdentity();
    pushServerEntry();
    // Gives the session the wish alone, so the status line can be shown now; the joining itself
    // waits for the timer at the end.
    m_session->setNearbyWanted(m_joinNearbyBox->isChecked());
    m_session->refreshRadioStatus();
    m_session->showTakStatus(vesk::links::TakLink::Off);
    m_session->refreshPositionLine();
    m_session->showNearbyStatus();
    // Nearby TAK is joined once the event loop runs, never inside the constructor.
    QTimer::singleShot(0, this, &TeamPane::applyNearbySetting);
}

QComboBox *TeamPane::radioCombo() const { return m_radioCombo; }

TeamPane::~TeamPane()
{
    // The session goes with the pane; the views, and what others follow of
    // the links with the pane as the context, hear nothing of its end.
    disconnect(m_session, nullptr, this, nullptr);
    // The session is a child and is deleted by the base class, after the pane's own members are
    // gone. A signal from a link at that moment would otherwise run a slot on a pane that is half
    // taken down.
    disconnectLinks();
}

// Cuts whatever has the pane as receiver or context, which includes lambdas connected with the
// pane as context. Connections between the links and the session are not touched, so the session
// goes on hearing its links.
void TeamPane::disconnectLinks()
{
    disconnect(takLink(), nullptr, this, nullptr);
    disconnect(nearby(), nullptr, this, nullptr);
    disconnect(radio(), nullptr, this, nullptr);
}

void TeamPane::buildNearbySection(QVBoxLayout *layout)
{
    layout->addWidget(vesk::ui::kit::makeSectionRow(tr("Nearby ATAK / WinTAK / iTAK")));
    layout->addWidget(insetRow(vesk::ui::kit::makeHintLabel(
        tr("Joins TAK devices on this network automatically, alongside Team Sync and any TAK server. No setup."))));
    layout->addSpacing(6);
    m_joinNearbyBox = new QCheckBox(tr("Join automatically"));
    m_joinNearbyBox->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("hub")));
    m_joinNearbyBox->setCursor(Qt::PointingHandCursor);
    // The service's default counts only while the setting has not been stored. The box is set
    // before its signal is connected, so the preset neither writes the setting nor joins anything.
    m_joinNearbyBox->setChecked(
        QSettings().value(QStringLiteral("team/localMesh"), m_session->services().joinNearbyByDefault).toBool());
    layout->addWidget(insetRow(m_joinNearbyBox));
    layout->addSpacing(4);
    m_nearbyStatusLabel = vesk::ui::kit::makeHintLabel(QString());
    layout->addWidget(insetRow(m_nearbyStatusLabel));
    connect(m_joinNearbyBox, &QCheckBox::toggled, this, [this](bool on) {
        // Stored before it is applied, so the choice is kept whatever comes of the joining.
        QSettings().setValue(QStringLiteral("team/localMesh"), on);
        applyNearbySetting();
    });
}

void TeamPane::buildServerSection(QVBoxLayout *layout)
{
    layout->addWidget(vesk::ui::kit::makeSectionRow(tr("TAK Server")));
    layout->addWidget(insetRow(vesk::ui::kit::makeHintLabel(
        tr("Share your position and chat with ATAK, WinTAK and iTAK on a TAK server, and see theirs on the map."))));
    layout->addSpacing(8);
    QGridLayout *grid = addGrid(layout);
    m_serverCombo = new QComboBox(grid->parentWidget());
    // The second argument is the entry's fixed key. The settings, updateAddressRow and
    // pushServerEntry go by the key, so the visible text can be translated or reworded freely,
    // while a changed key would orphan stored choices.
    m_serverCombo->addItem(tr("QUORVALE TAK server"), QStringLiteral("vesk"));
    m_serverCombo->addItem(tr("Custom TAK Server"), QStringLiteral("own"));
    m_serverAddressEdit = new QLineEdit;
    m_serverAddressEdit->setPlaceholderText(QStringLiteral("wss://tak.example.org:8090"));
    m_serverConnectButton = primaryButton(tr("Connect"));
    m_serverStatusLabel =
        vesk::ui::kit::makeHintLabel(tr("Not connected. Connecting shares your position with everyone on the server."));
    m_serverAddressCaption = vesk::ui::kit::makeCaptionLabel(tr("Address"));
    addLinkRows(grid, tr("Server"), m_serverCombo, m_serverAddressCaption, m_serverAddressEdit, m_serverConnectButton,
                m_serverStatusLabel);

    QSettings settings;
    // Any other stored value, or none, leaves the first entry chosen.
    if (settings.value(QStringLiteral("team/server")).toString() == QLatin1String("own"))
        m_serverCombo->setCurrentIndex(1);
    m_serverAddressEdit->setText(settings.value(QStringLiteral("team/ownUrl")).toString());
    // Called by hand because the combo box's signal is connected further down; without it the
    // address row would not match the preset choice.
    updateAddressRow();
    connect(m_serverCombo, &QComboBox::currentIndexChanged, this, [this] {
        // The address row and the session follow the choice at once; connecting is left to the
        // button.
        updateAddressRow();
        pushServerEntry();
        QSettings().setValue(QStringLiteral("team/server"), m_serverCombo->currentData().toString());
    });
    connect(m_serverConnectButton, &QPushButton::clicked, this, &TeamPane::toggleTakServer);
}

void TeamPane::buildRadioSection(QVBoxLayout *layout)
{
    layout->addWidget(vesk::ui::kit::makeSectionRow(tr("Meshtastic radio")));
    layout->addWidget(insetRow(vesk::ui::kit::makeHintLabel(
        tr("Reach teams over LoRa. Plug a Meshtastic radio in by USB, or enter a Wi-Fi radio's address. ATAK users "
           "with the Meshtastic plugin and QUORVALE phones on the same channel appear here, and this computer passes "
           "them on to your TAK server and nearby TAK devices."))));
    layout->addSpacing(8);
    QGridLayout *grid = addGrid(layout);
    m_radioCombo = new vesk::ui::kit::PortChoiceBox(grid->parentWidget());
    m_radioAddressEdit = new QLineEdit;
    m_radioAddressEdit->setPlaceholderText(tr("meshtastic.local or 192.168.1.50"));
    m_radioAddressEdit->setText(QSettings().value(QStringLiteral("team/radioHost")).toString());
    m_radioConnectButton = primaryButton(tr("Connect"));
    m_radioStatusLabel = vesk::ui::kit::makeHintLabel(QString());
    m_radioAddressCaption = vesk::ui::kit::makeCaptionLabel(tr("Address"));
    addLinkRows(grid, tr("Radio"), m_radioCombo, m_radioAddressCaption, m_radioAddressEdit, m_radioConnectButton,
                m_radioStatusLabel);

    // Runs before the signal below is connected, so this first fill cannot overwrite the stored
    // port. showEvent fills the box again if its ports have not been listed by then.
    refillRadioPorts(false);
    updateRadioAddressRow();
    connect(m_radioCombo, &QComboBox::currentIndexChanged, this, [this] {
        updateRadioAddressRow();
        // Stores the visible text of the choice, where the server box stores its entry's key.
        QSettings().setValue(QStringLiteral("team/radioPort"), m_radioCombo->currentText());
    });
    connect(m_radioConnectButton, &QPushButton::clicked, this, &TeamPane::toggleRadio);
}

void TeamPane::buildYouSection(QVBoxLayout *layout)
{
    layout->addWidget(vesk::ui::kit::makeSectionRow(tr("You")));
    QSettings settings;
    QGridLayout *grid = addGrid(layout);
    QWidget *host = grid->parentWidget();
    m_callsignEdit = new QLineEdit(host);
    m_callsignEdit->setText(settings.value(QStringLiteral("team/callsign")).toString());
    m_callsignEdit->setPlaceholderText(QStringLiteral("VESK"));
    m_teamCombo = new QComboBox(host);
    m_teamCombo->addItems(teamColours());
    // indexOf gives -1 for a name that is not in the list, and the max turns that into 0: a stored
    // "Pink" selects "Cyan". Without it, the box would show no choice and an empty team would go
    // to the session.
    m_teamCombo->setCurrentIndex(
        std::max<int>(0, int(teamColours().indexOf(settings.value(QStringLiteral("team/team"), "Cyan").toString()))));
    m_roleCombo = new QComboBox(host);
    m_roleCombo->addItems(teamRoles());
    m_roleCombo->setCurrentIndex(
        std::max<int>(0, int(teamRoles().indexOf(settings.value(QStringLiteral("team/role"), "Team Member").toString()))));
    m_positionLabel = new QLabel;
    m_positionLabel->setProperty("role", QStringLiteral("value"));
    m_positionLabel->setFont(vesk::ui::kit::monoFont(12, 400));
    // Lets the user select and copy the coordinates.
    m_positionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_positionLabel->setWordWrap(true);
    auto *setOnMap = vesk::ui::kit::makePointingButton(tr("Set on Map"));
    auto *clear = vesk::ui::kit::makePointingButton(tr("Clear"));

    const char *captions[] = {"Callsign", "Team", "Role", "Position"};
    // Must keep the order of the captions, as the loop pairs the two arrays by row. A control
    // added here also needs a caption, a higher loop bound and a later row for the buttons, which
    // sit in row 4.
    QWidget *controls[] = {m_callsignEdit, m_teamCombo, m_roleCombo, m_positionLabel};
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(vesk::ui::kit::makeCaptionLabel(tr(captions[row])), row, 0);
        grid->addWidget(controls[row], row, 1, 1, 2);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(setOnMap, 1);
    buttons->addWidget(clear);
    grid->addLayout(buttons, 4, 1, 1, 2);

    // The session always knows what the section shows; the report thread
    // takes it once an edit is done.
    connect(m_callsignEdit, &QLineEdit::textChanged, this, &TeamPane::pushIdentity);
    // While typing, each change goes to the session through textChanged. The setting and the
    // report snapshot wait for the end of the edit, so half-typed callsigns are neither stored nor
    // put into the snapshot. The stored text is trimmed; the text pushed to the session is as
    // typed.
    connect(m_callsignEdit, &QLineEdit::editingFinished, this, [this] {
        QSettings().setValue(QStringLiteral("team/callsign"), m_callsignEdit->text().trimmed());
        m_session->refreshReportSnapshot();
    });
    connect(m_teamCombo, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        // Pushed before the snapshot is refreshed, so that the snapshot is taken from the new
        // identity. The role's handler keeps the same order.
        pushIdentity();
        QSettings().setValue(QStringLiteral("team/team"), text);
        m_session->refreshReportSnapshot();
    });
    connect(m_roleCombo, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        pushIdentity();
        QSettings().setValue(QStringLiteral("team/role"), text);
        m_session->refreshReportSnapshot();
    });
    connect(setOnMap, &QPushButton::clicked, this, [this] {
        // Without a pickPoint hook the button does nothing. With one, the position is set when the
        // hook calls back with a point, so a pick that is given up leaves the old position in
        // place.
        if (m_session->hooks().pickPoint)
            m_session->hooks().pickPoint([this](double lat, double lon) { setManualPosition(LatLon{lat, lon}); });
    });
    // An empty optional removes the position set by hand.
    connect(clear, &QPushButton::clicked, this, [this] { setManualPosition(std::nullopt); });
}

void TeamPane::buildContactsSection(QVBoxLayout *layout)
{
    layout->addWidget(vesk::ui::kit::makeSectionRow(tr("Contacts")));
    m_roster = new RosterModel(model(), [links = &m_session->links()](const TakContact &c) { return links->whatText(c); }, this);
    m_contactTree = new QTreeView;
    // The view gets its selection model and makes its own connections to the roster here, so this
    // has to come before keepSelectionThroughResets. Qt calls slots in the order they were
    // connected: on a reset the view clears its selection first, and the pane restores it
    // afterwards. The other way round, the restored selection would be lost.
    m_contactTree->setModel(m_roster);
    vesk::ui::kit::shapeRosterView(m_contactTree);
    keepSelectionThroughResets();
    m_contactTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_contactTree, &QTreeView::customContextMenuRequested, this, &TeamPane::showContactMenu);
    layout->addWidget(insetRow(m_contactTree));
    m_clearStaleButton = vesk::ui::kit::makePointingButton(tr("Clear contacts that stopped reporting"));
    m_clearStaleButton->setToolTip(tr("Contacts that stop reporting stay on the map, grey, where they were last seen, "
                                      "until they report again or you clear them."));
    m_clearStaleButton->hide();
    layout->addWidget(insetRow(m_clearStaleButton));
    connect(m_clearStaleButton, &QPushButton::clicked, this, [this] { clearStaleContacts(); });
    connect(m_contactTree, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        // Looked up by uid at the moment of the click. The contact may have left the model while
        // its row is still shown; the pointer is then null and nothing happens.
        const TakContact *found = model().contact(m_roster->uidAt(index.row()));
        if (found && m_session->hooks().goTo)
            m_session->hooks().goTo(found->latitude, found->longitude);
    });
}

void TeamPane::keepSelectionThroughResets()
{
    // A reset forgets the view's selection: the uids selected and current
    // before it are selected and current again after it.
    auto kept = std::make_shared<std::pair<QStringList, QString>>();
    connect(m_roster, &QAbstractItemModel::modelAboutToBeReset, this, [this, kept] {
        // Drops what the previous reset left behind.
        kept->first.clear();
        for (const QModelIndex &row : m_contactTree->selectionModel()->selectedRows())
            kept->first << m_roster->uidAt(row.row());
        // With no current row the index is invalid and its row is -1, for which uidAt gives an
        // empty uid.
        kept->second = m_roster->uidAt(m_contactTree->currentIndex().row());
    });
    connect(m_roster, &QAbstractItemModel::modelReset, this, [this, kept] {
        QItemSelectionModel *selection = m_contactTree->selectionModel();
        // NoUpdate moves the current row without touching the selection, which the loop below
        // rebuilds. A uid that did not survive the reset has no row and is passed over, both here
        // and in the loop.
        if (const int current = m_roster->rowOf(kept->second); current >= 0)
            selection->setCurrentIndex(m_roster->index(current, 0), QItemSelectionModel::NoUpdate);
        for (const QString &uid : std::as_const(kept->first))
            if (const int row = m_roster->rowOf(uid); row >= 0)
                selection->select(m_roster->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    });
}

void TeamPane::buildChatArea()
{
    // The main window's chat pane shows team chat; this hidden area keeps
    // the pane's own log and send row.
    m_chatBox = vesk::ui::kit::makeChatBox(this, int(ChatState::kMaxLines), tr("Message the team"), tr("Send"));
    connect(m_chatBox.send, &QPushButton::clicked, this, &TeamPane::runChatSend);
    connect(m_chatBox.input, &QLineEdit::returnPressed, this, &TeamPane::runChatSend);
}

void TeamPane::connectSession()
{
    TeamSession *session = m_session;
    // Single shot: the timer fires once for each start, so it does not tick while nothing changes.
    // The follow-up timer works the same way.
    m_viewTimer.setSingleShot(true);
    connect(&m_viewTimer, &QTimer::timeout, this, [this] { flushViewsInTurns(true); });
    m_followUpTimer.setSingleShot(true);
    connect(&m_followUpTimer, &QTimer::timeout, this, [this] { runFollowUps(true); });
    connect(session, &TeamSession::changed, this, &TeamPane::viewsChanged);
    connect(session, &TeamSession::refreshNow, this, &TeamPane::flushViews);
    // The session's sweep sends this instead of refreshNow when no contact went or turned stale,
    // so the pane can redraw the ages without going through the whole roster.
    connect(session, &TeamSession::agesMoved, this, &TeamPane::showAges);
    connect(session, &TeamSession::takStatusChanged, this, &TeamPane::showTakStatus);
    // For these lines the label itself is the receiver, so disconnecting the pane from the session
    // does not cut them; they end with the label or the session.
    connect(session, &TeamSession::serverLineChanged, m_serverStatusLabel, &QLabel::setText);
    connect(session, &TeamSession::nearbyLineChanged, m_nearbyStatusLabel, &QLabel::setText);
    connect(session, &TeamSession::positionLineChanged, m_positionLabel, &QLabel::setText);
    connect(session, &TeamSession::radioLineChanged, this, [this](const QString &button, const QString &status) {
        m_radioConnectButton->setText(button);
        m_radioStatusLabel->setText(status);
    });
    connect(session, &TeamSession::sendableChanged, m_chatBox.send, &QPushButton::setEnabled);
    connect(session, &TeamSession::cotReceived, this, &TeamPane::cotReceived);
    connect(session, &TeamSession::ownTraffic, this, &TeamPane::ownTraffic);
}

void TeamPane::pushIdentity()
{
    // All three values are read from the controls each time, so a change to one of them sends the
    // other two along as they are shown.
    m_session->setIdentity({m_callsignEdit->text(), m_teamCombo->currentText(), m_roleCombo->currentText()});
}

void TeamPane::pushServerEntry() { m_session->setServerEntry(TeamLinks::entryOf(m_serverCombo->currentData().toString())); }

void TeamPane::updateAddressRow()
{
    // The address is asked for only with the custom server. The text stays in the hidden field, so
    // switching away and back does not lose it.
    const bool own = m_serverCombo->currentData().toString() == QLatin1String("own");
    m_serverAddressCaption->setVisible(own);
    m_serverAddressEdit->setVisible(own);
}

void TeamPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The constructor leaves the box without a full listing, so the ports are looked up when the
    // pane is first shown. Once they are listed, later shows skip this.
    if (!m_radioCombo->portsListed()) {
        refillRadioPorts();
        // The refill can change which entry is chosen, and the address row depends on that.
        updateRadioAddressRow();
    }
    refreshPositionLine();
}

// Reads the box when it runs. The call queued by the constructor therefore honours a toggle made
// before the event loop got to it.
void TeamPane::applyNearbySetting() { m_session->joinNearby(m_joinNearbyBox->isChecked()); }

void TeamPane::runChatSend()
{
    const TeamHooks &hooks = m_session->hooks();
    // A sendChat hook takes the place of the session's own sending. Either way the result says
    // whether the message was taken: a refused one stays in the input, so the user can try again
    // without retyping it.
    const bool taken = hooks.sendChat ? hooks.sendChat(m_chatBox.input->text()) : submitChat(m_chatBox.input->text());
    if (taken)
        m_chatBox.input->clear();
}

void TeamPane::showNewChatLines()
{
    const std::vector<QString> lines = m_session->takeNewChatLines();
    if (lines.empty())
        return;
    // The lines are joined into one text, so the box is appended to once however many came in. The
    // break goes between lines and not after the last: "a" and "b" become "a", a line break, "b".
    QString text;
    for (const QString &line : lines) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += line;
    }
    vesk::ui::kit::appendToChat(m_chatBox, text);
}

void TeamPane::stopLinks()
{
    // The timers stop first, so no delayed refresh runs while the links go down. The pane then
    // lets go of the links before the session stops them, and so does not react to each one
    // closing. The session's own signals stay connected, so its status lines can still reach the
    // labels.
    m_viewTimer.stop();
    m_followUpTimer.stop();
    disconnectLinks();
    m_session->stopLinks();
}

} // namespace vesk::app::team
