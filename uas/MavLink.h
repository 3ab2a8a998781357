#pragma once

#include "base/Clock.h"
#include "uas/DatagramReceiver.h"
#include "uas/LinkWriter.h"
#include "uas/MavlinkFrame.h"
#include "uas/MavlinkMessages.h"
#include "uas/MissionReadBack.h"
#include "uas/RouteUpload.h"
#include "uas/VehicleState.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <optional>
#include <functional>
#include <vector>

class QIODevice;
class QSerialPort;
class QTcpSocket;

namespace vesk::uas {

// The link's periods in milliseconds. Tests shrink them; the program uses
// the defaults.
struct MavLinkTimings {
    int heartbeatMs = 1000;     // own heartbeat
    int watchdogMs = 500;       // link-lost check
    int lostAfterMs = 5000;     // silence before Lost
    int commandAnswerMs = 1500; // wait for a COMMAND_ACK, per transmission
    int inProgressMs = 30000;   // wait after an IN_PROGRESS answer
    int pauseMs = 60;           // gap after a message that waits for no answer
    int routeAnswerMs = 2500;   // wait for the next mission request
    int routeLimitMs = 60000;   // a whole upload or read-back of the route
    int streamQuietMs = 3000;   // heartbeats without telemetry before asking again

    // Every period multiplied by `factor` (at least 1 ms each).
    MavLinkTimings scaled(double factor) const;
};

// The ground station's connection to one MAVLink aircraft over a serial
// port, TCP, a listening UDP port or UDP to an address. Sends this
// station's heartbeat once a second from a thread of its own (GUI work
// never delays it), follows the first vehicle it hears, asks for its
// telemetry whenever it is heard anew (first heartbeat, back from Lost, a
// reboot seen as its boot time going back, heartbeats without telemetry),
// keeps its state, runs command sequences with acknowledgement, retries and
// time-outs, uploads routes and reads back the route the aircraft holds
// after every upload and every (re)connection. UDP is read on a thread of
// its own (DatagramReceiver) and handled here in batches of at most
// kFramesPerTurn frames per turn of the event loop; the heartbeats that
// thread receives keep the link Connected while a backlog waits. Host
// names are looked up on
// a thread of the link's own, never in the queue the map's lookups share,
// and no proxy is consulted. It never reconnects by itself: a failure
// closes it and leaves the reason in lastError(). GUI thread only, except
// the heartbeat thread inside its writer.
class MavLink : public QObject {
    Q_OBJECT
public:
    enum LinkState { Closed = 0, Listening = 1, Connected = 2, Lost = 3 };
    enum Transport { UdpListen = 0, UdpOut = 1, Tcp = 2, Serial = 3 };

    // `clock` gives the moment of arming, the age of values and the link's
    // silences; it outlives the link.
    explicit MavLink(const vesk::base::Clock &clock, QObject *parent = nullptr);
    ~MavLink() override;

    void setTimings(const MavLinkTimings &timings);
    const MavLinkTimings &timings() const { return m_timings; }
    // The clock's wall time (ms since the epoch).
    qint64 wallTime() const { return m_clock.wallMs(); }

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
    bool isReadingRoute() const { return m_readBack.isReading(); }
    const MissionReadBack &readBack() const { return m_readBack; }
    // The items of the last upload started on this link, what a read-back
    // compares the aircraft's route with.
    const std::vector<MissionItem> &uploadedItems() const { return m_uploaded; }
    // Starts a read-back now (replacing a running one); false when not
    // connected or while an upload is sending.
    bool readBackRoute();
    // Stream requests sent since the link was made (for the log and tests).
    int streamRequestCount() const { return m_streamRequests; }
    // Frames the link wrote, heartbeats included.
    uint64_t framesWritten() const { return m_writer.framesWritten(); }
    // Received UDP frames dropped because too many waited (see DatagramReceiver).
    uint64_t framesDropped() const { return m_receiver.dropped(); }
    // The local UDP port (0 without a UDP link).
    quint16 localUdpPort() const { return m_receiver.localPort(); }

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
    // A read-back ended: `verdict` is a MissionReadBack::Verdict (Unknown
    // with the reason in `detail` when it could not be read).
    void routeChecked(int verdict, QString detail);
    // The aircraft's mission changed without an upload of this station's:
    // another station's upload ended (its MISSION_ACK), the mission id the
    // aircraft streams moved, or it counted another number of items. A
    // read-back of it has started; routeChecked follows.
    void missionChanged();
    void missionReached(int seq);
    // Received frames were dropped because more waited than the bounds of
    // DatagramReceiver allow; `total` since the link opened. At most once a second.
    void framesDroppedChanged(quint64 total);

private:
    void startSession(QIODevice *device);
    void drainDatagrams();
    // Handles one frame; true when it changed the vehicle's state.
    bool handleFrame(const MavlinkFrame &frame);
    void drainDevice();
    void sendHeartbeat();
    void checkLinkLost();
    void setState(int state);
    void fail(const QString &text);

    void sendNext();
    void popUnacknowledged();
    void handleCommandAck(const MavCommandAck &ack);
    void commandTimedOut();
    // Sends one step of a route upload or read-back and waits for the
    // aircraft's answer on `answerTimer`.
    void sendMissionStep(const MavlinkOutMessage &message, QTimer &answerTimer);
    void routeTimedOut();
    void routeLimitReached();
    void readBackTimedOut();
    void finishReadBack();
    void requestStreams();
    void noteBootTime(uint32_t bootMs);
    void heardAnew();
    void endRouteWork(const QString &uploadWhy, const QString &readWhy);
    // Reads back a mission that changed under this station, at once or, while
    // an upload or read-back of this station's runs, once it ends.
    void missionChangedAboard();
    void noteMissionCurrent(const MavMissionCurrent &current);
    void noteMissionCount(const MavMissionCount &count);
    void noteMissionAck(const MavMissionAck &ack, bool forOwnUpload);
    // Whether a total the aircraft streams agrees with the count last read.
    bool totalAgrees(uint16_t total) const;
    void connectTcpTo(const QHostAddress &address, quint16 port);
    void resolveThen(const QString &host, std::function<void(QHostAddress)> found);
    void attachWriter();
    bool fromVehicle(const MavlinkFrame &frame, bool anyComponent) const;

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
    VehicleState m_vehicle;
    bool m_heard = false;
    QTimer m_watchdogTimer;
    QTimer m_commandTimer;
    QTimer m_routeTimer;
    QTimer m_routeLimitTimer;
    QTimer m_readTimer;
    QTimer m_readLimitTimer;
    QTimer m_pauseTimer;
    qint64 m_lastHeard = -1;
    int m_state = Closed;
    QString m_description;
    QString m_lastError;
    std::deque<MavlinkOutMessage> m_queue;
    QString m_commandLabel;
    int m_attempts = 0;
    bool m_inProgress = false;
    RouteUpload m_route;
    MissionReadBack m_readBack;
    std::vector<MissionItem> m_uploaded;
    // What this station last learnt the aircraft's mission to be: its id (when
    // the aircraft gives ids), its count from the last completed read-back,
    // and the streamed total last acted on. A change seen while an exchange
    // of this station's runs is read once it ends.
    std::optional<uint32_t> m_missionId;
    std::optional<uint32_t> m_streamedId; // the last id MISSION_CURRENT gave
    bool m_idMovedWhileReading = false;
    std::optional<std::size_t> m_countRead;
    std::optional<uint16_t> m_totalNoted;
    bool m_readAgain = false;
    // This station's upload was taken without an id: the next new id the
    // aircraft streams is that upload's.
    bool m_ownUploadPending = false;
    // Steady ms when this station's last upload or read-back ended: an
    // error answer that comes just after is a late one of that exchange's.
    qint64 m_exchangeEndedAt = -1;
    LinkWriter m_writer;
    int m_streamRequests = 0;
    qint64 m_lastStreamMessage = -1; // steady time of the last telemetry
    qint64 m_lastStreamRequest = -1;
    std::optional<uint32_t> m_bootMs;
    bool m_destroying = false;
    // Bytes of a TCP or serial stream handled per turn of the event loop
    // (16 KiB, some 300 frames) before the rest waits for the next turn.
    static constexpr qint64 kBytesPerSlice = 16 * 1024;
    bool m_drainScheduled = false;
    // Received UDP frames handled per turn of the event loop.
    static constexpr std::size_t kFramesPerTurn = 256;
    bool m_datagramDrainScheduled = false;
    uint64_t m_droppedReported = 0;
    qint64 m_droppedReportedAt = -1;
    quint64 m_lookupGeneration = 0;
    MavLinkTimings m_timings;
    const vesk::base::Clock &m_clock;
    DatagramReceiver m_receiver;
};

} // namespace vesk::uas
