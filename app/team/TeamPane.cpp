// The team pane as an object: its sections and controls with their texts
// and defaults, the settings it presets them from and stores, the links it
// makes, the timers and signal connections, and the order of start-up and
// tear-down. The work behind each connection lives in the pane's other
// files (identity, dispatch, roster, nearby).
#include "app/team/TeamPane.h"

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
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "ui/kit/InterfaceFont.h"
#include "links/MeshRadio.h"
#include "links/TakMesh.h"

namespace vesk::app {

namespace {

// A widget in the pane's column, inset 14 px on both sides.
QWidget *insetRow(QWidget *widget)
{
    auto *row = new QWidget;
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(0);
    // addWidget makes the row the parent of the given widget, and the row is parented in turn when
    // the caller adds it to the pane's column. The row has no vertical margins, so it adds no
    // height of its own while the widget inside it is hidden.
    layout->addWidget(widget);
    return row;
}

// A grid of captions (column 0) and controls in its own inset widget.
QGridLayout *addGrid(QVBoxLayout *layout)
{
    auto *host = new QWidget;
    auto *grid = new QGridLayout(host);
    grid->setContentsMargins(14, 0, 14, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    // Column 1 takes all spare width, so captions keep their natural width and the controls grow
    // with the pane.
    grid->setColumnStretch(1, 1);
    layout->addWidget(host);
    return grid;
}

QPushButton *pushButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The list fills the combo box, and the chosen text, not its index, is stored in the settings and
// sent in reports. Entries can be reordered without changing a saved choice, but the first one is
// the fallback for an unknown saved name. The static list lives until the program ends, so the
// returned reference stays valid.
const QStringList &TeamPane::teamColours()
{
    static const QStringList colours = {"Cyan",   "White",  "Yellow",    "Orange", "Magenta", "Red",        "Maroon",
                                        "Purple", "Dark Blue", "Blue", "Teal",    "Green",   "Dark Green", "Brown"};
    return colours;
}

// Same rules as teamColours(): roles are saved and sent as text, and the first entry is what an
// unrecognised saved role becomes.
const QStringList &TeamPane::teamRoles()
{
    static const QStringList roles = {"Team Member", "Team Lead", "HQ", "Medic", "K9", "RTO"};
    return roles;
}

// The order matters. The links come first because buildRadioSection() already connects to radio_,
// then the sections, because the handlers wired in connectLinks() write to their labels and
// buttons. The first status texts are set last, when everything they touch exists.
TeamPane::TeamPane(TeamHooks hooks, QWidget *parent, TeamServices services)
    : QWidget(parent), reviews_(loadReviews()), hooks_(std::move(hooks)), services_(std::move(services))
{
    // Done before any link is made, because TakLink::received carries a cot::Event, and Qt can
    // only queue a signal argument whose type is registered.
    vesk::links::registerCotMetaType();
    // A factory in services_ can supply a substitute for each link; otherwise the real one is
    // created. Both are handed this pane as parent. The pane keeps plain pointers and never
    // deletes them itself, so a factory's object has to be parented to the pane or owned elsewhere
    // for at least as long.
    takLink_ = services_.makeTakLink ? services_.makeTakLink(this) : new TakLink(this);
    nearby_ = services_.makeNearby ? services_.makeNearby(this) : new TakMesh(this);
    radio_ = services_.makeRadio ? services_.makeRadio(this) : new MeshRadio(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 14);
    layout->setSpacing(0);
    buildNearbySection(layout);
    buildServerSection(layout);
    buildRadioSection(layout);
    buildYouSection(layout);
    buildContactsSection(layout);
    buildChatArea();
    layout->addStretch(1);
    // Names the window's tests and style sheet find the controls by.
    const std::pair<QWidget *, const char *> names[] = {
        {joinNearbyBox_, "joinNearbyBox"},   {nearbyStatusLabel_, "nearbyStatusLabel"},
        {serverCombo_, "serverCombo"},       {serverAddressEdit_, "serverAddressEdit"},
        {serverConnectButton_, "serverConnectButton"}, {serverStatusLabel_, "serverStatusLabel"},
        {radioCombo_, "radioCombo"},         {radioStatusLabel_, "radioStatusLabel"},
        {radioAddressEdit_, "radioAddressEdit"}, {radioConnectButton_, "radioConnectButton"},
        {callsignEdit_, "callsignEdit"},     {teamCombo_, "teamCombo"},
        {roleCombo_, "roleCombo"},           {positionLabel_, "positionLabel"},
        {contactTree_, "contactTree"},       {chatInput_, "chatInput"}};
    for (const auto &[widget, name] : names)
        widget->setObjectName(QLatin1String(name));
    setObjectName(QStringLiteral("TeamPane"));

    // The radio is not wired here: buildRadioSection() has already connected it.
    connectLinks();

    // The signals report later changes only, so the three status texts are filled in once by hand.
    showTakStatus(TakLink::Off);
    refreshPositionLine();
    showNearbyStatus();
    // Nearby TAK is joined once the event loop runs, never inside the constructor.
    QTimer::singleShot(0, this, &TeamPane::applyNearbySetting);
}

// Links that are children of the pane are deleted by the QObject base, after TeamPane's own
// members are gone. A signal sent while they shut down would then run a handler on destroyed
// members, so every connection to the pane is cut first.
TeamPane::~TeamPane()
{
    disconnect(takLink_, nullptr, this, nullptr);
    disconnect(nearby_, nullptr, this, nullptr);
    disconnect(radio_, nullptr, this, nullptr);
    // onEvent is a stored callback, not a signal, so disconnect() does not remove it. It captures
    // this pane and has to be emptied separately.
    radio_->onEvent = nullptr;
}

void TeamPane::buildNearbySection(QVBoxLayout *layout)
{
    layout->addWidget(makeSectionRow(tr("Nearby ATAK / WinTAK / iTAK")));
    layout->addWidget(insetRow(makeHintLabel(
        tr("Joins TAK devices on this network automatically, alongside Team Sync and any TAK server. No setup."))));
    layout->addSpacing(6);
    joinNearbyBox_ = new QCheckBox(tr("Join automatically"));
    joinNearbyBox_->setIcon(themedIcon(QStringLiteral("hub")));
    joinNearbyBox_->setCursor(Qt::PointingHandCursor);
    // A stored choice wins over services_.joinNearbyByDefault. Nothing is written until the user
    // toggles the box, so the default keeps applying to users who never touched it.
    joinNearbyBox_->setChecked(
        QSettings().value(QStringLiteral("team/localMesh"), services_.joinNearbyByDefault).toBool());
    layout->addWidget(insetRow(joinNearbyBox_));
    layout->addSpacing(4);
    nearbyStatusLabel_ = makeHintLabel(QString());
    layout->addWidget(insetRow(nearbyStatusLabel_));
    // Connected after setChecked(), so presetting the box neither writes the setting nor joins the
    // network while the pane is still being built.
    connect(joinNearbyBox_, &QCheckBox::toggled, this, [this](bool on) {
        QSettings().setValue(QStringLiteral("team/localMesh"), on);
        applyNearbySetting();
    });
}

void TeamPane::buildServerSection(QVBoxLayout *layout)
{
    layout->addWidget(makeSectionRow(tr("TAK Server")));
    layout->addWidget(insetRow(makeHintLabel(
        tr("Share your position and chat with ATAK, WinTAK and iTAK on a TAK server, and see theirs on the map."))));
    layout->addSpacing(8);
    serverCombo_ = new QComboBox;
    // The item data, \"vesk\" or \"own\", is what gets stored and compared. The visible text is
    // translated and must not be used for that.
    serverCombo_->addItem(tr("QUORVALE TAK server"), QStringLiteral("vesk"));
    serverCombo_->addItem(tr("Custom TAK Server"), QStringLiteral("own"));
    serverAddressEdit_ = new QLineEdit;
    serverAddressEdit_->setPlaceholderText(QStringLiteral("wss://tak.example.org:8090"));
    serverConnectButton_ = pushButton(tr("Connect"));
    serverConnectButton_->setProperty("role", QStringLiteral("primary"));
    serverStatusLabel_ = makeHintLabel(tr("Not connected. Connecting shares your position with everyone on the server."));
    QGridLayout *grid = addGrid(layout);
    serverAddressCaption_ = makeCaptionLabel(tr("Address"));
    grid->addWidget(makeCaptionLabel(tr("Server")), 0, 0);
    grid->addWidget(serverCombo_, 0, 1);
    grid->addWidget(serverAddressCaption_, 1, 0);
    grid->addWidget(serverAddressEdit_, 1, 1);
    grid->addWidget(serverConnectButton_, 2, 0, 1, 2);
    grid->addWidget(serverStatusLabel_, 3, 0, 1, 2);

    // Only the stored value \"own\" selects the second entry. A missing or unknown value leaves
    // index 0, the first server.
    QSettings settings;
    if (settings.value(QStringLiteral("team/server")).toString() == QLatin1String("own"))
        serverCombo_->setCurrentIndex(1);
    serverAddressEdit_->setText(settings.value(QStringLiteral("team/ownUrl")).toString());
    // Called directly because the combo's signal is not connected yet, and because it would not
    // fire at all when the index stays at 0.
    updateAddressRow();
    // Every change updates the address row and stores the choice at once, whether or not the user
    // goes on to connect. Connecting before the preset above would write the setting back during
    // construction.
    connect(serverCombo_, &QComboBox::currentIndexChanged, this, [this] {
        updateAddressRow();
        QSettings().setValue(QStringLiteral("team/server"), serverCombo_->currentData().toString());
    });
    connect(serverConnectButton_, &QPushButton::clicked, this, &TeamPane::toggleTakServer);
}

void TeamPane::buildRadioSection(QVBoxLayout *layout)
{
    layout->addWidget(makeSectionRow(tr("Meshtastic radio")));
    layout->addWidget(insetRow(makeHintLabel(
        tr("Reach teams over LoRa. Plug a Meshtastic radio in by USB, or enter a Wi-Fi radio's address. ATAK users "
           "with the Meshtastic plugin and QUORVALE phones on the same channel appear here, and this computer passes "
           "them on to your TAK server and nearby TAK devices."))));
    layout->addSpacing(8);
    radioCombo_ = new QComboBox;
    radioAddressEdit_ = new QLineEdit;
    radioAddressEdit_->setPlaceholderText(tr("meshtastic.local or 192.168.1.50"));
    radioAddressEdit_->setText(QSettings().value(QStringLiteral("team/radioHost")).toString());
    radioConnectButton_ = pushButton(tr("Connect"));
    radioConnectButton_->setProperty("role", QStringLiteral("primary"));
    radioStatusLabel_ = makeHintLabel(QString());
    QGridLayout *grid = addGrid(layout);
    radioAddressCaption_ = makeCaptionLabel(tr("Address"));
    grid->addWidget(makeCaptionLabel(tr("Radio")), 0, 0);
    grid->addWidget(radioCombo_, 0, 1);
    grid->addWidget(radioAddressCaption_, 1, 0);
    grid->addWidget(radioAddressEdit_, 1, 1);
    grid->addWidget(radioConnectButton_, 2, 0, 1, 2);
    grid->addWidget(radioStatusLabel_, 3, 0, 1, 2);

    // The combo is empty until this call, and the address row depends on its selection, so the two
    // calls must stay in this order. Both come before the connection below, so that filling the
    // list cannot overwrite the saved port.
    refillRadioPorts();
    updateRadioAddressRow();
    connect(radioCombo_, &QComboBox::currentIndexChanged, this, [this] {
        updateRadioAddressRow();
        // Unlike the server choice, this stores the entry's visible text, so changing how entries
        // are worded stops an older saved value from matching.
        QSettings().setValue(QStringLiteral("team/radioPort"), radioCombo_->currentText());
    });
    connect(radioConnectButton_, &QPushButton::clicked, this, &TeamPane::toggleRadio);
    // onEvent holds a single callback, so assigning it again replaces this one. The destructor
    // clears it.
    radio_->onEvent = [this](const vesk::meshtastic::Event &event) { handleMeshEvent(event); };
    connect(radio_, &MeshRadio::stateChanged, this, &TeamPane::onRadioStateChanged);
    refreshRadioStatus();
}

void TeamPane::buildYouSection(QVBoxLayout *layout)
{
    layout->addWidget(makeSectionRow(tr("You")));
    QSettings settings;
    callsignEdit_ = new QLineEdit;
    callsignEdit_->setText(settings.value(QStringLiteral("team/callsign")).toString());
    callsignEdit_->setPlaceholderText(QStringLiteral("VESK"));
    teamCombo_ = new QComboBox;
    teamCombo_->addItems(teamColours());
    // indexOf() gives -1 for a name that is not in the list, and max() turns that into 0. A saved
    // \"Red\" gives index 5, while a saved \"Pink\" gives -1 and so selects Cyan. The cast is
    // there because indexOf() may return a wider type than int.
    teamCombo_->setCurrentIndex(std::max<int>(0, int(teamColours().indexOf(
                                                     settings.value(QStringLiteral("team/team"), "Cyan").toString()))));
    roleCombo_ = new QComboBox;
    roleCombo_->addItems(teamRoles());
    // Same fallback as for the team: \"Medic\" selects index 3, and an unknown role selects \"Team
    // Member\".
    roleCombo_->setCurrentIndex(std::max<int>(
        0, int(teamRoles().indexOf(settings.value(QStringLiteral("team/role"), "Team Member").toString()))));
    positionLabel_ = new QLabel;
    positionLabel_->setProperty("role", QStringLiteral("value"));
    positionLabel_->setFont(monoFont(12, 400));
    positionLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    positionLabel_->setWordWrap(true);
    auto *setOnMap = pushButton(tr("Set on Map"));
    auto *clear = pushButton(tr("Clear"));

    QGridLayout *grid = addGrid(layout);
    const char *captions[] = {"Callsign", "Team", "Role", "Position"};
    QWidget *controls[] = {callsignEdit_, teamCombo_, roleCombo_, positionLabel_};
    // captions and controls are paired by index. A new entry has to go into both arrays at the
    // same place, the bound of 4 has to grow, and the button row below has to move down from row
    // 4.
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(makeCaptionLabel(tr(captions[row])), row, 0);
        grid->addWidget(controls[row], row, 1, 1, 2);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(setOnMap, 1);
    buttons->addWidget(clear);
    grid->addLayout(buttons, 4, 1, 1, 2);

    // editingFinished comes on Return or loss of focus, so the setting is not rewritten at each
    // keystroke. callsign() reads the field itself and does not wait for this.
    connect(callsignEdit_, &QLineEdit::editingFinished, this,
            [this] { QSettings().setValue(QStringLiteral("team/callsign"), callsignEdit_->text().trimmed()); });
    connect(teamCombo_, &QComboBox::currentTextChanged, this,
            [](const QString &text) { QSettings().setValue(QStringLiteral("team/team"), text); });
    connect(roleCombo_, &QComboBox::currentTextChanged, this,
            [](const QString &text) { QSettings().setValue(QStringLiteral("team/role"), text); });
    // Picking a point is left to the host. It gets a callback and calls it with the coordinates
    // once the user has chosen, so nothing changes if it never does. Without the hook the button
    // has no effect.
    connect(setOnMap, &QPushButton::clicked, this, [this] {
        if (hooks_.pickPoint)
            hooks_.pickPoint([this](double lat, double lon) { setManualPosition(LatLon{lat, lon}); });
    });
    connect(clear, &QPushButton::clicked, this, [this] { setManualPosition(std::nullopt); });
}

void TeamPane::buildContactsSection(QVBoxLayout *layout)
{
    layout->addWidget(makeSectionRow(tr("Contacts")));
    contactTree_ = new QTreeWidget;
    contactTree_->setHeaderLabels({tr("Callsign"), tr("What"), tr("Seen")});
    contactTree_->setRootIsDecorated(false);
    contactTree_->setMinimumHeight(120);
    contactTree_->setMaximumHeight(220);
    // The last section has to stop stretching, or it would compete with the callsign column for
    // the spare width. The other two columns fit their contents.
    contactTree_->header()->setStretchLastSection(false);
    contactTree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    contactTree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    contactTree_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // Qt emits customContextMenuRequested only under this policy, so showContactMenu() depends on
    // it.
    contactTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(contactTree_, &QTreeWidget::customContextMenuRequested, this, &TeamPane::showContactMenu);
    layout->addWidget(insetRow(contactTree_));
    clearStaleButton_ = pushButton(tr("Clear contacts that stopped reporting"));
    clearStaleButton_->setToolTip(tr("Contacts that stop reporting stay on the map, grey, where they were last seen, "
                                     "until they report again or you clear them."));
    // Starts hidden, since the pane opens with no contact that could have gone stale.
    clearStaleButton_->hide();
    layout->addWidget(insetRow(clearStaleButton_));
    connect(clearStaleButton_, &QPushButton::clicked, this, [this] { clearStaleContacts(); });
    // A row holds only the contact's key, in the user data of column 0. The position is looked up
    // at the moment of the click, so the map goes to the newest one, and a contact removed in the
    // meantime is simply ignored.
    connect(contactTree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        const auto found = contacts_.find(item->data(0, Qt::UserRole).toString());
        if (found != contacts_.end() && hooks_.goTo)
            hooks_.goTo(found->second.latitude, found->second.longitude);
    });
}

void TeamPane::buildChatArea()
{
    // The main window's chat pane shows team chat; this hidden area keeps
    // the pane's own log and send row.
    chatArea_ = new QWidget(this);
    chatArea_->hide();
    auto *layout = new QVBoxLayout(chatArea_);
    chatLog_ = new QPlainTextEdit;
    chatLog_->setReadOnly(true);
    chatLog_->setMinimumHeight(120);
    chatLog_->setMaximumHeight(200);
    chatLog_->setFont(uiFont(12, 400));
    layout->addWidget(chatLog_);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(6);
    chatInput_ = new QLineEdit;
    chatInput_->setPlaceholderText(tr("Message the team"));
    sendButton_ = pushButton(tr("Send"));
    row->addWidget(chatInput_, 1);
    row->addWidget(sendButton_);
    layout->addLayout(row);
    // The button and the Return key run the same send, so both follow the same rules.
    connect(sendButton_, &QPushButton::clicked, this, &TeamPane::runChatSend);
    connect(chatInput_, &QLineEdit::returnPressed, this, &TeamPane::runChatSend);
}

// Sets intervals and handlers but starts no timer. updateLinkTimers() runs the report and roster
// timers, and offerItemsNearby() starts the drain and announce timers when it has work for them.
void TeamPane::connectLinks()
{
    selfTimer_.setInterval(services_.reportIntervalMs);
    connect(&selfTimer_, &QTimer::timeout, this, &TeamPane::sendSelf);
    rosterTimer_.setInterval(services_.reportIntervalMs);
    connect(&rosterTimer_, &QTimer::timeout, this, &TeamPane::sweepContacts);
    connect(takLink_, &TakLink::statusChanged, this, &TeamPane::showTakStatus);
    connect(takLink_, &TakLink::received, this, [this](const vesk::cot::Event &event) { handleCot(event, false); });
    connect(takLink_, &TakLink::raw, this,
            [this](const QByteArray &bytes) { emit cotReceived(bytes, QStringLiteral("server")); });
    // A server that has just opened gets the user's position at once, rather than after up to a
    // full report interval.
    connect(takLink_, &TakLink::opened, this, [this] {
        takConnectedMs_ = now();
        sendSelf();
        updateLinkTimers();
    });
    connect(nearby_, &TakMesh::received, this, &TeamPane::handleNearbyBytes);
    drainTimer_.setInterval(kDrainTickMs);
    connect(&drainTimer_, &QTimer::timeout, this, &TeamPane::drainNearbyQueue);
    // Armed by offerItemsNearby() when an offer comes too soon after the last one. The retry is
    // not forced, so it goes through the same gap check and re-arms itself if it is still too
    // early.
    announceTimer_.setSingleShot(true);
    connect(&announceTimer_, &QTimer::timeout, this, [this] { offerItemsNearby(false); });
    nearbyItemsTimer_.setInterval(scaled(kNearbyItemsMs));
    // Offers the items again only while somebody nearby could use them: a contact heard locally
    // that has given an endpoint or a platform. One such contact is enough, because the offer goes
    // to the whole nearby network and not to a single address, so the loop ends at the first
    // match.
    connect(&nearbyItemsTimer_, &QTimer::timeout, this, [this] {
        if (!nearby_->isOn())
            return;
        for (const auto &[uid, contact] : contacts_) {
            if (contact.heardLocally && (!contact.endpoint.isEmpty() || !contact.platform.isEmpty())) {
                offerItemsNearby(false);
                return;
            }
        }
    });
    connect(nearby_, &TakMesh::stateChanged, this, &TeamPane::showNearbyStatus);
    // Shown in the pane and, if the host supplied the hook, in its status display too, so the
    // failure is noticed when the pane is not in view.
    connect(takLink_, &TakLink::firstAttemptFailed, this, [this](const QString &reason) {
        const QString text = tr("TAK server connect failed: %1").arg(reason);
        serverStatusLabel_->setText(text);
        if (hooks_.setStatus)
            hooks_.setStatus(text);
    });
}

void TeamPane::updateAddressRow()
{
    const bool own = serverCombo_->currentData().toString() == QLatin1String("own");
    serverAddressCaption_->setVisible(own);
    serverAddressEdit_->setVisible(own);
}

void TeamPane::onRadioStateChanged()
{
    refreshRadioStatus();
    updateLinkTimers();
    refreshTrayStatus();
    // Runs only on reaching Ready; other state changes just refresh the texts and timers. The
    // report state is reset before sendSelf() so that an earlier report does not hold this one
    // back. sendSelf() serves every joined path, so the others get a fresh report as well.
    if (radioReady()) {
        // A radio network joined anew hears the user at once.
        radioReported_ = false;
        lastRadioReportMs_ = 0;
        sendSelf();
    }
}

// With no link on, the report timer is stopped and nothing renews the position line, so it may be
// out of date by the time the pane is shown.
void TeamPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshPositionLine();
}

// Has to be called after anything that turns a path on or off. Any server status other than Off
// counts as active, so the timers already run while a connection is being made; sendSelf() drops
// out by itself if no path can carry a report.
void TeamPane::updateLinkTimers()
{
    const bool active = takLink_->status() != TakLink::Off || nearby_->isOn() || radioReady() || !pluginLinks_.empty();
    if (active) {
        // A running timer is left alone. Starting it again would restart its interval, and
        // frequent state changes could then keep pushing the next report back.
        if (!selfTimer_.isActive())
            selfTimer_.start();
    } else {
        selfTimer_.stop();
        // With all links off, known contacts still have to be swept as they age, so the roster
        // timer stops only once the roster is empty.
        if (contacts_.empty()) {
            rosterTimer_.stop();
            return;
        }
    }
    if (!rosterTimer_.isActive())
        rosterTimer_.start();
}

bool TeamPane::takServerConnected() const { return takLink_->status() == TakLink::Connected; }

// Stricter than the test in updateLinkTimers(): the server has to be Connected, not merely trying.
bool TeamPane::anyTeamLinkOn() const
{
    return takServerConnected() || nearby_->isOn() || radioReady() || !pluginLinks_.empty();
}

// Scales a delay by services_.itemTimerScale and rounds to the nearest millisecond. With a scale
// of 0.5, 25 ms gives 12.5 and becomes 13. A negative result becomes 0, which a timer accepts.
int TeamPane::scaled(int ms) const { return std::max(0, int(std::lround(ms * services_.itemTimerScale))); }

bool TeamPane::onlyTheRadioIsJoined() const
{
    return radioReady() && !takServerConnected() && !nearby_->isOn() && pluginLinks_.empty();
}

bool TeamPane::radioReady() const { return radio_->state() == MeshRadio::Ready; }

// Milliseconds since the epoch, or whatever the supplied clock returns. Report times and the gaps
// between announcements are both measured with it, so a substitute clock moves them together.
qint64 TeamPane::now() const
{
    return services_.clock ? services_.clock() : QDateTime::currentMSecsSinceEpoch();
}

} // namespace vesk::app
