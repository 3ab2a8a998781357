#pragma once

#include <string>

#include "base/NonCopyable.h"

namespace vesk::gis {

// Points GDAL at `dataDir`/gdal and PROJ at `dataDir`/proj (when `dataDir`
// is not empty), then runs ensureGdalSetup.
void setGdalData(const std::string &dataDir);

// The one-time GDAL configuration (UTF-8 file names, shapefile index
// restore, no GeoJSON object size limit, no GDAL error log) and driver
// registration. Runs once per process; later and concurrent callers return
// when it is done. Every GDAL user calls it first.
void ensureGdalSetup();

// While it lives, GDAL's messages on the calling thread are swallowed and
// the text of the last failure (CE_Failure or worse) is kept. Destroy on
// the thread that made it, in reverse order of creation.
class GdalErrorCapture : private vesk::base::NonCopyable {
public:
    GdalErrorCapture();
    ~GdalErrorCapture();

    // The last failure text seen while this object lived; empty when none.
    const std::string &text() const { return m_text; }

private:
    std::string m_text;
};

// Sets a GDAL configuration option for the calling thread only while it
// lives (a null value leaves the option alone), then restores what was set
// before.
class ScopedThreadConfig : private vesk::base::NonCopyable {
public:
    ScopedThreadConfig(const char *key, const char *value);
    ~ScopedThreadConfig();

private:
    std::string m_key;
    std::string m_previous;
    bool m_hadPrevious = false;
    bool m_changed = false;
};

// GDAL 3.6 rebuilds a shapefile's index file on every open while
// "SHAPE_RESTORE_SHX" is on, also when the index is there: it writes into
// the user's data and fails where it cannot write (zip packages, read-only
// folders). Keeps the rebuild for the one case it is meant for, a .shp path
// whose index file is missing, and turns it off on this thread otherwise.
class ShapefileIndexGuard {
public:
    explicit ShapefileIndexGuard(const std::string &path);

private:
    ScopedThreadConfig m_option;
};

} // namespace vesk::gis
