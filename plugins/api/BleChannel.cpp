/*
 * Answers whether a Bluetooth adapter is switched on, from a replaceable probe when one is set and
 * otherwise from Qt's adapter list, and supplies the fixed refusal sentence, which does not depend
 * on that answer.
 */
#include "plugins/api/BleChannel.h"

#include <QBluetoothLocalDevice>

#include <algorithm>

namespace vesk::plugins {

namespace {

std::function<bool()> &adapterProbe()
{
    static std::function<bool()> probe;
    return probe;
}

} // namespace

bool bluetoothAdapterPresent()
{
    if (adapterProbe())
        return adapterProbe()();
    const QList<QBluetoothHostInfo> adapters = QBluetoothLocalDevice::allDevices();
    return std::any_of(adapters.begin(), adapters.end(), [](const QBluetoothHostInfo &info) {
        // The list gives only names and addresses, so each adapter is opened to ask its mode; an
        // empty list yields false.
        return QBluetoothLocalDevice(info.address()).hostMode() != QBluetoothLocalDevice::HostPoweredOff;
    });
}

void setBluetoothAdapterProbe(std::function<bool()> probe) { adapterProbe() = std::move(probe); }

QString bluetoothMissingMessage()
{
    return QStringLiteral(
        "Bluetooth radios cannot be reached from this computer yet. Connect the radio by USB or over the network.");
}

} // namespace vesk::plugins
