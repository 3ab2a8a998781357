#pragma once

// Bluetooth for plugins. "ble" belongs to the script-side vocabulary of
// device channels, but this program reaches no Bluetooth radio: every
// Bluetooth request (listing kinds, scanning, opening, reading, subscribing)
// is answered as if no radio were there, whether the computer has an
// adapter or not. The adapter check stays so that this can be shown.

#include <QString>

#include <functional>

namespace vesk::plugins {

// True when the computer has a Bluetooth adapter that is switched on.
bool bluetoothAdapterPresent();
// Replaces the adapter check (tests); an empty function restores it.
void setBluetoothAdapterProbe(std::function<bool()> probe);

// The sentence every Bluetooth request is refused with.
QString bluetoothMissingMessage();

} // namespace vesk::plugins
