#pragma once

// What the team pane knows of its links, without any widget: the TAK
// server entry in use, the signed-in server's live link, the server's
// status line and why a connection failed; nearby TAK's state, when it was
// joined and last heard, and its status line; the mesh radio's status line
// and button, and the rate limit of the own report over it; the plugin
// links; which uids were heard on the radio or through a plugin (the
// roster's and Team Sync's "via" texts); and the one-line team status of
// the tray. The pane shows these texts as they are.
//
// Bounds (a peer can send any number of uids): at most kMaxHeardUids uids
// are marked as heard on the radio and as many with a plugin's label; a
// later new uid is not marked (counted; the owner logs it at most once per
// TeamModel's kDropLogGapMs as "Team: link table full (20000): N uids not
// marked with their link"). Every call costs O(log n) at most.
//
// Not thread-safe: the GUI thread owns it.

#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "app/team/TakContact.h"

namespace vesk::app::team {

class TeamLinks {
public:
    static constexpr std::size_t kMaxHeardUids = 20000;
    // Nearby TAK joined this long without a device heard is "quiet".
    static constexpr qint64 kNearbyQuietMs = 120000;
    // Own reports over the radio: at most one per kRadioReportGapMs; else
    // after kRadioReportMoveMetres of movement or kRadioReportRefreshMs.
    static constexpr qint64 kRadioReportGapMs = 15000;
    static constexpr qint64 kRadioReportRefreshMs = 120000;
    static constexpr double kRadioReportMoveMetres = 25.0;

    // ---- the TAK server ----
    // The server entries, by the data their choice holds: "vesk" (the
    // program's hosted relay), "own" (a custom address), "account" (the
    // signed-in server).
    enum class ServerEntry { Hosted, Own, Account };
    static ServerEntry entryOf(const QString &data);
    // The live link of the team server the user is signed in to.
    struct SignedInServer {
        QUrl url;
        // Empty when the live link is joined without the user's sign-in.
        QString token;
        QSslConfiguration tls;
        QString label;
        // Why the link is joined without the sign-in, when it is.
        QString note;
    };
    const SignedInServer &account() const { return m_account; }
    void setAccount(SignedInServer account) { m_account = std::move(account); }
    void clearAccount() { m_account = SignedInServer{}; }

    // The server's status line, and what the link's state sets it to:
    // "Connecting to the TAK server…", "TAK server disconnected.", "Enter
    // your TAK server's relay address.", "Connection lost — reconnecting…",
    // "TAK server connect failed: <reason>" and, once connected, the
    // connected text and " — sharing position and chat.".
    const QString &serverLine() const { return m_serverLine; }
    void serverConnecting();
    void serverStopped();
    void serverNeedsAddress();
    void serverReconnecting();
    // The line for a first attempt that failed (the reason as a sentence);
    // also the text for the status bar.
    const QString &serverFailed(const QString &reason);
    // The server connected on `entry`: "Connected to your TAK server at
    // <url>", "Connected to the QUORVALE TAK server", "Connected to
    // <label>" or, without the user's token, "Connected to <label> without
    // your sign-in. <note>". The answer is that text, for the log.
    QString serverConnected(ServerEntry entry, bool withToken, const QString &url);
    // When the link last opened (ms since 1970), 0 before.
    void serverOpened(qint64 nowMs) { m_serverOpenedMs = nowMs; }
    qint64 serverOpenedMs() const { return m_serverOpenedMs; }

    // ---- nearby TAK ----
    // The link's state (TakMesh::State) at `nowMs`: a change to Joined
    // starts the quiet time. True when the state changed since the last call.
    bool nearbyState(int state, qint64 nowMs);
    int nearbyStateShown() const { return m_nearbyState; }
    // Something was heard from nearby TAK; true when the status line said
    // "quiet" (it must be shown again).
    bool nearbyHeard(qint64 nowMs);
    // The link in `state` has been joined for kNearbyQuietMs without any
    // device heard.
    bool nearbyQuiet(int state, qint64 nowMs) const;
    // Whether the shown status line said quiet.
    bool nearbyQuietShown() const { return m_nearbyQuietShown; }
    // The status line under "Join automatically" for the box's state, the
    // link's state (the last given to nearbyState) and its address and TCP
    // port (0: none); records whether it said quiet.
    QString nearbyLine(bool joinChecked, const QString &localAddress, quint16 tcpPort, qint64 nowMs);

    // ---- the mesh radio ----
    // The radio's button text and status line for its state
    // (MeshRadio::State) and what it says of itself.
    struct RadioLine {
        QString button;
        QString status;
    };
    static RadioLine radioLine(int state, const QString &lastError, const QString &label, const QString &ownName, int nodeCount);
    // Whether an own report over the radio is due at `nowMs` at that
    // position: the first, else not within kRadioReportGapMs of the last,
    // and after moving kRadioReportMoveMetres or kRadioReportRefreshMs.
    bool radioReportDue(qint64 nowMs, double latitude, double longitude) const;
    // The report went out.
    void radioReported(qint64 nowMs, double latitude, double longitude);
    // A radio network joined anew hears the user at once.
    void resetRadioReports();

    // ---- the uids heard on a path ----
    void markHeardOnRadio(const QString &uid);
    bool heardOnRadio(const QString &uid) const { return m_radioUids.count(uid) > 0; }
    const std::set<QString> &radioUids() const { return m_radioUids; }
    // The plugin link's label a uid was last heard through.
    void setVia(const QString &uid, const QString &label);
    const QString *via(const QString &uid) const;
    // The roster's "What" column: the contact's label, then " · " and its
    // plugin's label, else " · LoRa" when heard on the radio.
    QString whatText(const TakContact &contact) const;
    // The path a contact was heard on ("LoRa radio", "Nearby TAK", "TAK
    // server" or its plugin's label) and " · " and its platform.
    QString transport(const TakContact &contact) const;

    // ---- plugin links ----
    // True when whether any plugin link is on changed.
    bool setPluginLink(const QString &key, const QString &label, bool on);
    bool anyPluginLink() const { return !m_pluginLinks.empty(); }

    // The tray's team status: "Nearby TAK on", "TAK server", "Meshtastic
    // radio", each plugin's label once, and "N TAK contact(s)" when any,
    // joined by " · ".
    QString trayText(bool nearbyOn, bool serverConnected, bool radioReady, int activeContacts) const;

    // Uids not marked since the last call, then zero.
    std::uint64_t takeUnmarkedUids() { return std::exchange(m_unmarked, 0); }

private:
    SignedInServer m_account;
    QString m_serverLine;
    qint64 m_serverOpenedMs = 0;
    int m_nearbyState = 0;
    qint64 m_nearbyJoinedMs = 0;
    qint64 m_nearbyHeardMs = 0;
    bool m_nearbyQuietShown = false;
    double m_lastRadioLat = 0;
    double m_lastRadioLon = 0;
    bool m_radioReported = false;
    qint64 m_lastRadioReportMs = 0;
    std::set<QString> m_radioUids;
    std::map<QString, QString> m_viaLabels;
    std::map<QString, QString> m_pluginLinks;
    std::uint64_t m_unmarked = 0;
};

} // namespace vesk::app::team
