#pragma once

// The map operations of the plugin script API: live layers, the view,
// picking, elevations, added points, GIS files and the map's events.

#include "plugins/PluginOperation.h"

#include <QSet>

#include <map>
#include <utility>

namespace vesk::plugins {

class MapOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
    // Forgets the listeners and takes the plugin's live layers off the map.
    void stop() override;

    // "%1: %2" of the plugin's name and the layer text ("Layer" when empty).
    QString liveLayerName(const QString &layer) const;
    const QSet<QString> &liveLayers() const { return m_liveLayers; }
    bool hasListener(const QString &event) const;
    // Calls the listeners of `event` ("click", "longpress", "moveend").
    void deliverMapEvent(const QString &event, const QJsonObject &payload);

private:
    QSet<QString> m_liveLayers;
    std::map<int, std::pair<QString, int>> m_mapListeners;
};

} // namespace vesk::plugins
