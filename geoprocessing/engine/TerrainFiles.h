#pragma once

#include <cstddef>
#include <string>

#include "base/Result.h"
#include "geoprocessing/engine/TerrainProducts.h"

namespace vesk::geoprocessing {

// The terrain product `kind` (as `terrainProduct`) of the first band of the
// raster at `elevationPath`, written as a one-band Float32 GeoTIFF at
// `productPath` with the same size, georeferencing and projection; no data
// is NaN in both. Cell sizes come from the raster's transform: in metres
// as they are for a projected or unreferenced raster, from degrees (as
// `Grid` measures them, at the middle latitude) for a geographic one.
//
// The grid is read and written in strips (`terrainProductInStrips`), so a
// raster of any size is worked within `memoryBound` bytes plus GDAL's own
// buffers of one strip; it is refused with "the grid is too large for a
// terrain product" only when four of its rows do not fit the bound.
// Failures: "the elevation could not be opened", "the product cannot be
// written over its elevation", "the product could not be created", and
// the strip work's own sentences.
base::Status terrainProductFile(const std::string &elevationPath, const std::string &productPath, int kind, double azimuth,
                                double altitude, double zFactor, std::size_t memoryBound = terrainStripBytes);

} // namespace vesk::geoprocessing
