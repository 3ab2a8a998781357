#pragma once

// Nearby TAK devices without a server: the situation-awareness group
// 239.2.3.1:6969 and the chat group 224.10.10.1:17012, joined and sent to on
// every usable network interface (TTL 1), a TCP server on 4242 (else 4249)
// for messages sent straight to us, and direct sends to the endpoints other
// devices advertise. The interface list is checked every 15 s; when a TAK
// client starts on this computer the receiving sockets make room for it for
// 25 s and then try to share the ports. Received bytes go out as they came;
// parsing them (and dropping our own echoes) is the owner's business.
//
// Inbound TCP is bounded: at most `maxConnections` at once and
// `maxConnectionsPerHost` from one address (more are closed at once), 4 MiB
// kept per connection without a complete message and `maxBufferedBytes` in
// all (a connection that goes past either is aborted and its bytes dropped),
// 30 s of life per connection.
//
// What is received waits in a queue and goes out in slices: at most
// kDatagramsPerTurn datagrams are read per socket and turn of the event
// loop, and at most kSliceMessages messages (or kSliceMs of their handling)
// are passed up per turn, so a flood on any port never stops the window
// painting (the time bound comes first: a window whose turns are long
// still takes 2,000 reports a second). The queue holds at most
// kMaxQueuedMessages messages and kMaxQueuedBytes bytes and drops nothing
// within them; beyond them the older position reports of a uid with a
// newer one waiting go first (see positionKey; the newest of each uid is
// kept), then the oldest messages, logged at most every 10 s as "Nearby
// TAK: receive queue full (10000 messages): N dropped (M of them older
// positions of a uid whose newest was kept)".
//
// Message boundaries in the TCP streams:
//
// Three framings occur: Cursor-on-Target XML ending in "</event>"; the TAK
// protocol mesh form (0xBF, a version below 0x80, 0xBF, message), used in
// datagrams; the stream form (0xBF, a base-128 length of at most seven
// bytes, that many bytes). Only boundaries are found here; the payloads are
// read by the Cursor-on-Target codec. Pure functions: bounding the bytes a
// caller keeps between reads is the caller's task.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "links/cot/CotInbox.h"

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace vesk::links {

class TakMesh : public QObject {
    Q_OBJECT
public:
    enum State { Off = 0, WaitingForNetwork = 1, Joined = 2, SendingOnly = 3, MakingRoom = 4 };

    static constexpr int kDatagramsPerTurn = 64;
    static constexpr int kSliceMessages = 4000;
    static constexpr int kSliceMs = 8;
    static constexpr std::size_t kMaxQueuedMessages = 10000;
    static constexpr std::size_t kMaxQueuedBytes = 32 * 1024 * 1024;

    // Timers, limits and the outside-client check; tests shorten the timers
    // and answer the check themselves.
    struct Options {
        int outsideClientCheckMs = 3000;
        int networkWatchMs = 15000;
        int makingRoomMs = 25000;
        int clientGoneRebuildMs = 1500;
        int directGiveUpMs = 4000;
        int connectionLifeMs = 30000;
        qint64 maxConnectionBytes = 4 * 1024 * 1024;
        qint64 maxBufferedBytes = 32 * 1024 * 1024;
        int maxConnections = 64;
        int maxConnectionsPerHost = 8;
        // True while a TAK client runs on this computer; the default looks
        // for a process named WinTAK.exe (any case) in /proc.
        std::function<bool()> outsideClientRunning;
    };

    struct MeshInterface {
        QNetworkInterface interface;
        QHostAddress address;
        bool looksVirtual = false;
    };

    explicit TakMesh(QObject *parent = nullptr);
    ~TakMesh() override;

    void setOptions(Options options);

    // The operations below are virtual so that the team pane's tests can
    // stand in a link of their own.
    virtual void start();
    virtual void stop();
    // One datagram to the group on every sending socket, each copy with the
    // contact endpoint rewritten to that socket's address; true when at
    // least one copy went out whole. False while off.
    virtual bool sendSa(const QByteArray &event);
    // sendSa from any thread (the own position reports' thread): the same
    // copies on the same sockets, written to them directly, so the owner's
    // thread need not be free.
    virtual bool sendSaFromAnyThread(const QByteArray &event);
    virtual bool sendChat(const QByteArray &event);
    // "host:port[:tcp]": one message over a new TCP connection (port 4242
    // when missing, unreadable or not positive). False, with nothing
    // opened, while off, for an empty or "*" host, another protocol than
    // tcp, or a port above 65535.
    virtual bool sendDirect(const QString &endpoint, const QByteArray &event);

    virtual bool isOn() const { return m_on; }
    virtual State state() const { return m_state; }
    virtual quint16 tcpPort() const { return m_tcpPort; }
    // The first interface's address text; empty when there is none.
    virtual QString localAddress() const;
    // "address:port:tcp", or empty without an address or a TCP server.
    virtual QString contactEndpoint() const;
    const std::vector<MeshInterface> &interfaces() const { return m_interfaces; }

    // Whether a process of that executable name (any case) runs here,
    // from the names in /proc/*/comm.
    static bool processRunning(const QString &name);
    static bool looksVirtual(const QString &name);

    struct StreamSplit {
        QList<QByteArray> messages; // complete messages, in stream order
        QByteArray rest;            // kept and put before the next bytes
    };
    struct StreamFrame {
        bool ok = false;
        qsizetype end = 0; // just past the frame, when ok
    };

    // At least 3 bytes: 0xBF, a byte below 0x80, 0xBF.
    static bool isMeshHeader(const QByteArray &b);
    // The stream-form frame starting at `at`.
    static StreamFrame readStreamFrame(const QByteArray &b, qsizetype at);
    // Decided on the first byte: a mesh-form message is held whole; XML is
    // cut after each "</event>" (bytes before the first "<" of a message
    // are dropped); stream frames are read until one is incomplete.
    static StreamSplit splitStream(const QByteArray &buffer);
    // The first contact element's endpoint whose address is a dotted IPv4
    // and whose protocol is tcp or srctcp gets `address` in place of its
    // address; port, protocol and every other byte stay. Unchanged when
    // the address is null or any-IPv4, or no endpoint fits.
    static QByteArray rewriteContactEndpoint(const QByteArray &event, const QHostAddress &address);
    // The uid of an XML position report (an event whose type begins "a-",
    // bare or behind a version-0 mesh header), which a newer report of the
    // same uid supersedes while both wait; empty for any other message.
    static std::string positionKey(const QByteArray &message);

signals:
    void stateChanged();
    void received(QByteArray bytes);

private:
    struct Connection;

    void rebuild();
    std::vector<MeshInterface> usableInterfaces() const;
    static QString interfaceSignature(const std::vector<MeshInterface> &list);
    void openSenders();
    QUdpSocket *joinGroup(const QHostAddress &group, quint16 port);
    void startTcpServer();
    void acceptConnections();
    void readConnection(QTcpSocket *socket, Connection &connection);
    void closeAll();
    // Queues one received message; drain passes up a slice of the queue.
    void deliver(const QByteArray &message);
    void drain();
    void closeReceivers();
    void updateState();
    void setState(State state);
    void watchOutsideClient();
    void watchNetwork();
    bool outsideClientRunning() const;
    bool sendToGroup(const QHostAddress &group, quint16 port, const QByteArray &event);

    bool m_on = false;
    bool m_outsideClient = false;
    State m_state = Off;
    std::vector<MeshInterface> m_interfaces;
    QString m_signature;
    QUdpSocket *m_saSocket = nullptr;
    QUdpSocket *m_chatSocket = nullptr;
    std::vector<QUdpSocket *> m_senders;
    // The senders' descriptors and IPv4 addresses for sendSaFromAnyThread;
    // changed only under the lock, before a sender closes.
    struct SenderHandle {
        qintptr descriptor = -1;
        quint32 address = 0;
    };
    std::mutex m_handlesMutex;
    std::vector<SenderHandle> m_handles;
    QTcpServer *m_server = nullptr;
    quint16 m_tcpPort = 0;
    QTimer m_outsideClientTimer;
    QTimer m_networkTimer;
    QTimer m_rebuildTimer;
    int m_connections = 0;
    QHash<QString, int> m_connectionsPerHost;
    qint64 m_bufferedBytes = 0;
    QTimer m_drainTimer;
    cot::Inbox<QByteArray> m_inbox{kMaxQueuedMessages, kMaxQueuedBytes};
    Options m_options;
};

} // namespace vesk::links
