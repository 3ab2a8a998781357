#include "uas/MavLink.h"

#include "uas/VehicleCommands.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QPointer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

namespace vesk::uas {

namespace {

int scaledPeriod(int ms, double factor)
{
    return std::max(1, static_cast<int>(std::lround(ms * factor)));
}

} // namespace

MavLinkTimings MavLinkTimings::scaled(double factor) const
{
    MavLinkTimings t;
    t.heartbeatMs = scaledPeriod(heartbeatMs, factor);
    t.watchdogMs = scaledPeriod(watchdogMs, factor);
    t.lostAfterMs = scaledPeriod(lostAfterMs, factor);
    t.commandAnswerMs = scaledPeriod(commandAnswerMs, factor);
    t.inProgressMs = scaledPeriod(inProgressMs, factor);
    t.pauseMs = scaledPeriod(pauseMs, factor);
    t.routeAnswerMs = scaledPeriod(routeAnswerMs, factor);
    t.routeLimitMs = scaledPeriod(routeLimitMs, factor);
    t.streamQuietMs = scaledPeriod(streamQuietMs, factor);
    return t;
}

MavLink::MavLink(const vesk::base::Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_receiver(clock)
{
    // Called on the receiving thread; the batch is taken on this one.
    m_receiver.setWake([this] { QMetaObject::invokeMethod(this, &MavLink::drainDatagrams, Qt::QueuedConnection); });
    m_watchdogTimer.setInterval(m_timings.watchdogMs);
    for (QTimer *timer : {&m_watchdogTimer, &m_commandTimer, &m_routeTimer, &m_pauseTimer, &m_routeLimitTimer,
                          &m_readTimer, &m_readLimitTimer})
        timer->setTimerType(Qt::PreciseTimer);
    for (QTimer *timer : {&m_commandTimer, &m_routeTimer, &m_pauseTimer, &m_routeLimitTimer, &m_readTimer,
                          &m_readLimitTimer})
        timer->setSingleShot(true);
    connect(&m_watchdogTimer, &QTimer::timeout, this, &MavLink::checkLinkLost);
    connect(&m_commandTimer, &QTimer::timeout, this, &MavLink::commandTimedOut);
    connect(&m_routeTimer, &QTimer::timeout, this, &MavLink::routeTimedOut);
    connect(&m_routeLimitTimer, &QTimer::timeout, this, &MavLink::routeLimitReached);
    connect(&m_readTimer, &QTimer::timeout, this, &MavLink::readBackTimedOut);
    connect(&m_readLimitTimer, &QTimer::timeout, this, [this] {
        if (!m_readBack.isReading())
            return;
        m_readBack.abandon(QStringLiteral("The aircraft did not finish reporting its route within %1 s.")
                               .arg(std::max(1, m_timings.routeLimitMs / 1000))
                               .toStdString());
        finishReadBack();
    });
    connect(&m_pauseTimer, &QTimer::timeout, this, &MavLink::popUnacknowledged);
}

MavLink::~MavLink()
{
    m_destroying = true;
    close();
}

void MavLink::setTimings(const MavLinkTimings &timings)
{
    m_timings = timings;
    m_watchdogTimer.setInterval(m_timings.watchdogMs);
    if (m_state != Closed)
        m_writer.startHeartbeat(std::chrono::milliseconds(m_timings.heartbeatMs));
}

QStringList MavLink::serialPorts()
{
    QStringList out;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        QString label = info.description();
        if (label.isEmpty())
            label = info.manufacturer();
        out << (label.isEmpty() ? info.portName() : QStringLiteral("%1 — %2").arg(info.portName(), label));
    }
    return out;
}

void MavLink::openSerial(const QString &port, int baud)
{
    close();
    m_transport = Serial;
    m_serialPort = new QSerialPort(this);
    m_serialPort->setPortName(port.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty));
    m_serialPort->setBaudRate(baud, QSerialPort::AllDirections);
    m_serialPort->setDataBits(QSerialPort::Data8);
    m_serialPort->setParity(QSerialPort::NoParity);
    m_serialPort->setStopBits(QSerialPort::OneStop);
    m_serialPort->setFlowControl(QSerialPort::NoFlowControl);
    m_description = QStringLiteral("%1 at %2").arg(m_serialPort->portName()).arg(baud);
    setState(Listening);
    if (!m_serialPort->open(QIODevice::ReadWrite)) {
        fail(QStringLiteral("Could not open %1: %2").arg(m_serialPort->portName(), m_serialPort->errorString()));
        return;
    }
    connect(m_serialPort, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::PermissionError || error == QSerialPort::ResourceError)
            fail(QStringLiteral("The link on %1 went away.").arg(m_description));
    });
    startSession(m_serialPort);
}

void MavLink::openTcp(const QString &host, quint16 port)
{
    close();
    m_transport = Tcp;
    m_tcpSocket = new QTcpSocket(this);
    // An aircraft link never goes through a proxy, and asking for one may
    // wait on the network's own lookups.
    m_tcpSocket->setProxy(QNetworkProxy::NoProxy);
    // What Qt takes from the kernel per notification is bounded too, so a
    // backlog waits there rather than being copied in one go.
    m_tcpSocket->setReadBufferSize(4 * kBytesPerSlice);
    m_description = QStringLiteral("%1:%2").arg(host).arg(port);
    setState(Listening);
    connect(m_tcpSocket, &QTcpSocket::connected, this, [this] { startSession(m_tcpSocket); });
    connect(m_tcpSocket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        fail(QStringLiteral("%1: %2").arg(m_description, m_tcpSocket ? m_tcpSocket->errorString() : QString()));
    });
    connect(m_tcpSocket, &QTcpSocket::disconnected, this, [this] {
        if (m_state != Closed)
            fail(QStringLiteral("%1 closed the connection.").arg(m_description));
    });
    resolveThen(host, [this, port](const QHostAddress &address) { connectTcpTo(address, port); });
}

void MavLink::connectTcpTo(const QHostAddress &address, quint16 port)
{
    if (m_tcpSocket)
        m_tcpSocket->connectToHost(address, port, QIODevice::ReadWrite);
}

void MavLink::resolveThen(const QString &host, std::function<void(QHostAddress)> found)
{
    QHostAddress literal;
    const QString trimmed = host.trimmed();
    if (literal.setAddress(trimmed)) {
        found(literal);
        return;
    }
    if (trimmed.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        found(QHostAddress(QHostAddress::LocalHost));
        return;
    }
    // A name: looked up on a thread of its own, so that lookups of map hosts
    // waiting on a slow resolver never hold this one back. The answer is
    // dropped when the link was closed or reopened meanwhile.
    const quint64 generation = ++m_lookupGeneration;
    QPointer<MavLink> self(this);
    const std::string name = trimmed.toStdString();
    std::thread([self, generation, name, host, found = std::move(found)] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *list = nullptr;
        QHostAddress address;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0 && list) {
            for (addrinfo *a = list; a; a = a->ai_next) {
                if (a->ai_family == AF_INET) {
                    address = QHostAddress(a->ai_addr);
                    break;
                }
            }
            ::freeaddrinfo(list);
        }
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, generation, address, host, found] {
                if (!self || self->m_lookupGeneration != generation || self->m_state == Closed)
                    return;
                if (address.isNull()) {
                    self->fail(QStringLiteral("Could not find %1 on the network.").arg(host));
                    return;
                }
                found(address);
            },
            Qt::QueuedConnection);
    }).detach();
}

void MavLink::listenUdp(quint16 port)
{
    close();
    m_transport = UdpListen;
    m_description = QStringLiteral("UDP %1").arg(port);
    const std::string why = m_receiver.open(port, true);
    if (!why.empty()) {
        fail(QStringLiteral("Could not listen on UDP %1: %2").arg(port).arg(QString::fromStdString(why)));
        return;
    }
    startSession(nullptr);
}

void MavLink::openUdpOut(const QString &host, quint16 port)
{
    close();
    m_transport = UdpOut;
    m_description = QStringLiteral("%1:%2").arg(host).arg(port);
    m_peerPort = port;
    const std::string why = m_receiver.open(0, false);
    if (!why.empty()) {
        fail(QStringLiteral("Could not open a UDP socket: %1").arg(QString::fromStdString(why)));
        return;
    }
    startSession(nullptr);
    resolveThen(host, [this, host](const QHostAddress &address) {
        if (!m_receiver.isOpen())
            return;
        if (address.protocol() != QAbstractSocket::IPv4Protocol) {
            fail(QStringLiteral("Could not find %1 on the network.").arg(host));
            return;
        }
        m_peerAddress = address;
        m_peerKnown = true;
        m_writer.setPeer(address.toIPv4Address(), m_peerPort);
        sendHeartbeat();
    });
}

void MavLink::close()
{
    // The writer lets go of the descriptor before the socket closes it, so
    // the heartbeat thread never writes to a number the system reuses.
    m_writer.stopHeartbeat();
    m_writer.detach();
    const bool wasSending = m_route.isSending();
    const bool wasReading = m_readBack.isReading();
    m_watchdogTimer.stop();
    m_commandTimer.stop();
    m_routeTimer.stop();
    m_routeLimitTimer.stop();
    m_readTimer.stop();
    m_readLimitTimer.stop();
    m_pauseTimer.stop();
    m_queue.clear();
    m_inProgress = false;
    m_route.abandon("The link to the aircraft closed while the route was sent.");
    m_readBack.abandon("The link to the aircraft closed while its route was read.");
    ++m_lookupGeneration;
    m_readDevice = nullptr;
    m_peerKnown = false;
    m_datagramPending = false;
    m_receiver.close();
    m_datagramDrainScheduled = false;
    m_droppedReported = 0;
    m_droppedReportedAt = -1;
    if (m_tcpSocket) {
        m_tcpSocket->disconnect(this);
        m_tcpSocket->abort();
        m_tcpSocket->deleteLater();
        m_tcpSocket = nullptr;
    }
    if (m_serialPort) {
        m_serialPort->disconnect(this);
        m_serialPort->close();
        m_serialPort->deleteLater();
        m_serialPort = nullptr;
    }
    m_heard = false;
    m_bootMs.reset();
    m_vehicle = VehicleState{};
    setState(Closed);
    if (m_destroying)
        return;
    if (wasSending)
        emit routeFinished(false, QString::fromStdString(m_route.message()));
    if (wasReading)
        emit routeChecked(MissionReadBack::Unknown, QString::fromStdString(m_readBack.message()));
}

void MavLink::startSession(QIODevice *device)
{
    m_readDevice = device;
    if (device)
        connect(device, &QIODevice::readyRead, this, [this, device] {
            if (m_readDevice == device)
                drainDevice();
        });
    m_parser = MavlinkParser{};
    m_vehicle = VehicleState{};
    m_heard = false;
    m_bootMs.reset();
    m_lastHeard = -1;
    m_lastStreamMessage = -1;
    m_lastStreamRequest = -1;
    m_lastError.clear();
    setState(Listening);
    attachWriter();
    m_watchdogTimer.start(m_timings.watchdogMs);
    m_writer.startHeartbeat(std::chrono::milliseconds(m_timings.heartbeatMs));
}

void MavLink::attachWriter()
{
    if (m_receiver.isOpen()) {
        m_writer.attachDatagram(m_receiver.descriptor());
        if (m_peerKnown && m_peerAddress.protocol() == QAbstractSocket::IPv4Protocol)
            m_writer.setPeer(m_peerAddress.toIPv4Address(), m_peerPort);
    } else if (m_tcpSocket) {
        m_writer.attachStream(static_cast<int>(m_tcpSocket->socketDescriptor()));
    } else if (m_serialPort) {
        m_writer.attachStream(m_serialPort->handle());
    }
}

void MavLink::drainDevice()
{
    m_drainScheduled = false;
    if (!m_readDevice)
        return;
    // A slice at a time: a backlog a peer piled up never holds the GUI
    // thread; the rest is read at the next turn of the event loop.
    handleBytes(m_readDevice->read(kBytesPerSlice));
    if (m_readDevice && m_readDevice->bytesAvailable() > 0 && !m_drainScheduled) {
        m_drainScheduled = true;
        QTimer::singleShot(0, this, &MavLink::drainDevice);
    }
}

void MavLink::drainDatagrams()
{
    m_datagramDrainScheduled = false;
    if (!m_receiver.isOpen())
        return;
    // A batch at a time: a backlog a flooding peer piled up never holds the
    // GUI thread; the rest is handled at the next turn of the event loop.
    bool changed = false;
    for (const DatagramReceiver::Received &received : m_receiver.take(kFramesPerTurn)) {
        if (m_state == Closed)
            return; // a slot closed the link while this batch was handled
        if (m_transport == UdpListen) {
            m_datagramAddress = QHostAddress(received.address);
            m_datagramPort = received.port;
            m_datagramPending = true;
        }
        changed = handleFrame(received.frame) || changed;
        m_datagramPending = false;
    }
    if (m_state == Closed)
        return;
    const uint64_t dropped = m_receiver.dropped();
    const qint64 now = m_clock.steadyMs();
    if (dropped != m_droppedReported && (m_droppedReportedAt < 0 || now - m_droppedReportedAt >= 1000)) {
        m_droppedReported = dropped;
        m_droppedReportedAt = now;
        emit framesDroppedChanged(dropped);
    }
    if (changed)
        emit telemetry();
    if (m_receiver.isOpen() && m_receiver.waiting() > 0 && !m_datagramDrainScheduled) {
        m_datagramDrainScheduled = true;
        QTimer::singleShot(0, this, &MavLink::drainDatagrams);
    }
}

void MavLink::write(const std::vector<uint8_t> &frame)
{
    m_writer.writeFrame(frame);
}

void MavLink::sendMessage(const MavlinkOutMessage &message)
{
    m_writer.send(message);
}

void MavLink::sendHeartbeat()
{
    sendMessage(encodeHeartbeat());
}

void MavLink::checkLinkLost()
{
    const qint64 now = m_clock.steadyMs();
    // A heartbeat the receiving thread took in counts, even while it waits
    // behind a backlog of frames.
    const qint64 heard = std::max<qint64>(m_lastHeard, m_heard ? m_receiver.lastHeartbeatMs().value_or(-1) : -1);
    if (m_state == Connected && heard >= 0 && now - heard > m_timings.lostAfterMs) {
        endRouteWork(QStringLiteral("The link to the aircraft was lost while the route was sent."),
                     QStringLiteral("The link to the aircraft was lost while its route was read."));
        setState(Lost);
        return;
    }
    // Heartbeats but no telemetry: the aircraft's streams are off (a port
    // whose rates are zero, a restart the link did not see). Ask again, at
    // most once per quiet period.
    if (m_state == Connected && now - std::max(m_lastStreamMessage, m_lastStreamRequest) > m_timings.streamQuietMs)
        requestStreams();
}

void MavLink::endRouteWork(const QString &uploadWhy, const QString &readWhy)
{
    if (m_route.isSending()) {
        m_routeTimer.stop();
        m_routeLimitTimer.stop();
        m_route.abandon(uploadWhy.toStdString());
        emit routeFinished(false, QString::fromStdString(m_route.message()));
    }
    if (m_readBack.isReading()) {
        m_readBack.abandon(readWhy.toStdString());
        finishReadBack();
    }
}

void MavLink::requestStreams()
{
    m_lastStreamRequest = m_clock.steadyMs();
    ++m_streamRequests;
    for (const auto &request : buildStreamRequests(m_vehicle.target()))
        sendMessage(request);
}

void MavLink::noteBootTime(uint32_t bootMs)
{
    if (bootMs == 0)
        return;
    // A clock more than a second behind the last one seen is a restart;
    // small steps back are datagrams out of order.
    const bool restarted = m_bootMs && bootMs + 1000 < *m_bootMs;
    m_bootMs = bootMs;
    if (restarted && m_state == Connected)
        heardAnew();
}

void MavLink::heardAnew()
{
    requestStreams();
    if (!m_route.isSending())
        readBackRoute();
}

void MavLink::setState(int state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void MavLink::fail(const QString &text)
{
    close();
    m_lastError = text;
    emit stateChanged();
}

bool MavLink::fromVehicle(const MavlinkFrame &frame, bool anyComponent) const
{
    return m_heard && frame.systemId == m_vehicle.sysId && (anyComponent || frame.componentId == m_vehicle.compId);
}

void MavLink::handleBytes(const QByteArray &bytes)
{
    m_parser.feed(bytes.constData(), static_cast<size_t>(bytes.size()));
    bool changed = false;
    for (const MavlinkFrame &frame : m_parser.takeFrames()) {
        if (m_state == Closed)
            break; // a slot closed the link while this batch was handled
        changed = handleFrame(frame) || changed;
    }
    if (changed && m_state != Closed)
        emit telemetry();
}

bool MavLink::handleFrame(const MavlinkFrame &frame)
{
    // Adopting the datagram's sender as the peer happens before any reply to
    // the frame is sent, and only for a frame of the followed vehicle.
    auto adoptDatagramSender = [this] {
        if (m_datagramPending && m_transport == UdpListen) {
            if (!m_peerKnown || m_peerAddress != m_datagramAddress || m_peerPort != m_datagramPort)
                m_writer.setPeer(m_datagramAddress.toIPv4Address(), m_datagramPort);
            m_peerAddress = m_datagramAddress;
            m_peerPort = m_datagramPort;
            m_peerKnown = true;
        }
    };
    const MavlinkMessage message = decodeMavlinkMessage(frame);
    if (!message)
        return false;
    const qint64 now = m_clock.wallMs();
    if (const auto *hb = std::get_if<MavHeartbeat>(&*message)) {
        if (!isVehicleHeartbeat(*hb))
            return false;
        if (m_heard && !fromVehicle(frame, false))
            return false;
        if (!m_heard)
            m_receiver.follow(frame.systemId, frame.componentId);
        m_heard = true;
        m_lastHeard = m_clock.steadyMs();
        adoptDatagramSender();
        m_vehicle.apply(frame, message, now);
        if (m_state != Connected) {
            // The first heartbeat, or the first after Lost: the vehicle is
            // heard anew and may have restarted with its streams off.
            setState(Connected);
            if (m_state == Connected)
                heardAnew();
        }
        return true;
    }
    const bool gimbal = frame.messageId == 265 || frame.messageId == 285;
    if (!fromVehicle(frame, gimbal))
        return false;
    adoptDatagramSender();
    std::visit(
        [&](const auto &m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, MavCommandAck>) {
                handleCommandAck(m);
            } else if constexpr (std::is_same_v<T, MavMissionRequest>) {
                if (auto reply = m_route.onRequest(m)) {
                    sendMessage(*reply);
                    m_routeTimer.start(m_timings.routeAnswerMs);
                    emit routeProgress(static_cast<int>(m_route.progress()),
                                       static_cast<int>(m_route.itemCount()));
                }
            } else if constexpr (std::is_same_v<T, MavMissionAck>) {
                const bool wasSending = m_route.isSending();
                m_route.onAck(m);
                if (wasSending && !m_route.isSending()) {
                    m_routeTimer.stop();
                    m_routeLimitTimer.stop();
                    if (m_route.state() == RouteUpload::Done)
                        emit routeFinished(true, QString());
                    else
                        emit routeFinished(false, QString::fromStdString(m_route.message()));
                    // Whatever the answer, what the aircraft now holds is read back.
                    if (m_state == Connected)
                        readBackRoute();
                }
            } else if constexpr (std::is_same_v<T, MavMissionCount>) {
                const bool wasReading = m_readBack.isReading();
                if (auto next = m_readBack.onCount(m)) {
                    sendMessage(*next);
                    m_readTimer.start(m_timings.routeAnswerMs);
                }
                if (wasReading && !m_readBack.isReading())
                    finishReadBack();
            } else if constexpr (std::is_same_v<T, MavMissionItem>) {
                const bool wasReading = m_readBack.isReading();
                if (auto next = m_readBack.onItem(m)) {
                    sendMessage(*next);
                    m_readTimer.start(m_timings.routeAnswerMs);
                }
                if (wasReading && !m_readBack.isReading())
                    finishReadBack();
            } else if constexpr (std::is_same_v<T, MavSystemTime>) {
                noteBootTime(m.bootMs);
            } else if constexpr (std::is_same_v<T, MavAttitude> || std::is_same_v<T, MavGlobalPosition>) {
                noteBootTime(m.bootMs);
            } else if constexpr (std::is_same_v<T, MavMissionItemReached>) {
                emit missionReached(m.sequence);
            } else if constexpr (std::is_same_v<T, MavStatusText>) {
                emit statusText(m.severity, QString::fromUtf8(m.text.data(), static_cast<qsizetype>(m.text.size())));
            }
        },
        *message);
    if (m_state == Closed)
        return false;
    if (m_vehicle.apply(frame, message, now)) {
        m_lastStreamMessage = m_clock.steadyMs();
        return true;
    }
    return false;
}

bool MavLink::sendCommands(std::vector<MavlinkOutMessage> messages, const QString &label)
{
    if (m_state != Connected || messages.empty())
        return false;
    m_commandTimer.stop();
    m_pauseTimer.stop();
    m_queue.assign(std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
    m_commandLabel = label;
    sendNext();
    return true;
}

void MavLink::sendNext()
{
    m_inProgress = false;
    if (m_queue.empty()) {
        emit commandFinished(m_commandLabel, true, QString());
        return;
    }
    const MavlinkOutMessage &front = m_queue.front();
    sendMessage(front);
    if (front.expectsAck) {
        m_attempts = 1;
        m_commandTimer.start(m_timings.commandAnswerMs);
    } else {
        m_pauseTimer.start(m_timings.pauseMs);
    }
}

void MavLink::popUnacknowledged()
{
    if (m_queue.empty() || m_queue.front().expectsAck)
        return;
    m_queue.pop_front();
    sendNext();
}

void MavLink::handleCommandAck(const MavCommandAck &ack)
{
    if (m_queue.empty() || !m_queue.front().expectsAck || ack.command != m_queue.front().command)
        return;
    if (ack.result == 5) {
        m_inProgress = true;
        m_commandTimer.start(m_timings.inProgressMs);
        return;
    }
    m_commandTimer.stop();
    if (ack.result == 0) {
        m_queue.pop_front();
        sendNext();
        return;
    }
    m_queue.clear();
    m_inProgress = false;
    emit commandFinished(m_commandLabel, false,
                         QStringLiteral("The aircraft said: %1.")
                             .arg(QString::fromStdString(commandResultText(ack.result))));
}

void MavLink::commandTimedOut()
{
    if (m_queue.empty())
        return;
    if (!m_inProgress && m_attempts < 3) {
        ++m_attempts;
        MavlinkOutMessage &front = m_queue.front();
        if (front.id == 76 && front.payload.size() > 32)
            front.payload[32] = static_cast<uint8_t>(m_attempts - 1);
        sendMessage(front);
        m_commandTimer.start(m_timings.commandAnswerMs);
        return;
    }
    m_queue.clear();
    m_inProgress = false;
    emit commandFinished(m_commandLabel, false, QStringLiteral("The aircraft did not answer."));
}

bool MavLink::startRoute(std::vector<MissionItem> items)
{
    if (m_state != Connected || m_route.isSending())
        return false;
    // A read-back in progress gives way; a fresh one follows the upload.
    if (m_readBack.isReading()) {
        m_readTimer.stop();
        m_readLimitTimer.stop();
        m_readBack.abandon("A new upload replaced the read-back.");
    }
    auto first = m_route.start(m_vehicle.target(), std::move(items));
    if (!first) {
        emit routeFinished(false, QString::fromStdString(m_route.message()));
        return false;
    }
    m_uploaded = m_route.items();
    sendMessage(*first);
    m_routeTimer.start(m_timings.routeAnswerMs);
    m_routeLimitTimer.start(m_timings.routeLimitMs);
    emit routeProgress(0, static_cast<int>(m_route.itemCount()));
    return true;
}

void MavLink::routeTimedOut()
{
    if (auto again = m_route.onTimeout()) {
        sendMessage(*again);
        m_routeTimer.start(m_timings.routeAnswerMs);
        return;
    }
    if (m_route.state() == RouteUpload::Failed) {
        m_routeLimitTimer.stop();
        emit routeFinished(false, QString::fromStdString(m_route.message()));
        if (m_state == Connected)
            readBackRoute();
    }
}

void MavLink::routeLimitReached()
{
    if (!m_route.isSending())
        return;
    m_routeTimer.stop();
    m_route.abandon(QStringLiteral("The autopilot did not take the route within %1 s.")
                        .arg(std::max(1, m_timings.routeLimitMs / 1000))
                        .toStdString());
    emit routeFinished(false, QString::fromStdString(m_route.message()));
    if (m_state == Connected)
        readBackRoute();
}

bool MavLink::readBackRoute()
{
    if (m_state != Connected || m_route.isSending())
        return false;
    sendMessage(m_readBack.start(m_vehicle.target(), m_uploaded));
    m_readTimer.start(m_timings.routeAnswerMs);
    m_readLimitTimer.start(m_timings.routeLimitMs);
    return true;
}

void MavLink::readBackTimedOut()
{
    if (auto again = m_readBack.onTimeout()) {
        sendMessage(*again);
        m_readTimer.start(m_timings.routeAnswerMs);
        return;
    }
    if (!m_readBack.isReading())
        finishReadBack();
}

void MavLink::finishReadBack()
{
    m_readTimer.stop();
    m_readLimitTimer.stop();
    const int verdict = m_readBack.state() == MissionReadBack::Done ? m_readBack.verdict() : MissionReadBack::Unknown;
    emit routeChecked(verdict, QString::fromStdString(m_readBack.message()));
}

} // namespace vesk::uas
