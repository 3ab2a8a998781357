#include "uas/MavLink.h"

#include "uas/VehicleCommands.h"

#include <QDateTime>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>

namespace vesk::uas {

namespace {

int scaledPeriod(int ms, double factor)
{
    return std::max(1, static_cast<int>(std::lround(ms * factor)));
}

// Heartbeat types that are never a vehicle: GCS, onboard controller,
// gimbal, ADS-B, camera, charging station, battery.
bool isVehicleHeartbeat(const MavHeartbeat &hb)
{
    if (hb.autopilot == 8)
        return false;
    switch (hb.type) {
    case 6: case 18: case 26: case 27: case 30: case 31: case 36:
        return false;
    default:
        return true;
    }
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
    return t;
}

MavLink::MavLink(QObject *parent)
    : QObject(parent)
{
    m_heartbeatTimer.setInterval(m_timings.heartbeatMs);
    m_watchdogTimer.setInterval(m_timings.watchdogMs);
    for (QTimer *timer : {&m_heartbeatTimer, &m_watchdogTimer, &m_commandTimer, &m_routeTimer, &m_pauseTimer})
        timer->setTimerType(Qt::PreciseTimer);
    m_commandTimer.setSingleShot(true);
    m_routeTimer.setSingleShot(true);
    m_pauseTimer.setSingleShot(true);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &MavLink::sendHeartbeat);
    connect(&m_watchdogTimer, &QTimer::timeout, this, &MavLink::checkLinkLost);
    connect(&m_commandTimer, &QTimer::timeout, this, &MavLink::commandTimedOut);
    connect(&m_routeTimer, &QTimer::timeout, this, &MavLink::routeTimedOut);
    connect(&m_pauseTimer, &QTimer::timeout, this, &MavLink::popUnacknowledged);
    m_wallClock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    m_clock.start();
}

MavLink::~MavLink()
{
    close();
}

void MavLink::setTimings(const MavLinkTimings &timings)
{
    m_timings = timings;
    m_heartbeatTimer.setInterval(m_timings.heartbeatMs);
    m_watchdogTimer.setInterval(m_timings.watchdogMs);
}

void MavLink::setWallClock(std::function<qint64()> clock)
{
    if (clock)
        m_wallClock = std::move(clock);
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
    m_tcpSocket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void MavLink::listenUdp(quint16 port)
{
    close();
    m_transport = UdpListen;
    m_udpSocket = new QUdpSocket(this);
    m_description = QStringLiteral("UDP %1").arg(port);
    if (!m_udpSocket->bind(QHostAddress::AnyIPv4, port,
                           QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        fail(QStringLiteral("Could not listen on UDP %1: %2").arg(port).arg(m_udpSocket->errorString()));
        return;
    }
    connect(m_udpSocket, &QUdpSocket::readyRead, this, &MavLink::readDatagrams);
    startSession(nullptr);
}

void MavLink::openUdpOut(const QString &host, quint16 port)
{
    close();
    m_transport = UdpOut;
    m_udpSocket = new QUdpSocket(this);
    m_description = QStringLiteral("%1:%2").arg(host).arg(port);
    m_peerPort = port;
    if (!m_udpSocket->bind(QHostAddress::AnyIPv4, 0)) {
        fail(QStringLiteral("Could not open a UDP socket: %1").arg(m_udpSocket->errorString()));
        return;
    }
    connect(m_udpSocket, &QUdpSocket::readyRead, this, &MavLink::readDatagrams);
    startSession(nullptr);
    QHostAddress literal;
    if (literal.setAddress(host)) {
        m_peerAddress = literal;
        m_peerKnown = true;
        sendHeartbeat();
        return;
    }
    m_lookupId = QHostInfo::lookupHost(host, this, [this, host](const QHostInfo &info) {
        if (info.lookupId() != m_lookupId)
            return;
        m_lookupId = -1;
        if (!m_udpSocket)
            return;
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                m_peerAddress = address;
                m_peerKnown = true;
                sendHeartbeat();
                return;
            }
        }
        fail(QStringLiteral("Could not find %1 on the network.").arg(host));
    });
}

void MavLink::close()
{
    m_heartbeatTimer.stop();
    m_watchdogTimer.stop();
    m_commandTimer.stop();
    m_routeTimer.stop();
    m_pauseTimer.stop();
    m_queue.clear();
    m_inProgress = false;
    m_route.cancel();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    m_readDevice = nullptr;
    m_peerKnown = false;
    m_datagramPending = false;
    if (m_udpSocket) {
        m_udpSocket->disconnect(this);
        m_udpSocket->close();
        m_udpSocket->deleteLater();
        m_udpSocket = nullptr;
    }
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
    m_vehicle = VehicleState{};
    setState(Closed);
}

void MavLink::startSession(QIODevice *device)
{
    m_readDevice = device;
    if (device) {
        connect(device, &QIODevice::readyRead, this, [this, device] {
            if (m_readDevice == device)
                handleBytes(device->readAll());
        });
    }
    m_parser = MavlinkParser{};
    m_sender = MavlinkSender{};
    m_vehicle = VehicleState{};
    m_heard = false;
    m_lastHeard = -1;
    m_lastError.clear();
    setState(Listening);
    m_heartbeatTimer.start(m_timings.heartbeatMs);
    m_watchdogTimer.start(m_timings.watchdogMs);
    sendHeartbeat();
}

void MavLink::readDatagrams()
{
    while (m_udpSocket && m_udpSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udpSocket->receiveDatagram();
        if (m_transport == UdpListen) {
            m_datagramAddress = datagram.senderAddress();
            m_datagramPort = static_cast<quint16>(datagram.senderPort());
            m_datagramPending = true;
        }
        handleBytes(datagram.data());
        m_datagramPending = false;
    }
}

void MavLink::write(const std::vector<uint8_t> &frame)
{
    const auto *data = reinterpret_cast<const char *>(frame.data());
    const auto size = static_cast<qint64>(frame.size());
    if (m_udpSocket) {
        if (m_peerKnown)
            m_udpSocket->writeDatagram(data, size, m_peerAddress, m_peerPort);
        return;
    }
    if (m_readDevice && m_readDevice->isOpen())
        m_readDevice->write(data, size);
}

void MavLink::sendMessage(const MavlinkOutMessage &message)
{
    write(mavlinkEncodeV2(m_sender, message.id, message.payload));
}

void MavLink::sendHeartbeat()
{
    sendMessage(encodeHeartbeat());
}

void MavLink::checkLinkLost()
{
    if (m_state == Connected && m_lastHeard >= 0 && m_clock.elapsed() - m_lastHeard > m_timings.lostAfterMs)
        setState(Lost);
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
    std::vector<MavlinkFrame> frames = m_parser.takeFrames();
    bool changed = false;
    // Adopting the datagram's sender as the peer happens before any reply of
    // this batch is sent, and only for a frame of the followed vehicle.
    auto adoptDatagramSender = [this] {
        if (m_datagramPending && m_transport == UdpListen) {
            m_peerAddress = m_datagramAddress;
            m_peerPort = m_datagramPort;
            m_peerKnown = true;
        }
    };
    for (const MavlinkFrame &frame : frames) {
        if (m_state == Closed)
            break; // a slot closed the link while this batch was handled
        const MavlinkMessage message = decodeMavlinkMessage(frame);
        if (!message)
            continue;
        const qint64 now = m_wallClock();
        if (const auto *hb = std::get_if<MavHeartbeat>(&*message)) {
            if (!isVehicleHeartbeat(*hb))
                continue;
            if (m_heard && !fromVehicle(frame, false))
                continue;
            const bool first = !m_heard;
            m_heard = true;
            m_lastHeard = m_clock.elapsed();
            adoptDatagramSender();
            m_vehicle.apply(frame, message, now);
            if (m_state != Connected)
                setState(Connected);
            if (first)
                for (const auto &request : buildStreamRequests(m_vehicle.target()))
                    sendMessage(request);
            changed = true;
            continue;
        }
        const bool gimbal = frame.messageId == 265 || frame.messageId == 285;
        if (!fromVehicle(frame, gimbal))
            continue;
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
                        if (m_route.state() == RouteUpload::Done)
                            emit routeFinished(true, QString());
                        else
                            emit routeFinished(false, QString::fromStdString(m_route.message()));
                    }
                } else if constexpr (std::is_same_v<T, MavMissionItemReached>) {
                    emit missionReached(m.sequence);
                } else if constexpr (std::is_same_v<T, MavStatusText>) {
                    emit statusText(m.severity, QString::fromUtf8(m.text.data(), static_cast<qsizetype>(m.text.size())));
                }
            },
            *message);
        if (m_state == Closed)
            break;
        changed |= m_vehicle.apply(frame, message, now);
    }
    if (changed)
        emit telemetry();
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
    auto first = m_route.start(m_vehicle.target(), std::move(items));
    if (!first) {
        emit routeFinished(false, QString::fromStdString(m_route.message()));
        return false;
    }
    sendMessage(*first);
    m_routeTimer.start(m_timings.routeAnswerMs);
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
    if (m_route.state() == RouteUpload::Failed)
        emit routeFinished(false, QString::fromStdString(m_route.message()));
}

} // namespace vesk::uas
