#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gis/Bounds.h"
#include "gis/Geometry.h"
#include "gis/Value.h"

namespace vesk::gis {

// The type of an attribute field. Date values are held as text.
enum class FieldType : int32_t { Text = 0, Integer = 1, Double = 2, Boolean = 3, Date = 4 };

struct Field {
    std::string name; // UTF-8
    FieldType type = FieldType::Text;
};

// One feature: its id, its geometry and one value per field of the set that
// owns it, in field order.
struct Feature {
    int64_t id = 0;
    Geometry geometry;
    std::vector<Value> values;
};

// One layer's vector data in WGS84 longitude/latitude: every feature's
// geometry has the set's kind (None: a table).
struct FeatureSet {
    std::string name;
    GeometryKind kind = GeometryKind::None;
    std::vector<Field> fields;
    std::vector<Feature> features;

    // Adds a field and brings every feature's values to the new field count.
    // When a field of that name exists (also one differing only in the case
    // of ASCII letters) its index is returned and nothing changes.
    int addField(std::string name, FieldType type);
    // The exact match first, then the first match ignoring ASCII case; -1.
    int fieldIndex(const std::string &name) const;
    // The first of "name", "title", "label", "id" that exists; -1.
    int labelFieldIndex() const;
    // One above the largest id (ids of 0 or below count as 0).
    int64_t nextId() const;
    // The united bounds of every feature's geometry.
    Bounds bounds() const;
};

// "Text", "Integer", "Double", "Boolean", "Date"; "Text" for other values.
const char *fieldTypeName(FieldType type);

} // namespace vesk::gis
