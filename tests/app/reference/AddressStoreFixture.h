/*
 * Answers S3-style listing and byte-range requests from memory, and feeds an address overlay
 * through hooks that read plain fields and record what it draws. A test builds tiles, packs them
 * into an archive, puts that under a release name and lists the release, then points an overlay at
 * the store. Server requests and test code meet in the store's state, which one mutex guards. The
 * overlay's side has no lock and is meant for one thread.
 */
#pragma once

// A loopback object store holding a listing and one address archive per
// release, and an address overlay over it with a view, a clock, a cache
// folder and settings of its own. The store can fail tile reads after a
// number of them, hold tile reads until released, or be down altogether.

#include "app/reference/AddressOverlays.h"
#include "tests/app/reference/ArchiveServer.h"
#include "tests/app/reference/PoiTiles.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::test::reference {

inline constexpr double kAddressPi = 3.14159265358979;

struct AddressStore {
    using Request = LoopbackHttpServer::Request;
    using Response = LoopbackHttpServer::Response;

    std::mutex mutex;
    std::condition_variable released;
    std::string listing;
    std::uint64_t listingFiller = 0;             // a listing of this many filler bytes instead
    std::map<std::string, std::string> archives; // release -> archive
    int listings = 0;
    std::vector<std::string> ranges; // path and range of every archive request
    int tileReads = 0;               // archive reads other than the head
    int failAfter = -1;              // tile reads after this many answer 503 (-1: never)
    bool down = false;               // every request answers 503
    bool gated = false;              // tile reads wait until the gate opens
    int waiting = 0;                 // tile reads waiting at the gate
    // Declared last, so it starts after the state its handler uses and is destroyed before it.
    LoopbackHttpServer server{[this](const Request &r) { return answer(r); }};

    // An outage comes before everything else, even the listing. Requests that are not the exact
    // listing query are recorded as archive reads, whether or not their release exists.
    Response answer(const Request &r)
    {
        std::unique_lock lock(mutex);
        Response response;
        if (down) {
            response.status = 503;
            return response;
        }
        if (r.path == "/" && r.query == "list-type=2&prefix=tiles/&delimiter=/") {
            ++listings;
            if (listingFiller) {
                response.generatedBytes = listingFiller;
                return response;
            }
            response.body = listing;
            // An empty string means a broken listing and gives 500. A listing of no releases, as
            // list({}) builds, is still valid XML and gives 200.
            response.status = listing.empty() ? 500 : 200;
            return response;
        }
        const auto range = r.headers.find("range");
        const std::string asked = range == r.headers.end() ? "" : range->second;
        // Recorded before the gate, so rangeCount() includes reads that are still waiting or that
        // fail later.
        ranges.push_back(r.path + " " + asked);
        // The first 16 KiB of a PMTiles archive hold its header and root directory. That read is
        // never held, failed or counted, so an overlay can open an archive while its tiles are
        // stuck.
        if (asked != "bytes=0-16383") {
            ++waiting;
            // Waiting gives up the mutex, so other requests, the counters and setGate() carry on
            // meanwhile. After 20 seconds the read goes ahead even if the gate is still shut, so a
            // forgotten gate can't hang the server for good.
            released.wait_for(lock, std::chrono::seconds(20), [this] { return !gated; });
            --waiting;
            // With failAfter = 2 the first two reads are served and bring the count to 2; the
            // third and later ones get 503 and leave it there. With 0 even the first fails.
            if (failAfter >= 0 && tileReads >= failAfter) {
                response.status = 503;
                return response;
            }
            ++tileReads;
        }
        for (const auto &[release, archive] : archives)
            if (r.path == "/tiles/" + release + "/addresses.pmtiles")
                return rangeAnswer(archive, r);
        response.status = 404;
        return response;
    }

    QString base() const
    {
        // The trailing slash is cut, so paths can be appended with their own.
        QString url = QString::fromStdString(server.url("/"));
        url.chop(1);
        return url;
    }
    void list(const std::vector<std::string> &releases)
    {
        std::lock_guard lock(mutex);
        listing = "<?xml version=\"1.0\"?><ListBucketResult><Name>tiles</Name>";
        for (const auto &r : releases)
            listing += "<CommonPrefixes><Prefix>tiles/" + r + "/</Prefix></CommonPrefixes>";
        listing += "</ListBucketResult>";
    }
    void setGate(bool closed)
    {
        {
            std::lock_guard lock(mutex);
            gated = closed;
        }
        // Notified after the lock is dropped, so woken reads can take it at once. Closing the gate
        // notifies too, but the waiters check the flag again and stay.
        released.notify_all();
    }
    int waitingCount()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }
    size_t rangeCount()
    {
        std::lock_guard lock(mutex);
        return ranges.size();
    }
    int tileReadCount()
    {
        std::lock_guard lock(mutex);
        return tileReads;
    }
    int listingCount()
    {
        std::lock_guard lock(mutex);
        return listings;
    }
};

using AddressProps = std::map<std::string, std::variant<std::string, double>>;

// Points are longitude first, then latitude. The column and row must be those under which the tile
// is stored in the archive, which holds zoom 14 alone.
inline std::string addressTile(int x, int y, const std::vector<std::pair<std::pair<double, double>, AddressProps>> &points)
{
    std::vector<TileFeatureSpec> features;
    for (const auto &[lonLat, props] : points)
        features.push_back(TileFeatureSpec{1, {lonLat}, props});
    return tileBytes({tileLayer("address", features, 14, x, y)});
}

inline std::string addressArchive(const std::map<std::tuple<int, int, int>, std::string> &tiles)
{
    // The archive writer works on files, so the bytes take a detour through a temporary folder.
    const auto path = makeTempDir("addr") / "addresses.pmtiles";
    writeTileArchive(path, tiles, 14, 14, true);
    return readFile(path);
}

// The middle of a zoom-14 column or row, in degrees.
inline double columnLon(int x) { return (x + 0.5) / 16384.0 * 360.0 - 180.0; }
// Inverse Web Mercator for the row's middle, with 16384 = 2^14 rows. Row 8192 is the first south
// of the equator and gives about -0.011°.
inline double rowLat(int y) { return std::atan(std::sinh(kAddressPi * (1.0 - 2.0 * (y + 0.5) / 16384.0))) * 180.0 / kAddressPi; }

// The hooks capture this object's address, so it must stay where it was built and not be moved.
struct AddressOverlay {
    struct View {
        // The ground box reaches half a degree value either way, here 0.0008° or about 89 m from
        // south to north. It doesn't follow mpp: zooming alone leaves the box unchanged.
        double lat = 37.7585, lon = -122.4148, mpp = 0.5, half = 0.0004;
    };
    View view;
    std::vector<vesk::gis::document::LivePoint> shown;
    int layerUpdates = 0;
    qint64 clock = 1'750'000'000;
    QString cache;
    std::unique_ptr<QSettings> settings;
    // Declared last, so it is destroyed first, while the settings it points to and the fields its
    // hooks write still exist.
    std::unique_ptr<vesk::app::reference::AddressOverlays> overlay;

    AddressOverlay(AddressStore &store, const QString &cacheDir, const QString &settingsFile)
        : AddressOverlay(store.base(), cacheDir, settingsFile)
    {}
    AddressOverlay(const QString &storeBase, const QString &cacheDir, const QString &settingsFile)
    {
        cache = cacheDir;
        settings = std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
        vesk::app::reference::OverlayHooks hooks;
        hooks.metresPerPixel = [this] { return view.mpp; };
        hooks.target = [this] { return std::pair{view.lat, view.lon}; };
        hooks.groundBox = [this]() -> std::optional<base::GeoBox> {
            return base::GeoBox{view.lat - view.half, view.lon - view.half, view.lat + view.half, view.lon + view.half};
        };
        hooks.setLivePoints = [this](const QString &name, const std::vector<vesk::gis::document::LivePoint> &points, bool listed,
                                     double size, int labelSize, bool halo) {
            EXPECT_EQ(name, "Addresses");
            EXPECT_FALSE(listed);
            EXPECT_EQ(size, 7.0);
            EXPECT_EQ(labelSize, 10);
            EXPECT_FALSE(halo);
            shown = points;
            // Counts updates but not removals, so an empty list with an unchanged count means the
            // layer was taken away.
            ++layerUpdates;
        };
        hooks.removeLiveLayer = [this](const QString &) { shown.clear(); };
        vesk::app::reference::AddressOverlays::Services services;
        services.storeBase = storeBase;
        services.userAgent = "QUORVALE-Desktop (+https://example.invalid)";
        services.cacheDirectory = cache;
        services.settings = settings.get();
        services.nowSeconds = [this] { return clock; };
        overlay = std::make_unique<vesk::app::reference::AddressOverlays>(hooks, services, nullptr);
    }
    // Sets the ground resolution of 256-pixel Web Mercator tiles at the view's latitude, so change
    // the latitude first. At the default latitude, zoom 17 gives about 0.94 m per pixel.
    void zoom(double z) { view.mpp = std::cos(view.lat * kAddressPi / 180.0) * 156543.03392 / std::pow(2.0, z); }
};

} // namespace vesk::test::reference
