#pragma once

// One WebSocket connection to a TAK server (or a relay in front of one)
// carrying Cursor-on-Target traffic, one event per message.
//
// The link opens the connection with an optional bearer token and the TLS
// configuration its owner gives (that configuration alone decides which
// certificates are trusted), guards each opening with a connect timer,
// reconnects with a capped, randomised exponential back-off whenever a
// connection drops or an attempt fails, and says why once when the very
// first attempt since the start fails (then keeps trying on the back-off). Every received message that is not the program's own echo
// is passed up as raw bytes and, when the classifier recognises it, as a
// typed event. Messages over the size limit close the connection (and so
// start a reconnect); what is sent while not connected is lost, which
// `send` reports. The token never appears in a signal or the log.
//
// A text message that is not UTF-8 ends a WebSocket connection (the socket
// closes it with code 1007, RFC 6455): that event is lost, and said with
// `notUtf8`, but not the link, which opens again at once rather than on the
// back-off, so that the server's other senders stay live. At most one such
// reopening per kQuickReopenGapMs: a server that sends nothing else is
// tried again on the back-off, as after any dropped connection.
//
// The connection itself lives on the link's own thread: the socket, its
// timers and the reading of each message (the own-echo check and the
// parse) never wait for the owner's thread, and `send` may be called from
// any thread, so that the own position reports go out on time whatever the
// window is doing. Statuses, failures and received events reach the owner
// on its own thread, queued.
//
// Received messages wait in a queue and are passed up in slices, at most
// kSliceMessages or kSliceMs of work per turn of the event loop, so that a
// server sending faster than the program can follow never stops the window
// painting; a slice is bounded by its time first, so that a window whose
// turns are long (a software renderer painting) still takes 2,000 reports
// a second. The owner's thread takes them from the queue kBatchMessages at
// a time. The queue holds at most kMaxQueuedMessages messages and
// kMaxQueuedBytes bytes; nothing is dropped within those. Beyond them the
// older reports of a uid that has a newer one waiting go first (the newest
// of each uid is always kept), then the oldest waiting messages; both are
// counted and logged at most every 10 s as "TAK: receive queue full (30000
// messages): N dropped (M of them older positions of a uid whose newest
// was kept)"; drops within 10 s of a line are in the next one, written
// when the 10 s have passed even if nothing more arrives.
//
// An owner that folds what it hears on a thread of its own sets a reader
// (`setReader`): each message read is then handed to it on the link's
// thread, in the order read, instead of waiting in the queue; the link
// passes nothing up through `raw`, `received` and `unplaced`, and the
// bounds of what waits are the reader's.
//
// Owner's thread only, except `send`.

#include "links/CotMetaType.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "links/cot/CotEvent.h"
#include "links/cot/CotInbox.h"

class QThread;

namespace vesk::links {

class TakLink : public QObject {
    Q_OBJECT
public:
    enum Status { Off = 0, Connecting = 1, Connected = 2, Reconnecting = 3 };
    Q_ENUM(Status)

    static constexpr int kSliceMessages = 4000;
    static constexpr int kSliceMs = 8;
    // Messages taken from the queue at a time to be passed up.
    static constexpr std::size_t kBatchMessages = 256;
    // 15 s of 2,000 contacts at 1 Hz: a window whose thread a loaded
    // machine holds off for seconds catches up without losing a report
    // (each waiting message with its parsed event takes about 2 KB).
    static constexpr std::size_t kMaxQueuedMessages = 30000;
    static constexpr qint64 kMaxQueuedBytes = 64 * 1024 * 1024;
    static constexpr qint64 kQuickReopenGapMs = 5000;

    // Timers, limits and the clock. The defaults are the link's own; tests
    // shorten the timers and set the clock.
    struct Options {
        int connectTimeoutMs = 10000;
        // Multiplies every reconnect delay.
        double reconnectScale = 1.0;
        // Largest message (and frame) accepted from the server.
        qint64 maxMessageBytes = 16 * 1024 * 1024;
        // The least time between two log lines of the receive queue's drops.
        int dropLogGapMs = 10000;
        // The receive queue's bound in messages (kMaxQueuedMessages unless
        // a test floods a smaller one).
        std::size_t maxQueuedMessages = kMaxQueuedMessages;
        // Milliseconds since the epoch for `receivedAt`; the system clock
        // when empty.
        std::function<qint64()> clock;
    };

    explicit TakLink(QObject *parent = nullptr);
    ~TakLink() override;

    // What the user typed as a server address: trimmed; "ws://" in front
    // unless it has a ws:// or wss:// scheme (any case); ":8090" after the
    // host unless a port is given (trailing slashes are dropped first, a
    // path or query is kept after the port). Blank text gives "".
    static QString normalizeUrl(const QString &text);

    // The back-off before reconnect attempt `attempt` (0 after a connection
    // dropped) in ms, for r in [0, 1): the upper half of
    // min(30000, 2^attempt × 1000), so 500-1000, 1000-2000, … 15000-30000.
    static int reconnectDelay(int attempt, double r);

    // Before `start`: a new queue bound starts an empty queue.
    void setOptions(Options options);

    // One message read, on the link's thread: its bytes, the event the
    // classifier found in them (none when it found none) and whether the
    // place it gave was no number or off the earth.
    using Reader = std::function<void(const QByteArray &bytes, std::optional<cot::Event> event, bool offEarth)>;
    // From the owner's thread. Never called for a connection that was
    // stopped: once `stop` (or a new `start`) returns, the messages of the
    // connection before it no longer reach the reader. An empty reader
    // queues what is read again; one cleared has returned from its last call
    // when this returns.
    void setReader(Reader reader);

    // Stops any earlier connection, then connects to `url`. An empty token
    // sends no Authorization header.
    // The operations below are virtual so that the team pane's tests can
    // stand in a link of their own.
    virtual void start(const QUrl &url, const QString &token, const QSslConfiguration &tls);
    // Closes the connection, cancels every timer and forgets the token.
    virtual void stop();
    // Sends one text message; false (and nothing sent) unless connected.
    // Any thread: the message is handed to the link's thread.
    virtual bool send(const QString &text);

    virtual Status status() const { return m_status; }
    // The address the link was last started on; it stays after a stop.
    virtual QUrl url() const { return m_url; }
    // The token presented when the link (re)connects; empty when none.
    virtual QString token() const { return m_token; }
    // Replaces the token for the next (re)connection without touching the
    // connection that is up.
    virtual void setToken(const QString &token);

signals:
    void statusChanged(vesk::links::TakLink::Status status);
    void opened();
    // The first attempt since `start` failed: why. The link goes on trying.
    void firstAttemptFailed(QString reason);
    void received(vesk::links::cot::Event event);
    void raw(QByteArray bytes);
    // A message was an event whose place is no number or off the earth (and
    // so no `received`): for the owner's count of refused events.
    void unplaced();
    // The server sent a text message that is not UTF-8, which closed the
    // connection: for the owner's count of refused events.
    void notUtf8();

private:
    class Worker;
    struct Received {
        QByteArray bytes;
        std::optional<cot::Event> event;
        bool offEarth = false;
        qsizetype size() const { return bytes.size(); }
    };
    void setStatus(Status status);
    // Runs `work` with the worker on the link's thread.
    void post(std::function<void(Worker &)> work);
    // From the link's thread: one read message of the connection `generation`.
    // `key`: the uid a report is about (empty for other messages).
    void deliver(std::uint64_t generation, Received &&message, std::string key);
    // Passes up one slice of the queue.
    void drain();
    // Logs what the queue dropped, when the gap since the last line allows;
    // what must wait is logged when the gap has passed.
    void logDrops();
    void onWorkerStatus(std::uint64_t generation, Status status);
    void onWorkerFailed(std::uint64_t generation, const QString &reason);
    void onWorkerNotUtf8(std::uint64_t generation);

    QUrl m_url;
    QString m_token;
    Status m_status = Off;
    // Raised by every start and stop: what the link's thread reports for an
    // older connection is dropped.
    std::atomic<std::uint64_t> m_generation{0};
    // The connection is up (kept by the link's thread, read by `send`).
    std::atomic<bool> m_up{false};
    QTimer m_drainTimer;
    QTimer m_dropLogTimer;
    std::mutex m_queueMutex;
    cot::Inbox<Received> m_queue{kMaxQueuedMessages, std::size_t(kMaxQueuedBytes)};
    bool m_drainAsked = false; // guarded by m_queueMutex
    // The batch being passed up (owner's thread): at most kBatchMessages
    // beside the queue's bounds.
    std::vector<Received> m_slice;
    std::size_t m_sliceNext = 0;
    Options m_options;
    Reader m_reader; // guarded by m_queueMutex
    QThread *m_thread = nullptr;
    Worker *m_worker = nullptr;
};

} // namespace vesk::links
