#include "app/mainwindow/panes/SharedItemsBridge.h"

#include "gis/document/GisDocument.h"
#include "gis/document/GisLayer.h"
#include "gis/document/MapItemRecord.h"
#include "gis/document/MapItemsLayer.h"

#include <charconv>
#include <map>

namespace vesk::app {

namespace {

using nlohmann::json;

const char *const kAssignmentFields[] = {"Resource", "Priority",  "TeamSize",   "Status",    "AssignedTo",
                                         "AcknowledgedBy", "AcknowledgedAt", "Freq1", "Freq2", "Transport",
                                         "PrevEfforts", "PodTerrain", "PodVeg", "PodResp", "PreparedBy", "Time"};
const char *const kAcknowledgementFields[] = {"Status", "AcknowledgedBy", "AcknowledgedAt"};

bool isAssignmentsLayer(const GisLayer &layer) { return layer.name.startsWith(QLatin1String("Assignments")); }

json point(const vesk::gis::Coord &c) { return json{{"lat", c.lat}, {"lng", c.lon}}; }

json points(const std::vector<vesk::gis::Coord> &coords)
{
    json list = json::array();
    for (const vesk::gis::Coord &c : coords)
        list.push_back(point(c));
    return list;
}

} // namespace

std::vector<json> sharedItemsOf(GisDocument &document)
{
    std::map<std::string, json> stored;
    for (const MapItemEntry &entry : listMapItems(document))
        stored.insert_or_assign(entry.id, itemJsonWithTime(entry));
    std::vector<json> out;
    for (const GisLayer *layer : document.layersTopFirst()) {
        if (!layer || layer->live || layer->raster || layer->service || !layer->visible)
            continue;
        const vesk::gis::FeatureSet &set = layer->features;
        const int labelIndex = set.fieldIndex(layer->style.labelField.toStdString());
        const std::string colour = layer->style.stroke.name(QColor::HexRgb).toStdString();
        const bool assignments = isAssignmentsLayer(*layer);
        for (std::size_t i = 0; i < set.features.size(); ++i) {
            const vesk::gis::Feature &feature = set.features[i];
            const std::optional<std::string> syncId = featureSyncId(*layer, i);
            if (syncId) {
                if (const auto it = stored.find(*syncId); it != stored.end()) {
                    out.push_back(it->second);
                    continue;
                }
            }
            json item = json::object();
            item["id"] = syncId ? *syncId : "kq:" + std::to_string(layer->id) + ":" + std::to_string(feature.id);
            item["color"] = colour;
            item["name"] = labelIndex >= 0 && std::size_t(labelIndex) < feature.values.size()
                               ? vesk::gis::valueToText(feature.values[std::size_t(labelIndex)])
                               : layer->name.toStdString();
            const vesk::gis::Geometry &g = feature.geometry;
            switch (set.kind) {
            case vesk::gis::GeometryKind::Point:
                if (g.parts.empty() || g.parts.front().empty())
                    continue;
                item["type"] = "marker";
                item["latlng"] = point(g.parts.front().front());
                break;
            case vesk::gis::GeometryKind::Line:
                if (g.parts.empty() || g.parts.front().size() < 2)
                    continue;
                item["type"] = "line";
                item["latlngs"] = points(g.parts.front());
                break;
            case vesk::gis::GeometryKind::Polygon: {
                if (g.polygons.empty() || g.polygons.front().empty())
                    continue;
                std::vector<vesk::gis::Coord> ring = g.polygons.front().front();
                if (ring.size() >= 2 && ring.back().lat == ring.front().lat && ring.back().lon == ring.front().lon)
                    ring.pop_back();
                if (ring.size() < 3)
                    continue;
                item["type"] = "polygon";
                item["latlngs"] = points(ring);
                break;
            }
            default:
                continue;
            }
            if (assignments && item["type"] != "marker") {
                item["type"] = item["type"] == "polygon" ? "assignment-area" : "assignment-line";
                json sar = json::object();
                for (const char *name : kAssignmentFields) {
                    const int index = set.fieldIndex(name);
                    if (index < 0 || std::size_t(index) >= feature.values.size())
                        continue;
                    std::string text = vesk::gis::valueToText(feature.values[std::size_t(index)]);
                    if (!text.empty())
                        sar[name] = std::move(text);
                }
                if (!sar.empty())
                    item["sar"] = std::move(sar);
            }
            out.push_back(std::move(item));
        }
    }
    return out;
}

std::optional<std::pair<std::uint64_t, std::int64_t>> parseSharedItemId(const std::string &text)
{
    if (text.rfind("kq:", 0) != 0)
        return std::nullopt;
    const char *p = text.data() + 3;
    const char *end = text.data() + text.size();
    std::uint64_t layer = 0;
    if (p == end || *p < '0' || *p > '9')
        return std::nullopt;
    auto [afterLayer, layerError] = std::from_chars(p, end, layer);
    if (layerError != std::errc() || afterLayer == end || *afterLayer != ':')
        return std::nullopt;
    p = afterLayer + 1;
    const char *digits = p < end && *p == '-' ? p + 1 : p;
    if (digits == end || *digits < '0' || *digits > '9')
        return std::nullopt;
    std::int64_t featureId = 0;
    auto [afterFeature, featureError] = std::from_chars(p, end, featureId);
    if (featureError != std::errc() || afterFeature != end)
        return std::nullopt;
    return std::make_pair(layer, featureId);
}

bool applySharedItemFields(GisDocument &document, const std::string &id, const json &fields)
{
    const auto ids = parseSharedItemId(id);
    if (!ids)
        return false;
    const GisLayer *layer = document.layer(ids->first);
    if (!layer || !isAssignmentsLayer(*layer))
        return false;
    const auto &features = layer->features.features;
    std::size_t index = features.size();
    for (std::size_t i = 0; i < features.size(); ++i)
        if (features[i].id == ids->second) {
            index = i;
            break;
        }
    if (index == features.size())
        return false;
    if (!fields.is_object())
        return true;
    for (const char *name : kAcknowledgementFields) {
        const auto it = fields.find(name);
        if (it == fields.end() || !it->is_string())
            continue;
        const std::string &received = it->get_ref<const std::string &>();
        const GisLayer *current = document.layer(ids->first);
        const int field = current->features.fieldIndex(name);
        const auto &values = current->features.features[index].values;
        const std::string stored =
            field >= 0 && std::size_t(field) < values.size() ? vesk::gis::valueToText(values[std::size_t(field)]) : std::string();
        if (field >= 0 && stored == received)
            continue;
        if (field < 0 && received.empty())
            continue;
        const int target = field >= 0 ? field : document.addField(ids->first, QString::fromLatin1(name), vesk::gis::FieldType::Text);
        // setValue pads the feature's values and announces layerChanged.
        document.setValue(ids->first, index, target, vesk::gis::Value(received));
    }
    return true;
}

} // namespace vesk::app
