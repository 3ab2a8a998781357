/*
 * Builds the result layers of clip, erase, intersection, union and spatial join, handing refusals
 * back as errors in the OpResult. Clip and erase merge the second layer into one area and cut each
 * feature against a PreparedArea, band by band on threads. Intersection and join instead walk the
 * feature pairs in two nested loops, with the second layer converted beforehand by prepare. Union
 * is put together from one intersection and two erases. Value lists are padded to the field count
 * of their layer, so a value's index matches its field's index in the joined list.
 */
#include "geoprocessing/engine/Overlay.h"

#include <memory>
#include <optional>
#include <vector>

#include <ogr_geometry.h>

#include "geoprocessing/engine/OverlayHelpers.h"
#include "geoprocessing/engine/Parallel.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"

namespace vesk::geoprocessing {

namespace {

// A feature's valid OGR form (possibly null) with its box, made once.
struct Prepared {
    // Null when the geometry has no OGR form or could not be made valid; the pair loops skip such
    // an entry before they use it.
    std::unique_ptr<OGRGeometry> geometry;
    vesk::gis::Bounds box;
};

std::vector<Prepared> prepare(const vesk::gis::FeatureSet &layer)
{
    // One entry per feature, null geometries included, so that index i here and in layer.features
    // mean the same feature; leaving one out would pair pieces with the wrong values.
    std::vector<Prepared> prepared;
    prepared.reserve(layer.features.size());
    for (const vesk::gis::Feature &feature : layer.features)
        prepared.push_back(Prepared{validOgr(feature.geometry), vesk::gis::boundsOf(feature.geometry)});
    return prepared;
}

// The box of every position of the geometry, holes' too.
vesk::gis::Bounds extentOf(const vesk::gis::Geometry &geometry)
{
    vesk::gis::Bounds box;
    for (const auto &part : geometry.parts)
        for (const vesk::gis::Coord &c : part)
            box.extend(c.lon, c.lat);
    // Holes count because making a polygon valid can turn a hole drawn outside its shell into area
    // of its own; a box of the shells alone could skip such a feature wrongly.
    for (const auto &polygon : geometry.polygons)
        for (const auto &ring : polygon)
            for (const vesk::gis::Coord &c : ring)
                box.extend(c.lon, c.lat);
    return box;
}

// `values` cut or padded with nulls to `count` entries, appended to `out`.
void appendValues(std::vector<vesk::gis::Value> &out, const std::vector<vesk::gis::Value> &values, std::size_t count)
{
    // The fixed count keeps the values that follow in their columns: {5} with a count of 3 gives
    // 5, null, null, and a fourth value of a longer list is dropped.
    for (std::size_t j = 0; j < count; ++j)
        out.push_back(j < values.size() ? values[j] : vesk::gis::Value{});
}

// The feature with `piece` of its geometry in place of the whole; nothing
// when there is no piece or it is empty, before or after its conversion.
std::optional<vesk::gis::Feature> withPiece(const vesk::gis::Feature &feature, const OGRGeometry *piece,
                                            vesk::gis::GeometryKind kind)
{
    if (piece == nullptr || piece->IsEmpty())
        return std::nullopt;
    // Built member by member, so the whole geometry is not copied just to be replaced by the
    // piece.
    vesk::gis::Feature copy;
    copy.id = feature.id;
    copy.values = feature.values;
    copy.geometry = vesk::gis::fromOgr(piece, kind);
    if (copy.geometry.isEmpty())
        return std::nullopt;
    return copy;
}

} // namespace

// Tries the cheap ways first: a box test against the area's polygons, then insidePart for valid
// polygons, and the way through OGR only for what is left.
OpResult clip(const vesk::gis::FeatureSet &layer, const vesk::gis::FeatureSet &clipLayer)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    if (!requirePolygons(clipLayer, result, "clip"))
        return result;
    // Merged before cutting, so that where two clip polygons overlap or share an edge a feature
    // yields one piece, not one for each polygon.
    const std::unique_ptr<OGRGeometry> areas = unionAll(clipLayer);
    if (!areas) {
        result.addError("the clip layer has no area");
        return result;
    }
    // A trial preparation on the calling thread: an area GEOS cannot prepare has to be refused
    // here, before the bands start, as they only make features and report no error.
    if (!PreparedArea(*areas).ready()) {
        result.addError("the clip layer has no area");
        return result;
    }
    vesk::gis::FeatureSet out = emptyLike(layer, layer.kind, layer.name + " clipped");
    const bool polygons = layer.kind == vesk::gis::GeometryKind::Polygon;
    // Features are cut apart, on threads in bands (each with the area
    // prepared for itself), and kept in input order. A valid feature of
    // polygons goes to GEOS and back directly; any other by way of OGR,
    // made valid first.
    out.features =
        madeInBands<vesk::gis::Feature>(layer.features.size(), 256, [&](std::size_t first, std::size_t end, auto &&keep) {
            // A GEOS context and the object's scratch buffer serve one thread at a time, so the
            // bands cannot share a PreparedArea.
            const PreparedArea prepared(*areas);
            for (std::size_t i = first; i < end; ++i) {
                const vesk::gis::Feature &feature = layer.features[i];
                // Whatever is made of the feature, valid or not, lies within
                // the box of all its positions.
                if (!prepared.mayMeet(extentOf(feature.geometry)))
                    continue;
                if (polygons) {
                    // A returned geometry is final, even an empty one, which means the feature is
                    // dropped. Only nullopt, for a polygon that is not valid or cannot be built
                    // directly, falls through to the OGR way below.
                    if (std::optional<vesk::gis::Geometry> part = prepared.insidePart(feature.geometry)) {
                        if (!part->isEmpty())
                            keep(i, vesk::gis::Feature{feature.id, std::move(*part), feature.values});
                        continue;
                    }
                }
                std::unique_ptr<OGRGeometry> g = vesk::gis::toOgr(feature.geometry);
                if (!g)
                    continue;
                // May replace g by its repaired form or leave it null, hence the second test of g.
                // For a feature wholly inside, the repaired form is what gets kept.
                const PreparedArea::Cut cut = prepared.cutMadeValid(g, PreparedArea::Keep::Inside);
                if (!g)
                    continue;
                const OGRGeometry *inside = cut.place == PreparedArea::Place::Inside ? g.get() : cut.part.get();
                if (std::optional<vesk::gis::Feature> part = withPiece(feature, inside, layer.kind))
                    keep(i, std::move(*part));
            }
        });
    result.setValue(std::move(out));
    return result;
}

// Cuts as clip does but keeps the other side, and a missing area is no error here: every feature
// is then copied.
OpResult erase(const vesk::gis::FeatureSet &layer, const vesk::gis::FeatureSet &eraseLayer)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    if (!requirePolygons(eraseLayer, result, "erase"))
        return result;
    const std::unique_ptr<OGRGeometry> areas = unionAll(eraseLayer);
    vesk::gis::FeatureSet out = emptyLike(layer, layer.kind, layer.name + " erased");
    const vesk::gis::Bounds eraseBox = eraseLayer.bounds();
    // As in clip: features apart, on threads in bands, in input order.
    out.features =
        madeInBands<vesk::gis::Feature>(layer.features.size(), 256, [&](std::size_t first, std::size_t end, auto &&keep) {
            // Null without an area; the loop then copies every feature before it would reach
            // prepared.
            const std::unique_ptr<PreparedArea> prepared = areas ? std::make_unique<PreparedArea>(*areas) : nullptr;
            for (std::size_t i = first; i < end; ++i) {
                const vesk::gis::Feature &feature = layer.features[i];
                // Copied as drawn, without being made valid, while a feature whose box meets the
                // erase box goes on in its valid form.
                if (!areas || !vesk::gis::boundsOf(feature.geometry).intersects(eraseBox)) {
                    keep(i, vesk::gis::Feature(feature));
                    continue;
                }
                const std::unique_ptr<OGRGeometry> g = validOgr(feature.geometry);
                if (!g)
                    continue;
                std::unique_ptr<OGRGeometry> outside;
                if (prepared->ready()) {
                    PreparedArea::Cut cut = prepared->cut(*g, PreparedArea::Keep::Outside);
                    // Wholly inside the erased area, so nothing of the feature remains.
                    if (cut.place == PreparedArea::Place::Inside)
                        continue;
                    // No overlay was made, so the cut holds no part and the whole valid form is
                    // the remainder.
                    if (cut.place == PreparedArea::Place::Outside)
                        outside.reset(g->clone());
                    else
                        outside = std::move(cut.part);
                } else {
                    // The area could not be prepared; OGR's own difference gives the remainder,
                    // without the shortcuts of the prepared form.
                    outside.reset(g->Difference(areas.get()));
                }
                if (std::optional<vesk::gis::Feature> copy = withPiece(feature, outside.get(), layer.kind))
                    keep(i, std::move(*copy));
            }
        });
    result.setValue(std::move(out));
    return result;
}

// Runs on the calling thread, feature of a by feature of b, which sets the order of the pieces and
// their ids.
OpResult intersectLayers(const vesk::gis::FeatureSet &a, const vesk::gis::FeatureSet &b)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    if (a.kind == vesk::gis::GeometryKind::None || b.kind == vesk::gis::GeometryKind::None) {
        result.addError("both layers need geometry");
        return result;
    }
    const vesk::gis::GeometryKind kind = lowerKind(a.kind, b.kind);
    vesk::gis::FeatureSet out;
    out.name = a.name + " \u2229 " + b.name;
    out.kind = kind;
    out.fields = joinFields(a.fields, b.fields);
    // Converted once here, since the inner loop below visits b again for every feature of a.
    const std::vector<Prepared> second = prepare(b);

    int64_t nextId = 1;
    for (const vesk::gis::Feature &fa : a.features) {
        const vesk::gis::Bounds boxA = vesk::gis::boundsOf(fa.geometry);
        std::unique_ptr<OGRGeometry> ga;
        // Tells "not tried yet" from "tried and null": the conversion waits for the first box that
        // meets, and a failed one is not repeated for the rest of b.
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
            // A yes or no test costs less than building the intersection, so pairs whose boxes
            // meet but whose shapes do not stop here.
            if (!ga->Intersects(pb.geometry.get()))
                continue;
            const std::unique_ptr<OGRGeometry> piece(ga->Intersection(pb.geometry.get()));
            if (!piece || piece->IsEmpty())
                continue;
            vesk::gis::Feature f;
            f.id = nextId++;
            f.geometry = vesk::gis::fromOgr(piece.get(), kind);
            f.values.reserve(out.fields.size());
            // With 2 fields in a and 3 in b, a's values take slots 0 and 1 and b's slots 2 to 4,
            // the order joinFields gave the fields.
            appendValues(f.values, fa.values, a.fields.size());
            appendValues(f.values, b.features[i].values, b.fields.size());
            // Two polygons that only touch have a line or point in common: a piece that is not
            // empty but holds no polygon, so the converted geometry is tested again.
            if (!f.geometry.isEmpty())
                out.features.push_back(std::move(f));
        }
    }
    result.setValue(std::move(out));
    return result;
}

OpResult unionLayers(const vesk::gis::FeatureSet &a, const vesk::gis::FeatureSet &b)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    if (!requirePolygons(a, result, "first") || !requirePolygons(b, result, "second"))
        return result;
    OpResult both = intersectLayers(a, b);
    if (!both.value())
        return both;
    vesk::gis::FeatureSet united = std::move(*both.value());
    united.name = a.name + " \u222A " + b.name;

    // Each erase runs against the whole other layer, so a remainder is what no feature of that
    // layer covers.
    const OpResult aAlone = erase(a, b);
    const OpResult bAlone = erase(b, a);
    // erase keeps the ids of its input, and a and b may both have a feature 1, so the remainders
    // are numbered on from the intersection's pieces.
    int64_t nextId = united.nextId();
    if (aAlone.value()) {
        for (const vesk::gis::Feature &feature : aAlone.value()->features) {
            vesk::gis::Feature f;
            f.id = nextId++;
            f.geometry = feature.geometry;
            appendValues(f.values, feature.values, a.fields.size());
            // The slots added at the end are null and stand for b's fields.
            f.values.resize(united.fields.size());
            united.features.push_back(std::move(f));
        }
    }
    if (bAlone.value()) {
        for (const vesk::gis::Feature &feature : bAlone.value()->features) {
            vesk::gis::Feature f;
            f.id = nextId++;
            f.geometry = feature.geometry;
            // The leading nulls have to come first: with 2 fields in a, b's values then start at
            // slot 2, as in the intersection's pieces.
            f.values.resize(a.fields.size());
            appendValues(f.values, feature.values, b.fields.size());
            united.features.push_back(std::move(f));
        }
    }
    result.setValue(std::move(united));
    return result;
}

OpResult spatialJoin(const vesk::gis::FeatureSet &target, const vesk::gis::FeatureSet &join, bool keepAll)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    vesk::gis::FeatureSet out;
    out.name = target.name + " joined";
    out.kind = target.kind;
    out.fields = joinFields(target.fields, join.fields);
    const int countField = out.addField("join_count", vesk::gis::FieldType::Integer);
    const std::vector<Prepared> joined = prepare(join);

    for (const vesk::gis::Feature &t : target.features) {
        // The valid form serves the tests only; the joined feature takes the target's geometry as
        // it was drawn.
        const std::unique_ptr<OGRGeometry> gt = validOgr(t.geometry);
        const vesk::gis::Bounds boxT = vesk::gis::boundsOf(t.geometry);
        int64_t count = 0;
        const vesk::gis::Feature *first = nullptr;
        if (gt) {
            for (std::size_t i = 0; i < join.features.size(); ++i) {
                const Prepared &pj = joined[i];
                if (!pj.geometry || !pj.box.intersects(boxT) || !gt->Intersects(pj.geometry.get()))
                    continue;
                // The loop does not stop at the first hit, as the count needs them all: touching
                // join features 3 and 7 gives the values of 3 and a count of 2.
                ++count;
                if (first == nullptr)
                    first = &join.features[i];
            }
        }
        // A target without a usable geometry also counts 0, so it too stays only with keepAll.
        if (count == 0 && !keepAll)
            continue;
        vesk::gis::Feature f;
        f.id = t.id;
        f.geometry = t.geometry;
        f.values.reserve(out.fields.size());
        appendValues(f.values, t.values, target.fields.size());
        static const std::vector<vesk::gis::Value> none;
        appendValues(f.values, first != nullptr ? first->values : none, join.fields.size());
        // The two appends cover the target's and the join layer's fields only; the resize makes
        // the slot for the count written next.
        f.values.resize(out.fields.size());
        f.values[static_cast<std::size_t>(countField)] = count;
        out.features.push_back(std::move(f));
    }
    result.setValue(std::move(out));
    return result;
}

} // namespace vesk::geoprocessing
