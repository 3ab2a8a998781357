/*
 * Maps property names to integer ids through one mutex-guarded table and looks up a feature's
 * properties by those ids or by name. Interning a name adds it to the table, while searching for
 * one leaves the table unchanged. Keyed properties stay sorted by id, which both their insertion
 * and their early-ending search depend on. The rest reads number lists out of evaluated
 * expressions and wraps constants.
 */
#include "style/Expression.h"

#include "style/ExpressionNodes.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vesk::style {

namespace {

struct KeyTable {
    std::mutex mutex;
    std::unordered_map<std::string, PropertyKey> ids;
};

KeyTable &keyTable()
{
    // A function-local static is built on first use, so interning also works from other static
    // initialisers, and its construction is thread-safe.
    static KeyTable table;
    return table;
}

} // namespace

PropertyKey internPropertyKey(std::string_view name)
{
    KeyTable &table = keyTable();
    const std::lock_guard lock(table.mutex);
    // The size is read before the insertion, so ids run 0, 1, 2 in order of first interning. For a
    // known name try_emplace changes nothing and the existing id is returned.
    const auto [it, added] = table.ids.try_emplace(std::string(name), static_cast<PropertyKey>(table.ids.size()));
    return it->second;
}

std::optional<PropertyKey> findPropertyKey(std::string_view name)
{
    KeyTable &table = keyTable();
    const std::lock_guard lock(table.mutex);
    const auto it = table.ids.find(std::string(name));
    if (it == table.ids.end())
        return std::nullopt;
    return it->second;
}

const Value *findProperty(const EvalContext &context, std::string_view name)
{
    // Once an id-based source is present, a miss there is final: the lookup does not fall back to
    // the next source.
    if (context.indexed || context.keyed) {
        // A name never interned names no property of a keyed feature.
        const std::optional<PropertyKey> key = findPropertyKey(name);
        if (!key)
            return nullptr;
        return context.indexed ? context.indexed->find(*key) : context.keyed->find(*key);
    }
    if (!context.properties)
        return nullptr;
    const auto it = context.properties->find(name);
    return it == context.properties->end() ? nullptr : &it->second;
}

KeyedProperties::KeyedProperties(const PropertyMap &properties)
{
    m_entries.reserve(properties.size());
    for (const auto &[name, value] : properties)
        m_entries.emplace_back(internPropertyKey(name), value);
    // Ids follow interning order, not the order of the names in the map, so the entries have to be
    // sorted here.
    std::sort(m_entries.begin(), m_entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
}

void KeyedProperties::set(PropertyKey key, Value value)
{
    // The lower bound is the entry to replace or the place to insert before, so the order holds
    // without sorting again. Inserting can move entries, which invalidates pointers returned
    // earlier by find.
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                     [](const auto &entry, PropertyKey k) { return entry.first < k; });
    if (it != m_entries.end() && it->first == key)
        it->second = std::move(value);
    else
        m_entries.emplace(it, key, std::move(value));
}

const Value *KeyedProperties::find(PropertyKey key) const
{
    // Features carry a handful of properties: a linear scan beats a search.
    for (const auto &[entryKey, value] : m_entries) {
        // With keys 2, 5 and 9, a search for 4 stops at 5 and returns null.
        if (entryKey >= key)
            return entryKey == key ? &value : nullptr;
    }
    return nullptr;
}

std::vector<double> evaluateNumberList(const ExpressionPtr &expression, const EvalContext &context)
{
    std::vector<double> numbers;
    if (!expression)
        return numbers;
    const Value value = expression->evaluate(context);
    if (value.kind() != Value::Kind::List)
        return numbers;
    for (const Value &element : value.list()) {
        // Elements that do not convert are skipped, so the result may be shorter than the list and
        // later numbers move forward.
        if (const std::optional<double> number = toNumber(element))
            numbers.push_back(*number);
    }
    return numbers;
}

ExpressionPtr makeConstant(Value value) { return nodes::constant(std::move(value)); }

} // namespace vesk::style
