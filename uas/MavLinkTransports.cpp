// The links a vehicle is reached over: serial ports, TCP (its host name looked
// up off the GUI thread), UDP listening and sending, and closing them.

#include "uas/MavLink.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QPointer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTcpSocket>

#include <algorithm>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

namespace vesk::uas {

// Collects the ports present at the moment of the call; the description falls back to the
// manufacturer's name, and a port with neither is listed by its name alone. openSerial() takes
// these entries back as they are.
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

// Opens the port and starts the session in the same call, unlike TCP, which must wait for its
// connection.
void MavLink::openSerial(const QString &port, int baud)
{
    close();
    m_transport = Serial;
    m_serialPort = new QSerialPort(this);
    // Cuts a list entry back to the port: "ttyUSB0 — USB Serial" gives "ttyUSB0", and leading
    // blanks are skipped.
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
    // Connected only after a successful open, so a failed open is reported once, by the branch
    // above. Errors other than these two leave the link open.
    connect(m_serialPort, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::PermissionError || error == QSerialPort::ResourceError)
            fail(QStringLiteral("The link on %1 went away.").arg(m_description));
    });
    startSession(m_serialPort);
}

// Returns before anything is connected. The host is resolved, then the socket connects, and only
// its connected signal starts the session, because the writer needs the descriptor of an
// established socket.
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
    // Must come before the lookup, whose answer is dropped while the state is Closed.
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

// Calls `found` with the address of `host`. A literal address or "localhost" is answered before
// this returns, so callers must have their own setup done first; a name is answered later from the
// event loop. Names give IPv4 addresses only, while a literal may also be IPv6.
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
    // getaddrinfo() blocks and cannot be cancelled, so the thread is detached and works on copies;
    // it touches no member of the link.
    std::thread([self, generation, name, host, found = std::move(found)] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Limits the list to one entry per address instead of one per socket type. Only the
        // address is used, so it serves UDP as well.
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
        // Posted to the application object because the link may be gone by now. The lambda runs on
        // the thread that also destroys the link, so `self` cannot vanish between the check and
        // its use.
        QMetaObject::invokeMethod(
            app,
            [self, generation, address, host, found] {
                // close() also raises the generation: a lookup started as number 2 finds 3 after a
                // close and is ignored, even if another link is open by then.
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

// The session starts before the host is known: the writer has its socket but no peer until the
// address arrives. This order also matters for a literal address, which resolveThen() answers at
// once.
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
        // The writer takes an IPv4 peer, so an IPv6 literal such as "::1" ends here.
        if (address.protocol() != QAbstractSocket::IPv4Protocol) {
            fail(QStringLiteral("Could not find %1 on the network.").arg(host));
            return;
        }
        m_peerAddress = address;
        m_peerKnown = true;
        m_writer.setPeer(address.toIPv4Address(), m_peerPort);
        // Greets the aircraft at once instead of waiting for the next heartbeat period.
        sendHeartbeat();
    });
}

void MavLink::close()
{
    // The writer lets go of the descriptor before the socket closes it, so
    // the heartbeat thread never writes to a number the system reuses.
    m_writer.stopHeartbeat();
    m_writer.detach();
    // Read before abandon() ends both exchanges; the signals at the end depend on them.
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
        // Disconnected first, since abort() can emit disconnected and lead back into fail().
        // Deletion is deferred because close() may be running inside one of this socket's own
        // signals.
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
    // Emitted last, when the link is already reset and Closed, so a slot sees the final state. At
    // most one of the two applies: startRoute() ends a running read-back, and readBackRoute()
    // refuses during an upload.
    if (wasSending)
        emit routeFinished(false, QString::fromStdString(m_route.message()));
    if (wasReading)
        emit routeChecked(MissionReadBack::Unknown, QString::fromStdString(m_readBack.message()));
}

// Begins a session on a link that can already carry bytes; `device` is null for UDP, whose frames
// come through the receiver. The writer is attached before the heartbeat thread starts, so its
// first frame has a descriptor to go to.
void MavLink::startSession(QIODevice *device)
{
    m_readDevice = device;
    if (device)
        connect(device, &QIODevice::readyRead, this, [this, device] {
            if (m_readDevice == device)
                drainDevice();
        });
    // A fresh parser, so that half a frame left from the previous link is not joined to the first
    // bytes of this one.
    m_parser = MavlinkParser{};
    m_vehicle = VehicleState{};
    m_heard = false;
    m_bootMs.reset();
    m_lastHeard = -1;
    m_lastStreamMessage = -1;
    m_lastStreamRequest = -1;
    // What was learnt of the mission belongs to one session. m_uploaded is kept, so a read-back
    // after a reconnection can still be compared with the last upload.
    m_missionId.reset();
    m_streamedId.reset();
    m_idMovedWhileReading = false;
    m_countRead.reset();
    m_totalNoted.reset();
    m_readAgain = false;
    m_ownUploadPending = false;
    m_exchangeEndedAt = -1;
    // Cleared here and not in close(), so the reason for a failure stays readable until a new
    // session starts.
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
    // Tested again because handling the bytes may have closed the link. The rest needs a call of
    // its own, as readyRead is not repeated for bytes already waiting: 40 KiB takes three turns,
    // of 16, 16 and 8 KiB.
    if (m_readDevice && m_readDevice->bytesAvailable() > 0 && !m_drainScheduled) {
        m_drainScheduled = true;
        QTimer::singleShot(0, this, &MavLink::drainDevice);
    }
}

// Handles one batch and emits telemetry() once for all of it, however many frames changed the
// vehicle.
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
        // handleFrame() stands on the left so that it runs for every frame; the other way round,
        // frames after the first change would be skipped.
        changed = handleFrame(received.frame) || changed;
        m_datagramPending = false;
    }
    if (m_state == Closed)
        return;
    const uint64_t dropped = m_receiver.dropped();
    const qint64 now = m_clock.steadyMs();
    // Totals are reported, so a withheld one is not lost: after 10 reported at 5000 ms, 25 seen at
    // 5400 ms waits, and a batch at 6000 ms or later reports the total by then.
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

} // namespace vesk::uas
