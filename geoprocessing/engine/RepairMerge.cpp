/*
 * Repairs the invalid geometries of one layer, or stacks several layers of one kind into a new
 * one. Both work on copies and leave the input layers unchanged. Repair keeps fields, ids and
 * values, while merging renumbers the features and lines up their values by field name.
 */
#include "geoprocessing/engine/RepairMerge.h"

#include <memory>

#include <ogr_geometry.h>

#include "geoprocessing/engine/OverlayHelpers.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"

namespace vesk::geoprocessing {

OpResult repairGeometries(const vesk::gis::FeatureSet &layer)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    vesk::gis::FeatureSet out = emptyLike(layer, layer.kind, layer.name + " repaired");
    int64_t repaired = 0;
    for (const vesk::gis::Feature &feature : layer.features) {
        const std::unique_ptr<OGRGeometry> o = vesk::gis::toOgr(feature.geometry);
        vesk::gis::Feature copy = feature;
        // A valid geometry, or one with no OGR form, is carried over as stored and never makes the
        // round trip through OGR.
        if (o && !o->IsValid()) {
            const std::unique_ptr<OGRGeometry> valid(o->MakeValid());
            if (valid) {
                // The repaired shape is read back as the layer's kind, so the output stays of one
                // kind. If MakeValid returns null, the copy keeps its original geometry and is not
                // counted.
                copy.geometry = vesk::gis::fromOgr(valid.get(), layer.kind);
                ++repaired;
            }
        }
        // Drops features left empty by the repair and also those that were already empty, so the
        // output can have fewer features than the input. A repair that ends empty is still
        // counted.
        if (!copy.geometry.isEmpty())
            out.features.push_back(std::move(copy));
    }
    result.setValue(std::move(out));
    // The count is reported even when it is 0.
    result.addWarning(std::to_string(repaired) + " geometries repaired");
    return result;
}

OpResult mergeLayers(const std::vector<const vesk::gis::FeatureSet *> &layers, const std::string &name)
{
    OpResult result;
    std::vector<const vesk::gis::FeatureSet *> given;
    for (const vesk::gis::FeatureSet *layer : layers)
        if (layer != nullptr)
            given.push_back(layer);
    // A list holding only null pointers is treated like an empty one. The check also guards the
    // front() call below.
    if (given.empty()) {
        result.addError("choose layers to merge");
        return result;
    }
    vesk::gis::FeatureSet out;
    out.name = name;
    out.kind = given.front()->kind;
    for (const vesk::gis::FeatureSet *layer : given) {
        if (layer->kind != out.kind) {
            result.addError("the layers must hold the same kind of geometry");
            return result;
        }
        // Fields are matched by name, and the first layer with a given name sets its type and
        // position.
        for (const vesk::gis::Field &field : layer->fields)
            if (out.fieldIndex(field.name) < 0)
                out.fields.push_back(field);
    }
    // Added after all the layers' fields, so it does not shift the positions found by name below.
    const std::size_t sourceField = static_cast<std::size_t>(out.addField("source", vesk::gis::FieldType::Text));

    int64_t id = 1;
    for (const vesk::gis::FeatureSet *layer : given) {
        // Maps each field position of this layer to its position in the output. After a first
        // layer with a and b, a second with b and c makes the output a, b, c, source, and its map
        // is 1, 2.
        std::vector<int> map;
        map.reserve(layer->fields.size());
        for (const vesk::gis::Field &field : layer->fields)
            map.push_back(out.fieldIndex(field.name));
        for (const vesk::gis::Feature &feature : layer->features) {
            vesk::gis::Feature f;
            // Numbered across all layers, because features of different layers may share an id.
            f.id = id++;
            f.geometry = feature.geometry;
            // Fields this layer lacks keep a default-made Value.
            f.values.resize(out.fields.size());
            // A feature may hold fewer or more values than its layer has fields; the smaller count
            // keeps both map and values in range.
            const std::size_t count = std::min(layer->fields.size(), feature.values.size());
            for (std::size_t j = 0; j < count; ++j)
                f.values[static_cast<std::size_t>(map[j])] = feature.values[j];
            f.values[sourceField] = layer->name;
            out.features.push_back(std::move(f));
        }
    }
    result.setValue(std::move(out));
    return result;
}

} // namespace vesk::geoprocessing
