#pragma once

// What the runners share beyond the tool model: unit factors, result
// styles, radius lists, the area and the elevation grid of the terrain
// tools, and raster outputs.

#include <QColor>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

#include "gis/measures/ColourRamps.h"
#include "geoprocessing/tools/ToolModel.h"

namespace vesk::geoprocessing::tools {

// Metres per unit: "Kilometers" 1000, "Feet" 0.3048, "Miles" 1609.344,
// "Nautical miles" 1852; any other text (exact, case-sensitive) 1.
double metresPerUnit(const QString &unitName);
// The entry of distanceUnitNames at `index`; the empty text outside the list.
QString distanceUnitName(int index);
// The polygon default style with that stroke and the fill in that colour at `fillAlpha`.
vesk::gis::document::LayerStyle areaStyle(const QColor &colour, int fillAlpha);
// The line default style with that stroke colour and width.
vesk::gis::document::LayerStyle lineStyle(const QColor &colour, double width);
// The positive numbers of a list separated by commas, semicolons or white
// space (C locale), in input order, times `metresPerUnit`; others dropped.
std::vector<double> parseRadii(const QString &text, double metresPerUnit);
// The layer under `key` padded by 3 % (at least 0.001°) on each side, or
// the input's view extent when there is no such layer or it has no bounds
// (none when that extent is not a valid box).
std::optional<vesk::gis::Bounds> areaOfInterest(const ToolInput &input, const QString &key);
// n × n heights over the box from the engine (not null); every sample NaN
// when the engine's reply has the wrong size. n is clamped to 2 … 4096.
vesk::geoprocessing::Grid elevationGrid(vesk::map::engine::MapFacade *engine, const vesk::gis::Bounds &box, int n);
// The sampling resolution elevationGrid asks for: the box's larger ground
// side over n, at least 1 m.
double elevationResolution(const vesk::gis::Bounds &box, int n);
// A raster output of the grid coloured through the named ramp at 64 colours.
RasterOutput makeRasterOutput(const QString &name, const vesk::geoprocessing::Grid &grid, const QString &ramp, double low,
                              double high, const QString &units, int alpha);
// A raster output of the grid shown as `image` (coloured by the caller);
// `ramp`, `low` and `high` name its colours for the legend.
RasterOutput rasterOutput(const QString &name, const vesk::geoprocessing::Grid &grid, vesk::geoprocessing::GridImage image,
                          const QString &ramp, double low, double high, const QString &units);

// Removes every vertex with a NaN or infinite longitude or latitude from the
// layer's geometries (parts and rings left empty go too, and a polygon whose
// outer ring goes); the number removed. Features stay, so indices into the
// layer (selections) keep their meaning.
std::size_t dropNonFiniteVertices(vesk::gis::FeatureSet &set);
// The note of a run that skipped `count` (> 0) such vertices:
// "1 vertex without a finite position skipped", "N vertices … skipped".
QString skippedVerticesNote(std::size_t count);

// The nine stops of the aspect raster, north through east, south and west back to north.
extern const std::vector<vesk::gis::measures::Rgb> compassColours;

} // namespace vesk::geoprocessing::tools
