#pragma once

// The map styling catalogue: optional groups of style layers ("tweaks") read
// from a JSON data file, and the style document built from a selection.

#include <nlohmann/json.hpp>

#include "base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::style {

struct StyleTweak {
    std::string id;
    std::string label;
    std::string icon;
    std::string group;
    bool core = false;
    std::string special;
    std::int32_t paintableLayers = 0;
};

struct StyleCatalog {
    nlohmann::json document;
    std::vector<StyleTweak> tweaks;

    // The entries with at least one paintable layer, in catalogue order.
    std::vector<const StyleTweak *> paintableTweaks() const;
    // The first entry with that id, paintable or not; null when none.
    const StyleTweak *findTweak(std::string_view id) const;
};

// The catalogue in the file at `path`; a failure holds a sentence.
base::Result<StyleCatalog> loadStyleCatalog(const std::string &path);

// Ids of the core entries that have paintable layers, in catalogue order.
std::vector<std::string> defaultTweakIds(const StyleCatalog &catalog);

// A "line" or "fill" layer, or a "symbol" layer whose text runs along lines
// and which has no icon.
bool isPaintableLayer(const nlohmann::json &layer);

// Every string value "@kq:source" at any depth becomes `sourceName`.
void replaceSourceToken(nlohmann::json &value, std::string_view sourceName);

// The compact style document for the listed tweaks; empty when they draw nothing.
std::string buildTweakStyle(const nlohmann::json &document, const std::vector<std::string> &ids, std::string_view sourceName,
                            const std::string &tilesTemplate, int maxZoom);

} // namespace vesk::style
