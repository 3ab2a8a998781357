/*
 * Keeps one live layer per enabled category in step with the view, from vector tiles that arrive
 * one by one. A refresh waits for the archive's directories, works out the wanted tiles, fetches
 * those not yet known and rebuilds the layers from what is held; each arriving tile then triggers
 * another rebuild. A key moves from m_inFlight to m_held or m_absent, or to neither when a later
 * refresh should ask again. Callbacks may run before the call that started them returns, so state
 * has to be updated before each call into the archive.
 */
#include "app/reference/PoiOverlays.h"
#include "app/reference/HeldTiles.h"

#include "app/shell/ShellRequest.h"
#include "base/WebMercator.h"
#include "gis/document/VectorIcons.h"
#include "style/pmtiles/TileCompression.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>
#include <unordered_map>

namespace vesk::app::reference {

namespace {

constexpr double kPi = 3.14159265358979;

QString text(const vesk::style::TileFeature &feature, const char *key)
{
    return QString::fromStdString(vesk::style::propertyText(feature, key));
}

// A feature's "_oid" as text: whole numbers written out in full, other
// numbers in their shortest exact form, so distinct ids never share a text.
QString featureId(const vesk::style::TileFeature &feature)
{
    const auto it = feature.properties.find("_oid");
    // A feature without an id gets an empty text, which rebuildLayers takes as "cannot be a known
    // duplicate".
    if (it == feature.properties.end())
        return {};
    if (const double *number = std::get_if<double>(&it->second)) {
        char buffer[64];
        const double v = *number;
        // The limit lies just under the largest 64-bit integer (about 9.223e18), beyond which the
        // conversion would be undefined. The integer form writes 100000 as "100000", where the
        // shortest floating form is "1e+05".
        const auto result = (std::trunc(v) == v && std::abs(v) < 9.2e18)
                                ? std::to_chars(buffer, buffer + sizeof buffer, std::int64_t(v))
                                : std::to_chars(buffer, buffer + sizeof buffer, v);
        // to_chars writes no terminating zero, so the length comes from the end pointer.
        return QString::fromLatin1(buffer, int(result.ptr - buffer));
    }
    return text(feature, "_oid");
}

} // namespace

const std::vector<PoiCategory> &PoiOverlays::categories()
{
    // The values stand for key, label, lines, needsLabel and colour. The table is static, so
    // pointers from findCategory stay valid after the call.
    static const std::vector<PoiCategory> table = {
        {"peaks", QStringLiteral("Mountain peaks & summits"), false, false, "#7c2d12"},
        {"passes", QStringLiteral("Mountain passes & saddles"), false, false, "#7c2d12"},
        {"trailheads", QStringLiteral("Trailheads"), false, false, "#b45309"},
        {"watersources", QStringLiteral("Springs, water & waterfalls"), false, false, "#2563eb"},
        {"crossings", QStringLiteral("Fords & dams"), false, false, "#d97706"},
        {"sar", QStringLiteral("SAR: shelters, rescue, lookouts & SOS"), false, false, "#15803d"},
        {"aviation", QStringLiteral("Helipads & airstrips"), false, false, "#0891b2"},
        {"caves", QStringLiteral("Caves"), false, false, "#57534e"},
        {"fishing", QStringLiteral("Fishing spots"), false, false, "#0e7490"},
        {"boatlaunches", QStringLiteral("Boat launches & marinas"), false, false, "#1d4ed8"},
        {"parking", QStringLiteral("Parking"), false, false, "#2563eb"},
        {"parks", QStringLiteral("National & state parks"), false, true, "#166534"},
        {"powerlines", QStringLiteral("Power lines"), true, false, "#e8590c"},
    };
    return table;
}

RangeArchive::Settings PoiOverlays::programArchive()
{
    RangeArchive::Settings s;
    // May be empty; tiles then come from the cache or the network.
    s.localPath = shippedDataFile(QStringLiteral("pois.pmtiles"));
    s.cacheRoot =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("poi-cache"));
    s.url = QUrl(shell::envOr("VESK_POI_ARCHIVE", QStringLiteral("https://data.quorvale.app/pois.pmtiles")));
    s.userAgent = shell::shellUserAgent().toUtf8();
    s.unavailableMessage = QStringLiteral("Points of interest are unavailable: the POI database could not be reached.");
    return s;
}

PoiOverlays::PoiOverlays(workbench::GisWorkbench *workbench, globe::GlobeView *globe, QObject *parent)
    : PoiOverlays(hooksFor(workbench, globe), programArchive(), parent)
{}

PoiOverlays::PoiOverlays(OverlayHooks hooks, RangeArchive::Settings archive, QObject *parent)
    : ReferenceOverlay(std::move(hooks), 500, parent)
{
    // The overlay is the parent and so deletes the archive with itself.
    m_archive = new RangeArchive(std::move(archive), this);
    connect(m_archive, &RangeArchive::message, this, &PoiOverlays::message);
}

const PoiCategory *PoiOverlays::findCategory(const QString &key)
{
    for (const PoiCategory &c : categories())
        if (QLatin1String(c.key) == key)
            return &c;
    return nullptr;
}

// Filling and removing both go through this function; a changed label therefore also changes the
// layer's name.
QString PoiOverlays::layerName(const PoiCategory &category) { return QStringLiteral("POI · ") + category.label; }

void PoiOverlays::setCategoryEnabled(const QString &key, bool on)
{
    const PoiCategory *category = findCategory(key);
    if (!category)
        return;
    if (on) {
        // Inserted before the refresh, which does nothing while the set is empty.
        m_enabled.insert(key);
        refresh();
    } else {
        m_enabled.erase(key);
        // The tiles stay held, since one tile carries the other categories too. A fetch still
        // under way cannot bring the layer back, because rebuildLayers skips disabled categories.
        m_hooks.removeLiveLayer(layerName(*category));
    }
}

void PoiOverlays::refresh()
{
    if (m_enabled.empty())
        return;
    // Runs at once when the root directory is known, otherwise after it has been read. The wanted
    // tiles are worked out inside, so they fit the view at that later moment.
    m_archive->withDirectories([this] {
        m_wanted = wantedTiles();
        for (const TileKey &key : m_wanted)
            if (!m_held.count(key) && !m_inFlight.count(key) && !m_absent.count(key))
                fetchTile(key);
        // Needed even when nothing was fetched: held tiles may already cover the new view.
        rebuildLayers();
    });
}

std::vector<PoiOverlays::TileKey> PoiOverlays::wantedTiles() const
{
    const double mpp = m_hooks.metresPerPixel();
    // Written as a negation so that NaN is turned away as well as zero and negative values.
    if (!(mpp > 0.0))
        return {};
    const auto [lat, lon] = m_hooks.target();
    // 156543.03392 is the ground size in metres of a zoom 0 pixel at the equator with 256-pixel
    // tiles. At the equator 152.87 metres per pixel gives a view zoom of 10, hence tiles of zoom 9
    // if the archive has them.
    const double viewZoom = std::log2(std::cos(lat * kPi / 180.0) * 156543.03392 / mpp);
    // Further out no tiles are wanted, and the next rebuild hands the enabled layers empty lists.
    if (!(viewZoom >= 6.0))
        return {};
    const auto &header = m_archive->header();
    const int minZoom = header ? header->minZoom : 3;
    const int maxZoom = header ? std::min(header->maxZoom, RangeArchive::kMaxZoom) : 12;
    // The cap of 64 keeps an infinite zoom from reaching the integer conversion. A view zoom of
    // 15.4 asks for 14, which an archive ending at 12 turns into 12.
    const int z = std::clamp(int(std::floor(std::min(viewZoom, 64.0))) - 1, minZoom, maxZoom);
    const auto box = m_hooks.groundBox();
    if (!box)
        return {};
    std::vector<TileKey> tiles;
    // The order carries on into rebuildLayers: of two copies of a point, the one in the tile
    // nearer the centre is kept.
    for (const base::TileXY &tile : base::tilesNearestFirst(*box, lat, lon, z, kMaxWanted))
        tiles.push_back({z, tile.x, tile.y});
    return tiles;
}

void PoiOverlays::fetchTile(const TileKey &key)
{
    // Must precede resolveTile, whose callback may run before it returns. Inserted afterwards, the
    // key would stay in flight and the tile would not be asked for again.
    m_inFlight.insert(key);
    emit activity();
    m_archive->resolveTile(key.z, key.x, key.y, [this, key](RangeArchive::Outcome outcome, const QByteArray &bytes) {
        switch (outcome) {
        case RangeArchive::Outcome::Bytes: tileArrived(key, bytes); break;
        case RangeArchive::Outcome::Absent:
            m_inFlight.erase(key);
            m_absent.insert(key);
            rebuildLayers();
            break;
        // The tile may exist but could not be looked up, so it is recorded nowhere and the next
        // refresh tries again.
        case RangeArchive::Outcome::Later:
            m_inFlight.erase(key);
            rebuildLayers();
            break;
        }
    });
}

void PoiOverlays::tileArrived(const TileKey &key, const QByteArray &bytes)
{
    m_inFlight.erase(key);
    const auto data = inflateArchiveTile(bytes, m_archive->header());
    // Also the path for a failed read, which arrives as empty bytes. The tile is not marked
    // absent, so it can be fetched again.
    if (!data) {
        rebuildLayers();
        return;
    }
    auto layers = vesk::style::decodeVectorTile(std::span(reinterpret_cast<const std::uint8_t *>(data->data()), data->size()),
                                                key.z, key.x, key.y);
    if (!layers) {
        // The bytes came through but do not decode; marking the tile absent stops further fetches
        // of it.
        m_absent.insert(key);
    } else {
        // The view may have moved on since the fetch. The tile is still stored, but rebuildLayers
        // draws just those in m_wanted.
        m_held[key] = std::move(*layers);
        dropUnwantedTiles(m_held, m_wanted, kMaxHeld);
    }
    rebuildLayers();
}

void PoiOverlays::rebuildLayers()
{
    const double mpp = m_hooks.metresPerPixel();
    for (const PoiCategory &category : categories()) {
        if (!m_enabled.count(QString::fromLatin1(category.key)))
            continue;
        const std::string layerKey = category.key.toStdString();
        std::set<QString> seen;
        std::vector<vesk::gis::document::LivePoint> points;
        std::vector<vesk::gis::document::LiveLine> lines;
        for (const TileKey &key : m_wanted) {
            const auto held = m_held.find(key);
            // Not arrived yet; its arrival triggers another rebuild.
            if (held == m_held.end())
                continue;
            const auto layer = held->second.find(layerKey);
            if (layer == held->second.end())
                continue;
            for (const vesk::style::TileFeature &feature : layer->second) {
                const QString oid = featureId(feature);
                if (!oid.isEmpty() && !seen.insert(oid).second)
                    continue;
                const QString name = text(feature, "name");
                if (category.lines) {
                    if (feature.type == 2)
                        lines.push_back(vesk::gis::document::LiveLine{feature.parts, name});
                    continue;
                }
                if (feature.type != 1 || feature.parts.empty() || feature.parts.front().empty())
                    continue;
                // Such a category shows a point only if it has both a "label" property and a name.
                if (category.needsLabel && (text(feature, "label").isEmpty() || name.isEmpty()))
                    continue;
                const QString own = text(feature, "color");
                const QString colour = own.isEmpty() ? QString::fromLatin1(category.colour) : own;
                const QString symbol = vesk::gis::document::poiIconId(text(feature, "kind"));
                // Tile geometry is longitude first, LivePoint latitude first. A multipoint feature
                // gives one symbol per position.
                for (const auto &[lon, lat] : feature.parts.front())
                    points.push_back(
                        vesk::gis::document::LivePoint{lat, lon, name, category.label, colour, symbol, std::nullopt});
            }
        }
        if (category.lines)
            m_hooks.setLiveLines(layerName(category), lines, QColor::fromString(QLatin1String(category.colour)), 2.0, false);
        else
            m_hooks.setLivePoints(layerName(category), thinPoints(std::move(points), mpp), false, 11.0, 11, true);
    }
    emit activity();
}

std::vector<vesk::gis::document::LivePoint> PoiOverlays::thinPoints(std::vector<vesk::gis::document::LivePoint> points,
                                                                    double metresPerPixel)
{
    if (!(metresPerPixel > 0.0) || points.size() < 2)
        return points;
    // Whichever point comes first claims its surroundings, so named ones go ahead. The stable form
    // keeps the nearest-tile order within both groups.
    std::stable_partition(points.begin(), points.end(),
                          [](const vesk::gis::document::LivePoint &p) { return !p.label.isEmpty(); });
    // Sixteen pixels in metres: 32 at 2 metres per pixel. Positions below are counted in cells, so
    // a distance of 1.0 means 16 pixels.
    const double cell = 16.0 * metresPerPixel;
    struct CellKey {
        std::int64_t x, y;
        bool operator==(const CellKey &) const = default;
    };
    struct CellHash {
        std::size_t operator()(const CellKey &k) const { return std::hash<std::int64_t>()(k.x * 73856093 ^ k.y * 19349663); }
    };
    std::unordered_map<CellKey, std::vector<std::pair<double, double>>, CellHash> grid;
    std::vector<vesk::gis::document::LivePoint> kept;
    for (vesk::gis::document::LivePoint &p : points) {
        // Degrees become approximate metres, with longitude shrunk by the cosine of the latitude.
        // At the equator, 0.001 degrees of longitude is 111.32 metres, or about 3.48 cells of 32
        // metres.
        const double px = std::cos(p.lat * kPi / 180.0) * p.lon * 111320.0 / cell;
        const double py = p.lat * 110540.0 / cell;
        // Drops positions whose cell number would not fit the integer conversion.
        if (!std::isfinite(px) || !std::isfinite(py) || std::abs(px) > 9e15 || std::abs(py) > 9e15)
            continue;
        const CellKey at{std::int64_t(std::floor(px)), std::int64_t(std::floor(py))};
        bool near = false;
        // A kept point less than one cell away must lie in this cell or one of its eight
        // neighbours, so nine lookups are enough.
        for (std::int64_t dx = -1; dx <= 1 && !near; ++dx)
            for (std::int64_t dy = -1; dy <= 1 && !near; ++dy) {
                const auto found = grid.find(CellKey{at.x + dx, at.y + dy});
                if (found == grid.end())
                    continue;
                for (const auto &[qx, qy] : found->second)
                    if (std::hypot(qx - px, qy - py) < 1.0) {
                        near = true;
                        break;
                    }
            }
        if (near)
            continue;
        // Dropped points are not entered and so push nothing else out: of points at 0, 0.8 and 1.6
        // cells in a row, the first and third stay.
        grid[at].push_back({px, py});
        kept.push_back(std::move(p));
    }
    return kept;
}

} // namespace vesk::app::reference
