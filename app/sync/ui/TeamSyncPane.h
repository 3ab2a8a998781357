#pragma once

// The side-panel page through which the user takes part in a Team Sync
// session: how the session is carried (the local network, a hub, the hosted
// service), the session code with New, Copy and QR, the own name and role,
// Join and Leave; then the members and TAK contacts in one list, the
// members and what they share on the map, and what the pane sends: its
// "hi" at every opening of the link, its items (changes only, 600 ms after
// the last document change), its position every 4 s, and chat.
//
// It owns one SyncLink and at most one SyncSession. Settings live under
// "sync/" (it only reads "team/team"). GUI thread only.

#include "app/sync/SyncBoard.h"
#include "app/sync/SyncLink.h"
#include "app/sync/SyncSession.h"
#include "app/sync/ui/TeamSyncHooks.h"
#include "ui/kit/ChatBox.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <map>
#include <unordered_map>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vesk::app::sync::ui {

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

// What the pane takes from outside besides its hooks: the clock and the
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

class TeamSyncPane : public QWidget {
    Q_OBJECT
public:
    // Received items kept at most; items with further new ids are dropped
    // (counted, and logged at the next redraw).
    static constexpr std::size_t kMaxSharedItems = SyncBoard::kMaxItems;
    // Chat lines taken from the session in one second at most; the rest of
    // a burst is dropped and logged.
    static constexpr int kMaxChatLinesPerSecond = SyncBoard::kMaxChatLinesPerSecond;
    // Lines the pane's own chat box keeps.
    static constexpr int kMaxChatLogLines = 1000;

    TeamSyncPane(const TeamSyncHooks &hooks, QWidget *parent = nullptr, TeamSyncServices services = {});
    ~TeamSyncPane() override;

    // A shared session link: puts the code (and a hub address, choosing the
    // hub transport) into the form; never joins by itself.
    void readyText(const QString &code, const QString &hubAddress);
    void scheduleSend();
    void updateChatInput();
    bool sendChat(const QString &text);
    // The peer ids of the members that are not stale, in join order.
    std::vector<QString> peerNames() const;
    void setTakContacts(std::vector<TakContactRow> contacts);

    bool joinSession();
    void leaveSession();
    void toggleSession();
    bool inSession() const { return m_session.has_value(); }
    const std::optional<SyncSession> &session() const { return m_session; }
    SyncLink *link() const { return m_link; }
    const std::vector<nlohmann::json> &sharedItems() const { return m_board.items(); }
    const SyncBoard &board() const { return m_board; }

    // The widgets, for the window's tests.
    QComboBox *transportBox() const { return m_transportBox; }
    QLineEdit *addressEdit() const { return m_addressEdit; }
    QLabel *addressCaption() const { return m_addressCaption; }
    QLineEdit *codeEdit() const { return m_codeEdit; }
    QLineEdit *nameEdit() const { return m_nameEdit; }
    QComboBox *roleBox() const { return m_roleBox; }
    QPushButton *joinButton() const { return m_joinButton; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QTreeWidget *memberTree() const { return m_memberTree; }
    QLabel *countLabel() const { return m_countLabel; }
    QPushButton *clearButton() const { return m_clearButton; }
    QPlainTextEdit *chatLog() const { return m_chatBox.log; }
    QLineEdit *chatInput() const { return m_chatBox.input; }
    QPushButton *sendButton() const { return m_chatBox.send; }

    void newCode();
    void copyCode();
    void showCodeQr();
    void refreshMembers();
    void refreshTeamObjects();
    // Redraws now what a received message or a contact update changed.
    void flushRefresh();
    bool refreshPending() const { return m_refreshTimer.isActive(); }
    void sweepStale();
    void clearStaleMembers();
    void goToRow(QTreeWidgetItem *item);
    void sendState();
    void sendPosition();
    void handleText(const QString &text);
    bool sendChatText(const QString &text);
    void sendChatInput();
    void appendChatLine(const QString &name, const QString &text);

    // The own member colour of a TAK team name; "#00ffff" for a name not
    // in the table.
    static QString teamColour(const QString &teamName);
    QString hostedEndpoint() const;

private:
    void setJoined(bool joined);
    void showLinkStatus(SyncLink::Status status);
    void onLinkOpened();
    void joinFailed(const QString &reason);
    void saveSettings();
    int transportIndex() const;
    void updateAddressRow();
    qint64 now() const;
    // Writes the message and hands it to the link; a message that cannot be
    // written is dropped (nothing throws out of a slot).
    bool sendMessage(const SyncMessage &message);
    bool linkOpen() const;
    void takeItem(SyncItemEvent &event);
    void dropItem(const std::string &id);
    void takeChat(const nlohmann::json &chat);
    bool chatWithinRate();
    void scheduleRefresh(bool members, bool objects);
    void logDropped();

    TeamSyncHooks m_hooks;
    TeamSyncServices m_services;
    SyncLink *m_link = nullptr;
    std::optional<SyncSession> m_session;
    // Shared items, what was sent, hello and chat rates, drop counts and
    // the views that wait for a refresh.
    SyncBoard m_board;
    QTimer m_refreshTimer;
    QComboBox *m_transportBox = nullptr;
    QLineEdit *m_addressEdit = nullptr;
    QLabel *m_addressCaption = nullptr;
    QLineEdit *m_codeEdit = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QComboBox *m_roleBox = nullptr;
    QPushButton *m_joinButton = nullptr;
    QLabel *m_statusLabel = nullptr;
    QTreeWidget *m_memberTree = nullptr;
    QLabel *m_countLabel = nullptr;
    QPushButton *m_clearButton = nullptr;
    std::vector<TakContactRow> m_takContacts;
    vesk::ui::kit::ChatBox m_chatBox; // the pane's own, for a window without a chat
    QTimer m_positionTimer;
    QTimer m_sweepTimer;
    QTimer m_sendTimer;
};

// The own Team Sync peer id under "sync/peerId": "d" and 8 lower-case hex
// digits of a new UUID, made and stored on first use.
QString readSyncPeerId();
QString syncPeerId();
// "%1 s", "%1 min", "%1 h" of a duration in ms (0 s when negative).
QString syncAgeText(long long ms);

} // namespace vesk::app::sync::ui
