/*
 * Manages the fields, ids and extent of a layer held in memory. Names are resolved by fieldIndex,
 * which addField uses to avoid duplicates and labelFieldIndex to try its candidates. Values belong
 * to fields by position, so adding a field must also lengthen the features' value lists.
 */
#include "gis/FeatureSet.h"

#include <algorithm>
#include <utility>

namespace vesk::gis {

namespace {

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters compare byte for byte.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

} // namespace

int FeatureSet::fieldIndex(const std::string &name) const
{
    // The exact pass runs over all fields first, so with "Name" and "name" both present each is
    // found by its own spelling.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name)
            return static_cast<int>(i);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (equalsIgnoringAsciiCase(fields[i].name, name))
            return static_cast<int>(i);
    return -1;
}

int FeatureSet::addField(std::string name, FieldType type)
{
    const int existing = fieldIndex(name);
    if (existing >= 0)
        return existing;
    fields.push_back(Field{std::move(name), type});
    // Room for exactly the new count: letting each feature's list grow by
    // its own rule would leave unused room in every feature of a big layer.
    for (Feature &feature : features) {
        feature.values.reserve(fields.size());
        // Existing values keep their positions; the added slots hold a default-constructed Value.
        feature.values.resize(fields.size());
    }
    return static_cast<int>(fields.size()) - 1;
}

int FeatureSet::labelFieldIndex() const
{
    for (const char *candidate : {"name", "title", "label", "id"}) {
        const int index = fieldIndex(candidate);
        if (index >= 0)
            return index;
    }
    return -1;
}

int64_t FeatureSet::nextId() const
{
    // Starting at 0 gives 1 for an empty set; ids -5 and 3 give 4.
    int64_t largest = 0;
    for (const Feature &feature : features)
        largest = std::max(largest, feature.id);
    return largest + 1;
}

Bounds FeatureSet::bounds() const
{
    Bounds box;
    for (const Feature &feature : features)
        box.unite(boundsOf(feature.geometry));
    return box;
}

const char *fieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::Integer: return "Integer";
    case FieldType::Double: return "Double";
    case FieldType::Boolean: return "Boolean";
    case FieldType::Date: return "Date";
    default: return "Text";
    }
}

} // namespace vesk::gis
