#pragma once

// The map item operations of the plugin script API, and the user's own
// position.

#include "plugins/PluginOperation.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace vesk::app {

class ItemOperations final : public PluginOperationArea {
 public:
  using PluginOperationArea::PluginOperationArea;

  void install(PluginOperationRegistry& registry) override;
  void stop() override { itemListeners_.clear(); }

  // The stored item record with that id, through the listItems hook.
  std::optional<nlohmann::json> findItem(const std::string& id) const;
  bool hasItemListeners() const { return !itemListeners_.empty(); }
  // Hands a change of the map items to the listeners ("items" permission).
  void deliverItems(const QJsonObject& change);

 private:
  std::map<int, int> itemListeners_;
};

class LocationOperations final : public PluginOperationArea {
 public:
  using PluginOperationArea::PluginOperationArea;

  void install(PluginOperationRegistry& registry) override;
  void stop() override { locationListeners_.clear(); }

  bool hasLocationListeners() const { return !locationListeners_.empty(); }
  // Hands the user's position to the watchers ("location" permission).
  void deliverLocation(const QJsonObject& position);

 private:
  std::map<int, int> locationListeners_;
};

}  // namespace vesk::app
