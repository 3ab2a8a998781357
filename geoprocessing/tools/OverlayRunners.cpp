/*
 * Runs the tools that relate one layer to another, along with buffering and dissolving. Most
 * runners only look up layers and options by key and pass them to the engine, which does the
 * geometry and reports failure through outputFromResult. The nearest-feature search is different:
 * its loop is written out here and fills two new fields on a copy of the input. Layers are
 * required, as their pointers are dereferenced without a fallback.
 */
#include <QColor>

#include <limits>

#include "geoprocessing/engine/Buffer.h"
#include "geoprocessing/engine/Dissolve.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/Overlay.h"
#include "geoprocessing/engine/RepairMerge.h"
#include "geoprocessing/engine/Selection.h"
#include "geoprocessing/tools/ToolHelpers.h"
#include "geoprocessing/tools/ToolRunners.h"

namespace vesk::geoprocessing::tools {

using vesk::gis::FeatureSet;
using vesk::gis::FieldType;

namespace {
const QString kInput = QStringLiteral("input");
}

ToolOutput runBuffer(const ToolInput &in)
{
    FeatureSet scratch;
    const FeatureSet *set = in.selectedOrAll(kInput, scratch);
    // The engine takes metres, so the distance is scaled by the factor of the chosen unit: 2 with
    // "Kilometers" gives 2000. An index outside the unit list yields an empty name, whose factor
    // is 1, so the number then counts as metres.
    const double metres =
        in.realValue(QStringLiteral("distance")) * metresPerUnit(distanceUnitName(in.intValue(QStringLiteral("unit"))));
    ToolOutput out = outputFromResult(vesk::geoprocessing::buffer(*set, metres, in.intValue(QStringLiteral("segments")),
                                                                  in.boolValue(QStringLiteral("dissolve"))));
    out.styles.push_back(areaStyle(QColor(56, 189, 248), 60));
    return out;
}

ToolOutput runClip(const ToolInput &in)
{
    FeatureSet scratch;
    // A selection narrows the clip areas only; the input layer is always clipped as a whole.
    const FeatureSet *areas = in.selectedOrAll(QStringLiteral("clip"), scratch);
    return outputFromResult(vesk::geoprocessing::clip(*in.layer(kInput), *areas));
}

ToolOutput runErase(const ToolInput &in)
{
    FeatureSet scratch;
    const FeatureSet *areas = in.selectedOrAll(QStringLiteral("erase"), scratch);
    return outputFromResult(vesk::geoprocessing::erase(*in.layer(kInput), *areas));
}

ToolOutput runIntersect(const ToolInput &in)
{
    return outputFromResult(vesk::geoprocessing::intersectLayers(*in.layer(QStringLiteral("a")), *in.layer(QStringLiteral("b"))));
}

ToolOutput runUnion(const ToolInput &in)
{
    return outputFromResult(vesk::geoprocessing::unionLayers(*in.layer(QStringLiteral("a")), *in.layer(QStringLiteral("b"))));
}

ToolOutput runDissolve(const ToolInput &in)
{
    return outputFromResult(vesk::geoprocessing::dissolve(*in.layer(kInput), in.fieldIndex(kInput, QStringLiteral("field"))));
}

ToolOutput runMerge(const ToolInput &in)
{
    const FeatureSet *a = in.layer(QStringLiteral("a"));
    const FeatureSet *b = in.layer(QStringLiteral("b"));
    return outputFromResult(vesk::geoprocessing::mergeLayers({a, b}, a->name + " merged"));
}

ToolOutput runSpatialJoin(const ToolInput &in)
{
    return outputFromResult(vesk::geoprocessing::spatialJoin(
        *in.layer(QStringLiteral("target")), *in.layer(QStringLiteral("join")), in.boolValue(QStringLiteral("keep"))));
}

ToolOutput runCountPoints(const ToolInput &in)
{
    const QString name = in.textValue(QStringLiteral("name"));
    ToolOutput out;
    out.layers.push_back(vesk::geoprocessing::countPointsInAreas(*in.layer(QStringLiteral("areas")),
                                                                 *in.layer(QStringLiteral("points")), name.toStdString()));
    vesk::gis::document::LayerStyle style = areaStyle(QColor(249, 115, 22), 150);
    style.renderer = 2;
    // The style has to read the field that the counts were just written to, so both take their
    // name from the same parameter.
    style.field = name;
    style.ramp = QStringLiteral("Yellow-Orange-Red");
    out.styles.push_back(std::move(style));
    return out;
}

// Compares each input feature with every candidate, so the run time grows with the product of the
// two feature counts. The distance is measured from the input feature's anchor point, not from its
// whole outline, to the candidate's geometry.
ToolOutput runNear(const ToolInput &in)
{
    FeatureSet copy = *in.layer(kInput);
    const FeatureSet &near = *in.layer(QStringLiteral("near"));
    copy.name += " near";
    const int fidField = copy.addField("near_fid", FieldType::Integer);
    const int distField = copy.addField("near_m", FieldType::Double);
    // Taken after both addField calls so that fitValues makes room for the new fields; the writes
    // by index further down depend on that.
    const std::size_t fieldCount = copy.fields.size();
    for (auto &feature : copy.features) {
        vesk::geoprocessing::fitValues(feature, fieldCount);
        const auto anchor = vesk::gis::measures::anchorPoint(feature.geometry);
        // Without an anchor point or a candidate, both new fields keep what fitValues gave them.
        if (!anchor || near.features.empty())
            continue;
        double best = std::numeric_limits<double>::max();
        const vesk::gis::Feature *kept = nullptr;
        for (const auto &candidate : near.features) {
            const double d = vesk::gis::measures::distanceTo(candidate.geometry, anchor->lon, anchor->lat);
            // The strict comparison keeps the first of equally near candidates: distances 12, 5, 5
            // keep the second one. A NaN distance never compares as less, so it cannot win.
            if (d < best) {
                best = d;
                kept = &candidate;
            }
        }
        if (kept) {
            feature.values[std::size_t(fidField)] = int64_t(kept->id);
            feature.values[std::size_t(distField)] = best;
        }
    }
    ToolOutput out;
    out.layers.push_back(std::move(copy));
    return out;
}

} // namespace vesk::geoprocessing::tools
