#pragma once

// The side-panel page through which the user works with a team that speaks
// Cursor-on-Target: the user's identity (uid, callsign, team colour, role,
// position source), the TAK server, nearby TAK and mesh radio links it
// owns, the roster of what it hears, the markers and drawings it puts on
// the map, the team chat log, the user's map items it shares over TAK and
// the detections the user reviews. What it knows and does lives in the
// widget-free TeamSession it shows (the links, the contacts and drawings,
// the chat, the shared map items, the verdicts); the pane keeps the
// widgets, the roster rows and the timers of its views.
//
// Settings (a default QSettings opened for each access, nothing cached):
// "team/localMesh", "team/server", "team/ownUrl", "team/radioHost",
// "team/radioPort", "team/callsign", "team/team", "team/role"; the
// session's own are in TeamSession.h.
//
// GUI thread only.

#include <QByteArray>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/team/MarkerPacer.h"
#include "app/team/RosterMarkers.h"
#include "app/team/ui/RosterModel.h"
#include "app/team/TeamSession.h"
#include "links/CotMetaType.h"
#include "links/LinksFwd.h"
#include "links/TakLink.h"
#include "links/cot/CotDrawing.h"
#include "links/meshtastic/MeshEvent.h"
#include "ui/kit/ChatBox.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPoint;
class QPushButton;
class QShowEvent;
class QTreeView;
namespace vesk::ui::kit {
class PortChoiceBox;
}
class QVBoxLayout;

namespace vesk::app::team {

class TeamPane : public QWidget {
    Q_OBJECT
public:
    // The team colours and roles the "You" section offers, in their order.
    static const QStringList &teamColours();
    static const QStringList &teamRoles();
    // The colour of contacts that stopped reporting.
    static constexpr const char *kStaleColour = RosterModel::kStaleColour;
    // How many chat ids the repeat filter remembers.
    static constexpr std::size_t kRecentChats = ChatState::kRecentChats;

    // The pane over a session it owns from here on.
    explicit TeamPane(std::unique_ptr<TeamSession> session, QWidget *parent = nullptr);
    // The pane over a session made from the hooks and services.
    TeamPane(TeamHooks hooks, QWidget *parent = nullptr, TeamServices services = {});
    ~TeamPane() override;

    // The team's state and work the pane shows.
    TeamSession &session() const { return *m_session; }

    // ---- identity and position reports ----
    QString localUid() { return m_session->localUid(); }
    // The trimmed callsign (may be empty).
    QString callsign() const { return m_session->callsign(); }
    std::pair<QString, QString> callsignAndTeam() const { return m_session->callsignAndTeam(); }
    QJsonObject identityJson() { return m_session->identityJson(); }
    std::optional<LatLon> ownPosition() const { return m_session->ownPosition(); }
    void refreshPositionLine() { m_session->refreshPositionLine(); }
    void setManualPosition(std::optional<LatLon> position) { m_session->setManualPosition(position); }
    void sendSelf() { m_session->sendSelf(); }
    const OwnReports &ownReports() const { return m_session->ownReports(); }
    void setPluginLink(const QString &key, const QString &label, bool on) { m_session->setPluginLink(key, label, on); }
    void setPluginsListen(bool listen) { m_session->setPluginsListen(listen); }
    bool isTeamSyncPeer(const std::string &uid) const { return m_session->isTeamSyncPeer(uid); }

    // ---- the TAK server ----
    // The live link of the team server the user is signed in to, offered as
    // the server entry "Signed in: <label>".
    using SignedInServer = TeamLinks::SignedInServer;
    // The program's hosted relay: VESK_TAK_RELAY, else "team/relayUrl",
    // else its built-in wss address.
    static QString hostedRelayUrl();
    // The Connect button: disconnects a running link, else connects to the
    // chosen server (a custom address normalised and stored first).
    void toggleTakServer();
    bool connectTakServer(const QString &address, const QString &token, const QSslConfiguration &tls)
    {
        return m_session->connectTakServer(address, token, tls);
    }
    // A relay address of the user's own (given on the command line): the
    // "Custom TAK Server" entry is chosen with the address in its field, so
    // the status names the user's server, and the link connects to it.
    void connectOwnServer(const QString &address);
    void disconnectTakServer() { m_session->disconnectTakServer(); }
    // The signed-in server appeared or changed: its entry is added or
    // renamed and chosen unless another entry's link is running; the link
    // (re)connects when asked to, or when the running account link moved to
    // another address; a new token for the same address is only handed to
    // the running link for its next reconnect.
    void setAccount(const QUrl &url, const QString &token, const QSslConfiguration &tls, const QString &label,
                    const QString &note, bool connectNow);
    // The user signed out: a link running on the signed-in entry stops, the
    // stored live link is forgotten and its entry removed.
    void clearAccount();
    // The chosen server entry is the signed-in server's.
    bool usesAccountServer() const;
    const SignedInServer &signedInServer() const { return m_session->links().account(); }

    // ---- link state ----
    bool takServerConnected() const { return m_session->takServerConnected(); }
    bool anyTeamLinkOn() const { return m_session->anyTeamLinkOn(); }
    bool onlyTheRadioIsJoined() const { return m_session->onlyTheRadioIsJoined(); }
    void updateLinkTimers() { m_session->updateLinkTimers(); }
    // Joins or leaves nearby TAK by the "Join automatically" box.
    void applyNearbySetting();
    void handleNearbyBytes(const QByteArray &bytes) { m_session->handleNearbyBytes(bytes); }
    void forgetLinkContacts(bool local) { m_session->forgetLinkContacts(local); }

    using ChatPartner = ChatState::Partner;
    static constexpr std::size_t kMaxChatPartners = ChatState::kMaxPartners;
    const std::map<std::string, ChatPartner> &chatPartners() const { return m_session->chat().partners(); }
    const ChatState &chat() const { return m_session->chat(); }

    // ---- incoming events ----
    void handleCot(const vesk::links::cot::Event &event, bool local) { m_session->handleCot(event, local); }
    bool injectCot(const std::string &xml, const QString &via, bool relay) { return m_session->injectCot(xml, via, relay); }
    void refreshTakObjects() { m_session->refreshTakObjects(); }
    bool isNewChat(const std::string &uid) { return m_session->isNewChat(uid); }
    // ---- team chat ----
    bool sendChat(const QString &text) { return m_session->sendChat(text); }
    bool submitChat(const QString &text) { return m_session->submitChat(text); }
    // ---- the mesh radio ----
    // Rebuilds the radio entries (every serial port, then "Wi-Fi radio")
    // and selects the current or stored one without storing it again.
    // Listing the ports reads the system's devices, so a pane lists them
    // when it is first shown (or asked here), not when it is made.
    void refillRadioPorts(bool withPorts = true);
    // The address row shows only for the Wi-Fi radio entry.
    void updateRadioAddressRow();
    // The radio's Connect button: cancels or disconnects a running radio,
    // else opens the chosen port or the Wi-Fi radio on TCP 4403.
    void toggleRadio();
    void handleMeshEvent(const vesk::links::meshtastic::Event &event) { m_session->handleMeshEvent(event); }
    static QString meshContactUid(uint32_t node) { return TeamSession::meshContactUid(node); }
    const std::set<QString> &radioUids() const { return m_session->links().radioUids(); }
    bool shareCot(const std::string &xml) { return m_session->shareCot(xml); }

    // ---- map items over TAK ----
    static constexpr const char *kTakItemPrefix = SharedItems::kTakItemPrefix;
    static constexpr const char *kDerivedItemPrefix = SharedItems::kDerivedItemPrefix;
    static constexpr std::size_t kFullItemEventBytes = SharedItems::kFullItemEventBytes;
    static constexpr std::size_t kDirectBatchBytes = SharedItems::kDirectBatchBytes;
    static constexpr qint64 kAnnounceGapMs = SharedItems::kAnnounceGapMs;
    static constexpr int kDatagramsPerTick = SharedItems::kDatagramsPerTick;
    static constexpr int kDrainTickMs = TeamSession::kDrainTickMs;
    static constexpr int kNearbyItemsMs = TeamSession::kNearbyItemsMs;
    static constexpr int kDeleteRepeatFirstMs = TeamSession::kDeleteRepeatFirstMs;
    static constexpr int kDeleteRepeatSecondMs = TeamSession::kDeleteRepeatSecondMs;
    static constexpr qint64 kDeleteReannounceGapMs = SharedItems::kDeleteReannounceGapMs;
    std::optional<vesk::links::cot::Drawing> itemDrawing(const nlohmann::json &item) { return m_session->itemDrawing(item); }
    std::string mapItemCot(const nlohmann::json &item, bool full, qint64 timeMs)
    {
        return m_session->mapItemCot(item, full, timeMs);
    }
    void shareMapItems() { m_session->shareMapItems(); }
    void offerItemsNearby(bool force) { m_session->offerItemsNearby(force); }
    void drainNearbyQueue() { m_session->drainNearbyQueue(); }
    std::size_t announcedItemCount() const { return m_session->sharedItems().announcedCount(); }
    bool isAnnounced(const std::string &drawingUid) const { return m_session->sharedItems().isAnnounced(drawingUid); }
    std::size_t queuedItemDatagrams() const { return m_session->sharedItems().queuedDatagrams(); }
    const QTimer &drainTimer() const { return m_session->drainTimer(); }
    const QTimer &announceTimer() const { return m_session->announceTimer(); }
    const QTimer &nearbyItemsTimer() const { return m_session->nearbyItemsTimer(); }

    // ---- detection review ----
    // The roster's context menu: review, accept, dismiss or deny a
    // detection (team tracks get none).
    void showContactMenu(const QPoint &pos);
    // "Review detection": the detection's picture, confidence, sensor and
    // time, and the three verdict buttons; modal.
    void openReviewDialog(const QString &uid);
    bool applyVerdict(const QString &uid, const QString &verdict) { return m_session->applyVerdict(uid, verdict); }
    void recordVerdict(const QString &uid, const QString &verdict, const QString &by, bool send)
    {
        m_session->recordVerdict(uid, verdict, by, send);
    }
    static constexpr std::size_t kMaxReviews = TeamSession::kMaxReviews;
    const std::map<QString, ReviewRecord> &reviews() const { return m_session->reviews(); }

    // ---- roster ----
    void refreshContacts() { m_session->refreshContacts(); }
    // Shows what changed in the model since the views last looked: the
    // roster rows of changed contacts, the markers, the counts and the
    // drawings. Runs from the view timer at most every viewRefreshMs.
    void flushViews();
    // Stops every link and timer: the window is closing.
    void stopLinks();
    const TeamModel &model() const { return m_session->model(); }
    const TeamLinks &links() const { return m_session->links(); }
    const SharedItems &sharedItems() const { return m_session->sharedItems(); }
    const QTimer &viewTimer() const { return m_viewTimer; }
    void sweepContacts() { m_session->sweepContacts(); }
    int clearStaleContacts() { return m_session->clearStaleContacts(); }
    int activeContactCount() const { return m_session->activeContactCount(); }
    QString contactTransport(const QString &, const TakContact &contact) const { return m_session->contactTransport(contact); }
    std::vector<TakContactEntry> takContacts() const { return m_session->takContacts(); }
    void refreshTrayStatus() { m_session->refreshTrayStatus(); }

    // ---- read-only views for the window and tests ----
    const std::map<QString, TakContact> &contacts() const { return m_session->model().contacts(); }
    const std::map<std::string, vesk::links::cot::Drawing> &mapObjects() const { return m_session->model().objects(); }
    vesk::links::TakLink *takLink() const { return m_session->takLink(); }
    vesk::links::TakMesh *nearby() const { return m_session->nearby(); }
    vesk::links::MeshRadio *radio() const { return m_session->radio(); }
    bool selfTimerActive() const { return m_session->selfTimerActive(); }
    bool rosterTimerActive() const { return m_session->rosterTimerActive(); }
    QLabel *positionLabel() const { return m_positionLabel; }
    QTreeView *contactTree() const { return m_contactTree; }
    const RosterModel &roster() const { return *m_roster; }
    QPushButton *clearStaleButton() const { return m_clearStaleButton; }
    QPlainTextEdit *chatLog() const { return m_chatBox.log; }
    QComboBox *radioCombo() const;
    QLineEdit *radioAddressEdit() const { return m_radioAddressEdit; }
    QPushButton *radioConnectButton() const { return m_radioConnectButton; }
    QLabel *radioStatusLabel() const { return m_radioStatusLabel; }

signals:
    // An event's text that reached the team and the path: "server",
    // "nearby", "radio" or a plugin's label.
    void cotReceived(QByteArray xml, QString via);
    // The user's own traffic as JSON, while a plugin link is registered.
    void ownTraffic(QJsonObject traffic);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildNearbySection(QVBoxLayout *layout);
    void buildServerSection(QVBoxLayout *layout);
    void buildRadioSection(QVBoxLayout *layout);
    void buildYouSection(QVBoxLayout *layout);
    void buildContactsSection(QVBoxLayout *layout);
    void buildChatArea();
    void connectSession();
    // Ends what follows the links with the pane as the context (the window's
    // owners connect so).
    void disconnectLinks();
    // The identity the "You" section shows, to the session.
    void pushIdentity();
    // The chosen server entry, to the session.
    void pushServerEntry();
    // The button, the enabled controls and the status line of the server.
    void showTakStatus(vesk::links::TakLink::Status status);
    // The index of the signed-in server's entry, -1 when there is none.
    int accountEntry() const;
    void updateAddressRow();
    void runChatSend();
    // The chat model's lines the log does not show yet, in one go.
    void showNewChatLines();
    // The model changed: the views follow at the next turn of the view timer
    // (at once when the period is 0).
    void viewsChanged();
    // The view timer's refresh: the roster rows of the changes at once, then
    // the markers at the next turn of the event loop and the counts and
    // other panes at the one after, so no single turn holds all of it; in
    // one go unless `inTurns`.
    void flushViewsInTurns(bool inTurns);
    void runFollowUps(bool inTurns);
    // The roster rows of the changes and the stale button.
    void showRosterChanges(const TeamModel::Changes &changes);
    // Only the ages in the roster moved on.
    void showAges();
    // The contacts on the map.
    void showMarkers();
    // The selected contacts kept through a reset of the roster's rows.
    void keepSelectionThroughResets();

    // A child of the pane: it goes after the pane's connections, so nothing
    // that follows its links hears them stop while the pane goes.
    TeamSession *m_session = nullptr;
    // The roster's rows over the model's contacts.
    RosterModel *m_roster = nullptr;
    QTimer m_viewTimer;
    QTimer m_followUpTimer;
    bool m_markersDue = false;
    bool m_trayDue = false;
    // The contacts on the map, and how many new ones may join it at the
    // next refresh (see MarkerPacer).
    RosterMarkers m_markers;

    QCheckBox *m_joinNearbyBox = nullptr;
    QLabel *m_nearbyStatusLabel = nullptr;
    QComboBox *m_serverCombo = nullptr;
    QLineEdit *m_serverAddressEdit = nullptr;
    QLabel *m_serverAddressCaption = nullptr;
    QPushButton *m_serverConnectButton = nullptr;
    QLabel *m_serverStatusLabel = nullptr;
    vesk::ui::kit::PortChoiceBox *m_radioCombo = nullptr;
    QLineEdit *m_radioAddressEdit = nullptr;
    QLabel *m_radioAddressCaption = nullptr;
    QPushButton *m_radioConnectButton = nullptr;
    QLabel *m_radioStatusLabel = nullptr;
    QLineEdit *m_callsignEdit = nullptr;
    QComboBox *m_teamCombo = nullptr;
    QComboBox *m_roleCombo = nullptr;
    QLabel *m_positionLabel = nullptr;
    QTreeView *m_contactTree = nullptr;
    QPushButton *m_clearStaleButton = nullptr;
    vesk::ui::kit::ChatBox m_chatBox; // the pane's own, for a window without a chat
};

} // namespace vesk::app::team
