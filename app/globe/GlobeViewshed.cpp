// The viewshed: the job on the viewshed pool, the drape and ring on the map,
// and the summary texts.
#include "app/globe/GlobeViewshed.h"
#include "geoprocessing/engine/Viewshed.h"
#include "map/engine/facade/MapFacade.h"

#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace vesk::app::globe {

namespace {

// Turns an observer position into a coloured overlay through one background job and one queued
// answer. A request either starts the job through computeAt or, while the terrain isn't ready, is
// parked until startPending. The job reads heights, computes the mask and pixels away from the
// object's members, then posts everything to done, which alone puts a result on the map. Each
// start and each clear raises m_generation, and done drops an answer whose number is no longer
// current.
constexpr double kMetresPerDegree = 111'320.0;
constexpr double kPi = 3.14159265358979323846;
// An odd number of grid points a side puts the observer on the middle point,
// exactly where it was placed.
constexpr int kGridPoints = 257;

// The C locale keeps the decimal point the same whatever the user's locale.
QString fixed(double value, int decimals) { return QLocale::c().toString(value, 'f', decimals); }

} // namespace

GlobeViewshed::GlobeViewshed(GlobeViewshedHooks hooks) : m_hooks(std::move(hooks)), m_pool(new QThreadPool(this))
{
    // With one thread, jobs run one after another; a superseded job still runs to its end before
    // the next one starts.
    m_pool->setMaxThreadCount(1);
}

// Waits for the job bodies only: their queued calls to done may still be undelivered, so jobs()
// can stay above zero afterwards.
void GlobeViewshed::waitForDone() { m_pool->waitForDone(); }

void GlobeViewshed::viewshedFrom(double lat, double lon)
{
    m_hooks.endPlacement();
    m_hooks.toolStateChanged();
    if (m_hooks.terrainReady())
        computeAt(lat, lon);
    else
        m_pendingObserver = std::make_pair(lat, lon);
}

void GlobeViewshed::setSettings(const ViewshedSettings &settings)
{
    // A job already started keeps its own copy of the old settings; a parked observer gets the new
    // ones, since computeAt reads them when it starts.
    m_settings = settings;
    if (m_shown)
        computeAt(m_observer.first, m_observer.second);
}

void GlobeViewshed::clear()
{
    // Makes the answer of a running job stale. m_jobs stays as it is, because done still counts
    // that job down.
    ++m_generation;
    m_shown = false;
    m_pendingObserver.reset();
    m_hooks.endPlacement();
    m_hooks.engine->setDrapeImage(std::nullopt);
    m_hooks.engine->setViewshedRing(std::nullopt);
    m_hooks.toolStateChanged();
    m_hooks.summary(QString());
    m_hooks.redraw();
}

void GlobeViewshed::startPending()
{
    // Emptied before the job starts, so a second call starts nothing.
    if (const auto observer = std::exchange(m_pendingObserver, std::nullopt))
        computeAt(observer->first, observer->second);
}

void GlobeViewshed::computeAt(double lat, double lon)
{
    const int generation = ++m_generation;
    ++m_jobs;
    const ViewshedSettings settings = m_settings;
    const double r = settings.radiusM;
    const double dLat = r / kMetresPerDegree;
    // A degree of longitude shrinks with the cosine of the latitude. The floor of 0.01, reached at
    // about 89.4 degrees, keeps dLon finite at the poles.
    const double c = std::max(std::cos(lat * kPi / 180.0), 0.01);
    const double dLon = r / (kMetresPerDegree * c);
    const double north = lat + dLat;
    const double south = lat - dLat;
    const double west = lon - dLon;
    const double east = lon + dLon;
    // 257 points have 256 gaps: a radius of 8000 m gives cells of 16000 / 256 = 62.5 m.
    const int cells = kGridPoints - 1;
    const double cellNS = (north - south) * kMetresPerDegree / cells;
    const double cellEW = (east - west) * kMetresPerDegree * c / cells;
    vesk::map::engine::GeoImage image;
    // Grid points are pixel centres, so the image box reaches half a cell beyond the outer points
    // on each side.
    image.south = south - (north - south) / cells / 2.0;
    image.north = north + (north - south) / cells / 2.0;
    image.west = west - (east - west) / cells / 2.0;
    image.east = east + (east - west) / cells / 2.0;
    image.width = kGridPoints;
    image.height = kGridPoints;
    const QString label = QStringLiteral("%1°, %2°").arg(fixed(lat, 5), fixed(lon, 5));
    m_hooks.message(tr("Viewshed: computing from %1…").arg(label));
    m_hooks.summary(tr("Computing from %1…").arg(label));

    vesk::map::engine::MapFacade *map = m_hooks.engine;
    QPointer<GlobeViewshed> self(this);
    m_pool->start([=]() mutable {
        const vesk::map::engine::HeightGrid grid =
            map->heightGrid(south, west, north, east, kGridPoints, std::min(cellEW, cellNS));
        // A missing mask, a rejected grid and a grid of the wrong size all reach done as hasMask
        // false.
        std::optional<std::vector<std::uint8_t>> mask;
        try {
            mask = vesk::geoprocessing::computeViewshed(grid.heights, grid.n,
                                                        {cellEW, cellNS, settings.observerM, settings.targetM, settings.radio});
        } catch (const std::invalid_argument &) {
            mask.reset();
        }
        // A grid of another size than asked for cannot be laid on the image box.
        if (mask && grid.n != kGridPoints)
            mask.reset();
        long count = 0;
        if (mask)
            image.pixels = vesk::geoprocessing::viewshedPixels(*mask, kGridPoints, cellEW, cellNS, r, count);
        else
            image.pixels.assign(std::size_t(kGridPoints) * kGridPoints * 4, 0);
        // Square metres to square kilometres: 1000 visible cells of 62.5 m a side give about
        // 3.906.
        const double area = double(count) * cellEW * cellNS / 1'000'000.0;
        const bool hasMask = mask.has_value();
        // The view waits for the viewshed jobs before it (and this) goes, so this is alive here.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, hasMask, area, label, lat, lon, settings, image = std::move(image)] {
                self->done(generation, hasMask, area, label, lat, lon, settings, image);
            },
            Qt::QueuedConnection);
    });
}

void GlobeViewshed::done(int generation, bool hasMask, double areaKm2, const QString &label, double lat, double lon,
                         const ViewshedSettings &s, const vesk::map::engine::GeoImage &image)
{
    // Counted down before the generation check, so that dropped answers leave the count too.
    --m_jobs;
    if (generation != m_generation) {
        m_hooks.redraw();
        return;
    }
    if (!hasMask) {
        m_hooks.message(tr("Viewshed from %1: no elevation under the observer, so nothing to see from.").arg(label));
        m_hooks.summary(tr("No elevation under %1, so nothing to see from").arg(label));
        m_hooks.redraw();
        return;
    }
    m_hooks.engine->setDrapeImage(image);
    m_hooks.engine->setViewshedRing(vesk::map::engine::Ring{vesk::map::engine::GeoPoint{lat, lon, std::nullopt}, s.radiusM});
    // Recorded only for a result that was drawn, so setSettings recomputes from the observer on
    // the map.
    m_observer = {lat, lon};
    m_shown = true;
    m_hooks.redraw();
    const QString target = s.targetM > 0 ? tr("targets %1 m up").arg(fixed(s.targetM, 0)) : tr("targets at ground level");
    m_hooks.summary(tr("≈ %1 km² visible within %2 km of %3").arg(fixed(areaKm2, 2), fixed(s.radiusM / 1000.0, 0), label));
    m_hooks.message(tr("Viewshed from %1: ≈ %2 km² visible within %3 km — %4, eye height %5 m, %6.")
                        .arg(label, fixed(areaKm2, 3), fixed(s.radiusM / 1000.0, 0),
                             s.radio ? tr("radio (4/3 earth)") : tr("optical"), fixed(s.observerM, 0), target));
}

} // namespace vesk::app::globe
