#pragma once

// County and provincial boundaries as dashed lines with a dark casing, read
// once from "data/boundaries.geojson" the first time they are switched on. A
// border two neighbouring areas share is kept once (with the area met first
// in the file), so each border is dashed a single time. The lines follow the
// view: 350 ms after the camera comes to rest the areas that meet the
// visible ground are dashed at 3.5 screen pixels on, 3 off, and handed to
// the GIS workbench as two live line layers; below zoom 5 both are removed.
//
// Limits: the file is read only up to kMaxFileBytes (32 MiB) and nested at
// most base::kMaxJsonNesting deep (larger or deeper text loads nothing);
// room is reserved for at most kMaxReserved areas ahead; vertex numbers are
// 32-bit. Positions that are not finite numbers read as 0, and
// segments whose length in metres is not finite are skipped. The file is
// read, parsed and rid of its shared borders on a worker thread, so that
// switching on returns at once; the areas are handed back to the GUI thread,
// where everything else runs, and the lines drawn as soon as they arrive.
// An overlay destroyed while reading drops the result and the worker stops
// at its next step.

#include "app/reference/ReferenceOverlay.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace vesk::app::reference {

// One area of the file: its name (the "County" property), the bounds of
// every position read for it, and its outline as polylines of (longitude,
// latitude) points. After loading, each piece holds only edges that no
// earlier area holds and has at least two points.
struct CountyShape {
    QString name;
    double minLon = std::numeric_limits<double>::max();
    double minLat = std::numeric_limits<double>::max();
    double maxLon = -std::numeric_limits<double>::max();
    double maxLat = -std::numeric_limits<double>::max();
    std::vector<std::vector<std::pair<double, double>>> pieces;
};

class CountyOverlays : public ReferenceOverlay {
    Q_OBJECT
public:
    static constexpr qint64 kMaxFileBytes = qint64(32) << 20;
    static constexpr std::size_t kMaxReserved = 65536;
    static constexpr int kMaxRetries = 40;

    CountyOverlays(vesk::app::workbench::GisWorkbench *workbench, vesk::app::globe::GlobeView *globe, QObject *parent);
    // The same over the caller's hooks, reading the given file (tests).
    CountyOverlays(OverlayHooks hooks, QString dataPath, QObject *parent);
    ~CountyOverlays() override;

    // Switches the lines on or off. The first switch-on starts reading the
    // file and returns; the lines appear when it is read, if still on. A
    // file that gives no area is said to be missing and turns the lines off.
    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    // The file is being read.
    bool isLoading() const { return m_loading; }

    // The loaded areas, in file order, after shared edges were removed.
    const std::vector<CountyShape> &counties() const { return m_counties; }

    // The areas of a GeoJSON text (Polygon and MultiPolygon features; other
    // geometries, short rings and short positions skipped), before shared
    // edges are removed. Text that is not JSON, nests too deep or has no
    // "features" array gives none; so does setting `cancelled` meanwhile.
    static std::vector<CountyShape> readCounties(const QByteArray &text, const std::atomic<bool> *cancelled = nullptr);
    // The areas of the file at `path` (read up to kMaxFileBytes), shared
    // edges removed and areas left without pieces dropped; none when the
    // file can't be read or gives none, or when `cancelled` is set
    // meanwhile. Safe on any thread.
    static std::vector<CountyShape> loadCounties(const QString &path, const std::atomic<bool> *cancelled = nullptr);
    // Keeps every edge (an unordered pair of exactly equal points) only in
    // the first piece that holds it, splitting rings where they run along
    // an edge met before; consecutive equal points are passed over. Areas
    // keep their names and bounds; pieces of fewer than two points go.
    // Setting `cancelled` stops it between areas, the rest left as they were.
    static void removeSharedEdges(std::vector<CountyShape> &counties, const std::atomic<bool> *cancelled = nullptr);
    // Cuts one polyline into dashes of `dash` metres with gaps of `gap`
    // metres (the phase running on across its segments) and appends to
    // `out` each dash of at least two points one of which lies in `box`
    // (ends included). Zero-length and non-finite segments are passed over.
    static void dashPolyline(const std::vector<std::pair<double, double>> &piece, double dash, double gap,
                             const base::GeoBox &box, std::vector<std::vector<std::pair<double, double>>> &out);

private:
    // The refresh timer waits 350 ms while the lines are on.
    bool isShowing() const override { return m_enabled; }
    void refresh() override;

    using LoadResult = std::shared_ptr<std::vector<CountyShape>>;

    bool load();
    void loadFinished();
    void removeLines();

    QString m_dataPath;
    std::vector<CountyShape> m_counties;
    bool m_loadAttempted = false;
    bool m_loading = false;
    bool m_enabled = false;
    std::int32_t m_retries = 0;
    // Set when the overlay goes while the worker reads; shared with it.
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    QFutureWatcher<LoadResult> m_loadWatcher;
};

} // namespace vesk::app::reference
