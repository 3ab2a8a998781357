#include "links/MeshRadio.h"

#include "links/meshtastic/TakOverMesh.h"
#include "links/meshtastic/ToRadio.h"

#include <QRandomGenerator>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTcpSocket>

namespace vesk::app {

namespace meshtastic = vesk::meshtastic;

MeshRadio::MeshRadio(QObject *parent) : QObject(parent)
{
    heartbeatTimer_.setSingleShot(false);
    replyTimer_.setSingleShot(true);
    wantConfigTimer_.setSingleShot(true);
    // Coarse timers may fire up to 5 % early; these are lower bounds.
    heartbeatTimer_.setTimerType(Qt::PreciseTimer);
    replyTimer_.setTimerType(Qt::PreciseTimer);
    wantConfigTimer_.setTimerType(Qt::PreciseTimer);
    setOptions(Options{});
    connect(&heartbeatTimer_, &QTimer::timeout, this, [this] { writeFrame(meshtastic::encodeHeartbeat()); });
    connect(&replyTimer_, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("No reply from the radio. Is it a Meshtastic device, and is another app using it?"));
    });
    connect(&wantConfigTimer_, &QTimer::timeout, this, [this] {
        if (state_ == Configuring)
            writeFrame(meshtastic::encodeWantConfig(configId_));
    });
}

MeshRadio::~MeshRadio() { close(); }

void MeshRadio::setOptions(const Options &options)
{
    options_ = options;
    heartbeatTimer_.setInterval(options_.heartbeatMs);
    replyTimer_.setInterval(options_.replyTimeoutMs);
    wantConfigTimer_.setInterval(options_.wantConfigDelayMs);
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
    serial_ = new QSerialPort(this);
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    serial_->setPortName(space < 0 ? text : text.left(space));
    serial_->setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    serial_->setDataBits(QSerialPort::Data8);
    serial_->setParity(QSerialPort::NoParity);
    serial_->setStopBits(QSerialPort::OneStop);
    serial_->setFlowControl(QSerialPort::NoFlowControl);
    label_ = serial_->portName();
    setState(Opening);
    if (!serial_->open(QIODevice::ReadWrite)) {
        fail(QStringLiteral("Could not open %1: %2").arg(label_, serial_->errorString()));
        return;
    }
    // A radio pulled out shows as a permission or resource error; on Linux
    // a hung-up line reports read errors without end instead. Each means
    // the radio is gone.
    connect(serial_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::PermissionError || error == QSerialPort::ResourceError
            || error == QSerialPort::ReadError)
            fail(QStringLiteral("The radio on %1 went away.").arg(label_));
    });
    startSession(serial_);
}

void MeshRadio::openTcp(const QString &host, quint16 port)
{
    close();
    socket_ = new QTcpSocket(this);
    label_ = QStringLiteral("%1:%2").arg(host).arg(port);
    setState(Opening);
    QTcpSocket *socket = socket_;
    connect(socket, &QTcpSocket::connected, this, [this, socket] { startSession(socket); });
    // Qt reports the radio's closing as an error before the disconnection;
    // it is the radio closing, and says so.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            fail(QStringLiteral("The radio at %1 closed the connection.").arg(label_));
        else
            fail(QStringLiteral("%1: %2").arg(label_, socket->errorString()));
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (state_ != Closed)
            fail(QStringLiteral("The radio at %1 closed the connection.").arg(label_));
    });
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void MeshRadio::close()
{
    heartbeatTimer_.stop();
    replyTimer_.stop();
    wantConfigTimer_.stop();
    device_ = nullptr;
    if (serial_) {
        QSerialPort *serial = serial_;
        serial_ = nullptr;
        serial->disconnect(this);
        serial->close();
        serial->deleteLater();
    }
    if (socket_) {
        QTcpSocket *socket = socket_;
        socket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    setState(Closed);
}

bool MeshRadio::sendPacket(quint32 portnum, const std::vector<uint8_t> &payload)
{
    if (state_ != Ready || payload.empty() || payload.size() > kMaxPayload)
        return false;
    writeFrame(meshtastic::encodePacket(portnum, payload, 0, meshtastic::kBroadcast));
    return true;
}

QString MeshRadio::nodeName(quint32 num) const
{
    const auto it = nodeNames_.find(num);
    if (it != nodeNames_.end()) {
        if (!it->second.longName.empty())
            return QString::fromStdString(it->second.longName);
        if (!it->second.shortName.empty())
            return QString::fromStdString(it->second.shortName);
    }
    return QString::fromStdString(meshtastic::nodeIdText(num));
}

void MeshRadio::startSession(QIODevice *device)
{
    device_ = device;
    connect(device, &QIODevice::readyRead, this, &MeshRadio::readAvailable);
    reader_.clear();
    nodeNames_.clear();
    myNodeNum_ = 0;
    const quint64 r = QRandomGenerator::global()->generate();
    configId_ = static_cast<quint32>(1 + ((r * 0x7ffffffeULL) >> 32));
    setState(Configuring);
    writeFrame(std::vector<uint8_t>(32, 0xC3));
    wantConfigTimer_.start();
    replyTimer_.start();
    heartbeatTimer_.start();
}

void MeshRadio::readAvailable()
{
    if (!device_)
        return;
    const QByteArray bytes = device_->readAll();
    reader_.feed(bytes.constData(), static_cast<size_t>(bytes.size()));
    // A handler may close the link (and so clear the reader); the events
    // taken here are still handed on.
    const std::vector<meshtastic::Event> events = reader_.takeEvents();
    for (const meshtastic::Event &event : events)
        handleEvent(event);
}

void MeshRadio::handleEvent(const meshtastic::Event &event)
{
    if (const auto *info = std::get_if<meshtastic::MyInfo>(&event)) {
        myNodeNum_ = info->nodeNum;
    } else if (const auto *node = std::get_if<meshtastic::NodeInfo>(&event)) {
        if (node->user)
            nodeNames_[node->nodeNum] = {node->user->id, node->user->longName, node->user->shortName};
    } else if (const auto *user = std::get_if<meshtastic::UserEvent>(&event)) {
        nodeNames_[user->header.from] = {user->user.id, user->user.longName, user->user.shortName};
    } else if (const auto *done = std::get_if<meshtastic::ConfigComplete>(&event)) {
        if (state_ == Configuring && done->configId == configId_) {
            replyTimer_.stop();
            setState(Ready);
        }
    }
    if (onEvent)
        onEvent(event);
}

void MeshRadio::writeFrame(const std::vector<uint8_t> &bytes)
{
    if (!device_ || !device_->isOpen())
        return;
    device_->write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()));
}

void MeshRadio::setState(State state)
{
    if (state == state_)
        return;
    if (state != Closed)
        lastError_.clear();
    state_ = state;
    emit stateChanged();
}

void MeshRadio::fail(const QString &text)
{
    lastError_ = text;
    close();
}

} // namespace vesk::app
