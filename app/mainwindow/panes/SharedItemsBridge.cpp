#include "app/mainwindow/panes/SharedItemsBridge.h"

#include "gis/document/GisDocument.h"
#include "gis/document/GisLayer.h"
#include "gis/document/MapItemRecord.h"
#include "gis/document/MapItemsLayer.h"

#include <charconv>
#include <limits>
#include <map>

namespace vesk::app::mainwindow {

namespace {

using nlohmann::json;

// Each string serves both as the layer's field name and as the key inside the item's "sar" object.
const char *const kAssignmentFields[] = {"Resource",       "Priority", "TeamSize",   "Status",    "AssignedTo",  "AcknowledgedBy",
                                         "AcknowledgedAt", "Freq1",    "Freq2",      "Transport", "PrevEfforts", "PodTerrain",
                                         "PodVeg",         "PodResp",  "PreparedBy", "Time"};
// The only fields a received item can write; other keys in it are ignored.
const char *const kAcknowledgementFields[] = {"Status", "AcknowledgedBy", "AcknowledgedAt"};

// A case-sensitive prefix test, so "Assignments 2" counts too. Renaming a layer changes both the
// type its items are sent as and whether acknowledgements are accepted.
bool isAssignmentsLayer(const vesk::gis::document::GisLayer &layer)
{
    return layer.name.startsWith(QLatin1String("Assignments"));
}

nlohmann::json point(const vesk::gis::Coord &c) { return nlohmann::json{{"lat", c.lat}, {"lng", c.lon}}; }

// A geometry's part or a polygon's ring, read where it is held.
template <class Coords>
nlohmann::json points(const Coords &coords)
{
    // Starts as an array so that empty coordinates give [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const vesk::gis::Coord &c : coords)
        list.push_back(point(c));
    return list;
}

// The layers whose features are shared: visible vector layers the user
// holds (no live, raster or service layers), top first.
std::vector<const vesk::gis::document::GisLayer *> sharedLayers(vesk::gis::document::GisDocument &document)
{
    // Plain pointers into the document: no layer may be removed while a walk uses them.
    std::vector<const vesk::gis::document::GisLayer *> out;
    for (const vesk::gis::document::GisLayer *layer : document.layersTopFirst())
        if (layer && !layer->live && !layer->raster && !layer->service && layer->visible)
            out.push_back(layer);
    return out;
}

// The stored items of the document by id, each with its update time; built
// when the first feature with a sync id is met, so that layers without map
// items cost nothing.
class StoredItems {
public:
    explicit StoredItems(vesk::gis::document::GisDocument &document) : m_document(document) {}
    const nlohmann::json *find(const std::string &id)
    {
        if (!m_built) {
            // The list is a snapshot: map items changed later in the same walk are not seen.
            m_built = true;
            for (const vesk::gis::document::MapItemEntry &entry : vesk::gis::document::listMapItems(m_document))
                m_items.insert_or_assign(entry.id, vesk::gis::document::itemJsonWithTime(entry));
        }
        // The map is not touched after it is built, so the returned pointer holds as long as this
        // object.
        const auto it = m_items.find(id);
        return it == m_items.end() ? nullptr : &it->second;
    }
    // Lists the stored items (which brings their ledger up to date) when no
    // feature did so, as a listing of every item always does.
    void touch() { find(std::string()); }

private:
    vesk::gis::document::GisDocument &m_document;
    bool m_built = false;
    std::map<std::string, nlohmann::json> m_items;
};

// The corners of the geometry's first outer ring, a closing point that
// repeats the first not counted; 0 without a ring.
std::size_t outerRingCorners(const vesk::gis::Geometry &g)
{
    // Holes and further polygons do not count.
    if (g.polygons.empty() || g.polygons.front().empty())
        return 0;
    const std::vector<vesk::gis::Coord> &outer = g.polygons.front().front();
    std::size_t count = outer.size();
    // The ring A, B, C, A has 4 points and 3 corners; A, B, A has 2 and is not drawable. The size
    // test keeps a single point from matching itself and counting as 0.
    if (count >= 2 && outer.back().lat == outer.front().lat && outer.back().lon == outer.front().lon)
        --count;
    return count;
}

// The item derived from one feature of an ordinary layer (or of a map-items
// layer whose item is not stored), or null when its geometry cannot be
// drawn: a point without coordinates, a line of fewer than 2 points or a
// ring of fewer than 3.
nlohmann::json derivedItem(const vesk::gis::document::GisLayer &layer, const vesk::gis::Feature &feature,
                           const std::optional<std::string> &syncId, int labelIndex, const std::string &colour)
{
    const vesk::gis::FeatureSet &set = layer.features;
    nlohmann::json item = nlohmann::json::object();
    const vesk::gis::Geometry &g = feature.geometry;
    // Only the first part or outer ring is taken, so a multi-part feature is shared in part. The
    // null returned for the other cases becomes a JSON null, which the caller tests for.
    switch (set.kind) {
    case vesk::gis::GeometryKind::Point:
        if (g.parts.empty() || g.parts.front().empty())
            return nullptr;
        item["type"] = "marker";
        item["latlng"] = point(g.parts.front().front());
        break;
    case vesk::gis::GeometryKind::Line:
        if (g.parts.empty() || g.parts.front().size() < 2)
            return nullptr;
        item["type"] = "line";
        item["latlngs"] = points(g.parts.front());
        break;
    case vesk::gis::GeometryKind::Polygon: {
        const std::size_t count = outerRingCorners(g);
        if (count < 3)
            return nullptr;
        const std::vector<vesk::gis::Coord> &outer = g.polygons.front().front();
        item["type"] = "polygon";
        // Copies the corners without the closing point.
        item["latlngs"] = points(std::vector<vesk::gis::Coord>(outer.begin(), outer.begin() + std::ptrdiff_t(count)));
        break;
    }
    default: return nullptr;
    }
    // Feature 12 of layer 7 without a sync id becomes "kq:7:12", the form parseSharedItemId reads.
    item["id"] = syncId ? *syncId : "kq:" + std::to_string(layer.id) + ":" + std::to_string(feature.id);
    item["color"] = colour;
    // The layer's name stands in when there is no label field or the feature's values stop short
    // of it, but not when the label's text is empty.
    item["name"] = labelIndex >= 0 && std::size_t(labelIndex) < feature.values.size()
                       ? vesk::gis::valueToText(feature.values[std::size_t(labelIndex)])
                       : layer.name.toStdString();
    // Points in an assignments layer stay plain markers and get no "sar".
    if (isAssignmentsLayer(layer) && item["type"] != "marker") {
        item["type"] = item["type"] == "polygon" ? "assignment-area" : "assignment-line";
        nlohmann::json sar = nlohmann::json::object();
        for (const char *name : kAssignmentFields) {
            const int index = set.fieldIndex(name);
            // A feature may hold fewer values than the layer has fields.
            if (index < 0 || std::size_t(index) >= feature.values.size())
                continue;
            std::string text = vesk::gis::valueToText(feature.values[std::size_t(index)]);
            if (!text.empty())
                sar[name] = std::move(text);
        }
        if (!sar.empty())
            item["sar"] = std::move(sar);
    }
    return item;
}

// Whether the feature's geometry gives a drawable derived item (the tests
// of derivedItem without building it).
bool drawable(vesk::gis::GeometryKind kind, const vesk::gis::Geometry &g)
{
    // Keep in step with derivedItem, or the id walk would list items that the item walk does not
    // give.
    switch (kind) {
    case vesk::gis::GeometryKind::Point: return !g.parts.empty() && !g.parts.front().empty();
    case vesk::gis::GeometryKind::Line: return !g.parts.empty() && g.parts.front().size() >= 2;
    case vesk::gis::GeometryKind::Polygon: return outerRingCorners(g) >= 3;
    default: return false;
    }
}

// The walk every listing shares: the features of the shared layers, top
// first, from the one at `position` == `from` on, each given to `visit` as
// (position, layer, index, sync id) while it answers true; a feature
// without a sync id only when drawable and among the first
// kMaxSharedFeatures of them (those before `from` counted too, so that a
// visit from any place lists what one from 0 does). The features past the
// bound are skipped without being read, a whole ordinary layer at once,
// unless `unshared` asks for their count. False when a visit stopped it.
template <class Visit>
bool walkSharedFeatures(vesk::gis::document::GisDocument &document, std::size_t from, std::size_t *unshared, Visit &&visit)
{
    std::size_t position = 0;
    std::size_t derived = 0;
    for (const vesk::gis::document::GisLayer *layer : sharedLayers(document)) {
        const vesk::gis::FeatureSet &set = layer->features;
        const std::size_t count = set.features.size();
        const bool holdsItems = vesk::gis::document::isMapItemsLayer(*layer);
        for (std::size_t i = 0; i < count; ++i, ++position) {
            std::optional<std::string> syncId;
            if (holdsItems)
                syncId = vesk::gis::document::featureSyncId(*layer, i);
            if (!syncId) {
                if (derived >= kMaxSharedFeatures && !holdsItems && !unshared) {
                    position += count - i;
                    break;
                }
                if (!drawable(set.kind, set.features[i].geometry))
                    continue;
                if (derived >= kMaxSharedFeatures) {
                    if (unshared)
                        ++*unshared;
                    continue;
                }
                ++derived;
            }
            if (position >= from && !visit(position, *layer, i, syncId))
                return false;
        }
    }
    return true;
}

} // namespace

void forEachSharedItem(vesk::gis::document::GisDocument &document, std::size_t from, const SharedItemVisit &visit)
{
    StoredItems stored(document);
    const vesk::gis::document::GisLayer *styled = nullptr;
    int labelIndex = -1;
    std::string colour;
    const bool whole = walkSharedFeatures(
        document, from, nullptr,
        [&](std::size_t position, const vesk::gis::document::GisLayer &layer, std::size_t i,
            const std::optional<std::string> &syncId) {
            if (syncId)
                if (const nlohmann::json *item = stored.find(*syncId))
                    return visit(position, *item);
            if (styled != &layer) {
                styled = &layer;
                labelIndex = layer.features.fieldIndex(layer.style.labelField.toStdString());
                colour = layer.style.stroke.name(QColor::HexRgb).toStdString();
            }
            const nlohmann::json item = derivedItem(layer, layer.features.features[i], syncId, labelIndex, colour);
            return item.is_null() || visit(position, item);
        });
    if (whole)
        stored.touch();
}

void forEachSharedItemId(vesk::gis::document::GisDocument &document, const std::function<bool(const std::string &id)> &visit)
{
    StoredItems stored(document);
    std::string id;
    const bool whole = walkSharedFeatures(
        document, 0, nullptr,
        [&](std::size_t, const vesk::gis::document::GisLayer &layer, std::size_t i, const std::optional<std::string> &syncId) {
            if (syncId) {
                if (!stored.find(*syncId) && !drawable(layer.features.kind, layer.features.features[i].geometry))
                    return true;
                return visit(*syncId);
            }
            id = "kq:" + std::to_string(layer.id) + ":" + std::to_string(layer.features.features[i].id);
            return visit(id);
        });
    if (whole)
        stored.touch();
}

std::size_t unsharedFeatureCount(vesk::gis::document::GisDocument &document)
{
    std::size_t unshared = 0;
    walkSharedFeatures(document, std::numeric_limits<std::size_t>::max(), &unshared,
                       [](std::size_t, const vesk::gis::document::GisLayer &, std::size_t, const std::optional<std::string> &) {
                           return true;
                       });
    return unshared;
}

std::vector<nlohmann::json> sharedItemsOf(vesk::gis::document::GisDocument &document)
{
    std::vector<nlohmann::json> out;
    forEachSharedItem(document, 0, [&out](std::size_t, const nlohmann::json &item) {
        out.push_back(item);
        return true;
    });
    return out;
}

std::optional<std::pair<std::uint64_t, std::int64_t>> parseSharedItemId(const std::string &text)
{
    // Searching backwards from position 0 tests the start of the text only.
    if (text.rfind("kq:", 0) != 0)
        return std::nullopt;
    const char *p = text.data() + 3;
    const char *end = text.data() + text.size();
    std::uint64_t layer = 0;
    if (p == end || *p < '0' || *p > '9')
        return std::nullopt;
    auto [afterLayer, layerError] = std::from_chars(p, end, layer);
    // Refuses an overflowing layer id and a text that ends before the second colon, such as
    // "kq:7".
    if (layerError != std::errc() || afterLayer == end || *afterLayer != ':')
        return std::nullopt;
    p = afterLayer + 1;
    // One minus sign is allowed: "kq:7:-3" gives 7 and -3, while "kq:7:-" and "kq:7:+3" are
    // refused.
    const char *digits = p < end && *p == '-' ? p + 1 : p;
    if (digits == end || *digits < '0' || *digits > '9')
        return std::nullopt;
    std::int64_t featureId = 0;
    auto [afterFeature, featureError] = std::from_chars(p, end, featureId);
    if (featureError != std::errc() || afterFeature != end)
        return std::nullopt;
    return std::make_pair(layer, featureId);
}

bool applySharedItemFields(vesk::gis::document::GisDocument &document, const std::string &id, const nlohmann::json &fields)
{
    const auto ids = parseSharedItemId(id);
    if (!ids)
        return false;
    const vesk::gis::document::GisLayer *layer = document.layer(ids->first);
    if (!layer || !isAssignmentsLayer(*layer))
        return false;
    const auto &features = layer->features.features;
    // The size stands for "not found"; if ids repeat, the first feature wins.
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
        // Fetched anew each round, since the round before may have added a field or set a value.
        const vesk::gis::document::GisLayer *current = document.layer(ids->first);
        const int field = current->features.fieldIndex(name);
        const auto &values = current->features.features[index].values;
        const std::string stored =
            field >= 0 && std::size_t(field) < values.size() ? vesk::gis::valueToText(values[std::size_t(field)]) : std::string();
        // Skipping equal text avoids a needless layerChanged, which the Team Sync pane answers by
        // scheduling a send.
        if (field >= 0 && stored == received)
            continue;
        // Empty text clears a field that exists but never creates one.
        if (field < 0 && received.empty())
            continue;
        const int target =
            field >= 0 ? field : document.addField(ids->first, QString::fromLatin1(name), vesk::gis::FieldType::Text);
        // setValue pads the feature's values and announces layerChanged.
        document.setValue(ids->first, index, target, vesk::gis::Value(received));
    }
    return true;
}

} // namespace vesk::app::mainwindow
