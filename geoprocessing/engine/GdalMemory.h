#pragma once

#include <string>

class GDALDriver;

namespace vesk::geoprocessing {

// GDAL's in-memory driver for transient datasets: "MEM" for rasters; for
// vector layers "MEM" when that driver can hold vector data, else
// "Memory" (GDAL before 3.11 has vector data only in "Memory"). Null when
// no suitable driver is registered. Call ensureGdalSetup first.
GDALDriver *memoryDriver(bool forRaster);

// A number as printf's "%.<precision>g" writes it in the C locale, for
// GDAL option texts: the user's locale (a decimal comma) never leaks in.
std::string gdalNumber(double value, int precision);

} // namespace vesk::geoprocessing
