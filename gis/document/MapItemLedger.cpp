/*
 * Keeps tables by item id (entries, tombstones, extras) in memory and writes them to the settings
 * as JSON text through a background writer. A change goes into its table and into that table's
 * journal. A save moves the journals into the mirror under its mutex and queues a job for each
 * table marked as changed; the job applies what waits to the writer's own rows and encodes them.
 * The free functions at the end work on the one process-wide ledger, which loads itself on first
 * use.
 */
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemRecord.h"
#include "gis/document/SettingsWriter.h"

#include <QByteArray>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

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
    // By default dump throws on text that is not valid UTF-8; here the bad bytes are replaced, so
    // one odd id or text does not stop the writing of its whole table.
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

// The settings writer's copy of the stored parts. The rows are touched only
// by the writer's thread (its jobs run one after another); what the GUI
// thread hands over waits under the mutex until the next job of its part.
struct MapItemLedger::Mirror {
    template <class Row>
    struct Part {
        std::map<std::string, Row> rows;
        std::optional<std::map<std::string, Row>> whole;
        std::vector<std::pair<std::string, std::optional<Row>>> changes;
    };

    std::mutex mutex;
    Part<Entry> entries;
    Part<int64_t> tombstones;
    Part<std::string> extras;

    // GUI thread, with the mutex held.
    template <class Row>
    static void receive(Part<Row> &part, Journal<Row> &journal)
    {
        // A whole table already contains the changes still waiting here, so they are dropped;
        // applied after it, they could bring back old rows.
        if (journal.whole) {
            part.whole = std::move(journal.whole);
            part.changes.clear();
            // A moved-from optional still counts as set, so without the reset the next save would
            // hand over a leftover map as the whole table.
            journal.whole.reset();
        }
        if (part.changes.empty())
            part.changes.swap(journal.changes);
        else
            std::move(journal.changes.begin(), journal.changes.end(), std::back_inserter(part.changes));
        journal.changes.clear();
    }

    // Writer thread: the part with every change handed over so far.
    template <class Row>
    const std::map<std::string, Row> &current(Part<Row> &part)
    {
        // Only the swaps happen under the lock, so the GUI thread does not wait while a large
        // table is updated. When two jobs of one table are queued, the first may take the changes
        // of both, and the second then encodes the same rows again.
        std::optional<std::map<std::string, Row>> whole;
        std::vector<std::pair<std::string, std::optional<Row>>> changes;
        {
            std::lock_guard lock(mutex);
            whole.swap(part.whole);
            changes.swap(part.changes);
        }
        if (whole)
            part.rows = std::move(*whole);
        for (auto &[id, row] : changes) {
            if (row)
                part.rows[id] = std::move(*row);
            else
                part.rows.erase(id);
        }
        return part.rows;
    }
};

MapItemLedger::MapItemLedger() : m_mirror(std::make_shared<Mirror>()) {}

MapItemLedger::~MapItemLedger() = default;

template <class Row>
void MapItemLedger::note(Journal<Row> &journal, const std::map<std::string, Row> &part, const std::string &id,
                         std::optional<Row> row)
{
    // Past the size of the part, the part itself is the shorter change.
    // The change is noted after it either way: applied to a part that
    // already holds it, it changes nothing.
    if (journal.changes.size() >= part.size() + 64) {
        // With 100 rows the limit is 164 waiting changes: the next one replaces them with a copy
        // of the 100 rows.
        journal.whole = part;
        journal.changes.clear();
    }
    journal.changes.emplace_back(id, std::move(row));
}

void MapItemLedger::handOver()
{
    {
        std::lock_guard lock(m_mirror->mutex);
        // The journals move over even when their table is not marked as changed: after a load they
        // hold the loaded rows, which the mirror needs before its first job.
        Mirror::receive(m_mirror->entries, m_entriesJournal);
        Mirror::receive(m_mirror->tombstones, m_tombstonesJournal);
        Mirror::receive(m_mirror->extras, m_extrasJournal);
    }
    SettingsWriter &writer = settingsWriter();
    // Each job holds its own share of the mirror, so the rows stay alive if the ledger goes while
    // a job still waits.
    const std::shared_ptr<Mirror> mirror = m_mirror;
    if (m_entriesChanged)
        writer.write(QLatin1String(ledgerKey), [mirror] { return entriesBytes(mirror->current(mirror->entries)); });
    if (m_tombstonesChanged)
        writer.write(QLatin1String(tombstonesKey), [mirror] { return tombstonesBytes(mirror->current(mirror->tombstones)); });
    if (m_extrasChanged)
        writer.write(QLatin1String(extrasKey), [mirror] { return extrasBytes(mirror->current(mirror->extras)); });
    m_entriesChanged = m_tombstonesChanged = m_extrasChanged = false;
}

void MapItemLedger::load(int64_t nowMs)
{
    m_loaded = true;
    m_entries.clear();
    m_tombstones.clear();
    m_extras.clear();
    QSettings settings;
    // Kept in a named object because items() only refers to it; a temporary could be gone before
    // the loop runs.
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
    // With nowMs at 20,000,000,000 the cut-off is 9,632,000,000: a tombstone of exactly that time
    // is dropped, one a millisecond later stays.
    const int64_t cutOff = nowMs - tombstoneLifetimeMs;
    const nlohmann::json storedTombstones = readObject(settings, tombstonesKey);
    for (const auto &[id, member] : storedTombstones.items()) {
        const int64_t time = truncatedNumber(member);
        if (time > cutOff)
            m_tombstones[id] = time;
        else
            m_tombstonesChanged = true;
    }
    // The mirror starts without rows, so the first save must bring the loaded ones along;
    // otherwise the writer would store only the rows changed since. This comes after the tombstone
    // loop, so expired ones are not handed over.
    m_entriesJournal = {m_entries, {}};
    m_tombstonesJournal = {m_tombstones, {}};
    m_extrasJournal = {m_extras, {}};
}

void MapItemLedger::clear()
{
    m_entries.clear();
    m_tombstones.clear();
    m_locations.clear();
    m_extras.clear();
    // The empty maps are spelled out because a bare {} would mean that there is no whole table to
    // hand over, and the mirror would keep its old rows.
    m_entriesJournal = {std::map<std::string, Entry>{}, {}};
    m_tombstonesJournal = {std::map<std::string, int64_t>{}, {}};
    m_extrasJournal = {std::map<std::string, std::string>{}, {}};
    m_entriesChanged = m_tombstonesChanged = m_extrasChanged = true;
}

// The pointer leads into the map: it stays valid while other ids come and go, but not past an
// erase of this id, a clear or a load.
const MapItemLedger::Entry *MapItemLedger::entry(const std::string &id) const
{
    const auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : &found->second;
}

void MapItemLedger::setEntry(const std::string &id, Entry entry)
{
    note(m_entriesJournal, m_entries, id, std::optional<Entry>(entry));
    m_entries[id] = std::move(entry);
    m_entriesChanged = true;
}

void MapItemLedger::eraseEntry(const std::string &id)
{
    // Only a row that was there needs a journal change, yet the table is marked either way, so the
    // next save rewrites it even for an unknown id.
    if (m_entries.erase(id) > 0)
        note(m_entriesJournal, m_entries, id, std::optional<Entry>());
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
    // A new id starts at 0, and max keeps the later time: with 500 stored and 300 given, 500 stays
    // and is what the journal gets.
    int64_t &stored = m_tombstones[id];
    stored = std::max(stored, time);
    note(m_tombstonesJournal, m_tombstones, id, std::optional<int64_t>(stored));
    m_tombstonesChanged = true;
}

bool MapItemLedger::eraseTombstone(const std::string &id)
{
    if (m_tombstones.erase(id) == 0)
        return false;
    note(m_tombstonesJournal, m_tombstones, id, std::optional<int64_t>());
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
    note(m_extrasJournal, m_extras, id, std::optional<std::string>(text));
    m_extras[id] = std::move(text);
    m_extrasChanged = true;
}

bool MapItemLedger::eraseExtras(const std::string &id)
{
    m_extrasChanged = true;
    if (m_extras.erase(id) == 0)
        return false;
    note(m_extrasJournal, m_extras, id, std::optional<std::string>());
    return true;
}

// Holds nest: with two open, the first release leaves the count at 1 and saves nothing, the second
// reaches 0 and saves. Each call must match an earlier holdSaves.
void MapItemLedger::releaseSaves()
{
    if (--m_heldSaves == 0)
        save();
}

void MapItemLedger::save()
{
    if (m_heldSaves > 0 || !changed())
        return;
    handOver();
    settingsWriter().flush();
}

void MapItemLedger::saveInBackground()
{
    if (m_heldSaves > 0 || !changed())
        return;
    handOver();
}

std::string itemContentHash(const std::string &text)
{
    uint64_t hash = 0x14650FB0739D0383ULL;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up at 128 to 255; a signed char would be widened with
        // ones in the upper bits and give another hash. Empty text runs no round and gives
        // "1469598103934665603:0".
        hash ^= uint64_t(static_cast<unsigned char>(c));
        hash *= 0x100000001B3ULL;
    }
    return std::to_string(hash) + ":" + std::to_string(text.size());
}

bool isTombstoned(const std::string &id, int64_t updatedAt)
{
    const std::optional<int64_t> time = mapItemLedger().tombstone(id);
    // An edit at the very time of the deletion is covered: with a tombstone at 1000, an item of
    // 1000 counts as deleted and one of 1001 does not.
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
    // The clock counts only in the call that loads. The helpers here pass none, so if one of them
    // comes first, the system clock decides which tombstones expire.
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
    // Blocks until the settings are written unless saves are held, so many calls in a row belong
    // inside a MapItemLedgerBatch.
    ledger.save();
}

} // namespace vesk::gis::document
