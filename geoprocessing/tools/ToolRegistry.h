#pragma once

// The program's fixed catalogue of 41 geoprocessing tools, built once on
// first use and read-only afterwards (any thread may read it).

#include <QString>
#include <QStringList>

#include <vector>

#include "geoprocessing/tools/ToolModel.h"

namespace vesk::geoprocessing::tools {

// "Meters", "Kilometers", "Feet", "Miles", "Nautical miles".
extern const QStringList distanceUnitNames;
// "Draft (256 cells)", "Standard (512 cells)", "Fine (1024 cells)".
extern const QStringList resolutionNames;

// A new copy of the whole catalogue, built from scratch (toolRegistry keeps
// the one the program uses).
std::vector<ToolSpec> buildRegistry();
// The catalogue in its order: Overlay, Geometry, Create, Terrain, Density,
// Selection. Built on the first call (thread-safe), kept until exit.
const std::vector<ToolSpec> &toolRegistry();
// The tool whose id equals `id` exactly (case-sensitive); null otherwise.
// The pointer stays valid for the program's lifetime.
const ToolSpec *findTool(const QString &id);
// The shared "extent" and "resolution" parameters of the terrain surface
// tools, followed by `own`.
std::vector<ToolParam> withTerrainParams(std::vector<ToolParam> own);

} // namespace vesk::geoprocessing::tools
