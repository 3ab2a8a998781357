#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QSettings>

#include <cmath>
#include <limits>
#include <optional>

#include "base/BoundedJson.h"

namespace vesk::gis::document {

namespace {

const char *const ledgerKey = "items/ledger";
const char *const tombstonesKey = "items/tombstones";
const char *const extrasKey = "items/extras";

std::function<int64_t()> &clockSlot()
{
    static std::function<int64_t()> clock;
    return clock;
}

// Settings are outside input too: read with the nesting limit.
nlohmann::json readObject(QSettings &settings, const char *key)
{
    const QByteArray bytes = settings.value(QLatin1String(key)).toByteArray();
    std::optional<nlohmann::json> value =
        vesk::base::parseBoundedJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!value || !value->is_object())
        return nlohmann::json::object();
    return std::move(*value);
}

void writeObject(QSettings &settings, const char *key, const nlohmann::json &object)
{
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    settings.setValue(QLatin1String(key), QByteArray(text.data(), qsizetype(text.size())));
}


void load(MapItemLedger &ledger)
{
    ledger.loaded = true;
    QSettings settings;
    const nlohmann::json storedEntries = readObject(settings, ledgerKey);
    for (const auto &[id, member] : storedEntries.items()) {
        MapItemLedger::Entry entry;
        if (member.is_object()) {
            if (const auto h = member.find("h"); h != member.end() && h->is_string())
                entry.hash = h->get<std::string>();
            if (const auto t = member.find("t"); t != member.end())
                entry.time = truncatedNumber(*t);
        }
        ledger.entries[id] = entry;
    }
    const nlohmann::json storedExtras = readObject(settings, extrasKey);
    for (const auto &[id, member] : storedExtras.items())
        ledger.extras[id] = member.is_string() ? member.get<std::string>() : std::string();
    const int64_t cutOff = mapItemNow() - tombstoneLifetimeMs;
    const nlohmann::json storedTombstones = readObject(settings, tombstonesKey);
    for (const auto &[id, member] : storedTombstones.items()) {
        const int64_t time = truncatedNumber(member);
        if (time > cutOff)
            ledger.tombstones[id] = time;
        else
            ledger.tombstonesChanged = true;
    }
}

} // namespace

int64_t mapItemNow()
{
    const std::function<int64_t()> &clock = clockSlot();
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

void setMapItemClock(std::function<int64_t()> clock) { clockSlot() = std::move(clock); }

std::string itemContentHash(const std::string &text)
{
    uint64_t hash = 0x14650FB0739D0383ULL;
    for (const char c : text) {
        hash ^= uint64_t(static_cast<unsigned char>(c));
        hash *= 0x100000001B3ULL;
    }
    return std::to_string(hash) + ":" + std::to_string(text.size());
}

bool isTombstoned(const std::string &id, int64_t updatedAt)
{
    const MapItemLedger &ledger = mapItemLedger();
    const auto found = ledger.tombstones.find(id);
    return found != ledger.tombstones.end() && updatedAt <= found->second;
}

std::vector<std::pair<std::string, int64_t>> mapItemTombstones()
{
    const MapItemLedger &ledger = mapItemLedger();
    return {ledger.tombstones.begin(), ledger.tombstones.end()};
}

MapItemLedger &mapItemLedger()
{
    static MapItemLedger ledger;
    if (!ledger.loaded)
        load(ledger);
    return ledger;
}

MapItemLedgerBatch::MapItemLedgerBatch() { ++mapItemLedger().heldSaves; }

MapItemLedgerBatch::~MapItemLedgerBatch()
{
    if (--mapItemLedger().heldSaves == 0)
        saveMapItemLedger();
}

void saveMapItemLedger()
{
    MapItemLedger &ledger = mapItemLedger();
    if (ledger.heldSaves > 0)
        return;
    if (!ledger.entriesChanged && !ledger.tombstonesChanged && !ledger.extrasChanged)
        return;
    QSettings settings;
    if (ledger.entriesChanged) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto &[id, entry] : ledger.entries)
            object[id] = {{"h", entry.hash}, {"t", entry.time}};
        writeObject(settings, ledgerKey, object);
        ledger.entriesChanged = false;
    }
    if (ledger.tombstonesChanged) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto &[id, time] : ledger.tombstones)
            object[id] = time;
        writeObject(settings, tombstonesKey, object);
        ledger.tombstonesChanged = false;
    }
    if (ledger.extrasChanged) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto &[id, text] : ledger.extras)
            object[id] = text;
        writeObject(settings, extrasKey, object);
        ledger.extrasChanged = false;
    }
}

nlohmann::json mapItemExtras(const std::string &id)
{
    const MapItemLedger &ledger = mapItemLedger();
    const auto found = ledger.extras.find(id);
    if (found == ledger.extras.end())
        return nlohmann::json::object();
    // Stored in the settings, so read with the nesting limit like the rest:
    // a deep object would otherwise reach the record's recursive merge and dump.
    std::optional<nlohmann::json> value = vesk::base::parseBoundedJson(found->second);
    if (!value || !value->is_object())
        return nlohmann::json::object();
    return std::move(*value);
}

void setMapItemExtras(const std::string &id, const nlohmann::json &extras)
{
    MapItemLedger &ledger = mapItemLedger();
    if (extras.is_null() || ((extras.is_object() || extras.is_array()) && extras.empty()))
        ledger.extras.erase(id);
    else
        ledger.extras[id] = extras.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ledger.extrasChanged = true;
    saveMapItemLedger();
}

} // namespace vesk::gis::document
