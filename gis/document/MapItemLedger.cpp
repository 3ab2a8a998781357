#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemRecord.h"
#include "gis/document/SettingsWriter.h"

#include <QByteArray>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/BoundedJson.h"

namespace vesk::gis::document {

namespace {

const char *const ledgerKey = "items/ledger";
const char *const tombstonesKey = "items/tombstones";
const char *const extrasKey = "items/extras";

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

// The stored text of a table: an object of each id and what `value` makes
// of its row.
template <class Table, class Value>
QByteArray tableBytes(const Table &table, Value value)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto &[id, row] : table)
        object[id] = value(row);
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray entriesBytes(const std::map<std::string, MapItemLedger::Entry> &entries)
{
    return tableBytes(entries, [](const MapItemLedger::Entry &entry) {
        return nlohmann::json{{"h", entry.hash}, {"t", entry.time}};
    });
}

QByteArray tombstonesBytes(const std::map<std::string, int64_t> &tombstones)
{
    return tableBytes(tombstones, [](int64_t time) { return time; });
}

QByteArray extrasBytes(const std::map<std::string, std::string> &extras)
{
    return tableBytes(extras, [](const std::string &text) { return text; });
}

} // namespace

void MapItemLedger::load(int64_t nowMs)
{
    m_loaded = true;
    m_entries.clear();
    m_tombstones.clear();
    m_extras.clear();
    QSettings settings;
    const nlohmann::json storedEntries = readObject(settings, ledgerKey);
    for (const auto &[id, member] : storedEntries.items()) {
        Entry entry;
        if (member.is_object()) {
            if (const auto h = member.find("h"); h != member.end() && h->is_string())
                entry.hash = h->get<std::string>();
            if (const auto t = member.find("t"); t != member.end())
                entry.time = truncatedNumber(*t);
        }
        m_entries[id] = entry;
    }
    const nlohmann::json storedExtras = readObject(settings, extrasKey);
    for (const auto &[id, member] : storedExtras.items())
        m_extras[id] = member.is_string() ? member.get<std::string>() : std::string();
    const int64_t cutOff = nowMs - tombstoneLifetimeMs;
    const nlohmann::json storedTombstones = readObject(settings, tombstonesKey);
    for (const auto &[id, member] : storedTombstones.items()) {
        const int64_t time = truncatedNumber(member);
        if (time > cutOff)
            m_tombstones[id] = time;
        else
            m_tombstonesChanged = true;
    }
}

void MapItemLedger::clear()
{
    m_entries.clear();
    m_tombstones.clear();
    m_locations.clear();
    m_extras.clear();
    m_entriesChanged = m_tombstonesChanged = m_extrasChanged = true;
}

const MapItemLedger::Entry *MapItemLedger::entry(const std::string &id) const
{
    const auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : &found->second;
}

void MapItemLedger::setEntry(const std::string &id, Entry entry)
{
    m_entries[id] = std::move(entry);
    m_entriesChanged = true;
}

void MapItemLedger::eraseEntry(const std::string &id)
{
    m_entries.erase(id);
    m_entriesChanged = true;
}

std::optional<int64_t> MapItemLedger::tombstone(const std::string &id) const
{
    const auto found = m_tombstones.find(id);
    if (found == m_tombstones.end())
        return std::nullopt;
    return found->second;
}

void MapItemLedger::addTombstone(const std::string &id, int64_t time)
{
    int64_t &stored = m_tombstones[id];
    stored = std::max(stored, time);
    m_tombstonesChanged = true;
}

bool MapItemLedger::eraseTombstone(const std::string &id)
{
    if (m_tombstones.erase(id) == 0)
        return false;
    m_tombstonesChanged = true;
    return true;
}

const std::string *MapItemLedger::extrasText(const std::string &id) const
{
    const auto found = m_extras.find(id);
    return found == m_extras.end() ? nullptr : &found->second;
}

void MapItemLedger::setExtrasText(const std::string &id, std::string text)
{
    m_extras[id] = std::move(text);
    m_extrasChanged = true;
}

bool MapItemLedger::eraseExtras(const std::string &id)
{
    m_extrasChanged = true;
    return m_extras.erase(id) > 0;
}

void MapItemLedger::releaseSaves()
{
    if (--m_heldSaves == 0)
        save();
}

void MapItemLedger::save()
{
    if (m_heldSaves > 0 || !changed())
        return;
    // A background save of older parts lands first, never after these.
    settingsWriter().flush();
    QSettings settings;
    if (m_entriesChanged)
        settings.setValue(QLatin1String(ledgerKey), entriesBytes(m_entries));
    if (m_tombstonesChanged)
        settings.setValue(QLatin1String(tombstonesKey), tombstonesBytes(m_tombstones));
    if (m_extrasChanged)
        settings.setValue(QLatin1String(extrasKey), extrasBytes(m_extras));
    m_entriesChanged = m_tombstonesChanged = m_extrasChanged = false;
}

void MapItemLedger::saveInBackground()
{
    if (m_heldSaves > 0 || !changed())
        return;
    SettingsWriter &writer = settingsWriter();
    if (m_entriesChanged)
        writer.write(QLatin1String(ledgerKey), [entries = m_entries] { return entriesBytes(entries); });
    if (m_tombstonesChanged)
        writer.write(QLatin1String(tombstonesKey), [tombstones = m_tombstones] { return tombstonesBytes(tombstones); });
    if (m_extrasChanged)
        writer.write(QLatin1String(extrasKey), [extras = m_extras] { return extrasBytes(extras); });
    m_entriesChanged = m_tombstonesChanged = m_extrasChanged = false;
}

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
    const std::optional<int64_t> time = mapItemLedger().tombstone(id);
    return time && updatedAt <= *time;
}

std::vector<std::pair<std::string, int64_t>> mapItemTombstones()
{
    const MapItemLedger &ledger = mapItemLedger();
    return {ledger.tombstones().begin(), ledger.tombstones().end()};
}

MapItemLedger &mapItemLedger(const vesk::base::Clock &clock)
{
    static MapItemLedger ledger;
    if (!ledger.loaded())
        ledger.load(clock.wallMs());
    return ledger;
}

MapItemLedgerBatch::MapItemLedgerBatch() { mapItemLedger().holdSaves(); }

MapItemLedgerBatch::~MapItemLedgerBatch() { mapItemLedger().releaseSaves(); }

void saveMapItemLedger() { mapItemLedger().save(); }

void saveMapItemLedgerInBackground() { mapItemLedger().saveInBackground(); }

nlohmann::json mapItemExtras(const std::string &id)
{
    const std::string *text = mapItemLedger().extrasText(id);
    if (!text)
        return nlohmann::json::object();
    // Stored in the settings, so read with the nesting limit like the rest:
    // a deep object would otherwise reach the record's recursive merge and dump.
    std::optional<nlohmann::json> value = vesk::base::parseBoundedJson(*text);
    if (!value || !value->is_object())
        return nlohmann::json::object();
    return std::move(*value);
}

void setMapItemExtras(const std::string &id, const nlohmann::json &extras)
{
    MapItemLedger &ledger = mapItemLedger();
    if (extras.is_null() || ((extras.is_object() || extras.is_array()) && extras.empty()))
        ledger.eraseExtras(id);
    else
        ledger.setExtrasText(id, extras.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    ledger.save();
}

} // namespace vesk::gis::document
