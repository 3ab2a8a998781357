/*
 * Runs the tools that create new geometry: grid cells, range rings, triangles and Thiessen
 * polygons. Each runner reads its form values, calls the engine and returns one output whose style
 * sits at the same position as its layer, or an error text. The grid and ring runners check their
 * inputs first; the other two hand the engine's result straight to outputFromResult.
 */
#include <QColor>

#include "geo/CoordinateParser.h"
#include "geoprocessing/engine/GridCells.h"
#include "geoprocessing/engine/Hulls.h"
#include "geoprocessing/engine/RangeRings.h"
#include "geoprocessing/tools/ToolHelpers.h"
#include "geoprocessing/tools/ToolRunners.h"

namespace vesk::geoprocessing::tools {

using vesk::gis::FeatureSet;

ToolOutput runGrid(const ToolInput &in)
{
    const auto box = areaOfInterest(in, QStringLiteral("extent"));
    if (!box)
        return toolError(QStringLiteral("there is no area to cover"));
    const double metres =
        in.realValue(QStringLiteral("size")) * metresPerUnit(distanceUnitName(in.intValue(QStringLiteral("unit"))));
    // The form never offers a size below 1; another caller is told plainly.
    if (!(metres > 0.0))
        return toolError(QStringLiteral("the cell size must be more than zero"));
    const bool hexagonal = in.intValue(QStringLiteral("shape")) == 1;
    FeatureSet cells = vesk::geoprocessing::gridCells(*box, metres, hexagonal, "Grid");
    // An empty set is taken to mean that the cell limit was passed; the area and the size have
    // already been checked by then.
    if (cells.features.empty())
        return toolError(QStringLiteral("that makes more than 40,000 cells; choose a larger cell"));
    ToolOutput out;
    out.layers.push_back(std::move(cells));
    vesk::gis::document::LayerStyle style = areaStyle(QColor(250, 204, 21), 0);
    style.labelField = QStringLiteral("cell");
    style.labelSize = 11;
    out.styles.push_back(std::move(style));
    return out;
}

ToolOutput runRings(const ToolInput &in)
{
    const auto centre = vesk::geo::parseCoordinate(in.textValue(QStringLiteral("centre")).toStdString());
    if (!centre)
        return toolError(QStringLiteral("the center is not a coordinate"));
    const QString unit = distanceUnitName(in.intValue(QStringLiteral("unit")));
    const double factor = metresPerUnit(unit);
    // The factor goes in with the text here and is divided out again for the labels below, so both
    // must use the same unit.
    const std::vector<double> radii = parseRadii(in.textValue(QStringLiteral("radii")), factor);
    if (radii.empty())
        return toolError(QStringLiteral("give at least one radius"));
    FeatureSet rings = vesk::geoprocessing::rangeRings(centre->lon, centre->lat, radii, 128, "Range rings");
    const int label = rings.addField("label", vesk::gis::FieldType::Text);
    const QString unitText = unit.toLower();
    for (auto &feature : rings.features) {
        // The label field was added after the rings were made, so each feature's values are fitted
        // to the field count before the label is written by index.
        vesk::geoprocessing::fitValues(feature, rings.fields.size());
        // Relies on the ring's radius being its first value; the label field is added behind it.
        const double radius = vesk::gis::toNumber(feature.values.front()).value_or(0.0);
        // With a factor of 1000, a radius of 2500 is labelled 2.5 and the unit in lower case. The
        // 'g' format keeps six significant digits and drops trailing zeros.
        feature.values[std::size_t(label)] = QStringLiteral("%1 %2").arg(radius / factor, 0, 'g', 6).arg(unitText).toStdString();
    }
    ToolOutput out;
    out.layers.push_back(std::move(rings));
    vesk::gis::document::LayerStyle style = lineStyle(QColor(232, 121, 249), 2);
    style.labelField = QStringLiteral("label");
    out.styles.push_back(std::move(style));
    return out;
}

ToolOutput runDelaunay(const ToolInput &in)
{
    // The input layer must be present, because the pointer is dereferenced directly.
    ToolOutput out = outputFromResult(vesk::geoprocessing::triangulate(*in.layer(QStringLiteral("input"))));
    // The style is added even when the output carries an error; applyToolOutput takes nothing from
    // such an output.
    out.styles.push_back(areaStyle(QColor(45, 212, 191), 30));
    return out;
}

ToolOutput runThiessen(const ToolInput &in)
{
    ToolOutput out = outputFromResult(vesk::geoprocessing::thiessenPolygons(*in.layer(QStringLiteral("input"))));
    out.styles.push_back(areaStyle(QColor(129, 140, 248), 40));
    return out;
}

} // namespace vesk::geoprocessing::tools
