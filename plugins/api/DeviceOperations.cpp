// Device channels of the plugin script API: serial ports and TCP
// connections, bytes crossing as Base64. Bluetooth requests are refused
// with their sentences (BleChannel.h).
//
// A TCP channel reaches the network, so it needs the "network" permission
// and a host the manifest admits, as net.fetch does. One read hands the
// script at most kMaxTransferBytes; a device that fills that much at once
// ends its channel with an error.

#include "plugins/api/DeviceOperations.h"

#include "plugins/PluginRuntime.h"
#include "plugins/api/BleChannel.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vesk::plugins {

namespace {

// Pads to four digits, so 0x403 becomes "0403".
QString hex4(quint16 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')); }

} // namespace

// The script's callback receives two arguments, the event name and its value. Events that arrive
// when the plugin is not running are dropped.
void DeviceOperations::sendDeviceEvent(int callbackId, const QString &event, const QJsonValue &value)
{
    if (!running())
        return;
    dispatch(callbackId, QJsonArray{event, value}, QStringLiteral("device"));
}

// Closes without telling the script; endDeviceChannel adds the event. An unknown or already closed
// id is ignored, so closing twice does no harm.
void DeviceOperations::closeDeviceChannel(int id)
{
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return;
    QPointer<QIODevice> device = it->second;
    // The entry goes first, so any handler that still looks up this id finds the channel gone.
    m_devices.erase(it);
    if (!device)
        return;
    // Signals are cut before close(), which can itself make a socket report a disconnection; the
    // script would otherwise hear of an ending it asked for.
    device->disconnect(this);
    disconnect(device, nullptr, this, nullptr);
    device->close();
    // This may run inside one of the device's own signals, such as readyRead or errorOccurred, so
    // the object has to outlive the current call.
    device->deleteLater();
}

// Ends a channel with one last event. Several signals can report the same failure, for instance a
// socket's errorOccurred followed by disconnected; the first one removes the id and later ones
// return at the check.
void DeviceOperations::endDeviceChannel(int id, int callbackId, const QString &event, const QJsonValue &value)
{
    if (!m_devices.count(id))
        return;
    // Closed before the event is sent, so a script that calls device.close or device.write from
    // its callback already finds the channel gone.
    closeDeviceChannel(id);
    sendDeviceEvent(callbackId, event, value);
}

void DeviceOperations::stop()
{
    // closeDeviceChannel erases from m_devices, which would invalidate the iterator of a loop over
    // the map, so the ids are copied first.
    std::vector<int> ids;
    for (const auto &[id, device] : m_devices)
        ids.push_back(id);
    for (int id : ids)
        closeDeviceChannel(id);
}

void DeviceOperations::install(PluginOperationRegistry &registry)
{
    // Bluetooth is never listed: no radio is reached this way.
    registry.add(QStringLiteral("device.kinds"), [](const QJsonObject &, QString *) -> QJsonValue {
        return QJsonArray{QStringLiteral("serial"), QStringLiteral("tcp")};
    });

    addPromiseOperation(registry, m_ctx, "device.serialPorts", PermissionDevices, [this](int promise, const QJsonObject &) {
        QJsonArray ports;
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
            QStringList parts;
            // The detail text is the description, or the manufacturer when there is none, followed
            // by the USB ids. Vendor 0x0403 without a product id gives "0403:0000", and a port
            // that reports none of these gets an empty detail.
            const QString what = info.description().isEmpty() ? info.manufacturer() : info.description();
            if (!what.isEmpty())
                parts << what;
            if (info.hasVendorIdentifier())
                parts << QStringLiteral("%1:%2").arg(hex4(info.vendorIdentifier()),
                                                     hex4(info.hasProductIdentifier() ? info.productIdentifier() : 0));
            ports.append(QJsonObject{{QStringLiteral("id"), info.portName()},
                                     {QStringLiteral("name"), info.portName()},
                                     {QStringLiteral("detail"), parts.join(QStringLiteral(" \u00b7 "))}});
        }
        settleLater(promise, true, ports);
    });

    // Scanning, reading and subscribing are Bluetooth requests: each promise
    // is refused with its sentence, with no permission checked and no channel
    // touched.
    const auto refuse = [this](const QString &sentence) {
        // These operations are registered directly and not through addPromiseOperation, so the
        // promise number is taken from the "$promise" argument by hand.
        return [this, sentence](const QJsonObject &args, QString *) -> QJsonValue {
            settleLater(static_cast<int>(numberArg(args, "$promise", 0)), false, sentence);
            return QJsonValue();
        };
    };
    registry.add(QStringLiteral("device.bleScan"), refuse(bluetoothMissingMessage()));
    registry.add(QStringLiteral("device.read"), refuse(QStringLiteral("device.read is for Bluetooth devices")));
    registry.add(QStringLiteral("device.subscribe"), refuse(QStringLiteral("device.subscribe is for Bluetooth devices")));

    // Returns the channel's id at once; whether the device opened is told later through fn, as an
    // "open", "error" or "close" event. Bad arguments and missing permissions are reported through
    // error instead, before any channel is stored.
    registry.add(QStringLiteral("device.open"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionDevices, QStringLiteral("device.open"), error))
            return QJsonValue();
        const QString kind = stringArg(args, "kind");
        const int fn = callbackArg(args, "fn");
        const int id = takeId();
        QPointer<DeviceOperations> self(this);

        // Reads everything waiting and hands it on as one "data" event.
        const auto dataHandler = [this, id, fn](QIODevice *device, const QString &name) {
            // Nothing is read or sent for a channel that has already ended.
            if (!m_devices.count(id))
                return;
            const QByteArray bytes = device->read(PluginRuntime::kMaxTransferBytes);
            // A read that reaches the limit ends the channel, and its bytes are not handed on. At
            // 32 MiB, 33554431 bytes still arrive as data while 33554432 end the channel.
            if (bytes.size() >= PluginRuntime::kMaxTransferBytes) {
                endDeviceChannel(id, fn, QStringLiteral("error"),
                                 QStringLiteral("%1 sent more than 32 MiB at once; the channel was closed.").arg(name));
                return;
            }
            sendDeviceEvent(fn, QStringLiteral("data"), QString::fromLatin1(bytes.toBase64()));
        };

        if (kind == QLatin1String("serial")) {
            // Only the text before the first space counts, so "ttyUSB0 adapter" opens ttyUSB0. An
            // id that starts with a space comes out empty and is refused.
            const QString portId = stringArg(args, "id").section(QLatin1Char(' '), 0, 0);
            if (portId.isEmpty()) {
                *error = QStringLiteral("device.open needs the serial port's id, from device.serialPorts()");
                return QJsonValue();
            }
            auto *port = new QSerialPort(this);
            port->setPortName(portId);
            const double baud = numberArg(args, "baud", 115200);
            // The range is checked before the cast because converting a NaN or an oversized double
            // to an integer is undefined; such rates are passed as 0. A rate of 9600.7 becomes
            // 9600.
            port->setBaudRate(std::isfinite(baud) && baud > 0 && baud < 2147483647.0 ? static_cast<qint32>(baud) : 0);
            port->setDataBits(QSerialPort::Data8);
            port->setParity(QSerialPort::NoParity);
            port->setStopBits(QSerialPort::OneStop);
            port->setFlowControl(QSerialPort::NoFlowControl);
            // The buffer holds as much as one read takes, which bounds the memory a fast device
            // can use and lets a single read empty it.
            port->setReadBufferSize(PluginRuntime::kMaxTransferBytes);
            m_devices[id] = port;
            connect(port, &QSerialPort::readyRead, this, [dataHandler, port, portId] { dataHandler(port, portId); });
            connect(port, &QSerialPort::errorOccurred, this, [this, id, fn, portId](QSerialPort::SerialPortError e) {
                // Only these two errors end the channel from here; other errors leave it in the
                // map. A failed open can also raise PermissionError, in which case the script gets
                // this "close" event and not the "error" below.
                if (e == QSerialPort::PermissionError || e == QSerialPort::ResourceError)
                    endDeviceChannel(id, fn, QStringLiteral("close"), QStringLiteral("The device on %1 went away.").arg(portId));
            });
            // The port is opened on a later pass of the event loop, so device.open has returned
            // the id before "open" or "error" can arrive. The script may close the channel in
            // between, hence the new lookup by id.
            QTimer::singleShot(0, this, [self, id, fn, portId] {
                if (!self || !self->m_devices.count(id))
                    return;
                auto *p = qobject_cast<QSerialPort *>(self->m_devices[id].data());
                if (!p)
                    return;
                // A failing open() emits errorOccurred before it returns, and that handler may
                // already have ended the channel. The second lookup of the id then keeps a further
                // event from being sent. The port object still exists at that point because its
                // deletion is deferred.
                if (p->open(QIODevice::ReadWrite)) {
                    self->sendDeviceEvent(fn, QStringLiteral("open"), QJsonObject{{QStringLiteral("name"), portId}});
                } else if (self->m_devices.count(id)) {
                    self->endDeviceChannel(id, fn, QStringLiteral("error"),
                                           QStringLiteral("Could not open %1: %2").arg(portId, p->errorString()));
                }
            });
            return id;
        }

        if (kind == QLatin1String("tcp")) {
            const QString host = stringArg(args, "host").trimmed();
            const double portNumber = numberArg(args, "port", 0);
            // Written as a negated range so that NaN is refused too. A missing port reads as 0 and
            // is refused, while 65535.5 passes and is cut to 65535.
            if (host.isEmpty() || !(portNumber >= 1 && portNumber < 65536)) {
                *error = QStringLiteral("device.open needs a host and a port for a network device");
                return QJsonValue();
            }
            // The permission and the host list are both checked before a socket exists, so a
            // refused host is never looked up or contacted.
            if (!checkPermission(PermissionNetwork, QStringLiteral("device.open"), error))
                return QJsonValue();
            if (!checkPluginHost(m_manifest, host.toStdString())) {
                *error = QStringLiteral("device.open: %1 is not in the plugin's \"hosts\" list").arg(host);
                return QJsonValue();
            }
            const int port = static_cast<int>(portNumber);
            const QString name = QStringLiteral("%1:%2").arg(host).arg(port);
            auto *socket = new QTcpSocket(this);
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket->setReadBufferSize(PluginRuntime::kMaxTransferBytes);
            // Stored before connecting, since the handlers below act only on ids found in the map.
            m_devices[id] = socket;
            connect(socket, &QTcpSocket::connected, this, [this, fn, name] {
                sendDeviceEvent(fn, QStringLiteral("open"), QJsonObject{{QStringLiteral("name"), name}});
            });
            connect(socket, &QTcpSocket::readyRead, this, [dataHandler, socket, name] { dataHandler(socket, name); });
            // Covers a connection that could not be made as well as one that broke later. The
            // message is built before endDeviceChannel closes the socket.
            connect(socket, &QTcpSocket::errorOccurred, this, [this, id, fn, name, socket](QAbstractSocket::SocketError) {
                endDeviceChannel(id, fn, QStringLiteral("error"), QStringLiteral("%1: %2").arg(name, socket->errorString()));
            });
            // Has an effect only when errorOccurred has not already ended the channel.
            connect(socket, &QTcpSocket::disconnected, this, [this, id, fn, name] {
                endDeviceChannel(id, fn, QStringLiteral("close"), QStringLiteral("%1 closed the connection.").arg(name));
            });
            // Started last, when every handler is in place; it returns without waiting for the
            // connection.
            socket->connectToHost(host, static_cast<quint16>(port));
            return id;
        }

        if (kind == QLatin1String("ble")) {
            *error = bluetoothMissingMessage();
            return QJsonValue();
        }
        *error = QStringLiteral("device.open: unknown kind \"%1\" (serial, tcp or ble)").arg(kind);
        return QJsonValue();
    });

    registry.add(QStringLiteral("device.write"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        auto it = m_devices.find(static_cast<int>(numberArg(args, "id", 0)));
        // A serial port whose delayed open has not run yet is refused here as well, so scripts
        // should wait for the "open" event before writing.
        if (it == m_devices.end() || !it->second || !it->second->isOpen()) {
            *error = QStringLiteral("the device is not open");
            return false;
        }
        const QByteArray bytes = QByteArray::fromBase64(stringArg(args, "data").toLatin1());
        // True means that Qt accepted all the bytes for sending, not that the device has received
        // them.
        return it->second->write(bytes) == bytes.size();
    });

    registry.add(QStringLiteral("device.close"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        // The script gets no "close" event for a channel it closes itself.
        closeDeviceChannel(static_cast<int>(numberArg(args, "id", 0)));
        return QJsonValue();
    });
}

} // namespace vesk::plugins
