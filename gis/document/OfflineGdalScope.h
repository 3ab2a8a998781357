#pragma once

#include "base/NonCopyable.h"

namespace vesk::gis::document {

// While one lives, GDAL reaches no network by any route: HTTP fetches fail
// at once, and every network file system (/vsicurl/, /vsicurl_streaming/,
// the cloud stores /vsis3/, /vsigs/, /vsiaz/, /vsiadls/, /vsioss/,
// /vsiswift/, /vsiwebhdfs/ and their streaming forms) refuses every call,
// however the name reached GDAL (a local .vrt that points at one included).
// With the reach AllThreads the file systems refuse on every thread while
// the scope lives; with ThisThread only on the thread that made it and on
// threads that took over its GDAL configuration (CPLGetThreadLocalConfigOptions,
// as the importer's helper readers do), so a file read on a worker keeps
// the window's own network uses working. HTTP fetches are refused on the
// scope's thread in both. Refused requests are counted for the thread that
// made them, so a loader can tell which source asked for the network.
// Destroy on the thread that made it, in reverse order of creation.
class OfflineGdalScope : private vesk::base::NonCopyable {
public:
    enum class Reach { AllThreads, ThisThread };

    explicit OfflineGdalScope(Reach reach = Reach::AllThreads);
    ~OfflineGdalScope();

    // Network requests refused on this thread since the scope began.
    int refusedRequests() const;

private:
    Reach m_reach;
    bool m_pushed = false;
    char *m_previousAllowedFile = nullptr;
    int m_refusedAtStart = 0;
};

} // namespace vesk::gis::document
