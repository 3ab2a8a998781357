#pragma once

// The runners of the catalogue's tools, one per tool id (the six terrain
// products share runTerrainProduct). Each reads its parameters from the
// input by key and reports failure only through ToolOutput::error. They
// keep no state and touch nothing but their input, its layer copies and,
// for terrain tools, the engine's height service.

#include "geoprocessing/tools/ToolModel.h"

namespace vesk::geoprocessing::tools {

// Overlay
ToolOutput runBuffer(const ToolInput &in);
ToolOutput runClip(const ToolInput &in);
ToolOutput runErase(const ToolInput &in);
ToolOutput runIntersect(const ToolInput &in);
ToolOutput runUnion(const ToolInput &in);
ToolOutput runDissolve(const ToolInput &in);
ToolOutput runMerge(const ToolInput &in);
ToolOutput runSpatialJoin(const ToolInput &in);
ToolOutput runCountPoints(const ToolInput &in);
ToolOutput runNear(const ToolInput &in);

// Geometry
ToolOutput runConvexHull(const ToolInput &in);
ToolOutput runConcaveHull(const ToolInput &in);
ToolOutput runCentroids(const ToolInput &in);
ToolOutput runEnvelopes(const ToolInput &in);
ToolOutput runVertices(const ToolInput &in);
ToolOutput runPolygonsToLines(const ToolInput &in);
ToolOutput runLinesToPolygons(const ToolInput &in);
ToolOutput runExplode(const ToolInput &in);
ToolOutput runSimplify(const ToolInput &in);
ToolOutput runDensify(const ToolInput &in);
ToolOutput runRepair(const ToolInput &in);
ToolOutput runGeometryAttributes(const ToolInput &in);

// Create
ToolOutput runGrid(const ToolInput &in);
ToolOutput runRings(const ToolInput &in);
ToolOutput runDelaunay(const ToolInput &in);
ToolOutput runThiessen(const ToolInput &in);

// Terrain
ToolOutput runContours(const ToolInput &in);
// Hillshade 0, slope 1, aspect 2, terrain ruggedness 4, topographic position 5, curvature 6.
ToolOutput runTerrainProduct(const ToolInput &in, int kind);
ToolOutput runTint(const ToolInput &in);
ToolOutput runZonal(const ToolInput &in);
ToolOutput runCutFill(const ToolInput &in);

// Density
ToolOutput runDensity(const ToolInput &in);
ToolOutput runIdw(const ToolInput &in);

// Selection
ToolOutput runSelectByAttributes(const ToolInput &in);
ToolOutput runSelectByLocation(const ToolInput &in);
ToolOutput runSummary(const ToolInput &in);

} // namespace vesk::geoprocessing::tools
