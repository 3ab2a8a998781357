#pragma once

// HTTP requests and WebSockets of the plugin script API. Only hosts the
// manifest admits are reached; one answer body or one WebSocket message
// holds at most PluginRuntime::kMaxTransferBytes (32 MiB).

#include "plugins/PluginOperation.h"

#include <QPointer>

#include <map>
#include <vector>

class QNetworkAccessManager;

namespace vesk::plugins {

class NetworkOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
    // Closes the sockets and abandons the requests in flight.
    void stop() override;

    int openSocketCount() const { return static_cast<int>(m_sockets.size()); }

private:
    std::map<int, QPointer<QObject>> m_sockets; // QWebSocket
    QNetworkAccessManager *m_http = nullptr;    // made on first use, child of this area
    std::vector<QPointer<QObject>> m_replies;   // QNetworkReply in flight
};

} // namespace vesk::plugins
