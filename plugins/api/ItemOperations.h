#pragma once

// The map item operations of the plugin script API, and the user's own
// position.

#include "plugins/PluginOperation.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace vesk::plugins {

class ItemOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
    void stop() override { m_itemListeners.clear(); }

    // The stored item record with that id, through the listItems hook.
    std::optional<nlohmann::json> findItem(const std::string &id) const;
    bool hasItemListeners() const { return !m_itemListeners.empty(); }
    // Hands a change of the map items to the listeners ("items" permission).
    void deliverItems(const QJsonObject &change);

private:
    std::map<int, int> m_itemListeners;
};

class LocationOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
    void stop() override { m_locationListeners.clear(); }

    bool hasLocationListeners() const { return !m_locationListeners.empty(); }
    // Hands the user's position to the watchers ("location" permission).
    void deliverLocation(const QJsonObject &position);

private:
    std::map<int, int> m_locationListeners;
};

} // namespace vesk::plugins
