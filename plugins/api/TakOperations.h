#pragma once

// The TAK operations of the plugin script API: sending, receiving and
// watching CoT, and the plugin's own TAK links.

#include "plugins/PluginOperation.h"

#include <QByteArray>
#include <QSet>

#include <map>

namespace vesk::plugins {

class TakOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
    // Forgets the listeners and tells the host the plugin's links are down.
    void stop() override;

    bool hasOutgoingListeners() const { return !m_outgoingListeners.empty(); }
    bool hasCotListeners() const { return !m_cotListeners.empty(); }
    // Hands a received CoT document (read into a message) to the listeners.
    void deliverCot(const QByteArray &xml, const QString &via);
    // Hands CoT the program sends to the outgoing listeners.
    void deliverOutgoingCot(const QJsonObject &traffic);

private:
    QSet<QString> m_takLinks;
    std::map<int, int> m_cotListeners;
    std::map<int, int> m_outgoingListeners;
};

} // namespace vesk::plugins
