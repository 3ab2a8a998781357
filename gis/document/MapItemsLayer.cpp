/*
 * Keeps the Map Items layers, their sync ids and the ledger in step while items are listed,
 * applied and deleted. Listing turns features into records, compares a hash of each with the
 * ledger to date local edits, and ends by turning ids that have vanished into tombstones. Applying
 * and deleting go the other way: they update the ledger and the features, keep the document's
 * MapItemStore informed and announce the touched layers. Both directions share the ledger, whose
 * busy count holds back the tombstone step while an operation is under way.
 */
#include "gis/document/MapItemsLayer.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <string_view>
#include <unordered_set>

#include "gis/document/GisDocument.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemRecord.h"

namespace vesk::gis::document {

namespace {

// Moves a "pinIcon" kept among the item's stored extras into its symbol.
void adoptStoredPinIcon(vesk::gis::Feature &feature, int symbolField, const std::string &syncId)
{
    MapItemLedger &ledger = mapItemLedger();
    if (!ledger.extrasText(syncId))
        return;
    nlohmann::json extras = mapItemExtras(syncId);
    const auto pin = extras.find("pinIcon");
    if (pin == extras.end())
        return;
    if (pin->is_string() && isValidSymbolName(pin->get<std::string>()))
        setFeatureText(feature, symbolField, pin->get<std::string>());
    extras.erase("pinIcon");
    if (extras.empty())
        ledger.eraseExtras(syncId);
    else
        ledger.setExtrasText(syncId, extras.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

bool isMapItemsLayer(const GisLayer &layer)
{
    // The name test is a case-sensitive prefix, so "Map Items 2" counts and "Team Map Items" does
    // not; renaming a layer can take its items out of listings and look-ups.
    return layer.editable && !layer.live && layer.source.isEmpty() && !layer.raster && !layer.service &&
           layer.name.startsWith(QLatin1String("Map Items"));
}

bool prepareMapItemsLayer(GisLayer &layer)
{
    if (!isMapItemsLayer(layer))
        return false;
    vesk::gis::FeatureSet &set = layer.features;
    bool changed = set.fieldIndex("sync_id") < 0;
    const int syncField = set.addField("sync_id", vesk::gis::FieldType::Text);
    int symbolField = -1;
    // symbolField stays -1 when the layer already has a symbol field, so stored pins are adopted
    // just when the field is created.
    if (set.kind == vesk::gis::GeometryKind::Point && set.fieldIndex("symbol") < 0) {
        symbolField = set.addField("symbol", vesk::gis::FieldType::Text);
        changed = true;
    }

    std::unordered_set<std::string> seen;
    seen.reserve(set.features.size());
    for (vesk::gis::Feature &feature : set.features) {
        std::string id = featureText(feature, syncField);
        // The first holder of an id keeps it, which agrees with the store's rule for duplicates:
        // "a", "", "a" keeps its first id and gets two new ones. Ids are compared within this
        // layer alone.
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
    // The cut keeps the first three UUID groups with their hyphens, 8 + 1 + 4 + 1 + 4 = 18
    // characters, so an id has 21 in all and fits isValidItemId.
    return "vq-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().left(18).toStdString();
}

bool isValidSymbolName(const std::string &name)
{
    if (name.empty() || name.size() > 40)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace vesk::gis::document

namespace vesk::gis::document {

// The map-item operations reach the document's layers through this door
// and announce every change they make.
class MapItemsEditing {
public:
    static GisLayer *layer(GisDocument &doc, const GisLayer *l) { return l ? doc.mutableLayer(l->id) : nullptr; }
    static std::vector<GisLayer *> layersTopFirst(GisDocument &doc)
    {
        std::vector<GisLayer *> out;
        for (const GisLayer *l : doc.layersTopFirst())
            out.push_back(doc.mutableLayer(l->id));
        return out;
    }
    static void changed(GisDocument &doc, uint64_t id)
    {
        if (GisLayer *l = doc.mutableLayer(id))
            doc.featuresChanged(*l);
    }
    // For a change that kept the layer whole: layerChanged alone.
    static void announce(GisDocument &doc, uint64_t id)
    {
        if (doc.layerConst(id))
            emit doc.layerChanged(id);
    }
};

namespace {

// Raises the ledger's busy count for the life of the guard.
struct BusyGuard {
    // While the count is raised, MapItemListing::step skips its vanished-id pass, so a listing
    // started by a layerChanged handler in the middle of an operation writes no tombstones.
    // Copying is deleted because a copy would lower the count a second time.
    BusyGuard() { mapItemLedger().beginBusy(); }
    ~BusyGuard() { mapItemLedger().endBusy(); }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;
};

std::string isoTimeText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

void removeFeature(GisLayer &layer, std::size_t index)
{
    layer.features.features.erase(layer.features.features.begin() + std::ptrdiff_t(index));
    layer.selection.clear();
}

// The Map Items layer a new item of that kind goes to: the document's
// items layer when it is one, else the first Map Items layer of the kind
// (bottom first), else a new one. Another editable drawn layer never
// receives team items.
GisLayer *targetLayerFor(GisDocument &doc, vesk::gis::GeometryKind kind)
{
    GisLayer *layer = MapItemsEditing::layer(doc, doc.itemsLayer(kind, true));
    if (layer && isMapItemsLayer(*layer))
        return layer;
    for (const GisLayer *candidate : doc.layers()) {
        if (candidate->features.kind == kind && isMapItemsLayer(*candidate))
            return MapItemsEditing::layer(doc, candidate);
    }
    return doc.addItemsLayer(kind);
}

} // namespace

bool prepareAllMapItemsLayers(GisDocument &doc)
{
    bool changed = false;
    for (GisLayer *layer : mapItemsLayers(doc))
        if (prepareMapItemsLayer(*layer)) {
            MapItemsEditing::changed(doc, layer->id);
            changed = true;
        }
    return changed;
}

std::vector<GisLayer *> mapItemsLayers(GisDocument &doc)
{
    std::vector<GisLayer *> out;
    for (GisLayer *layer : MapItemsEditing::layersTopFirst(doc)) {
        if (isMapItemsLayer(*layer))
            out.push_back(layer);
    }
    return out;
}

namespace {

// The entry of one listed feature: its record and ledger time, moving the
// time of an item whose content changed to max(now, time + 1) and noting
// the layer it was seen on; with `text`, the record's compact text.
// Nothing without a record.
std::optional<MapItemEntry> listedEntry(MapItemLedger &ledger, const GisLayer &layer, const vesk::gis::Feature &feature,
                                        int syncField, int64_t now, std::string *text = nullptr)
{
    std::optional<json> record = mapItemJson(layer, feature, syncField);
    if (!record)
        return std::nullopt;
    std::string id = vesk::gis::document::items::itemIdText(*record);
    std::string compact = itemCompactText(*record);
    const std::string hash = itemContentHash(compact);
    const MapItemLedger::Entry *entry = ledger.entry(id);
    // A differing hash means that the content changed since the ledger last saw it; a missing
    // entry means a new id. The new time must exceed the old one even when the clock lags: with a
    // stored time of 500 and now at 400 it becomes 501. The largest 64-bit value is kept as it is,
    // since adding 1 would overflow.
    if (!entry || entry->hash != hash) {
        const int64_t before = entry ? entry->time : 0;
        ledger.setEntry(id, {hash, std::max(now, before == std::numeric_limits<int64_t>::max() ? before : before + 1)});
        entry = ledger.entry(id);
    }
    const int64_t time = entry->time;
    // Noted even when nothing changed, because step() compares these locations with the ids it met
    // to find vanished items.
    ledger.setLocation(id, layer.id);
    if (text)
        *text = std::move(compact);
    return MapItemEntry{std::move(id), layer.id, std::move(*record), time};
}

// How many features a listing step lists between looks at the clock.
constexpr std::size_t kFeaturesBetweenClockReads = 32;

} // namespace

MapItemListing::MapItemListing(GisDocument &doc, MapItemListingOptions options) : m_doc(doc), m_options(options) { restart(); }

void MapItemListing::restart()
{
    // One clock reading serves the whole listing, so edits and disappearances found in later steps
    // are dated from the same moment as those of the first.
    m_now = m_doc.clock().wallMs();
    m_layers.clear();
    for (GisLayer *layer : mapItemsLayers(m_doc))
        m_layers.push_back(layer->id);
    m_layer = 0;
    m_feature = 0;
    m_complete = false;
    m_entries.clear();
    m_texts.clear();
    m_idHashes.clear();
    m_keys.clear();
    m_keyEnds.clear();
}

// Lists features until the budget is spent and returns true once the listing is complete; a budget
// of 0 has no deadline. m_layer and m_feature hold the position between calls, and features
// already passed are not looked at again until restart().
bool MapItemListing::step(std::chrono::microseconds budget)
{
    if (m_complete)
        return true;
    const auto until = std::chrono::steady_clock::now() + budget;
    MapItemLedger &ledger = mapItemLedger(m_doc.clock());
    std::size_t sinceClock = 0;
    for (; m_layer < m_layers.size(); ++m_layer, m_feature = 0) {
        const GisLayer *layer = m_doc.layerConst(m_layers[m_layer]);
        if (!layer || !isMapItemsLayer(*layer))
            continue;
        const int syncField = layer->features.fieldIndex("sync_id");
        if (syncField < 0)
            continue;
        const auto &features = layer->features.features;
        for (; m_feature < features.size(); ++m_feature) {
            // The clock is read at the 32nd feature of a call and then after 32 more, so even a
            // tiny budget gets past 31 features if that many are left. Returning before the
            // feature is listed leaves m_feature on it for the next call.
            if (budget.count() > 0 && ++sinceClock == kFeaturesBetweenClockReads) {
                sinceClock = 0;
                if (std::chrono::steady_clock::now() >= until)
                    return false;
            }
            std::string text;
            std::optional<MapItemEntry> entry = listedEntry(ledger, *layer, features[m_feature], syncField, m_now, &text);
            if (!entry)
                continue;
            m_idHashes.emplace_back(std::hash<std::string_view>()(entry->id), m_entries.size());
            if (m_options.contentKeys) {
                m_keys += mapItemContentKey(entry->item);
                m_keyEnds.push_back(m_keys.size());
            }
            if (!m_options.records)
                entry->item = nullptr;
            m_entries.push_back(std::move(*entry));
            m_texts.push_back(std::move(text));
        }
    }
    // An id has vanished when the ledger holds a location for it but this listing did not meet it.
    if (!ledger.busy()) {
        std::sort(m_idHashes.begin(), m_idHashes.end());
        const auto seen = [this](const std::string &id) {
            const std::size_t hash = std::hash<std::string_view>()(id);
            // Index 0 is the lowest for a hash, so the search lands on the first pair with it; the
            // ids themselves are compared because different ids may share a hash.
            auto it = std::lower_bound(m_idHashes.begin(), m_idHashes.end(), std::pair<std::size_t, std::size_t>(hash, 0));
            for (; it != m_idHashes.end() && it->first == hash; ++it)
                if (m_entries[it->second].id == id)
                    return true;
            return false;
        };
        std::vector<std::pair<std::string, uint64_t>> vanished;
        for (const auto &[id, layerId] : ledger.locations())
            if (!seen(id))
                vanished.emplace_back(id, layerId);
        for (const auto &[id, layerId] : vanished) {
            // An item counts as deleted when the layer it was last seen on is still a Map Items
            // layer. If that layer was removed or renamed, the id loses its location but keeps its
            // entry, and no tombstone is written.
            const GisLayer *layer = m_doc.layerConst(layerId);
            if (layer && isMapItemsLayer(*layer)) {
                ledger.addTombstone(id, m_now);
                ledger.eraseEntry(id);
            }
            ledger.eraseLocation(id);
        }
    }
    ledger.save();
    m_complete = true;
    return true;
}

// Gives, for each content met more than once, its ids except the first in byte order. Without the
// contentKeys option there are no keys and the result is empty.
std::vector<std::string> MapItemListing::duplicateIds() const
{
    // For the keys "ab" and "cde", m_keys is "abcde" and m_keyEnds is 2, 5, so key 1 starts at 2
    // and is 3 bytes long.
    const auto keyOf = [this](std::size_t i) {
        const std::size_t from = i == 0 ? 0 : m_keyEnds[i - 1];
        return std::string_view(m_keys).substr(from, m_keyEnds[i] - from);
    };
    std::vector<std::pair<std::size_t, std::size_t>> hashes;
    hashes.reserve(m_keyEnds.size());
    for (std::size_t i = 0; i < m_keyEnds.size(); ++i)
        hashes.emplace_back(std::hash<std::string_view>()(keyOf(i)), i);
    std::sort(hashes.begin(), hashes.end());
    // Only keys met more than once form groups, ordered by key.
    std::map<std::string_view, std::vector<std::string>> groups;
    for (std::size_t run = 0; run < hashes.size();) {
        std::size_t end = run + 1;
        while (end < hashes.size() && hashes[end].first == hashes[run].first)
            ++end;
        if (end - run > 1)
            for (std::size_t i = run; i < end; ++i)
                groups[keyOf(hashes[i].second)].push_back(m_entries[hashes[i].second].id);
        run = end;
    }
    std::vector<std::string> out;
    for (auto &[key, ids] : groups) {
        if (ids.size() < 2)
            continue;
        // The lowest id stays whatever layer it is on, so the choice does not depend on layer
        // order: "b", "a", "c" gives "b" and "c".
        std::sort(ids.begin(), ids.end());
        out.insert(out.end(), ids.begin() + 1, ids.end());
    }
    return out;
}

std::vector<MapItemEntry> listMapItems(GisDocument &doc)
{
    MapItemListing listing(doc);
    listing.step(std::chrono::microseconds(0));
    return std::move(listing.entries());
}

std::optional<MapItemLocation> findMapItem(GisDocument &doc, const std::string &id) { return doc.mapItems().find(id); }

std::optional<std::string> featureSyncId(const GisLayer &layer, std::size_t index)
{
    if (!isMapItemsLayer(layer))
        return std::nullopt;
    const int syncField = layer.features.fieldIndex("sync_id");
    if (syncField < 0 || index >= layer.features.features.size())
        return std::nullopt;
    std::string id = featureText(layer.features.features[index], syncField);
    if (id.empty())
        return std::nullopt;
    return id;
}

namespace {

// One apply of applyMapItems; the layers it changed go to `changed`, to be
// announced once each when the run ends.
bool applyOneMapItem(GisDocument &doc, const nlohmann::json &item, MapItemStore &store, std::vector<uint64_t> &changed,
                     std::string *recordText)
{
    if (!item.is_object())
        return false;
    const std::string id = vesk::gis::document::items::itemIdText(item);
    if (!isValidItemId(id))
        return false;
    const int64_t updated = itemUpdatedAt(item);
    MapItemLedger &ledger = mapItemLedger(doc.clock());
    const MapItemStore::Item stored = store.item(id);
    // A tie goes to the deletion: with a tombstone at 900, a record of 900 is refused and one of
    // 901 may bring the item back.
    if (stored.tombstone && updated <= *stored.tombstone)
        return false;
    const std::optional<MapItemLocation> found = stored.place;
    // For an item already present the record must be strictly newer than its entry, so receiving
    // the same record twice changes nothing. A record without a time cannot overwrite, yet it may
    // create an item when no tombstone exists.
    if (found && (updated < 1 || (stored.entry && stored.entry->time >= updated)))
        return false;
    // Read before the first change, so a record with unusable geometry leaves the document as it
    // was.
    std::optional<ItemValues> values = itemValues(item);
    if (!values)
        return false;
    const vesk::gis::GeometryKind kind = values->geometry.kind;

    GisLayer *target = nullptr;
    std::size_t at = 0;
    uint64_t movedFrom = 0;
    // While the geometry kind stays the same, the feature is updated in place and keeps its
    // feature id and "created" text. A layer holds one kind, so an item turned from a point into
    // an area is removed and inserted afresh in another layer.
    if (found && found->layer->features.kind == kind) {
        target = found->layer;
        at = found->index;
    } else {
        if (found) {
            movedFrom = found->layer->id;
            removeFeature(*found->layer, found->index);
            store.removed(movedFrom);
        }
        target = targetLayerFor(doc, kind);
        if (!target)
            return false;
    }

    vesk::gis::FeatureSet &set = target->features;
    const int syncField = set.addField("sync_id", vesk::gis::FieldType::Text);
    if (!found || movedFrom != 0) {
        vesk::gis::Feature feature;
        feature.id = store.nextFeatureId(*target);
        feature.values.resize(set.fields.size());
        setFeatureText(feature, set.fieldIndex("created"), isoTimeText(doc.clock().wallMs()));
        set.features.push_back(std::move(feature));
        at = set.features.size() - 1;
        store.added(target->id, id, at);
    }
    if (set.kind == vesk::gis::GeometryKind::Point) {
        const int symbolField = set.addField("symbol", vesk::gis::FieldType::Text);
        setFeatureText(set.features[at], symbolField, values->symbol);
    }
    vesk::gis::Feature &feature = set.features[at];
    feature.geometry = std::move(values->geometry);
    setFeatureText(feature, set.fieldIndex("name"), values->name);
    setFeatureText(feature, set.fieldIndex("description"), values->desc);
    setFeatureText(feature, set.fieldIndex("colour"), values->colour);
    setFeatureText(feature, syncField, id);
    // The incoming extras replace the stored ones as a whole. This must happen before mapItemJson
    // runs, which merges stored extras into the record: with the old ones the hash would differ
    // from the next listing's and the item would look edited.
    if (values->extras.empty())
        ledger.eraseExtras(id);
    else
        ledger.setExtrasText(id, itemCompactText(values->extras));

    // The record is built from the stored feature, not taken from the input, because listedEntry
    // will later hash that same text; equal hashes let the item keep the sender's time. A record
    // without a time is stored as 1.
    if (const std::optional<json> record = mapItemJson(*target, feature, syncField)) {
        std::string text = itemCompactText(*record);
        ledger.setEntry(id, MapItemLedger::Entry{itemContentHash(text), std::max<int64_t>(updated, 1)});
        if (recordText)
            *recordText = std::move(text);
    }
    ledger.setLocation(id, target->id);
    ledger.eraseTombstone(id);

    for (const uint64_t layerId : {movedFrom, target->id})
        if (layerId != 0 && std::find(changed.begin(), changed.end(), layerId) == changed.end())
            changed.push_back(layerId);
    return true;
}

} // namespace

bool applyMapItem(GisDocument &doc, const nlohmann::json &item) { return applyMapItems(doc, {&item}).front(); }

// The result runs parallel to `items`, with false for a null pointer or a refused record. Later
// items see the effects of earlier ones: for a new id, valid records timed 5 and then 7 both
// apply, while 7 and then 5 refuses the second.
std::vector<bool> applyMapItems(GisDocument &doc, const std::vector<const nlohmann::json *> &items,
                                std::vector<std::string> *records)
{
    std::vector<bool> applied;
    applied.reserve(items.size());
    if (records)
        records->assign(items.size(), std::string());
    std::vector<uint64_t> changed;
    {
        BusyGuard busy;
        MapItemStore &store = doc.mapItems();
        for (std::size_t i = 0; i < items.size(); ++i)
            applied.push_back(items[i] && applyOneMapItem(doc, *items[i], store, changed, records ? &(*records)[i] : nullptr));
        saveMapItemLedger();
        // An apply keeps its layers whole itself (the field, a unique id,
        // the symbol), so the layers are announced without being prepared
        // again: that would walk every item once for each run.
        for (const uint64_t layerId : changed)
            MapItemsEditing::announce(doc, layerId);
    }
    return applied;
}

namespace {

// The ledger's side of a deletion: a tombstone at `time` (now when below
// 1), and the id's entry, place and extras forgotten.
void forgetDeletedItem(GisDocument &doc, MapItemLedger &ledger, const std::string &id, int64_t time)
{
    // applyOneMapItem refuses records up to this time, so a late copy of the item does not bring
    // it back.
    ledger.addTombstone(id, time >= 1 ? time : doc.clock().wallMs());
    ledger.eraseLocation(id);
    ledger.eraseEntry(id);
    if (ledger.extrasText(id))
        ledger.eraseExtras(id);
}

} // namespace

// The tombstone is written even when no feature has the id, so that an older record arriving
// afterwards is refused. The result tells whether a feature was removed; of several with the id,
// the uppermost goes.
bool deleteMapItem(GisDocument &doc, const std::string &id, int64_t time)
{
    MapItemLedger &ledger = mapItemLedger(doc.clock());
    BusyGuard busy;
    forgetDeletedItem(doc, ledger, id, time);
    ledger.save();

    const std::optional<MapItemLocation> found = findMapItem(doc, id);
    if (!found)
        return false;
    removeFeature(*found->layer, found->index);
    MapItemsEditing::changed(doc, found->layer->id);
    return true;
}

int deleteMapItems(GisDocument &doc, const std::vector<std::pair<std::string, int64_t>> &deletions)
{
    if (deletions.empty())
        return 0;
    MapItemLedger &ledger = mapItemLedger(doc.clock());
    MapItemStore &store = doc.mapItems();
    BusyGuard busy;
    // The places of every id are taken before anything moves: the n-th
    // deletion of an id removes the n-th of them, as n deleteMapItem calls
    // in a row would.
    std::unordered_map<std::string, std::pair<std::vector<MapItemLocation>, std::size_t>> places;
    std::map<uint64_t, std::vector<std::size_t>> doomed;
    for (const auto &[id, time] : deletions) {
        auto [it, fresh] = places.try_emplace(id);
        if (fresh)
            it->second.first = store.places(id);
        forgetDeletedItem(doc, ledger, id, time);
        auto &[found, next] = it->second;
        if (next < found.size()) {
            doomed[found[next].layer->id].push_back(found[next].index);
            ++next;
        }
    }
    ledger.save();
    int removed = 0;
    for (GisLayer *layer : mapItemsLayers(doc)) {
        const uint64_t layerId = layer->id;
        const auto it = doomed.find(layerId);
        if (it == doomed.end())
            continue;
        std::vector<std::size_t> &indices = it->second;
        // The loop below compares against one index at a time and so needs them ascending. No
        // index occurs twice, as an id has at most one place per layer.
        std::sort(indices.begin(), indices.end());
        auto &features = layer->features.features;
        std::size_t write = 0;
        std::size_t next = 0;
        // Closes the gaps in a single pass: from A, B, C, D with indices 1 and 2, A stays, D moves
        // to slot 1 and the list shrinks to 2.
        for (std::size_t read = 0; read < features.size(); ++read) {
            if (next < indices.size() && indices[next] == read) {
                ++next;
                continue;
            }
            if (write != read)
                features[write] = std::move(features[read]);
            ++write;
        }
        features.resize(write);
        layer->selection.clear();
        store.removed(layerId);
        removed += int(indices.size());
        MapItemsEditing::announce(doc, layerId);
    }
    return removed;
}

// Reading a single item can date an edit in the ledger just as a full listing does; saving the
// ledger is left to the caller.
std::optional<MapItemEntry> mapItemEntry(GisDocument &doc, const std::string &id, int64_t now, std::string *text)
{
    const std::optional<MapItemLocation> found = doc.mapItems().find(id);
    if (!found)
        return std::nullopt;
    const GisLayer &layer = *found->layer;
    return listedEntry(mapItemLedger(doc.clock()), layer, layer.features.features[found->index],
                       layer.features.fieldIndex("sync_id"), now, text);
}

std::vector<MapItemEntry> mapItemEntries(GisDocument &doc, const std::vector<std::string> &ids)
{
    std::vector<MapItemEntry> out;
    if (ids.empty())
        return out;
    const int64_t now = doc.clock().wallMs();
    // An id asked for twice gives one entry, in the order of first mention, and unknown ids are
    // left out, so the result can be shorter than `ids`.
    std::unordered_set<std::string> done;
    for (const std::string &id : ids)
        if (done.insert(id).second)
            if (std::optional<MapItemEntry> entry = mapItemEntry(doc, id, now))
                out.push_back(std::move(*entry));
    saveMapItemLedger();
    return out;
}

int removeDuplicateMapItems(GisDocument &doc)
{
    MapItemListing listing(doc, {true, false});
    listing.step(std::chrono::microseconds(0));
    int removed = 0;
    // duplicateIds() returns a list of its own, so deleting does not disturb the loop. Time 0
    // dates the tombstones at the moment of deletion; three items of equal content give a result
    // of 2.
    for (const std::string &id : listing.duplicateIds()) {
        if (deleteMapItem(doc, id, 0))
            ++removed;
    }
    return removed;
}

} // namespace vesk::gis::document
