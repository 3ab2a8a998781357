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
// segments whose length in metres is not finite are skipped. Used on the GUI
// thread only.

#include "app/reference/OverlayHooks.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace vesk::app::globe { class GlobeView; }
namespace vesk::app::workbench { class GisWorkbench; }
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

class CountyOverlays : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxFileBytes = qint64(32) << 20;
    static constexpr std::size_t kMaxReserved = 65536;
    static constexpr int kMaxRetries = 40;

    CountyOverlays(vesk::app::workbench::GisWorkbench *workbench, vesk::app::globe::GlobeView *globe, QObject *parent);
    // The same over the caller's hooks, reading the given file (tests).
    CountyOverlays(OverlayHooks hooks, QString dataPath, QObject *parent);

    // Switches the lines on (loading the file the first time) or off.
    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }

    // The loaded areas, in file order, after shared edges were removed.
    const std::vector<CountyShape> &counties() const { return m_counties; }
    // A refresh is due.
    bool refreshPending() const { return m_refreshTimer.isActive(); }

    // The areas of a GeoJSON text (Polygon and MultiPolygon features; other
    // geometries, short rings and short positions skipped), before shared
    // edges are removed. Text that is not JSON, nests too deep or has no
    // "features" array gives none.
    static std::vector<CountyShape> readCounties(const QByteArray &text);
    // Keeps every edge (an unordered pair of exactly equal points) only in
    // the first piece that holds it, splitting rings where they run along
    // an edge met before; consecutive equal points are passed over. Areas
    // keep their names and bounds; pieces of fewer than two points go.
    static void removeSharedEdges(std::vector<CountyShape> &counties);
    // Cuts one polyline into dashes of `dash` metres with gaps of `gap`
    // metres (the phase running on across its segments) and appends to
    // `out` each dash of at least two points one of which lies in `box`
    // (ends included). Zero-length and non-finite segments are passed over.
    static void dashPolyline(const std::vector<std::pair<double, double>> &piece, double dash, double gap,
                             const base::GeoBox &box, std::vector<std::vector<std::pair<double, double>>> &out);

public slots:
    // Restarts the 350 ms refresh timer while the lines are on.
    void scheduleRefresh();

signals:
    void message(const QString &line);

private slots:
    void refresh();

private:
    bool load();
    void removeLines();

    OverlayHooks m_hooks;
    QString m_dataPath;
    QTimer m_refreshTimer;
    std::vector<CountyShape> m_counties;
    bool m_loadAttempted = false;
    bool m_enabled = false;
    std::int32_t m_retries = 0;
};

} // namespace vesk::app::reference
