/*
 * Reads a tool's parameters, calls the geometry engine and wraps the answer as a ToolOutput.
 * Engine calls that hand back a plain layer go through single, the others through
 * outputFromResult. The two hulls can work on the selected features alone; the other tools take
 * the whole input layer. That layer is required, since its pointer is dereferenced directly.
 */
#include <cstdint>

#include "geoprocessing/engine/Dissolve.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/GeometryConversions.h"
#include "geoprocessing/engine/Hulls.h"
#include "geoprocessing/engine/RepairMerge.h"
#include "geoprocessing/engine/Simplify.h"
#include "geoprocessing/tools/ToolRunners.h"

namespace vesk::geoprocessing::tools {

using vesk::gis::FeatureSet;

namespace {
const QString kInput = QStringLiteral("input");

ToolOutput single(FeatureSet set)
{
    ToolOutput out;
    out.layers.push_back(std::move(set));
    return out;
}
} // namespace

ToolOutput runConvexHull(const ToolInput &in)
{
    // Must outlive the call below, because the pointer that selectedOrAll returns may refer to it.
    FeatureSet scratch;
    return outputFromResult(
        vesk::geoprocessing::convexHull(*in.selectedOrAll(kInput, scratch), in.boolValue(QStringLiteral("each"))));
}

ToolOutput runConcaveHull(const ToolInput &in)
{
    FeatureSet scratch;
    return outputFromResult(
        vesk::geoprocessing::concaveHull(*in.selectedOrAll(kInput, scratch), in.realValue(QStringLiteral("ratio"))));
}

ToolOutput runCentroids(const ToolInput &in) { return single(vesk::geoprocessing::centroids(*in.layer(kInput))); }
ToolOutput runEnvelopes(const ToolInput &in) { return single(vesk::geoprocessing::envelopes(*in.layer(kInput))); }
ToolOutput runVertices(const ToolInput &in) { return single(vesk::geoprocessing::verticesToPoints(*in.layer(kInput))); }
ToolOutput runPolygonsToLines(const ToolInput &in) { return single(vesk::geoprocessing::polygonsToLines(*in.layer(kInput))); }
ToolOutput runLinesToPolygons(const ToolInput &in) { return single(vesk::geoprocessing::linesToPolygons(*in.layer(kInput))); }
ToolOutput runExplode(const ToolInput &in) { return outputFromResult(vesk::geoprocessing::singleParts(*in.layer(kInput))); }
ToolOutput runRepair(const ToolInput &in) { return outputFromResult(vesk::geoprocessing::repairGeometries(*in.layer(kInput))); }

ToolOutput runSimplify(const ToolInput &in)
{
    // Works on a copy so that the input layer stays as it is; only the geometries and the name
    // change, so ids and field values carry over.
    FeatureSet copy = *in.layer(kInput);
    const double tolerance = in.realValue(QStringLiteral("tolerance"));
    uint64_t before = 0;
    uint64_t after = 0;
    for (auto &feature : copy.features) {
        before += feature.geometry.vertexCount();
        feature.geometry = vesk::geoprocessing::simplify(feature.geometry, tolerance);
        // Both sums run over the whole layer: features of 100 and 50 vertices cut to 20 and 10 are
        // reported as "150 vertices became 30".
        after += feature.geometry.vertexCount();
    }
    copy.name += " simplified";
    ToolOutput out = single(std::move(copy));
    out.message = QStringLiteral("%1 vertices became %2").arg(before).arg(after);
    return out;
}

ToolOutput runDensify(const ToolInput &in)
{
    FeatureSet copy = *in.layer(kInput);
    const double step = in.realValue(QStringLiteral("step"));
    for (auto &feature : copy.features)
        feature.geometry = vesk::geoprocessing::densify(feature.geometry, step);
    copy.name += " densified";
    return single(std::move(copy));
}

ToolOutput runGeometryAttributes(const ToolInput &in)
{
    // The choice arrives as an index and the engine takes a flag: index 0 passes true, any other
    // index false.
    return single(vesk::gis::measures::addMeasureFields(*in.layer(kInput), in.intValue(QStringLiteral("system")) == 0));
}

} // namespace vesk::geoprocessing::tools
