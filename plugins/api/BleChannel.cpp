#include "plugins/api/BleChannel.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyDescriptor>
#include <QLowEnergyService>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace vesk::plugins {

namespace {

std::function<bool()>& adapterProbe() {
  static std::function<bool()> probe;
  return probe;
}

QLowEnergyCharacteristic findCharacteristic(QLowEnergyService* service, const QString& text,
                                            QLowEnergyCharacteristic::PropertyTypes wanted) {
  if (!service) return {};
  const QBluetoothUuid uuid(text);
  for (const QLowEnergyCharacteristic& c : service->characteristics()) {
    if (!text.isEmpty()) {
      if (c.uuid() == uuid) return c;
    } else if (c.properties() & wanted) {
      return c;
    }
  }
  return {};
}

}  // namespace

bool bluetoothAdapterPresent() {
  if (adapterProbe()) return adapterProbe()();
  const QList<QBluetoothHostInfo> adapters = QBluetoothLocalDevice::allDevices();
  return std::any_of(adapters.begin(), adapters.end(), [](const QBluetoothHostInfo& info) {
    return QBluetoothLocalDevice(info.address()).hostMode() != QBluetoothLocalDevice::HostPoweredOff;
  });
}

void setBluetoothAdapterProbe(std::function<bool()> probe) { adapterProbe() = std::move(probe); }

QString bluetoothMissingMessage() {
  return QStringLiteral(
      "Bluetooth radios cannot be reached from this computer yet. Connect the radio by USB or over the network.");
}

void scanBleDevices(QObject* owner, const QString& service, int timeoutMs,
                    std::function<void(const QJsonArray&, const QString&)> done) {
  auto* agent = new QBluetoothDeviceDiscoveryAgent(owner);
  agent->setLowEnergyDiscoveryTimeout(std::clamp(timeoutMs, 100, 60'000));
  const QBluetoothUuid wanted = service.isEmpty() ? QBluetoothUuid() : QBluetoothUuid(service);
  auto answered = std::make_shared<bool>(false);
  const auto finish = [agent, wanted, done, answered](const QString& error) {
    if (*answered) return;
    *answered = true;
    QJsonArray devices;
    if (error.isEmpty())
      for (const QBluetoothDeviceInfo& info : agent->discoveredDevices()) {
        if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) continue;
        const QList<QBluetoothUuid> uuids = info.serviceUuids();
        if (!wanted.isNull() && !uuids.contains(wanted)) continue;
        QJsonArray services;
        for (const QBluetoothUuid& uuid : uuids) services.append(uuid.toString(QUuid::WithoutBraces));
        devices.append(QJsonObject{{QStringLiteral("id"), info.address().toString()},
                                   {QStringLiteral("name"), info.name()},
                                   {QStringLiteral("rssi"), info.rssi()},
                                   {QStringLiteral("services"), services}});
      }
    agent->deleteLater();
    done(devices, error);
  };
  QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::finished, agent, [finish] { finish(QString()); });
  QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::canceled, agent, [finish] { finish(QString()); });
  QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, agent,
                   [agent, finish](QBluetoothDeviceDiscoveryAgent::Error) { finish(agent->errorString()); });
  agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

BleChannel::BleChannel(const QBluetoothAddress& address, const QBluetoothUuid& service, QObject* parent)
    : QIODevice(parent), m_name(address.toString()), m_wanted(service) {
  QBluetoothDeviceInfo info(address, QString(), 0);
  info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
  m_controller = QLowEnergyController::createCentral(info, this);
  connect(m_controller, &QLowEnergyController::connected, m_controller, &QLowEnergyController::discoverServices);
  connect(m_controller, &QLowEnergyController::errorOccurred, this, [this](QLowEnergyController::Error) {
    emit failed(QStringLiteral("%1: %2").arg(m_name, m_controller->errorString()));
  });
  connect(m_controller, &QLowEnergyController::disconnected, this,
          [this] { emit failed(QStringLiteral("%1 closed the connection.").arg(m_name)); });
  connect(m_controller, &QLowEnergyController::discoveryFinished, this, [this] {
    const QList<QBluetoothUuid> services = m_controller->services();
    QBluetoothUuid pick = m_wanted;
    if (pick.isNull() && !services.isEmpty()) pick = services.first();
    if (pick.isNull() || !services.contains(pick)) {
      emit failed(QStringLiteral("%1 does not offer the service %2")
                      .arg(m_name, m_wanted.isNull() ? QStringLiteral("asked for") : m_wanted.toString(QUuid::WithoutBraces)));
      return;
    }
    m_service = m_controller->createServiceObject(pick, this);
    if (!m_service) {
      emit failed(QStringLiteral("%1 does not offer the service").arg(m_name));
      return;
    }
    connect(m_service, &QLowEnergyService::stateChanged, this, [this](QLowEnergyService::ServiceState state) {
      if (state == QLowEnergyService::RemoteServiceDiscovered && !isOpen()) {
        QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        emit opened();
      }
    });
    connect(m_service, &QLowEnergyService::characteristicChanged, this,
            [this](const QLowEnergyCharacteristic&, const QByteArray& value) { emit notified(value); });
    m_service->discoverDetails();
  });
  m_controller->connectToDevice();
}

BleChannel::~BleChannel() = default;

void BleChannel::close() {
  if (m_controller) {
    m_controller->disconnect(this);
    m_controller->disconnectFromDevice();
  }
  QIODevice::close();
}

qint64 BleChannel::writeData(const char* data, qint64 size) {
  return writeCharacteristic(QString(), QByteArray(data, int(size))) ? size : -1;
}

bool BleChannel::writeCharacteristic(const QString& characteristic, const QByteArray& bytes) {
  if (!isOpen()) return false;
  const QLowEnergyCharacteristic c = findCharacteristic(
      m_service, characteristic, QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse);
  if (!c.isValid()) return false;
  const bool acknowledged = c.properties() & QLowEnergyCharacteristic::Write;
  m_service->writeCharacteristic(c, bytes,
                                acknowledged ? QLowEnergyService::WriteWithResponse : QLowEnergyService::WriteWithoutResponse);
  return true;
}

void BleChannel::readCharacteristic(const QString& characteristic,
                                    std::function<void(const QByteArray&, const QString&)> done) {
  const QLowEnergyCharacteristic c = findCharacteristic(m_service, characteristic, QLowEnergyCharacteristic::Read);
  if (!isOpen() || !c.isValid()) {
    done({}, QStringLiteral("the device has no readable characteristic %1").arg(characteristic));
    return;
  }
  auto once = std::make_shared<QMetaObject::Connection>();
  auto failure = std::make_shared<QMetaObject::Connection>();
  const QBluetoothUuid uuid = c.uuid();
  *once = connect(m_service, &QLowEnergyService::characteristicRead, this,
                  [once, failure, uuid, done](const QLowEnergyCharacteristic& read, const QByteArray& value) {
                    if (read.uuid() != uuid) return;
                    QObject::disconnect(*once);
                    QObject::disconnect(*failure);
                    done(value, QString());
                  });
  *failure = connect(m_service, &QLowEnergyService::errorOccurred, this,
                     [once, failure, done](QLowEnergyService::ServiceError) {
                       QObject::disconnect(*once);
                       QObject::disconnect(*failure);
                       done({}, QStringLiteral("the device did not answer the read"));
                     });
  m_service->readCharacteristic(c);
}

QString BleChannel::subscribe(const QString& characteristic) {
  const QLowEnergyCharacteristic c = findCharacteristic(
      m_service, characteristic, QLowEnergyCharacteristic::Notify | QLowEnergyCharacteristic::Indicate);
  if (!isOpen() || !c.isValid()) return QStringLiteral("the device has no characteristic %1 to subscribe to").arg(characteristic);
  const QLowEnergyDescriptor config = c.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
  if (!config.isValid()) return QStringLiteral("the characteristic %1 sends no notifications").arg(characteristic);
  const bool notify = c.properties() & QLowEnergyCharacteristic::Notify;
  m_service->writeDescriptor(config, QByteArray::fromHex(notify ? "0100" : "0200"));
  return {};
}

}  // namespace vesk::plugins
