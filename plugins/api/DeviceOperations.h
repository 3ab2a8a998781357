#pragma once

// Device channels of the plugin script API: serial ports and TCP
// connections; every Bluetooth request is refused. One read hands the script at most
// PluginRuntime::kMaxTransferBytes (32 MiB); a device that fills that much
// at once ends its channel with an error.

#include "plugins/PluginOperation.h"

#include <QPointer>

#include <map>

class QIODevice;

namespace vesk::plugins {

class DeviceOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
    // Closes every channel.
    void stop() override;

    int openDeviceCount() const { return static_cast<int>(m_devices.size()); }

private:
    void closeDeviceChannel(int id);
    void endDeviceChannel(int id, int callbackId, const QString &event, const QJsonValue &value);
    void sendDeviceEvent(int callbackId, const QString &event, const QJsonValue &value);

    std::map<int, QPointer<QIODevice>> m_devices;
};

} // namespace vesk::plugins
