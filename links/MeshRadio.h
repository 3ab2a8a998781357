#pragma once

// One Meshtastic radio on a serial port (115200 8N1, no flow control) or
// over TCP (port 4403 by convention), running the radio's client session:
// 32 wake-up bytes 0xC3, a configuration request with a random id 100 ms
// later, a 20 s wait for the matching configuration-complete answer, a
// heartbeat every 5 minutes. Every frame the radio sends is decoded into
// `vesk::meshtastic::Event`s that go to `onEvent`; the link keeps its own
// node number and the names of the nodes it hears of. Application packets
// (1 to 220 bytes) go to every node on the primary channel.
//
// The node table keeps at most kMaxNodes (4096) nodes: a radio announcing
// ever new node numbers adds none beyond it, and each one turned away is
// counted and logged (at most once a second). Bytes are read at most
// kReadChunk at a time, one chunk an event-loop turn, with the device's own
// buffer held to the same size, so a flood waits in the kernel and every
// frame costs the same whatever came before.
//
// States: 0 closed, 1 opening, 2 configuring, 3 ready. Every failure keeps
// its text in `lastError` and closes the link; nothing is retried. GUI
// thread only.

#include "links/meshtastic/FrameReader.h"
#include "links/meshtastic/MeshEvent.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QIODevice;
class QSerialPort;
class QTcpSocket;

namespace vesk::links {

class MeshRadio : public QObject {
    Q_OBJECT
public:
    enum State { Closed = 0, Opening = 1, Configuring = 2, Ready = 3 };

    // Timers of the session; tests shorten them.
    struct Options {
        int wantConfigDelayMs = 100;
        int replyTimeoutMs = 20000;
        int heartbeatMs = 300000;
    };

    // Largest application payload the link sends.
    static constexpr size_t kMaxPayload = 220;
    static constexpr size_t kMaxNodes = 4096;
    static constexpr qint64 kReadChunk = 64 * 1024;

    explicit MeshRadio(QObject *parent = nullptr);
    ~MeshRadio() override;

    void setOptions(const Options &options);

    // "name — description" per serial port (the manufacturer when there is
    // no description; the bare name when neither).
    static QStringList portList();

    // The port named by `text` up to its first space, so a portList entry
    // can be passed as it is.
    // The operations below are virtual so that the team pane's tests can
    // stand in a link of their own.
    virtual void openSerial(const QString &text);
    virtual void openTcp(const QString &host, quint16 port);
    virtual void close();

    // False, with nothing written, unless ready and the payload holds 1 to
    // 220 bytes.
    virtual bool sendPacket(quint32 portnum, const std::vector<uint8_t> &payload);
    // Long name, else short name, else "!" and eight hex digits.
    virtual QString nodeName(quint32 num) const;

    virtual State state() const { return m_state; }
    virtual QString label() const { return m_label; }
    virtual QString lastError() const { return m_lastError; }
    virtual quint32 myNodeNum() const { return m_myNodeNum; }
    virtual int nodeCount() const { return static_cast<int>(m_nodeNames.size()); }
    quint32 configId() const { return m_configId; }

    std::function<void(const vesk::links::meshtastic::Event &)> onEvent;
    // One line for the window's log; standard error when empty.
    std::function<void(const QString &)> onLog;
    // Node numbers turned away because the table was full, since opening.
    quint64 refusedNodes() const { return m_refusedNodes; }

signals:
    void stateChanged();

private:
    struct NodeNames {
        std::string id;
        std::string longName;
        std::string shortName;
    };

    void startSession(QIODevice *device);
    void readAvailable();
    void handleEvent(const vesk::links::meshtastic::Event &event);
    void writeFrame(const std::vector<uint8_t> &bytes);
    void setState(State state);
    void fail(const QString &text);
    void rememberNode(quint32 num, NodeNames names);
    void logLine(const QString &text);

    QSerialPort *m_serial = nullptr;
    QTcpSocket *m_socket = nullptr;
    QIODevice *m_device = nullptr;
    vesk::links::meshtastic::FrameReader m_reader;
    QTimer m_heartbeatTimer;
    QTimer m_replyTimer;
    QTimer m_wantConfigTimer;
    State m_state = Closed;
    QString m_label;
    QString m_lastError;
    quint32 m_configId = 0;
    quint32 m_myNodeNum = 0;
    std::map<quint32, NodeNames> m_nodeNames;
    quint64 m_refusedNodes = 0;
    quint64 m_refusedLogged = 0;
    qint64 m_lastRefusalLog = 0;
    QTimer m_readMoreTimer;
    Options m_options;
};

} // namespace vesk::links
