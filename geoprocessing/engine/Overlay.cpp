#include "geoprocessing/engine/Overlay.h"

#include <memory>
#include <vector>

#include <ogr_geometry.h>

#include "geoprocessing/engine/OverlayHelpers.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"

namespace vesk::gis {

namespace {

// A feature's valid OGR form (possibly null) with its box, made once.
struct Prepared {
    std::unique_ptr<OGRGeometry> geometry;
    Bounds box;
};

std::vector<Prepared> prepare(const FeatureSet &layer)
{
    std::vector<Prepared> prepared;
    prepared.reserve(layer.features.size());
    for (const Feature &feature : layer.features)
        prepared.push_back(Prepared{validOgr(feature.geometry), boundsOf(feature.geometry)});
    return prepared;
}

// `values` cut or padded with nulls to `count` entries, appended to `out`.
void appendValues(std::vector<Value> &out, const std::vector<Value> &values, std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j)
        out.push_back(j < values.size() ? values[j] : Value{});
}

Feature withGeometry(const Feature &feature, const OGRGeometry &geometry, GeometryKind kind)
{
    Feature copy;
    copy.id = feature.id;
    copy.values = feature.values;
    copy.geometry = fromOgr(&geometry, kind);
    return copy;
}

} // namespace

OpResult clip(const FeatureSet &layer, const FeatureSet &clipLayer)
{
    ensureGdalSetup();
    OpResult result;
    if (!requirePolygons(clipLayer, result, "clip"))
        return result;
    const std::unique_ptr<OGRGeometry> areas = unionAll(clipLayer);
    if (!areas) {
        result.addError("the clip layer has no area");
        return result;
    }
    const Bounds clipBox = clipLayer.bounds();
    FeatureSet out = emptyLike(layer, layer.kind, layer.name + " clipped");
    for (const Feature &feature : layer.features) {
        if (!boundsOf(feature.geometry).intersects(clipBox))
            continue;
        const std::unique_ptr<OGRGeometry> g = validOgr(feature.geometry);
        if (!g || !g->Intersects(areas.get()))
            continue;
        const std::unique_ptr<OGRGeometry> inside(g->Intersection(areas.get()));
        if (!inside || inside->IsEmpty())
            continue;
        Feature copy = withGeometry(feature, *inside, layer.kind);
        if (!copy.geometry.isEmpty())
            out.features.push_back(std::move(copy));
    }
    result.setValue(std::move(out));
    return result;
}

OpResult erase(const FeatureSet &layer, const FeatureSet &eraseLayer)
{
    ensureGdalSetup();
    OpResult result;
    if (!requirePolygons(eraseLayer, result, "erase"))
        return result;
    const std::unique_ptr<OGRGeometry> areas = unionAll(eraseLayer);
    FeatureSet out = emptyLike(layer, layer.kind, layer.name + " erased");
    const Bounds eraseBox = eraseLayer.bounds();
    for (const Feature &feature : layer.features) {
        if (!areas || !boundsOf(feature.geometry).intersects(eraseBox)) {
            out.features.push_back(feature);
            continue;
        }
        const std::unique_ptr<OGRGeometry> g = validOgr(feature.geometry);
        if (!g)
            continue;
        const std::unique_ptr<OGRGeometry> outside(g->Difference(areas.get()));
        if (!outside || outside->IsEmpty())
            continue;
        Feature copy = withGeometry(feature, *outside, layer.kind);
        if (!copy.geometry.isEmpty())
            out.features.push_back(std::move(copy));
    }
    result.setValue(std::move(out));
    return result;
}

OpResult intersectLayers(const FeatureSet &a, const FeatureSet &b)
{
    ensureGdalSetup();
    OpResult result;
    if (a.kind == GeometryKind::None || b.kind == GeometryKind::None) {
        result.addError("both layers need geometry");
        return result;
    }
    const GeometryKind kind = lowerKind(a.kind, b.kind);
    FeatureSet out;
    out.name = a.name + " \u2229 " + b.name;
    out.kind = kind;
    out.fields = joinFields(a.fields, b.fields);
    const std::vector<Prepared> second = prepare(b);

    int64_t nextId = 1;
    for (const Feature &fa : a.features) {
        const Bounds boxA = boundsOf(fa.geometry);
        std::unique_ptr<OGRGeometry> ga;
        bool made = false;
        for (std::size_t i = 0; i < b.features.size(); ++i) {
            const Prepared &pb = second[i];
            if (!pb.geometry || !boxA.intersects(pb.box))
                continue;
            if (!made) {
                ga = validOgr(fa.geometry);
                made = true;
            }
            if (!ga)
                break;
            if (!ga->Intersects(pb.geometry.get()))
                continue;
            const std::unique_ptr<OGRGeometry> piece(ga->Intersection(pb.geometry.get()));
            if (!piece || piece->IsEmpty())
                continue;
            Feature f;
            f.id = nextId++;
            f.geometry = fromOgr(piece.get(), kind);
            f.values.reserve(out.fields.size());
            appendValues(f.values, fa.values, a.fields.size());
            appendValues(f.values, b.features[i].values, b.fields.size());
            if (!f.geometry.isEmpty())
                out.features.push_back(std::move(f));
        }
    }
    result.setValue(std::move(out));
    return result;
}

OpResult unionLayers(const FeatureSet &a, const FeatureSet &b)
{
    ensureGdalSetup();
    OpResult result;
    if (!requirePolygons(a, result, "first") || !requirePolygons(b, result, "second"))
        return result;
    OpResult both = intersectLayers(a, b);
    if (!both.value())
        return both;
    FeatureSet united = std::move(*both.value());
    united.name = a.name + " \u222A " + b.name;

    const OpResult aAlone = erase(a, b);
    const OpResult bAlone = erase(b, a);
    int64_t nextId = united.nextId();
    if (aAlone.value()) {
        for (const Feature &feature : aAlone.value()->features) {
            Feature f;
            f.id = nextId++;
            f.geometry = feature.geometry;
            appendValues(f.values, feature.values, a.fields.size());
            f.values.resize(united.fields.size());
            united.features.push_back(std::move(f));
        }
    }
    if (bAlone.value()) {
        for (const Feature &feature : bAlone.value()->features) {
            Feature f;
            f.id = nextId++;
            f.geometry = feature.geometry;
            f.values.resize(a.fields.size());
            appendValues(f.values, feature.values, b.fields.size());
            united.features.push_back(std::move(f));
        }
    }
    result.setValue(std::move(united));
    return result;
}

OpResult spatialJoin(const FeatureSet &target, const FeatureSet &join, bool keepAll)
{
    ensureGdalSetup();
    OpResult result;
    FeatureSet out;
    out.name = target.name + " joined";
    out.kind = target.kind;
    out.fields = joinFields(target.fields, join.fields);
    const int countField = out.addField("join_count", FieldType::Integer);
    const std::vector<Prepared> joined = prepare(join);

    for (const Feature &t : target.features) {
        const std::unique_ptr<OGRGeometry> gt = validOgr(t.geometry);
        const Bounds boxT = boundsOf(t.geometry);
        int64_t count = 0;
        const Feature *first = nullptr;
        if (gt) {
            for (std::size_t i = 0; i < join.features.size(); ++i) {
                const Prepared &pj = joined[i];
                if (!pj.geometry || !pj.box.intersects(boxT) || !gt->Intersects(pj.geometry.get()))
                    continue;
                ++count;
                if (first == nullptr)
                    first = &join.features[i];
            }
        }
        if (count == 0 && !keepAll)
            continue;
        Feature f;
        f.id = t.id;
        f.geometry = t.geometry;
        f.values.reserve(out.fields.size());
        appendValues(f.values, t.values, target.fields.size());
        static const std::vector<Value> none;
        appendValues(f.values, first != nullptr ? first->values : none, join.fields.size());
        f.values.resize(out.fields.size());
        f.values[static_cast<std::size_t>(countField)] = count;
        out.features.push_back(std::move(f));
    }
    result.setValue(std::move(out));
    return result;
}

} // namespace vesk::gis
