#pragma once

// What the Team Sync pane shows, without widgets: one SyncLink, at most one
// SyncSession and the board of the exchange beside it, the TAK contacts last
// handed in, and what goes out: the own "hi" at every opening of the link,
// the own items (changes only, `sendMs` after the last scheduleSend), the
// own position every `positionMs`, and chat. Every text the link brings is
// taken here; the views learn what changed through the signals. The member
// list, the shared items and the chat rate keep the bounds of SyncMembers
// and SyncBoard. GUI thread only.

#include "app/sync/SyncBoard.h"
#include "app/sync/SyncLink.h"
#include "app/sync/SyncSession.h"
#include "app/sync/TeamSyncHooks.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::app::sync {

// One TAK contact as the window hands it in from the team pane.
struct TakContactRow {
    QString uid;
    QString callsign;
    QString via; // "LoRa radio", "Nearby TAK" or "TAK server"
    qint64 lastHeard = 0;
    double lat = 0;
    double lon = 0;
    bool stale = false;
};

// What Team Sync takes from outside besides its hooks: the clock and the
// timers' lengths (tests shorten them), the link's options, and the hosted
// relay's address.
struct TeamSyncServices {
    // ms since the Unix epoch; the system clock when empty.
    std::function<qint64()> clock;
    int positionMs = 4000;
    int sweepMs = 4000;
    int sendMs = 600;
    // The member list, the markers and the shared items are redrawn at most
    // this often, from what changed since the last redraw.
    int refreshMs = 300;
    SyncLink::Options link;
    // Empty: VESK_TEAM_SYNC_RELAY, else the setting "sync/hostedEndpoint",
    // else the built-in endpoint.
    QString hostedEndpoint;
    // The own peer id; readSyncPeerId() when empty.
    QString peerId;
};

// What the form holds when the user joins.
struct TeamSyncJoin {
    QString name; // trimmed, not empty
    QString role;
    QString typedCode;
    QString address; // as SyncLink::normalizeAddress gives it
    int transport = 0;
};

class TeamSyncModel : public QObject {
    Q_OBJECT
public:
    TeamSyncModel(const TeamSyncHooks &hooks, TeamSyncServices services, QObject *parent = nullptr);
    ~TeamSyncModel() override;

    const TeamSyncHooks &hooks() const { return m_hooks; }
    const TeamSyncServices &services() const { return m_services; }
    qint64 now() const;
    // The relay of the hosted service: the services' address, else
    // VESK_TEAM_SYNC_RELAY, else the setting "sync/hostedEndpoint", else the
    // built-in endpoint.
    QString hostedEndpoint() const;

    // Starts a session from the form and the link under it; the status
    // says why when the session cannot start (false then).
    bool join(const TeamSyncJoin &form);
    // Ends the session: timers and link stop, the board empties and the
    // three map layers are cleared.
    void leave();
    bool inSession() const { return m_session.has_value(); }
    const std::optional<SyncSession> &session() const { return m_session; }
    SyncLink *link() const { return m_link; }
    bool linkOpen() const;
    const SyncBoard &board() const { return m_board; }

    // A state send `sendMs` from now (a burst gives one), only with the link open.
    void scheduleSend();
    // The own items changed since they were last sent, then the removed ids.
    void sendState();
    // The own position: the team pane's, else the receiver's fix.
    void sendPosition();
    // One text from the link.
    void handleText(const QString &text);
    // A chat line to the session; false when it was not sent.
    bool sendChat(const QString &text);

    // The peer ids of the members that are not stale, in join order.
    std::vector<QString> peerNames() const;
    void setTakContacts(std::vector<TakContactRow> contacts);
    const std::vector<TakContactRow> &takContacts() const { return m_takContacts; }
    // Members silent too long turn stale; true when any did.
    bool sweepStale();
    // The stale members and the team pane's stale contacts go.
    void clearStaleMembers();
    // The member's position, when it has one.
    std::optional<std::pair<double, double>> memberPosition(const std::string &peerId) const;

    // The views waiting for a redraw, taken; the objects' mark alone, and set again.
    std::pair<bool, bool> takeDirty() { return m_board.takeDirty(); }
    bool takeObjectsDirty() { return m_board.takeObjectsDirty(); }
    bool objectsDirty() const { return m_board.objectsDirty(); }
    void markObjectsDirty() { m_board.markDirty(false, true); }
    // Logs what the bounds turned away since the last call.
    void logDropped();
    // Hands the shared items that the workbench does not hold itself to the
    // layers "Team Objects" (points) and "Team Objects Lines".
    void showTeamObjects();

    // The own member colour of a TAK team name; "#00ffff" for a name not in the table.
    static QString teamColour(const QString &teamName);

signals:
    // The one-line state of the session changed.
    void statusText(const QString &text);
    // A session started over the normalised `address` of the form (before
    // its link starts), or ended.
    void sessionStarted(const QString &address);
    void sessionEnded();
    // Whether chat can go out may have changed.
    void chatReachChanged();
    // Views are marked for a redraw.
    void refreshWanted();
    // The member list changed and is shown at once.
    void membersChanged();
    // A chat line for the pane's own chat box (no chatArrived hook).
    void chatLine(const QString &name, const QString &text);

private:
    void showLinkStatus(SyncLink::Status status);
    void onLinkOpened();
    void joinFailed(const QString &reason);
    // Writes the message and hands it to the link; a message that cannot be
    // written is dropped (nothing throws out of a slot).
    bool sendMessage(const SyncMessage &message);
    void takeItem(SyncItemEvent &event);
    void dropItem(const std::string &id);
    void takeChat(const nlohmann::json &chat);
    void scheduleRefresh(bool members, bool objects);

    TeamSyncHooks m_hooks;
    TeamSyncServices m_services;
    SyncLink *m_link = nullptr;
    std::optional<SyncSession> m_session;
    // Shared items, what was sent, hello and chat rates, drop counts and
    // the views that wait for a refresh.
    SyncBoard m_board;
    std::vector<TakContactRow> m_takContacts;
    QTimer m_positionTimer;
    QTimer m_sweepTimer;
    QTimer m_sendTimer;
};

// The own Team Sync peer id under "sync/peerId": "d" and 8 lower-case hex
// digits of a new UUID, made and stored on first use.
QString readSyncPeerId();

} // namespace vesk::app::sync
