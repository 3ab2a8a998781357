#pragma once

#include "uas/MavlinkFrame.h"
#include "uas/MavlinkMessages.h"
#include "uas/RouteUpload.h"
#include "uas/VehicleState.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

class QHostInfo;
class QIODevice;
class QSerialPort;
class QTcpSocket;
class QUdpSocket;

namespace vesk::uas {

// The link's periods in milliseconds. Tests shrink them; the program uses
// the defaults.
struct MavLinkTimings {
    int heartbeatMs = 1000;       // own heartbeat
    int watchdogMs = 500;         // link-lost check
    int lostAfterMs = 5000;       // silence before Lost
    int commandAnswerMs = 1500;   // wait for a COMMAND_ACK, per transmission
    int inProgressMs = 30000;     // wait after an IN_PROGRESS answer
    int pauseMs = 60;             // gap after a message that waits for no answer
    int routeAnswerMs = 2500;     // wait for the next mission request

    // Every period multiplied by `factor` (at least 1 ms each).
    MavLinkTimings scaled(double factor) const;
};

// The ground station's connection to one MAVLink aircraft over a serial
// port, TCP, a listening UDP port or UDP to an address. Sends this
// station's heartbeat once a second, follows the first vehicle it hears,
// keeps its state, runs command sequences with acknowledgement, retries and
// time-outs, and uploads routes. It never reconnects by itself: a failure
// closes it and leaves the reason in lastError(). GUI thread only.
class MavLink : public QObject {
    Q_OBJECT
public:
    enum LinkState { Closed = 0, Listening = 1, Connected = 2, Lost = 3 };
    enum Transport { UdpListen = 0, UdpOut = 1, Tcp = 2, Serial = 3 };

    explicit MavLink(QObject *parent = nullptr);
    ~MavLink() override;

    void setTimings(const MavLinkTimings &timings);
    const MavLinkTimings &timings() const { return m_timings; }
    // Wall clock for the moment of arming (ms since the epoch).
    void setWallClock(std::function<qint64()> clock);

    // `port` may be an entry of serialPorts(): its first word is the port.
    void openSerial(const QString &port, int baud);
    void openTcp(const QString &host, quint16 port);
    void listenUdp(quint16 port);
    void openUdpOut(const QString &host, quint16 port);
    void close();

    // "name — description" for every serial port, or the name alone.
    static QStringList serialPorts();

    int state() const { return m_state; }
    int transport() const { return m_transport; }
    const QString &description() const { return m_description; }
    const QString &lastError() const { return m_lastError; }
    const VehicleState &vehicle() const { return m_vehicle; }
    bool isSendingRoute() const { return m_route.isSending(); }
    const RouteUpload &route() const { return m_route; }

    // Starts a command sequence, replacing a running one; false (nothing
    // sent) when not connected or `messages` is empty.
    bool sendCommands(std::vector<MavlinkOutMessage> messages, const QString &label);
    // Starts a route upload; false when not connected, when one is running,
    // or when it cannot start (then routeFinished(false, ...) was emitted).
    bool startRoute(std::vector<MissionItem> items);

    void sendMessage(const MavlinkOutMessage &message);
    void write(const std::vector<uint8_t> &frame);

    // Every received chunk of bytes goes here.
    void handleBytes(const QByteArray &bytes);

signals:
    void stateChanged();
    void telemetry();
    void statusText(int severity, QString text);
    void commandFinished(QString what, bool ok, QString detail);
    void routeProgress(int sent, int total);
    void routeFinished(bool ok, QString detail);
    void missionReached(int seq);

private:
    void startSession(QIODevice *device);
    void readDatagrams();
    void sendHeartbeat();
    void checkLinkLost();
    void setState(int state);
    void fail(const QString &text);

    void sendNext();
    void popUnacknowledged();
    void handleCommandAck(const MavCommandAck &ack);
    void commandTimedOut();
    void routeTimedOut();
    bool fromVehicle(const MavlinkFrame &frame, bool anyComponent) const;

    QUdpSocket *m_udpSocket = nullptr;
    QTcpSocket *m_tcpSocket = nullptr;
    QSerialPort *m_serialPort = nullptr;
    QIODevice *m_readDevice = nullptr;
    int m_transport = UdpListen;
    QHostAddress m_peerAddress;
    quint16 m_peerPort = 0;
    bool m_peerKnown = false;
    // Sender of the datagram being handled (UDP listening): it becomes the
    // peer only once the datagram proves to hold a frame of the vehicle.
    QHostAddress m_datagramAddress;
    quint16 m_datagramPort = 0;
    bool m_datagramPending = false;
    MavlinkParser m_parser;
    MavlinkSender m_sender;
    VehicleState m_vehicle;
    bool m_heard = false;
    QTimer m_heartbeatTimer;
    QTimer m_watchdogTimer;
    QTimer m_commandTimer;
    QTimer m_routeTimer;
    QTimer m_pauseTimer;
    QElapsedTimer m_clock;
    qint64 m_lastHeard = -1;
    int m_state = Closed;
    QString m_description;
    QString m_lastError;
    std::deque<MavlinkOutMessage> m_queue;
    QString m_commandLabel;
    int m_attempts = 0;
    bool m_inProgress = false;
    RouteUpload m_route;
    MavLinkTimings m_timings;
    std::function<qint64()> m_wallClock;
    int m_lookupId = -1;
};

} // namespace vesk::uas
