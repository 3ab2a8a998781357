#pragma once

// The side-panel page through which the user takes part in a Team Sync
// session: how the session is carried (the local network, a hub, the hosted
// service), the session code with New, Copy and QR, the own name and role,
// Join and Leave; then the members and TAK contacts in one list, the
// members and what they share on the map, and what the pane sends: its
// "hi" at every opening of the link, its items (changes only, 600 ms after
// the last document change), its position every 4 s, and chat.
//
// It shows one TeamSyncModel (which holds the link, the session and what
// goes out) and keeps it. Settings live under "sync/" (the model only reads
// "team/team"). GUI thread only.

#include "app/sync/TeamSyncModel.h"
#include "ui/kit/ChatBox.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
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

using sync::readSyncPeerId;
using sync::TakContactRow;
using sync::TeamSyncHooks;
using sync::TeamSyncServices;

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

    // Over a model its owner built from the hooks and services.
    explicit TeamSyncPane(std::unique_ptr<TeamSyncModel> model, QWidget *parent = nullptr);
    TeamSyncPane(const TeamSyncHooks &hooks, QWidget *parent = nullptr, TeamSyncServices services = {});
    ~TeamSyncPane() override;

    TeamSyncModel &model() const { return *m_model; }

    // A shared session link: puts the code (and a hub address, choosing the
    // hub transport) into the form; never joins by itself.
    void readyText(const QString &code, const QString &hubAddress);
    void scheduleSend() { m_model->scheduleSend(); }
    void updateChatInput();
    bool sendChat(const QString &text) { return m_model->sendChat(text); }
    // The peer ids of the members that are not stale, in join order.
    std::vector<QString> peerNames() const { return m_model->peerNames(); }
    void setTakContacts(std::vector<TakContactRow> contacts) { m_model->setTakContacts(std::move(contacts)); }

    bool joinSession();
    void leaveSession() { m_model->leave(); }
    void toggleSession();
    bool inSession() const { return m_model->inSession(); }
    const std::optional<SyncSession> &session() const { return m_model->session(); }
    SyncLink *link() const { return m_model->link(); }
    const std::vector<nlohmann::json> &sharedItems() const { return m_model->board().items(); }
    const SyncBoard &board() const { return m_model->board(); }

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
    void refreshTeamObjects() { m_model->showTeamObjects(); }
    // Redraws now what a received message or a contact update changed.
    void flushRefresh();
    bool refreshPending() const { return m_refreshTimer.isActive(); }
    void sweepStale();
    void clearStaleMembers();
    void goToRow(QTreeWidgetItem *item);
    void sendState() { m_model->sendState(); }
    void sendPosition() { m_model->sendPosition(); }
    void handleText(const QString &text) { m_model->handleText(text); }
    bool sendChatText(const QString &text);
    void sendChatInput();
    void appendChatLine(const QString &name, const QString &text);

    // The own member colour of a TAK team name; "#00ffff" for a name not
    // in the table.
    static QString teamColour(const QString &teamName) { return TeamSyncModel::teamColour(teamName); }
    QString hostedEndpoint() const { return m_model->hostedEndpoint(); }

private:
    void setJoined(bool joined);
    void saveSettings();
    int transportIndex() const;
    void updateAddressRow();
    void scheduleRefresh();
    void sessionStarted(const QString &address);
    void sessionEnded();

    std::unique_ptr<TeamSyncModel> m_model;
    // Redraws what the model marked, at most every `refreshMs`.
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
    vesk::ui::kit::ChatBox m_chatBox; // the pane's own, for a window without a chat
};

// The own Team Sync peer id: readSyncPeerId.
QString syncPeerId();
// "%1 s", "%1 min", "%1 h" of a duration in ms (0 s when negative).
QString syncAgeText(long long ms);

} // namespace vesk::app::sync::ui
