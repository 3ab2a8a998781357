#include "geoprocessing/engine/Dissolve.h"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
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

// The members of `boxes` in clusters whose boxes overlap or touch, through
// any chain of members: members of different clusters cannot share a
// point. A sweep over the boxes by their west edge; when it would compare
// more than 64 pairs a box (most boxes overlap), everything is one cluster.
std::vector<std::vector<std::size_t>> touchingClusters(const std::vector<OGREnvelope> &boxes)
{
    const std::size_t n = boxes.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::size_t(0));
    const auto root = [&parent](std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    std::vector<std::size_t> byWest(n);
    std::iota(byWest.begin(), byWest.end(), std::size_t(0));
    std::sort(byWest.begin(), byWest.end(), [&](std::size_t a, std::size_t b) { return boxes[a].MinX < boxes[b].MinX; });
    std::vector<std::size_t> open; // boxes the sweep line may still meet
    std::size_t pairs = 0;
    const std::size_t budget = 64 * n + 1024;
    for (const std::size_t i : byWest) {
        const OGREnvelope &b = boxes[i];
        std::size_t kept = 0;
        for (const std::size_t j : open) {
            const OGREnvelope &o = boxes[j];
            if (o.MaxX < b.MinX)
                continue; // passed: no later box reaches it
            open[kept++] = j;
            if (++pairs > budget)
                return {byWest};
            if (o.MinY <= b.MaxY && b.MinY <= o.MaxY)
                parent[root(i)] = root(j);
        }
        open.resize(kept);
        open.push_back(i);
    }
    std::vector<std::vector<std::size_t>> clusters;
    std::vector<std::size_t> clusterOf(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = root(i);
        if (clusterOf[r] == n) {
            clusterOf[r] = clusters.size();
            clusters.emplace_back();
        }
        clusters[clusterOf[r]].push_back(i);
    }
    return clusters;
}

void addPolygonsOf(std::unique_ptr<OGRGeometry> g, OGRMultiPolygon &out)
{
    if (!g)
        return;
    const OGRwkbGeometryType type = wkbFlatten(g->getGeometryType());
    if (type == wkbPolygon) {
        out.addGeometryDirectly(g.release());
    } else if (type == wkbMultiPolygon || type == wkbGeometryCollection) {
        auto *collection = g->toGeometryCollection();
        while (collection->getNumGeometries() > 0) {
            std::unique_ptr<OGRGeometry> member(collection->getGeometryRef(0));
            collection->removeGeometry(0, FALSE);
            addPolygonsOf(std::move(member), out);
        }
    }
}

// The union of a group of polygon features. Each cluster of members whose
// boxes touch is united on its own and a cluster of one member is taken as
// it is (made valid): clusters share no point, so together they are the
// union of the whole group without the work of overlaying members that lie
// apart.
std::unique_ptr<OGRGeometry> unitedPolygons(const std::vector<const vesk::gis::Geometry *> &geometries)
{
    std::vector<std::unique_ptr<OGRGeometry>> valid;
    std::vector<OGREnvelope> boxes;
    valid.reserve(geometries.size());
    boxes.reserve(geometries.size());
    for (const vesk::gis::Geometry *geometry : geometries) {
        std::unique_ptr<OGRGeometry> g = geometry != nullptr ? validOgr(*geometry) : nullptr;
        if (!g || g->IsEmpty())
            continue;
        boxes.emplace_back();
        g->getEnvelope(&boxes.back());
        valid.push_back(std::move(g));
    }
    if (valid.empty())
        return nullptr;
    const std::vector<std::vector<std::size_t>> clusters = touchingClusters(boxes);
    auto out = std::make_unique<OGRMultiPolygon>();
    for (const std::vector<std::size_t> &cluster : clusters) {
        if (cluster.size() == 1) {
            addPolygonsOf(std::move(valid[cluster[0]]), *out);
            continue;
        }
        OGRGeometryCollection members;
        for (const std::size_t i : cluster)
            members.addGeometryDirectly(valid[i].release());
        std::unique_ptr<OGRGeometry> united = unaryUnion(members);
        if (!united)
            return nullptr; // as a failed union of the whole group
        addPolygonsOf(std::move(united), *out);
    }
    return out;
}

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
            const std::unique_ptr<OGRGeometry> one =
                layer.kind == vesk::gis::GeometryKind::Polygon ? unitedPolygons(geometries) : unionAll(geometries);
            if (one)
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
