#pragma once

// The team's whole state and its work, without a widget: the three links
// (the TAK server, nearby TAK, the mesh radio) and what is known of them
// (TeamLinks), the contacts and drawings heard (TeamModel), the chat with
// its repeat filter (ChatState), the user's map items shared over TAK with
// their announcements and delete repeats (SharedItems), the own reports
// (OwnReports), the detection verdicts with their saving, the drop counters
// and the notice rate (TeamDrops), and the timers that drive them. Every
// event a link hears is applied here; what leaves goes out on the links.
// It reaches the rest of the program only through its copy of TeamHooks;
// its links, clock and timer periods come from TeamServices.
//
// A view (the team pane) shows it: it sets the user's identity, the
// "Join automatically" choice and the chosen server entry, and follows
// the signals below. Without a view the session works the same; the
// texts it would show go to its signals only.
//
// Bounds: the contacts, drawings, chat ids, chat partners and shared items
// are bounded by their models; the verdicts at kMaxReviews.
//
// Settings: "detections/reviews", "team/localId".
//
// GUI thread only. What the TAK server link hears is checked and made into
// contact records on the link's thread (FoldedInbox); the session takes
// them at most once per kTakeGapMs (at once when the last take is longer
// ago), in slices of at most kTakeItems or kTakeMs of work per turn of the
// event loop, so that a uid that reports faster than that is applied once
// per take with its newest report, whatever the event rate.

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/team/ChatState.h"
#include "app/team/DetectionReview.h"
#include "app/team/FoldedInbox.h"
#include "app/team/OwnReports.h"
#include "app/team/SharedItems.h"
#include "app/team/TakContact.h"
#include "app/team/TeamDrops.h"
#include "app/team/TeamHooks.h"
#include "app/team/TeamLinks.h"
#include "app/team/TeamModel.h"
#include "app/team/TeamServices.h"
#include "links/CotMetaType.h"
#include "links/LinksFwd.h"
#include "links/TakLink.h"
#include "links/cot/CotDrawing.h"
#include "links/meshtastic/MeshEvent.h"

namespace vesk::app::team {

class TeamSession : public QObject {
    Q_OBJECT
public:
    // The user as the team knows them, as the view last set it.
    struct Identity {
        QString callsign; // trimmed; may be empty
        QString team = QStringLiteral("Cyan");
        QString role = QStringLiteral("Team Member");
    };

    static constexpr int kDrainTickMs = 5;
    // What the TAK server's events are taken in: at most this many items,
    // or this much time, per turn of the event loop.
    static constexpr std::size_t kTakeItems = 512;
    static constexpr int kTakeMs = 8;
    static constexpr int kTakeGapMs = 100;
    static constexpr int kNearbyItemsMs = 60000;
    static constexpr int kDeleteRepeatFirstMs = 2000;
    static constexpr int kDeleteRepeatSecondMs = 8000;
    // At most this many verdicts are kept (a peer can send any number): the
    // oldest makes room, logged once as "Team: review table full (5000):
    // the oldest verdicts make room". They are stored in
    // "detections/reviews" within a second of a change and when the
    // session goes.
    static constexpr std::size_t kMaxReviews = 5000;

    // The links are made by the services' makers (the real ones when
    // empty), with the session as their parent. Nothing is joined yet.
    explicit TeamSession(TeamHooks hooks, TeamServices services = {}, QObject *parent = nullptr);
    ~TeamSession() override;

    const TeamHooks &hooks() const { return m_hooks; }
    const TeamServices &services() const { return m_services; }
    vesk::links::TakLink *takLink() const { return m_takLink; }
    vesk::links::TakMesh *nearby() const { return m_nearby; }
    vesk::links::MeshRadio *radio() const { return m_radio; }

    // ---- identity and position reports ----
    void setIdentity(Identity identity);
    const Identity &identity() const { return m_identity; }
    // "VESK." and the Team Sync peer id, else "VESK." and the local id kept
    // in "team/localId" ("p" and 8 base-36 characters, made once).
    QString localUid();
    QString callsign() const { return m_identity.callsign; }
    std::pair<QString, QString> callsignAndTeam() const { return {m_identity.callsign, m_identity.team}; }
    // uid, callsign, team, role, and lat/lon when a position is known.
    QJsonObject identityJson();
    // The receiver's fix, else the position set here, else the current
    // location hook's answer.
    std::optional<LatLon> ownPosition() const;
    // The position line as the view shows it (positionLineChanged).
    QString positionLine() const;
    void refreshPositionLine();
    void setManualPosition(std::optional<LatLon> position);
    // One position report over every joined path at once: plugin links (as
    // ownTraffic), the TAK server (stale 60 s) and nearby TAK (stale 120 s,
    // with the contact endpoint and the device description). The periodic
    // reports to the server and nearby TAK come from the report thread
    // (OwnReports), the others from the report timer.
    void sendSelf();
    // The report to plugin links and the radio, and to the server and
    // nearby TAK as well when `allLinks`; the report thread's snapshot is
    // refreshed either way.
    void sendSelfOn(bool allLinks);
    const OwnReports &ownReports() const { return *m_reports; }
    // The report thread's snapshot from the current identity, while a link
    // is joined.
    void refreshReportSnapshot();
    void setPluginLink(const QString &key, const QString &label, bool on);
    // Whether a running plugin listens to received events (as `cotReceived`).
    void setPluginsListen(bool listen);
    // The uid of a current Team Sync member, or a chat one of them sent.
    bool isTeamSyncPeer(const std::string &uid) const;

    // ---- the TAK server ----
    // The entry the view has chosen (its texts name it when connected).
    void setServerEntry(TeamLinks::ServerEntry entry) { m_serverEntry = entry; }
    bool connectTakServer(const QString &address, const QString &token, const QSslConfiguration &tls);
    void disconnectTakServer();
    // Follows the link's status: the timers, the status texts, the tray.
    void showTakStatus(vesk::links::TakLink::Status status);
    // "Enter the address of your TAK server" as the server line.
    void serverNeedsAddress();
    void setAccount(const TeamLinks::SignedInServer &account) { m_links.setAccount(account); }
    void clearAccount() { m_links.clearAccount(); }

    // ---- link state ----
    bool takServerConnected() const;
    bool anyTeamLinkOn() const;
    bool onlyTheRadioIsJoined() const;
    bool radioReady() const;
    // Starts or stops the report and roster timers by what is joined.
    void updateLinkTimers();
    // Joins or leaves nearby TAK.
    void joinNearby(bool wanted);
    // The choice the nearby status line words, without joining or leaving.
    void setNearbyWanted(bool wanted) { m_nearbyWanted = wanted; }
    void showNearbyStatus();
    bool nearbyQuiet() const;
    // One event's bytes from nearby TAK: the session's own echoes and Team
    // Sync members' traffic are dropped, the rest is applied as local.
    void handleNearbyBytes(const QByteArray &bytes);
    void countRefused(vesk::links::cot::Refusal refusal);
    // Drops the flag of one kind of path from every contact (local: nearby,
    // radio and plugins; else the TAK server) and the contacts left with none.
    void forgetLinkContacts(bool local);

    // ---- incoming events ----
    // The TAK server's events waiting to be applied, and what the session
    // has taken of them.
    const FoldedInbox &serverInbox() const { return m_serverInbox; }
    // Events the TAK server link read that have been applied, folded into a
    // newer report of their uid or refused, since the start.
    std::uint64_t serverEventsSettled() const { return m_serverEventsSettled; }
    // Applies what the TAK server link has read so far (a slice a turn);
    // called by itself when something waits, at most once per kTakeGapMs.
    void takeServerEvents();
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
    bool isNewChat(const std::string &uid) { return m_chat.isNew(uid); }

    // ---- team chat ----
    // One message to the whole team over every joined path: the TAK server,
    // nearby TAK (direct answers to those who wrote to the user within the
    // last hour, and the group copy unless every local TAK device got one),
    // the radio and the plugin links; true when any path took it.
    bool sendChat(const QString &text);
    // sendChat, and on success the user's own line in the chat log.
    bool submitChat(const QString &text);
    // One line "HH:mm  name: text" (" (you)" after an own name) in the log.
    void appendChatLine(const QString &name, const QString &text, bool own);
    // The chat log's lines no view has taken yet.
    std::vector<QString> takeNewChatLines() { return m_chat.takeNewLines(); }
    const ChatState &chat() const { return m_chat; }
    // One ready event to nearby TAK and the TAK server; results ignored.
    void sendCotToTeam(const std::string &xml);
    // sendCotToTeam; false for an empty text or when neither path is on.
    bool shareCot(const std::string &xml);

    // ---- the mesh radio ----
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
    // One team chat as a TAK chat packet on the radio (the text cut between
    // characters so that the packet fits the radio); false unless ready.
    bool sendChatToRadio(const std::string &senderUid, const std::string &senderCallsign, const std::string &text,
                         const std::string &messageId);
    // The radio's button text and status line (radioLineChanged).
    void refreshRadioStatus();
    static QString meshContactUid(uint32_t node);
    static std::string meshMessageId(const vesk::links::meshtastic::PacketHeader &header);

    // ---- map items over TAK ----
    std::optional<vesk::links::cot::Drawing> itemDrawing(const nlohmann::json &item);
    std::string mapItemCot(const nlohmann::json &item, bool full, qint64 timeMs);
    // New and changed items to nearby TAK and the TAK server, in full by
    // TCP to the copies of this program nearby; deletes for items that are
    // gone.
    void shareMapItems();
    // Every item to the nearby group, paced by the drain timer; at most once
    // per 20 s unless forced.
    void offerItemsNearby(bool force);
    void drainNearbyQueue();
    void sendItemsTo(const QString &endpoint);
    // One delete on every path, repeated to the nearby group after 2 s and
    // 8 s unless the item was shared again meanwhile.
    void sendItemDelete(const std::string &uid, const std::string &itemId);
    void sendDirectToSameProgram(const std::string &bytes);
    void sendDirectToNearbyContacts(const std::string &bytes);
    void repeatItemDelete(const std::string &itemId);
    // An item, reference or delete sent by another copy of this program over
    // nearby TAK; false when the bytes hold no such element.
    bool handleItemEvent(const QByteArray &bytes);
    const SharedItems &sharedItems() const { return m_items; }
    const QTimer &drainTimer() const { return m_drainTimer; }
    const QTimer &announceTimer() const { return m_announceTimer; }
    const QTimer &nearbyItemsTimer() const { return m_nearbyItemsTimer; }

    // ---- detection review ----
    // The user's verdict under the callsign (else the team colour); false
    // for an empty uid or a word other than "accepted", "dismissed", "denied".
    bool applyVerdict(const QString &uid, const QString &verdict);
    // Stores the verdict and applies it to the contacts; the user's own team
    // verdicts (`send`) go to the team when the detection has a position.
    void recordVerdict(const QString &uid, const QString &verdict, const QString &by, bool send);
    const std::map<QString, ReviewRecord> &reviews() const { return m_reviews; }
    bool reviewSaveWaiting() const { return m_reviewSaveTimer.isActive(); }
    void saveReviewsNow();

    // ---- contacts ----
    const TeamModel &model() const { return m_model; }
    // What changed in the model since a view last took it.
    TeamModel::Changes takeModelChanges() { return m_model.takeChanges(); }
    const TeamLinks &links() const { return m_links; }
    // Every contact marked changed, and the views follow at once.
    void refreshContacts();
    // Contacts past their stale time: team tracks turn grey, the others go.
    void sweepContacts();
    int clearStaleContacts();
    int activeContactCount() const;
    bool isTeamContact(const TakContact &contact) const;
    QString contactTransport(const TakContact &contact) const { return m_links.transport(contact); }
    std::vector<TakContactEntry> takContacts() const;
    void refreshTrayStatus();
    // Logs what the bounds and checks dropped, at most once per
    // kDropLogGapMs (see TeamDrops).
    void logDrops();
    // A notice about what a peer did may be shown (TeamDrops' rate limit).
    bool noticeAllowed();
    bool selfTimerActive() const { return m_selfTimer.isActive(); }
    bool rosterTimerActive() const { return m_rosterTimer.isActive(); }
    // Stops every link and timer: the window is closing.
    void stopLinks();
    qint64 now() const;
    // A period of the item timers as TeamServices scales it.
    int scaled(int ms) const;

signals:
    // The model or the chat log changed: views follow at their next refresh.
    void changed();
    // Views follow every change at once.
    void refreshNow();
    // Only the contacts' ages moved on (nothing else changed).
    void agesMoved();
    void takStatusChanged(vesk::links::TakLink::Status status);
    void serverLineChanged(QString text);
    void nearbyLineChanged(QString text);
    void radioLineChanged(QString button, QString status);
    void positionLineChanged(QString text);
    // Whether a chat may be sent now.
    void sendableChanged(bool on);
    // An event's text that arrived and the path: "server", "nearby",
    // "radio" or a plugin's label.
    void cotReceived(QByteArray xml, QString via);
    // The user's own traffic as JSON, while a plugin link is registered.
    void ownTraffic(QJsonObject traffic);

private:
    void connectLinks();
    // The event in a text heard on a link; a place off the earth is counted
    // with the refused events.
    std::optional<vesk::links::cot::Event> parseHeard(std::string_view text);
    OwnReports::Snapshot reportSnapshot();
    void onRadioStateChanged();
    void onNearbyItemsTick();
    SharedItems::Identity itemOwner();
    SharedItems::Lister itemLister() const;
    bool listsItems() const { return m_hooks.visitItems || m_hooks.listItems; }
    void visitItems(std::size_t from, const TeamHooks::ItemVisitor &visit) const;
    void visitItemIds(const std::function<bool(const std::string &id)> &visit) const;
    void handleChat(const vesk::links::cot::Chat &chat);
    void rememberChatPartner(const std::string &uid, const QString &callsign);
    void handleDrawing(const vesk::links::cot::Detection &detection, vesk::links::cot::Drawing drawing, bool local);
    void handleContact(const vesk::links::cot::Detection &detection, bool local);
    // A contact record into the model: the verdicts, the stored contact and
    // the path (`local`) are applied to it.
    void applyContact(TakContact contact, bool local);
    // The received events' bytes are kept for the plugins only while a
    // plugin link is registered or a plugin listens.
    bool pluginFeedWanted() const { return m_pluginsListen || m_links.anyPluginLink(); }
    void logInboxDrops();
    // The inbox has something: a take now, or when the gap since the last
    // has passed.
    void scheduleTake();

    TeamHooks m_hooks;
    TeamServices m_services;
    vesk::links::TakLink *m_takLink = nullptr;
    vesk::links::TakMesh *m_nearby = nullptr;
    vesk::links::MeshRadio *m_radio = nullptr;
    Identity m_identity;
    // The local id ("team/localId") once read or made.
    QString m_localId;
    std::optional<LatLon> m_manualPosition;
    TeamLinks::ServerEntry m_serverEntry = TeamLinks::ServerEntry::Hosted;
    bool m_nearbyWanted = false;
    // Set while an event from the radio or a plugin is applied: a group
    // chat it carries is not sent back to the radio.
    bool m_handlingRadioEvent = false;
    // Set while an event from nearby TAK is applied: only such events give
    // a contact the endpoint items are sent to directly.
    bool m_handlingNearbyEvent = false;
    TeamLinks m_links;
    TeamModel m_model;
    ChatState m_chat;
    SharedItems m_items;
    TeamDrops m_drops;
    std::map<QString, ReviewRecord> m_reviews;
    bool m_reviewsFullLogged = false;
    bool m_reviewsUnsaved = false;
    QTimer m_reviewSaveTimer;
    QTimer m_selfTimer;
    QTimer m_rosterTimer;
    QTimer m_drainTimer;
    QTimer m_announceTimer;
    QTimer m_nearbyItemsTimer;
    std::unique_ptr<OwnReports> m_reports;
    // Filled on the TAK server link's thread; the link's reader is cleared
    // before it goes.
    FoldedInbox m_serverInbox;
    bool m_pluginsListen = false;
    std::uint64_t m_serverEventsSettled = 0;
    FoldedInbox::Drops m_inboxDrops;
    qint64 m_inboxDropsLoggedMs = 0;
    QTimer m_inboxDropLogTimer;
    QTimer m_takeTimer;
    QElapsedTimer m_sinceTake;
};

} // namespace vesk::app::team
