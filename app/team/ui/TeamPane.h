#pragma once

// The side-panel page through which the user works with a team that speaks
// Cursor-on-Target: the user's identity (uid, callsign, team colour, role,
// position source), the TAK server, nearby TAK and mesh radio links it
// owns, the roster of what it hears, the markers and drawings it puts on
// the map, the team chat log, the user's map items it shares over TAK and
// the detections the user reviews. What it knows lives in widget-free
// models it shows: the contacts and drawings (TeamModel), the chat
// (ChatState), the links' state and texts (TeamLinks) and the map items
// shared over TAK (SharedItems). It reaches everything outside itself
// only through its copy of TeamHooks; its links, clock, dialogs and timer
// periods come from TeamServices.
//
// Settings (a default QSettings opened for each access, nothing cached):
// "team/localMesh", "team/server", "team/ownUrl", "team/radioHost",
// "team/radioPort", "team/callsign", "team/team", "team/role",
// "team/localId", "detections/reviews".
//
// GUI thread only.

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/team/AnnouncedItems.h"
#include "app/team/ChatState.h"
#include "app/team/DetectionReview.h"
#include "app/team/MarkerPacer.h"
#include "app/team/OwnReports.h"
#include "app/team/SharedItems.h"
#include "app/team/TakContact.h"
#include "app/team/TeamLinks.h"
#include "app/team/TeamDrops.h"
#include "app/team/TeamModel.h"
#include "app/team/TeamHooks.h"
#include "app/team/TeamServices.h"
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
class QTreeWidget;
class QTreeWidgetItem;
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
    static constexpr const char *kStaleColour = "#8a8f98";
    // How many chat ids the repeat filter remembers.
    static constexpr std::size_t kRecentChats = ChatState::kRecentChats;

    TeamPane(TeamHooks hooks, QWidget *parent = nullptr, TeamServices services = {});
    ~TeamPane() override;

    // ---- identity and position reports ----
    // "VESK." and the Team Sync peer id, else "VESK." and the local id kept
    // in "team/localId" ("p" and 8 base-36 characters, made once).
    QString localUid();
    // The trimmed callsign (may be empty).
    QString callsign() const;
    std::pair<QString, QString> callsignAndTeam() const;
    // uid, callsign, team, role, and lat/lon when a position is known.
    QJsonObject identityJson();
    // The receiver's fix, else the position set here, else the current
    // location hook's answer.
    std::optional<LatLon> ownPosition() const;
    void refreshPositionLine();
    void setManualPosition(std::optional<LatLon> position);
    // One position report over every joined path at once: plugin links (as
    // ownTraffic), the TAK server (stale 60 s) and nearby TAK (stale 120 s,
    // with the contact endpoint and the device description). The periodic
    // reports to the server and nearby TAK come from the report thread
    // (OwnReports), the others from the pane's report timer.
    void sendSelf();
    // The report thread's count of the reports it sent.
    const OwnReports &ownReports() const { return *m_reports; }
    void setPluginLink(const QString &key, const QString &label, bool on);
    // The uid of a current Team Sync member, or a chat one of them sent.
    bool isTeamSyncPeer(const std::string &uid) const;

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
    bool connectTakServer(const QString &address, const QString &token, const QSslConfiguration &tls);
    // A relay address of the user's own (given on the command line): the
    // "Custom TAK Server" entry is chosen with the address in its field, so
    // the status names the user's server, and the link connects to it.
    void connectOwnServer(const QString &address);
    void disconnectTakServer();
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
    const SignedInServer &signedInServer() const { return m_links.account(); }
    // Follows the link's status: the button, the enabled controls, the
    // status line, the timers and the tray text.
    void showTakStatus(vesk::links::TakLink::Status status);

    // ---- link state ----
    bool takServerConnected() const;
    // The TAK server connected, nearby TAK on, the radio ready or a plugin link.
    bool anyTeamLinkOn() const;
    // The radio is ready and no other team link is on: a chat it refuses
    // goes nowhere.
    bool onlyTheRadioIsJoined() const;
    // Starts or stops the report and roster timers by what is joined.
    void updateLinkTimers();
    // Joins or leaves nearby TAK by the "Join automatically" box.
    void applyNearbySetting();
    void showNearbyStatus();
    // One event's bytes from nearby TAK: the pane's own echoes and Team
    // Sync members' traffic are dropped, the rest is applied as local.
    void handleNearbyBytes(const QByteArray &bytes);
    // An event heard that never became one (its place no number or off the
    // earth, or text the server link could not take as UTF-8): counted with
    // the refused events.
    void countRefused(vesk::links::cot::Refusal refusal);
    // Drops the flag of one kind of path from every contact (local: nearby,
    // radio and plugins; else the TAK server) and the contacts left with none.
    void forgetLinkContacts(bool local);

    // A nearby sender that wrote to the user directly: its callsign and when
    // that was last heard.
    using ChatPartner = ChatState::Partner;
    // Keyed by the sender's uid; emptied when nearby TAK is left. At most
    // kMaxChatPartners: when full, those not heard for an hour leave first,
    // and a new sender finding it still full is not answered directly.
    static constexpr std::size_t kMaxChatPartners = ChatState::kMaxPartners;
    const std::map<std::string, ChatPartner> &chatPartners() const { return m_chat.partners(); }
    // The chat ids seen, the chat partners and the chat log's lines.
    const ChatState &chat() const { return m_chat; }

    // ---- incoming events ----
    // Applies one received event; `local` is false only for the TAK server.
    void handleCot(const vesk::links::cot::Event &event, bool local);
    // A plugin's event, applied as a local one and sent on when `relay`;
    // false for empty text or text that does not parse.
    bool injectCot(const std::string &xml, const QString &via, bool relay);
    // Hands the received drawings (except the user's own shared items) to
    // the showObjects and showLines hooks.
    void refreshTakObjects();
    // False for a chat uid among the last 256 seen; records it otherwise.
    // An empty uid is always new and never recorded.
    bool isNewChat(const std::string &uid);
    // ---- team chat ----
    // One message to the whole team over every joined path: the TAK server,
    // nearby TAK (direct answers to those who wrote to the user within the
    // last hour, and the group copy unless every local TAK device got one),
    // the radio and the plugin links; true when any path took it.
    bool sendChat(const QString &text);
    // sendChat, and on success the user's own line in the pane's log.
    bool submitChat(const QString &text);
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
    // The radio button's text and status line from the radio's state.
    void refreshRadioStatus();
    // One event decoded by the radio: positions, chats, texts and CoT heard
    // from other nodes become CoT and go through injectFromRadio.
    void handleMeshEvent(const vesk::links::meshtastic::Event &event);
    // Applies one CoT text heard on the radio as a local event and passes it
    // on to nearby TAK and the TAK server, except deletes, review verdicts
    // and item payloads, which are applied only.
    void injectFromRadio(const std::string &xml, const QString &heardUid);
    // The own report over the radio: at most one per 15 s, and only on the
    // first call, after moving 25 m or more, or 120 s after the last one.
    void sendSelfOverRadio(double latitude, double longitude);
    // "MESHTASTIC-!" and the node number as 8 lower-case hex digits.
    static QString meshContactUid(uint32_t node);
    // "mt-", the sender's 8 hex digits, "-" and the packet id in decimal.
    static std::string meshMessageId(const vesk::links::meshtastic::PacketHeader &header);
    // The uids whose positions were heard on the radio (at most
    // TeamModel::kMaxContacts; later ones are not marked as heard there).
    const std::set<QString> &radioUids() const { return m_links.radioUids(); }
    // One team chat as a TAK chat packet on the radio (the text cut between
    // characters so that the packet fits the radio); false unless ready.
    bool sendChatToRadio(const std::string &senderUid, const std::string &senderCallsign, const std::string &text,
                         const std::string &messageId);
    // One line "HH:mm  name: text" (" (you)" after an own name) in the log.
    // The line joins the chat model; the log shows it with the next view
    // refresh.
    void appendChatLine(const QString &name, const QString &text, bool own);
    // One ready event to nearby TAK and the TAK server; results ignored.
    void sendCotToTeam(const std::string &xml);
    // sendCotToTeam; false for an empty text or when neither path is on.
    bool shareCot(const std::string &xml);

    // ---- map items over TAK ----
    // Items whose id begins "tak:" came from TAK and are never sent back;
    // items whose id begins "kq:" are features of ordinary layers, sent as
    // plain TAK drawings without the item record.
    static constexpr const char *kTakItemPrefix = SharedItems::kTakItemPrefix;
    static constexpr const char *kDerivedItemPrefix = SharedItems::kDerivedItemPrefix;
    // An event longer than this goes to the TAK server and the multicast
    // group with a reference to the item only; the full form goes by TCP.
    static constexpr std::size_t kFullItemEventBytes = SharedItems::kFullItemEventBytes;
    // Direct batches are sent before they would pass this size.
    static constexpr std::size_t kDirectBatchBytes = SharedItems::kDirectBatchBytes;
    static constexpr qint64 kAnnounceGapMs = SharedItems::kAnnounceGapMs;
    static constexpr int kDatagramsPerTick = SharedItems::kDatagramsPerTick;
    static constexpr int kDrainTickMs = 5;
    static constexpr int kNearbyItemsMs = 60000;
    static constexpr int kDeleteRepeatFirstMs = 2000;
    static constexpr int kDeleteRepeatSecondMs = 8000;
    static constexpr qint64 kDeleteReannounceGapMs = SharedItems::kDeleteReannounceGapMs;

    // The TAK drawing of one item (a JSON object with "id" and a marker's
    // "latlng" or a line's or polygon's "latlngs" of 2 or more points), under
    // the own uid, ".obj." and the id with every byte but A-Z, a-z, 0-9, "-"
    // and "_" as "-"; nothing for any other value.
    std::optional<vesk::links::cot::Drawing> itemDrawing(const nlohmann::json &item);
    // The item's event: with the whole item, or, unless `full`, only its
    // reference when the whole would pass kFullItemEventBytes; empty when
    // the item has no drawing.
    std::string mapItemCot(const nlohmann::json &item, bool full, qint64 timeMs);
    // New and changed items (by their compact JSON text) to nearby TAK and
    // the TAK server, in full by TCP to the copies of this program nearby;
    // deletes for items that are gone. Runs on every change of the document.
    void shareMapItems();
    // Every item to the nearby group, paced by the drain timer; at most once
    // per 20 s unless forced (a later call is put off until then). The
    // datagrams are written as the drain sends them, from the items as they
    // are then, under the announcement's time: a queued announcement is a
    // place in the item list, not a copy of the items. While one runs, at
    // most one more waits; a later call renews the waiting one.
    void offerItemsNearby(bool force);
    // Up to 8 queued datagrams to the nearby group.
    void drainNearbyQueue();
    // Every item in full to one TCP endpoint, in batches.
    void sendItemsTo(const QString &endpoint);
    // One delete on every path, repeated to the nearby group after 2 s and
    // 8 s unless the item was shared again meanwhile.
    void sendItemDelete(const std::string &uid, const std::string &itemId);
    // One event by TCP to every nearby contact that runs this program.
    void sendDirectToSameProgram(const std::string &bytes);
    // One event by TCP to every nearby contact endpoint, each once.
    void sendDirectToNearbyContacts(const std::string &bytes);
    // Re-announces the delete of the user's copy of an item, at most once
    // per 30 s per item id.
    void repeatItemDelete(const std::string &itemId);
    // An item, reference or delete sent by another copy of this program over
    // nearby TAK; false when the bytes hold no such element.
    bool handleItemEvent(const QByteArray &bytes);
    // How many drawing uids were last sent, and whether one of them is.
    std::size_t announcedItemCount() const { return m_items.announcedCount(); }
    bool isAnnounced(const std::string &drawingUid) const { return m_items.isAnnounced(drawingUid); }
    // The datagrams the queued announcements still hold.
    std::size_t queuedItemDatagrams() const { return m_items.queuedDatagrams(); }
    const QTimer &drainTimer() const { return m_drainTimer; }
    const QTimer &announceTimer() const { return m_announceTimer; }
    const QTimer &nearbyItemsTimer() const { return m_nearbyItemsTimer; }

    // ---- detection review ----
    // The roster's context menu: review, accept, dismiss or deny a
    // detection (team tracks get none).
    void showContactMenu(const QPoint &pos);
    // "Review detection": the detection's picture, confidence, sensor and
    // time, and the three verdict buttons; modal.
    void openReviewDialog(const QString &uid);
    // The user's verdict under the callsign (else the team colour); false
    // for an empty uid or a word other than "accepted", "dismissed", "denied".
    bool applyVerdict(const QString &uid, const QString &verdict);
    // Stores the verdict and applies it to the roster; the user's own team
    // verdicts (`send`) go to the team when the detection has a position.
    void recordVerdict(const QString &uid, const QString &verdict, const QString &by, bool send);
    // At most kMaxReviews verdicts are kept (a peer can send any number):
    // the oldest makes room, logged once as "Team: review table full
    // (5000): the oldest verdicts make room". They are stored in
    // "detections/reviews" within a second of a change and when the pane
    // goes.
    static constexpr std::size_t kMaxReviews = 5000;
    const std::map<QString, ReviewRecord> &reviews() const { return m_reviews; }
    // Stores the verdicts now when a change waits.
    void saveReviewsNow();

    // ---- roster ----
    // Shows every contact again at once (the roster rows, the markers, the
    // counts).
    void refreshContacts();
    // Shows what changed in the model since the views last looked: the
    // roster rows of changed contacts, the markers, the counts and the
    // drawings. Runs from the view timer at most every viewRefreshMs.
    void flushViews();
    // Stops every link and timer: the window is closing.
    void stopLinks();
    const TeamModel &model() const { return m_model; }
    // The links' state and texts, and the map items shared over TAK.
    const TeamLinks &links() const { return m_links; }
    const SharedItems &sharedItems() const { return m_items; }
    const QTimer &viewTimer() const { return m_viewTimer; }
    void sweepContacts();
    int clearStaleContacts();
    int activeContactCount() const;
    bool isTeamContact(const TakContact &contact) const;
    QString contactTransport(const QString &uid, const TakContact &contact) const;
    std::vector<TakContactEntry> takContacts() const;
    void refreshTrayStatus();

    // ---- read-only views for the window and tests ----
    const std::map<QString, TakContact> &contacts() const { return m_model.contacts(); }
    const std::map<std::string, vesk::links::cot::Drawing> &mapObjects() const { return m_model.objects(); }
    vesk::links::TakLink *takLink() const { return m_takLink; }
    vesk::links::TakMesh *nearby() const { return m_nearby; }
    vesk::links::MeshRadio *radio() const { return m_radio; }
    bool selfTimerActive() const { return m_selfTimer.isActive(); }
    bool rosterTimerActive() const { return m_rosterTimer.isActive(); }
    QLabel *positionLabel() const { return m_positionLabel; }
    QTreeWidget *contactTree() const { return m_contactTree; }
    QPushButton *clearStaleButton() const { return m_clearStaleButton; }
    QPlainTextEdit *chatLog() const { return m_chatBox.log; }
    QComboBox *radioCombo() const;
    QLineEdit *radioAddressEdit() const { return m_radioAddressEdit; }
    QPushButton *radioConnectButton() const { return m_radioConnectButton; }
    QLabel *radioStatusLabel() const { return m_radioStatusLabel; }

signals:
    // An event's text that reached the pane and the path: "server",
    // "nearby", "radio" or a plugin's label.
    void cotReceived(QByteArray xml, QString via);
    // The user's own traffic as JSON, while a plugin link is registered.
    void ownTraffic(QJsonObject traffic);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The report to plugin links and the radio, and to the server and
    // nearby TAK as well when `allLinks`; the report thread's snapshot is
    // refreshed either way.
    void sendSelfOn(bool allLinks);
    OwnReports::Snapshot reportSnapshot();
    void refreshReportSnapshot();
    void buildNearbySection(QVBoxLayout *layout);
    void buildServerSection(QVBoxLayout *layout);
    void buildRadioSection(QVBoxLayout *layout);
    void buildYouSection(QVBoxLayout *layout);
    void buildContactsSection(QVBoxLayout *layout);
    void buildChatArea();
    void connectLinks();
    // The index of the signed-in server's entry, -1 when there is none.
    int accountEntry() const;
    void onRadioStateChanged();
    // The user as the owner of the shared items, and the items as the
    // model lists them.
    SharedItems::Identity itemOwner();
    SharedItems::Lister itemLister() const;
    // The items of the visitItems hook from `from` on, else those of
    // listItems; false when neither hook is set.
    bool listsItems() const { return m_hooks.visitItems || m_hooks.listItems; }
    void visitItems(std::size_t from, const TeamHooks::ItemVisitor &visit) const;
    // The ids of the listed items, by visitItemIds when set.
    void visitItemIds(const std::function<bool(const std::string &id)> &visit) const;
    void updateAddressRow();
    void runChatSend();
    // The chat model's lines the log does not show yet, in one go.
    void showNewChatLines();
    bool nearbyQuiet() const;
    void handleChat(const vesk::links::cot::Chat &chat);
    void rememberChatPartner(const std::string &uid, const QString &callsign);
    void handleDrawing(const vesk::links::cot::Detection &detection, vesk::links::cot::Drawing drawing, bool local);
    void handleContact(const vesk::links::cot::Detection &detection, bool local);
    qint64 now() const;
    // A period of the item timers as TeamServices scales it.
    int scaled(int ms) const;
    bool radioReady() const;

    std::map<QString, ReviewRecord> m_reviews;
    QTimer m_reviewSaveTimer;
    bool m_reviewsFullLogged = false;
    bool m_reviewsUnsaved = false;
    TeamHooks m_hooks;
    TeamServices m_services;
    vesk::links::TakLink *m_takLink = nullptr;
    vesk::links::TakMesh *m_nearby = nullptr;
    vesk::links::MeshRadio *m_radio = nullptr;
    bool m_handlingRadioEvent = false;
    TeamLinks m_links;
    SharedItems m_items;
    ChatState m_chat;
    QTimer m_selfTimer;
    std::unique_ptr<OwnReports> m_reports;
    QTimer m_rosterTimer;
    TeamModel m_model;
    // The roster row of each contact it shows.
    std::map<QString, QTreeWidgetItem *> m_rows;
    QTimer m_viewTimer;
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
    // The contacts on the map.
    void showMarkers();
    QTimer m_followUpTimer;
    bool m_markersDue = false;
    bool m_trayDue = false;
    void fillRow(QTreeWidgetItem *row, const TakContact &contact, qint64 nowMs) const;
    // The contacts on the map, and how many new ones may join it at the
    // next refresh (see MarkerPacer).
    MarkerPacer m_markers;
    // Runs `change` on existing rows and tells the view once.
    void updateRows(const std::function<void()> &change);
    // Logs what the bounds and checks dropped, at most once per
    // kDropLogGapMs (see TeamDrops).
    void logDrops();
    // A notice about what a peer did may be shown (TeamDrops' rate limit).
    bool noticeAllowed();
    TeamDrops m_drops;
    // The local id ("team/localId") once read or made.
    QString m_localId;
    QTimer m_drainTimer;
    QTimer m_announceTimer;
    QTimer m_nearbyItemsTimer;
    // Set while an event from nearby TAK is applied: only such events give
    // a contact the endpoint the pane sends items to directly.
    bool m_handlingNearbyEvent = false;
    std::optional<LatLon> m_manualPosition;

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
    QTreeWidget *m_contactTree = nullptr;
    QPushButton *m_clearStaleButton = nullptr;
    vesk::ui::kit::ChatBox m_chatBox; // the pane's own, for a window without a chat
};

} // namespace vesk::app::team
