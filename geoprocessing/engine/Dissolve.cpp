#include "geoprocessing/engine/Dissolve.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ogr_geometry.h>

#include "geoprocessing/engine/OverlayHelpers.h"
#include "geoprocessing/engine/Parallel.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"

namespace vesk::geoprocessing {

namespace {

struct Group {
    std::vector<const vesk::gis::Feature *> members;
    vesk::gis::Value representative; // the last member's value, null when none gave one
};

} // namespace

OpResult dissolve(const vesk::gis::FeatureSet &layer, int fieldIndex)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    if (layer.kind == vesk::gis::GeometryKind::None) {
        result.addError("the layer has no geometry to dissolve");
        return result;
    }
    // std::string compares byte by byte, which is the order of the groups;
    // the empty key comes first.
    std::map<std::string, Group> groups;
    for (const vesk::gis::Feature &feature : layer.features) {
        std::string key;
        const bool fromValue = fieldIndex >= 0 && static_cast<std::size_t>(fieldIndex) < feature.values.size();
        if (fromValue)
            key = vesk::gis::valueToText(feature.values[static_cast<std::size_t>(fieldIndex)], -1);
        Group &group = groups[key];
        if (fromValue)
            group.representative = feature.values[static_cast<std::size_t>(fieldIndex)];
        group.members.push_back(&feature);
    }

    vesk::gis::FeatureSet out;
    out.name = layer.name + " dissolved";
    out.kind = layer.kind;
    const bool withField = fieldIndex >= 0 && static_cast<std::size_t>(fieldIndex) < layer.fields.size();
    if (withField)
        out.fields.push_back(layer.fields[static_cast<std::size_t>(fieldIndex)]);
    out.fields.push_back(vesk::gis::Field{"count", vesk::gis::FieldType::Integer});

    // Each group is united on its own, on threads in bands, into its place
    // in the groups' order.
    std::vector<const Group *> ordered;
    ordered.reserve(groups.size());
    for (const auto &entry : groups)
        ordered.push_back(&entry.second);
    std::vector<std::optional<vesk::gis::Geometry>> united(ordered.size());
    inBands(ordered.size(), 1, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            std::vector<const vesk::gis::Geometry *> geometries;
            geometries.reserve(ordered[i]->members.size());
            for (const vesk::gis::Feature *member : ordered[i]->members)
                geometries.push_back(&member->geometry);
            if (const std::unique_ptr<OGRGeometry> one = unionAll(geometries))
                united[i] = vesk::gis::fromOgr(one.get(), layer.kind);
        }
    });
    int64_t id = 1;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (!united[i])
            continue;
        const Group &group = *ordered[i];
        vesk::gis::Feature f;
        f.id = id++;
        f.geometry = std::move(*united[i]);
        if (withField)
            f.values.push_back(group.representative);
        f.values.push_back(static_cast<int64_t>(group.members.size()));
        f.values.resize(out.fields.size());
        if (!f.geometry.isEmpty())
            out.features.push_back(std::move(f));
    }
    result.setValue(std::move(out));
    return result;
}

OpResult singleParts(const vesk::gis::FeatureSet &layer)
{
    OpResult result;
    vesk::gis::FeatureSet out = emptyLike(layer, layer.kind, layer.name + " single part");
    int64_t id = 1;
    const auto add = [&out, &id](vesk::gis::Geometry geometry, const vesk::gis::Feature &from) {
        vesk::gis::Feature f;
        f.id = id++;
        f.geometry = std::move(geometry);
        f.values = from.values;
        out.features.push_back(std::move(f));
    };
    for (const vesk::gis::Feature &feature : layer.features) {
        switch (layer.kind) {
        case vesk::gis::GeometryKind::Polygon:
            for (const auto &polygon : feature.geometry.polygons) {
                vesk::gis::Geometry g;
                g.kind = vesk::gis::GeometryKind::Polygon;
                g.polygons.push_back(polygon);
                add(std::move(g), feature);
            }
            break;
        case vesk::gis::GeometryKind::Line:
            for (const auto &part : feature.geometry.parts)
                add(vesk::gis::makeLine(part), feature);
            break;
        case vesk::gis::GeometryKind::Point:
            for (const auto &part : feature.geometry.parts)
                for (const vesk::gis::Coord &c : part)
                    add(vesk::gis::makePoint(c.lon, c.lat), feature);
            break;
        default: break;
        }
    }
    result.setValue(std::move(out));
    return result;
}

} // namespace vesk::geoprocessing
