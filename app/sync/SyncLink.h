#pragma once

// Carries the Team Sync session's texts between the members: over a
// WebSocket relay joined with the session code in the URL's query (one
// text frame a message), or with no server over the UDP multicast group
// 239.7.9.6:4242 (one datagram a message). It knows nothing of what the
// texts mean. A relay connection that was once open is reconnected with
// growing random delays for as long as the link runs; a first attempt that
// fails stops the link and is reported. Nothing is queued: a text sent
// while the link is not open is lost, and `send` says so.
//
// GUI thread only; a receiver may stop or restart the link from inside any
// of its signals.

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QUdpSocket;
class QWebSocket;

namespace vesk::app::sync {

class SyncLink : public QObject {
    Q_OBJECT
public:
    enum Status { Off = 0, Connecting = 1, Open = 2, Reconnecting = 3 };
    Q_ENUM(Status)

    // The link's timers and limits; tests shorten the timers.
    struct Options {
        // One relay attempt at most this long.
        int attemptMs = 10000;
        // Multiplies every reconnection delay.
        double reconnectScale = 1.0;
        // Largest relay message and frame taken in: above the 8,000,000
        // bytes of the largest audio clip and its envelope.
        qint64 maxMessageBytes = 12 * 1024 * 1024;
        // The fraction in [0, 1) of each reconnection delay; the process's
        // random generator when empty.
        std::function<double()> random;
    };

    static constexpr quint16 kGroupPort = 4242;
    // Datagrams of the local group read in one event-loop turn; the rest
    // waits for the next turn, so that a flood cannot hold the thread.
    static constexpr int kDatagramsPerTurn = 200;
    // Bytes of a relay connection read in one turn: a burst waits in the
    // kernel (and the relay) rather than in one long pass of this thread.
    static constexpr qint64 kRelayReadChunk = 64 * 1024;

    explicit SyncLink(QObject *parent = nullptr);
    explicit SyncLink(Options options, QObject *parent = nullptr);
    ~SyncLink() override;

    // Mode 0 joins the local group (address and code unused); any other
    // mode connects to the relay at `address` with `sessionCode`.
    void start(int mode, const QString &address, const QString &sessionCode);
    void stop();
    // True when the text was handed over whole; false while not open.
    bool send(const QString &text);
    Status status() const { return m_currentStatus; }
    QUrl relayUrl() const { return m_relayUrl; }
    int mode() const { return m_mode; }

    // Trimmed; "ws://" in front unless the text starts with ws:// or wss://
    // (any case); a plain ws address without a port gets ":8787" after its
    // host (trailing slashes dropped, a path kept after the port); a wss
    // address keeps its scheme's port. Blank text gives "".
    static QString normalizeAddress(const QString &address);
    // The normalised address with "?s=" (or "&s=") and the code
    // percent-encoded by RFC 3986; no query for an empty code.
    static QUrl addSessionQuery(const QString &address, const QString &sessionCode);

signals:
    void statusChanged(vesk::app::sync::SyncLink::Status status);
    void opened();
    void firstAttemptFailed(const QString &reason);
    void textReceived(const QString &text);

private:
    void connectRelay();
    void scheduleReconnect();
    bool joinLocalGroup();
    void readDatagrams();
    void setStatus(Status status);
    void attemptLimitReached();
    void relayOpened();
    void relayClosed();

    int m_mode = 0;
    QUrl m_relayUrl;
    QHostAddress m_groupAddress;
    QPointer<QUdpSocket> m_udpSocket;
    QPointer<QWebSocket> m_webSocket;
    Status m_currentStatus = Off;
    int m_attempts = 0;
    bool m_wasOpen = false;
    bool m_stopped = true;
    bool m_socketEnded = false; // the current relay socket's end was handled
    QTimer m_reconnectTimer;
    QTimer m_attemptTimer;
    QTimer m_readMoreTimer;
    Options m_options;
};

} // namespace vesk::app::sync
