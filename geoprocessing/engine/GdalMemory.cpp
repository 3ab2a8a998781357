#include "geoprocessing/engine/GdalMemory.h"

#include <charconv>

#include <gdal_priv.h>

namespace vesk::geoprocessing {

GDALDriver *memoryDriver(bool forRaster)
{
    GDALDriverManager *manager = GetGDALDriverManager();
    GDALDriver *mem = manager->GetDriverByName("MEM");
    if (forRaster)
        return mem;
    // Chosen by what the driver can hold, not by name alone: "MEM" gained
    // vector layers only in later GDAL versions.
    if (mem && mem->GetMetadataItem(GDAL_DCAP_VECTOR) != nullptr)
        return mem;
    GDALDriver *memory = manager->GetDriverByName("Memory");
    if (memory && memory->GetMetadataItem(GDAL_DCAP_VECTOR) != nullptr)
        return memory;
    return nullptr;
}

std::string gdalNumber(double value, int precision)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("nan");
}

} // namespace vesk::geoprocessing
