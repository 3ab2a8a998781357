#pragma once

// A Bluetooth Low Energy device as a plugin's device channel (Qt Bluetooth):
// scanning for devices, and one connection to a device's GATT service whose
// characteristics the plugin writes, reads and subscribes to. The channel is
// a QIODevice so the runtime's channel table keeps it beside serial ports
// and sockets; it is open once the service's characteristics are known.
// GUI thread only.

#include <QBluetoothAddress>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QIODevice>
#include <QLowEnergyService>
#include <QJsonArray>
#include <QPointer>
#include <QString>

#include <functional>

class QBluetoothDeviceDiscoveryAgent;
class QLowEnergyController;

namespace vesk::plugins {

// True when the computer has a Bluetooth adapter that is switched on.
bool bluetoothAdapterPresent();
// Replaces the adapter check (tests); an empty function restores it.
void setBluetoothAdapterProbe(std::function<bool()> probe);

// The message for a Bluetooth request on a computer without an adapter.
QString bluetoothMissingMessage();

// Scans for Low Energy devices for `timeoutMs` (100 to 60,000), then hands
// `done` the devices seen, each {"id": address, "name", "rssi", "services":
// [uuids]}, only those advertising `service` when it is not empty; or an
// error text. The scan ends with `owner`.
void scanBleDevices(QObject* owner, const QString& service, int timeoutMs,
                    std::function<void(const QJsonArray& devices, const QString& error)> done);

class BleChannel : public QIODevice {
  Q_OBJECT
 public:
  // Connects to the device at `address` and looks for `service` (the first
  // service the device offers when empty).
  BleChannel(const QBluetoothAddress& address, const QBluetoothUuid& service, QObject* parent);
  ~BleChannel() override;

  bool isSequential() const override { return true; }
  void close() override;

  // Writes to the characteristic (the first writable one when empty);
  // false when the channel is not open, there is no such characteristic or
  // it cannot be written.
  bool writeCharacteristic(const QString& characteristic, const QByteArray& bytes);
  // Reads the characteristic; `done` gets the value or an error text.
  void readCharacteristic(const QString& characteristic,
                          std::function<void(const QByteArray& value, const QString& error)> done);
  // Turns notifications of the characteristic on; their values arrive as
  // `notified`. An error text, or empty when asked.
  QString subscribe(const QString& characteristic);

 signals:
  void opened();
  void failed(const QString& message);
  void notified(const QByteArray& value);

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override;

 private:
  QString m_name;
  QBluetoothUuid m_wanted;
  QLowEnergyController* m_controller = nullptr;
  QPointer<QLowEnergyService> m_service;
};

}  // namespace vesk::plugins
