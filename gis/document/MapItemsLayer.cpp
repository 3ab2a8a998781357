#include "gis/document/MapItemsLayer.h"

#include <QUuid>

#include <set>

#include "gis/document/MapItemLedger.h"

namespace vesk::app {

namespace {

std::string featureText(const vesk::gis::Feature &feature, int field)
{
    if (field < 0 || std::size_t(field) >= feature.values.size())
        return {};
    return vesk::gis::valueToText(feature.values[std::size_t(field)], -1);
}

void setFeatureText(vesk::gis::Feature &feature, int field, const std::string &text)
{
    if (field < 0)
        return;
    if (feature.values.size() <= std::size_t(field))
        feature.values.resize(std::size_t(field) + 1);
    feature.values[std::size_t(field)] = text;
}

// Moves a "pinIcon" kept among the item's stored extras into its symbol.
void adoptStoredPinIcon(vesk::gis::Feature &feature, int symbolField, const std::string &syncId)
{
    MapItemLedger &ledger = mapItemLedger();
    if (ledger.extras.find(syncId) == ledger.extras.end())
        return;
    nlohmann::json extras = mapItemExtras(syncId);
    const auto pin = extras.find("pinIcon");
    if (pin == extras.end())
        return;
    if (pin->is_string() && isValidSymbolName(pin->get<std::string>()))
        setFeatureText(feature, symbolField, pin->get<std::string>());
    extras.erase("pinIcon");
    if (extras.empty())
        ledger.extras.erase(syncId);
    else
        ledger.extras[syncId] = extras.dump();
    ledger.extrasChanged = true;
}

} // namespace

bool isMapItemsLayer(const GisLayer &layer)
{
    return layer.editable && !layer.live && layer.source.isEmpty() && !layer.raster && !layer.service
        && layer.name.startsWith(QLatin1String("Map Items"));
}

bool prepareMapItemsLayer(GisLayer &layer)
{
    if (!isMapItemsLayer(layer))
        return false;
    vesk::gis::FeatureSet &set = layer.features;
    bool changed = set.fieldIndex("sync_id") < 0;
    const int syncField = set.addField("sync_id", vesk::gis::FieldType::Text);
    int symbolField = -1;
    if (set.kind == vesk::gis::GeometryKind::Point && set.fieldIndex("symbol") < 0) {
        symbolField = set.addField("symbol", vesk::gis::FieldType::Text);
        changed = true;
    }

    std::set<std::string> seen;
    for (vesk::gis::Feature &feature : set.features) {
        std::string id = featureText(feature, syncField);
        if (id.empty() || seen.count(id) > 0) {
            id = newItemSyncId();
            setFeatureText(feature, syncField, id);
            changed = true;
        }
        seen.insert(id);
    }

    if (symbolField >= 0) {
        for (vesk::gis::Feature &feature : set.features)
            adoptStoredPinIcon(feature, symbolField, featureText(feature, syncField));
    }
    return changed;
}

std::string newItemSyncId()
{
    return "vq-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().left(18).toStdString();
}

bool isValidSymbolName(const std::string &name)
{
    if (name.empty() || name.size() > 40)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace vesk::app
