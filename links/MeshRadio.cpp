/*
 * Runs one radio session over a serial port or a TCP socket, both handled through the shared
 * device pointer once open. Opening leads to startSession, which resets the session's data, wakes
 * the radio and starts the timers; the configuration request follows from a timer, and the
 * matching answer makes the link ready. Incoming bytes pass through the frame reader to
 * handleEvent, which updates the link's own state before calling the owner's handler. Failures end
 * in close, which stops the timers and detaches the device before announcing the closed state.
 */
#include "links/MeshRadio.h"

#include "links/meshtastic/TakOverMesh.h"
#include "links/meshtastic/ToRadio.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTcpSocket>

#include <functional>
#include <utility>

namespace vesk::links {

namespace meshtastic = vesk::links::meshtastic;

MeshRadio::MeshRadio(QObject *parent) : QObject(parent)
{
    m_heartbeatTimer.setSingleShot(false);
    m_replyTimer.setSingleShot(true);
    m_wantConfigTimer.setSingleShot(true);
    // Coarse timers may fire up to 5 % early; these are lower bounds.
    m_heartbeatTimer.setTimerType(Qt::PreciseTimer);
    m_replyTimer.setTimerType(Qt::PreciseTimer);
    m_wantConfigTimer.setTimerType(Qt::PreciseTimer);
    setOptions(Options{});
    connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] { writeFrame(vesk::links::meshtastic::encodeHeartbeat()); });
    connect(&m_replyTimer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("No reply from the radio. Is it a Meshtastic device, and is another app using it?")); });
    // A single shot of 0 ms fires on a later event-loop turn, so other events get to run between
    // two chunks of a long input.
    m_readMoreTimer.setSingleShot(true);
    m_readMoreTimer.setInterval(0);
    connect(&m_readMoreTimer, &QTimer::timeout, this, &MeshRadio::readAvailable);
    // The state check keeps a late timeout from asking again once the configuration has completed
    // or the link has closed.
    connect(&m_wantConfigTimer, &QTimer::timeout, this, [this] {
        if (m_state == Configuring)
            writeFrame(vesk::links::meshtastic::encodeWantConfig(m_configId));
    });
}

// Inside the destructor this virtual call runs MeshRadio's own close, not an override in a derived
// class.
MeshRadio::~MeshRadio() { close(); }

void MeshRadio::setOptions(const Options &options)
{
    m_options = options;
    m_heartbeatTimer.setInterval(m_options.heartbeatMs);
    m_replyTimer.setInterval(m_options.replyTimeoutMs);
    m_wantConfigTimer.setInterval(m_options.wantConfigDelayMs);
}

QStringList MeshRadio::portList()
{
    QStringList out;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const QString name = info.description().isEmpty() ? info.manufacturer() : info.description();
        out << (name.isEmpty() ? info.portName() : QStringLiteral("%1 — %2").arg(info.portName(), name));
    }
    return out;
}

void MeshRadio::openSerial(const QString &text)
{
    close();
    m_serial = new QSerialPort(this);
    // An entry such as "COM3 — USB Serial" has its first space at index 4, which leaves "COM3"; a
    // bare name gives -1 and is used whole.
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    m_serial->setPortName(space < 0 ? text : text.left(space));
    m_serial->setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(QSerialPort::NoParity);
    m_serial->setStopBits(QSerialPort::OneStop);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    m_serial->setReadBufferSize(kReadChunk);
    m_label = m_serial->portName();
    setState(Opening);
    // The error handler is connected only after this succeeds, so a failed open is reported once,
    // from here, with the port's own error text.
    if (!m_serial->open(QIODevice::ReadWrite)) {
        fail(QStringLiteral("Could not open %1: %2").arg(m_label, m_serial->errorString()));
        return;
    }
    // A radio pulled out shows as a permission or resource error; on Linux
    // a hung-up line reports read errors without end instead. Each means
    // the radio is gone.
    connect(m_serial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::PermissionError || error == QSerialPort::ResourceError || error == QSerialPort::ReadError)
            fail(QStringLiteral("The radio on %1 went away.").arg(m_label));
    });
    startSession(m_serial);
}

void MeshRadio::openTcp(const QString &host, quint16 port)
{
    close();
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(kReadChunk);
    m_label = QStringLiteral("%1:%2").arg(host).arg(port);
    setState(Opening);
    QTcpSocket *socket = m_socket;
    // Unlike the serial port, which is usable as soon as open returns, the socket starts its
    // session only when the connection is up. Until then m_device stays null, so nothing can be
    // read or written.
    connect(socket, &QTcpSocket::connected, this, [this, socket] { startSession(socket); });
    // Qt reports the radio's closing as an error before the disconnection;
    // it is the radio closing, and says so.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            fail(QStringLiteral("The radio at %1 closed the connection.").arg(m_label));
        else
            fail(QStringLiteral("%1: %2").arg(m_label, socket->errorString()));
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (m_state != Closed)
            fail(QStringLiteral("The radio at %1 closed the connection.").arg(m_label));
    });
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

// Also runs on a link that is already closed, where it finds no device and setState emits nothing.
// Both open methods rely on this to start from a clean slate.
void MeshRadio::close()
{
    m_heartbeatTimer.stop();
    m_replyTimer.stop();
    m_wantConfigTimer.stop();
    m_readMoreTimer.stop();
    m_device = nullptr;
    // Each device is cut off before it ends, so nothing it emits from here
    // on reaches the radio.
    const auto letGo = [this](auto *&device, auto end) {
        // The member is nulled before the device is ended, so a nested close finds nothing left to
        // release. Deletion is deferred because close can be running inside a signal of this very
        // device, as when its error handler calls fail.
        auto *const released = std::exchange(device, nullptr);
        if (!released)
            return;
        released->disconnect(this);
        std::invoke(end, released);
        released->deleteLater();
    };
    letGo(m_serial, &QSerialPort::close);
    letGo(m_socket, &QAbstractSocket::abort);
    // Comes last so that listeners to stateChanged find the timers stopped and the devices already
    // let go.
    setState(Closed);
}

bool MeshRadio::sendPacket(quint32 portnum, const std::vector<uint8_t> &payload)
{
    // A payload of 220 bytes passes and one of 221 is refused. True means the packet was handed to
    // the device, not that any node received it.
    if (m_state != Ready || payload.empty() || payload.size() > kMaxPayload)
        return false;
    writeFrame(vesk::links::meshtastic::encodePacket(portnum, payload, 0, vesk::links::meshtastic::kBroadcast));
    return true;
}

QString MeshRadio::nodeName(quint32 num) const
{
    const auto it = m_nodeNames.find(num);
    if (it != m_nodeNames.end()) {
        if (!it->second.longName.empty())
            return QString::fromStdString(it->second.longName);
        if (!it->second.shortName.empty())
            return QString::fromStdString(it->second.shortName);
    }
    // Reached for an unknown number and for a known node whose two names are both empty; the id
    // stored with the names is not consulted.
    return QString::fromStdString(vesk::links::meshtastic::nodeIdText(num));
}

void MeshRadio::startSession(QIODevice *device)
{
    m_device = device;
    connect(device, &QIODevice::readyRead, this, &MeshRadio::readAvailable);
    m_reader.clear();
    m_nodeNames.clear();
    m_refusedNodes = 0;
    m_refusedLogged = 0;
    m_lastRefusalLog = 0;
    m_myNodeNum = 0;
    const quint64 r = QRandomGenerator::global()->generate();
    // Scales 32 random bits to 1 through 0x7ffffffe, so the id is never zero: r = 0 gives 1, and r
    // = 0x80000000 gives 0x3fffffff + 1 = 0x40000000. The 64-bit product cannot overflow.
    m_configId = static_cast<quint32>(1 + ((r * 0x7ffffffeULL) >> 32));
    setState(Configuring);
    writeFrame(std::vector<uint8_t>(32, 0xC3));
    m_wantConfigTimer.start();
    // The wait counts from the wake-up bytes, so it includes the delay before the configuration
    // request is written.
    m_replyTimer.start();
    m_heartbeatTimer.start();
}

void MeshRadio::readAvailable()
{
    if (!m_device)
        return;
    const QByteArray bytes = m_device->read(kReadChunk);
    // readyRead is not emitted again for bytes already buffered, so without this timer the rest
    // would sit until more arrived. It is started before the events are handled, so that a handler
    // closing the link also cancels it.
    if (m_device->bytesAvailable() > 0)
        m_readMoreTimer.start();
    m_reader.feed(bytes.constData(), static_cast<size_t>(bytes.size()));
    // A handler may close the link (and so clear the reader); the events
    // taken here are still handed on.
    const std::vector<vesk::links::meshtastic::Event> events = m_reader.takeEvents();
    for (const vesk::links::meshtastic::Event &event : events)
        handleEvent(event);
}

void MeshRadio::handleEvent(const vesk::links::meshtastic::Event &event)
{
    if (const auto *info = std::get_if<vesk::links::meshtastic::MyInfo>(&event)) {
        m_myNodeNum = info->nodeNum;
    } else if (const auto *node = std::get_if<vesk::links::meshtastic::NodeInfo>(&event)) {
        // A node announced without user details leaves any names already known untouched.
        if (node->user)
            rememberNode(node->nodeNum, {node->user->id, node->user->longName, node->user->shortName});
    } else if (const auto *user = std::get_if<vesk::links::meshtastic::UserEvent>(&event)) {
        rememberNode(user->header.from, {user->user.id, user->user.longName, user->user.shortName});
    } else if (const auto *done = std::get_if<vesk::links::meshtastic::ConfigComplete>(&event)) {
        // An answer carrying another id neither stops the reply timer nor makes the link ready,
        // though it is still passed to onEvent.
        if (m_state == Configuring && done->configId == m_configId) {
            m_replyTimer.stop();
            setState(Ready);
        }
    }
    if (onEvent)
        onEvent(event);
}

void MeshRadio::rememberNode(quint32 num, NodeNames names)
{
    // Known nodes are looked up before the size check, so their names keep updating even when the
    // table is full.
    if (const auto known = m_nodeNames.find(num); known != m_nodeNames.end()) {
        known->second = std::move(names);
        return;
    }
    if (m_nodeNames.size() < kMaxNodes) {
        m_nodeNames.emplace(num, std::move(names));
        return;
    }
    ++m_refusedNodes;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // Zero means nothing has been logged this session, so the first refusal is logged at once. If
    // 50 more follow within the second, the next one after it logs 52 - 1 = 51.
    if (m_lastRefusalLog == 0 || nowMs - m_lastRefusalLog >= 1000) {
        m_lastRefusalLog = nowMs;
        logLine(QStringLiteral("The radio's node table is full at %1 nodes: %2 new nodes not kept")
                    .arg(kMaxNodes)
                    .arg(m_refusedNodes - m_refusedLogged));
        m_refusedLogged = m_refusedNodes;
    }
}

void MeshRadio::logLine(const QString &text)
{
    if (onLog)
        onLog(text);
    else
        qWarning("%s", qUtf8Printable(text));
}

void MeshRadio::writeFrame(const std::vector<uint8_t> &bytes)
{
    if (!m_device || !m_device->isOpen())
        return;
    m_device->write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()));
}

void MeshRadio::setState(State state)
{
    if (state == m_state)
        return;
    // Leaving the closed state clears the old error, while entering it keeps the text that fail
    // has just stored.
    if (state != Closed)
        m_lastError.clear();
    m_state = state;
    emit stateChanged();
}

void MeshRadio::fail(const QString &text)
{
    // Set before close, because close emits stateChanged and listeners may read the error there.
    m_lastError = text;
    close();
}

} // namespace vesk::links
