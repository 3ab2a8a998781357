/*
 * Configures GDAL for the whole process and offers scoped overrides for one thread. setGdalData
 * sets the data paths before ensureGdalSetup registers the drivers. ShapefileIndexGuard rests on
 * ScopedThreadConfig to override the process-wide SHAPE_RESTORE_SHX for a single path.
 */
#include "gis/GdalSetup.h"

#include <mutex>

#include "gis/FileNames.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace vesk::gis {

namespace {

bool indexFileMissing(const std::string &path)
{
    if (fileExtension(path) != "shp")
        return false;
    // Cutting three characters keeps the dot: "roads.shp" becomes "roads.", ready for either
    // spelling of the index suffix.
    const std::string base = path.substr(0, path.size() - 3);
    VSIStatBufL stat;
    return VSIStatL((base + "shx").c_str(), &stat) != 0 && VSIStatL((base + "SHX").c_str(), &stat) != 0;
}

void CPL_STDCALL captureError(CPLErr errorClass, CPLErrorNum, const char *message)
{
    // Only CE_Failure and CE_Fatal get past this test; each one replaces the text kept before it.
    if (errorClass <= CE_Warning || message == nullptr)
        return;
    auto *text = static_cast<std::string *>(CPLGetErrorHandlerUserData());
    if (text != nullptr)
        *text = message;
}

} // namespace

void ensureGdalSetup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        CPLSetConfigOption("GDAL_FILENAME_IS_UTF8", "YES");
        CPLSetConfigOption("SHAPE_RESTORE_SHX", "YES");
        CPLSetConfigOption("OGR_GEOJSON_MAX_OBJ_SIZE", "0");
        CPLSetConfigOption("CPL_LOG_ERRORS", "OFF");
        GDALAllRegister();
    });
}

void setGdalData(const std::string &dataDir)
{
    if (!dataDir.empty()) {
        const std::string gdalDir = dataDir + "/gdal";
        const std::string projDir = dataDir + "/proj";
        CPLSetConfigOption("GDAL_DATA", gdalDir.c_str());
        const char *const paths[] = {projDir.c_str(), nullptr};
        OSRSetPROJSearchPaths(paths);
    }
    ensureGdalSetup();
}

GdalErrorCapture::GdalErrorCapture() { CPLPushErrorHandlerEx(captureError, &m_text); }

GdalErrorCapture::~GdalErrorCapture() { CPLPopErrorHandler(); }

ScopedThreadConfig::ScopedThreadConfig(const char *key, const char *value) : m_key(key)
{
    if (value == nullptr)
        return;
    // Only the thread's own value is saved. When there was none, the destructor clears the
    // override with null, and the process-wide setting applies again.
    if (const char *previous = CPLGetThreadLocalConfigOption(key, nullptr)) {
        m_previous = previous;
        m_hadPrevious = true;
    }
    CPLSetThreadLocalConfigOption(key, value);
    m_changed = true;
}

ScopedThreadConfig::~ScopedThreadConfig()
{
    if (m_changed)
        CPLSetThreadLocalConfigOption(m_key.c_str(), m_hadPrevious ? m_previous.c_str() : nullptr);
}

// With the index missing, the null value leaves the process-wide "YES" in force.
ShapefileIndexGuard::ShapefileIndexGuard(const std::string &path)
    : m_option("SHAPE_RESTORE_SHX", indexFileMissing(path) ? nullptr : "NO")
{}

} // namespace vesk::gis
