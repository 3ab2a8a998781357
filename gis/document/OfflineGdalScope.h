#pragma once

#include "base/NonCopyable.h"

namespace vesk::gis::document {

// While one lives, GDAL reaches no network by any route: HTTP fetches fail
// at once, and every network file system (/vsicurl/, /vsicurl_streaming/,
// the cloud stores /vsis3/, /vsigs/, /vsiaz/, /vsiadls/, /vsioss/,
// /vsiswift/, /vsiwebhdfs/ and their streaming forms) refuses every call,
// however the name reached GDAL (a local .vrt that points at one included).
// The file systems refuse on every thread while any scope lives; refused
// requests are counted for the thread that made them, so a loader can tell
// which source asked for the network. Destroy on the thread that made it,
// in reverse order of creation.
class OfflineGdalScope : private vesk::base::NonCopyable {
public:
    OfflineGdalScope();
    ~OfflineGdalScope();

    // Network requests refused on this thread since the scope began.
    int refusedRequests() const;

private:
    bool m_pushed = false;
    char *m_previousAllowedFile = nullptr;
    int m_refusedAtStart = 0;
};

} // namespace vesk::gis::document
