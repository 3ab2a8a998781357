/*
 * Turns point features of vector tiles into thinned label points for two live layers.
 * setLayerVisible keeps the set of visible keys and calls refresh, which picks the tiles around
 * the view, gathers candidates per layer, drops repeats, and passes each list through
 * declutterLabels before handing it to the workbench hooks. Each refresh starts from empty lists,
 * so only the visible keys and the archive's tile cache carry over between calls.
 */
#include "app/reference/LabelOverlays.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk::app::reference {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Length of a degree of latitude; declutterLabels shrinks it by the cosine of the latitude for
// longitude.
constexpr double kMetresPerDegree = 111320.0;

struct LabelLayer {
    const char *key;
    const char *tileLayer;
    const char *liveLayer;
    double pointSize;
    int labelSize;
    bool halo;
};

// The order matters: refresh treats index 0 as the ocean layer and keeps its candidate lists under
// the same indices.
constexpr std::array<LabelLayer, 2> kLayers = {{
    {"oceanNames", "ocean", "Ocean & sea names", 1.0, 11, true},
    {"placeNames", "place", "Place names", 6.0, 10, false},
}};

const LabelLayer *findLayer(const QString &key)
{
    for (const LabelLayer &layer : kLayers)
        if (key == QLatin1String(layer.key))
            return &layer;
    return nullptr;
}

// Gives a value only when the property is held as a double; one held as another type counts as
// absent, and the callers then use their defaults.
std::optional<double> number(const vesk::style::TileFeature &feature, const char *key)
{
    const auto it = feature.properties.find(key);
    if (it == feature.properties.end())
        return std::nullopt;
    if (const double *value = std::get_if<double>(&it->second))
        return *value;
    return std::nullopt;
}

QString text(const vesk::style::TileFeature &feature, const char *key)
{
    return QString::fromStdString(vesk::style::propertyText(feature, key));
}

} // namespace

QString oceanLabelColour(const QString &cls)
{
    if (cls == QLatin1String("ocean") || cls == QLatin1String("sea"))
        return QStringLiteral("#7dd3fc");
    if (cls == QLatin1String("undersea"))
        return QStringLiteral("#60a5fa");
    return QStringLiteral("#38bdf8");
}

// The class becomes part of the symbol name only if it is listed: "bay" gives "kq-ico-sea-bay",
// while an unlisted "lake" gives "kq-ico-sea-water".
QString oceanLabelSymbol(const QString &cls)
{
    static const std::array<const char *, 14> kClasses = {"ocean", "sea",   "gulf", "bay",   "strait", "channel", "river",
                                                          "sound", "water", "reef", "fjord", "inlet",  "lagoon",  "undersea"};
    const bool known =
        std::any_of(kClasses.begin(), kClasses.end(), [&](const char *name) { return cls == QLatin1String(name); });
    return QStringLiteral("kq-ico-sea-") + (known ? cls : QStringLiteral("water"));
}

// Greedy thinning: candidates are taken from the smallest priority up, and one is dropped when an
// already kept label lies within both its north-south and its east-west reach. A dropped label
// blocks nothing, since only kept ones enter `placed`.
std::vector<vesk::gis::document::LivePoint> declutterLabels(double metresPerPixel, std::vector<LabelCandidate> candidates,
                                                            int labelSize)
{
    std::sort(candidates.begin(), candidates.end(),
              [](const LabelCandidate &a, const LabelCandidate &b) { return a.priority < b.priority; });
    const double s = labelSize;
    const double m = metresPerPixel;
    // Reaches are pixel sizes turned into metres. At size 11 and 100 m per pixel the north-south
    // reach is 2 × 21 × 100 = 4,200 m; a ten-character label reaches 2 × (35.2 + 18) × 100 =
    // 10,640 m east-west.
    const double latReach = 2.0 * (s + 10.0) * m;
    std::vector<std::pair<double, double>> placed; // (lat, lon)
    std::vector<vesk::gis::document::LivePoint> kept;
    for (LabelCandidate &candidate : candidates) {
        const double lat = candidate.point.lat;
        const double lon = candidate.point.lon;
        const double length = double(candidate.point.label.size());
        const double lonReach = 2.0 * (length * s * 0.32 + 18.0) * m;
        // Metres per degree of longitude: about 55,660 at latitude 60. The floor of 0.05 takes
        // over beyond roughly 87 degrees and keeps the scale from falling to zero at the poles.
        const double lonScale = kMetresPerDegree * std::max(0.05, std::cos(lat * kPi / 180.0));
        const bool crowded = std::any_of(placed.begin(), placed.end(), [&](const std::pair<double, double> &at) {
            return std::abs(at.first - lat) * kMetresPerDegree < latReach && std::abs(at.second - lon) * lonScale < lonReach;
        });
        if (crowded)
            continue;
        placed.emplace_back(lat, lon);
        kept.push_back(std::move(candidate.point));
    }
    return kept;
}

LabelOverlays::LabelOverlays(workbench::GisWorkbench *workbench, globe::GlobeView *globe, QObject *parent)
    : ArchiveOverlay(hooksFor(workbench, globe), labelArchivePath(), parent)
{}

QString LabelOverlays::labelArchivePath() { return builtDataFile(QStringLiteral("labels.pmtiles")); }

void LabelOverlays::setLayerVisible(const QString &key, bool on)
{
    const LabelLayer *layer = findLayer(key);
    if (!layer)
        return;
    if (!on) {
        // Taken out of the set so that the next refresh does not publish the layer again; the
        // other layer is left alone.
        m_visibleLayers.erase(key);
        m_hooks.removeLiveLayer(QString::fromUtf8(layer->liveLayer));
        return;
    }
    // Tested before the key is inserted, so a layer whose archive is not installed never counts as
    // visible.
    if (!archiveInstalled(QStringLiteral("Offline labels")))
        return;
    m_visibleLayers.insert(key);
    refresh();
}

void LabelOverlays::refresh()
{
    if (!m_archive.isValid() || m_visibleLayers.empty())
        return;
    const double mpp = m_hooks.metresPerPixel();
    const auto [viewLat, viewLon] = m_hooks.target();
    const auto window = m_archive.tileWindow(mpp, viewLat, viewLon, m_hooks.groundBox(), kZoomOffset, kTileLimit);
    if (!window)
        return;
    std::array<std::vector<LabelCandidate>, kLayers.size()> candidates;
    std::set<QString> seen;
    for (const OverlayArchive::TileKey &key : window->tiles) {
        // The pointer holds only until the next tile() call, so everything needed from this tile
        // is copied into candidates within this pass of the loop.
        const vesk::style::TileLayers *tile = m_archive.tile(key);
        if (!tile)
            continue;
        for (std::size_t i = 0; i < kLayers.size(); ++i) {
            const LabelLayer &layer = kLayers[i];
            if (!m_visibleLayers.count(QLatin1String(layer.key)))
                continue;
            const auto features = tile->find(layer.tileLayer);
            if (features == tile->end())
                continue;
            const bool ocean = i == 0;
            for (const vesk::style::TileFeature &feature : features->second) {
                if (feature.type != 1 || feature.parts.empty() || feature.parts.front().empty())
                    continue;
                const QString name = text(feature, "name");
                if (name.isEmpty())
                    continue;
                const std::optional<double> minZoom = number(feature, "mz");
                // Compared with the view's zoom, not the coarser zoom of the tiles: at view zoom 5
                // a label with "mz" 5 is admitted even though it was read from a zoom 4 tile. A
                // label without "mz" always passes.
                if (minZoom && *minZoom > window->viewZoom)
                    continue;
                const QString cls = text(feature, "cls");
                const auto [lon, lat] = feature.parts.front().front();
                // Latitude is rounded to a ten-thousandth of a degree, about 11 m, so copies of a
                // label in neighbouring tiles share a key despite small coordinate differences:
                // 12.34567 becomes 123457. The clamp keeps the product within what llround can
                // return.
                const double tenThousandths = std::clamp(lat * 10000.0, -1e15, 1e15);
                const QString seenKey = QLatin1String(layer.tileLayer) + QLatin1Char('/') + name + QLatin1Char('/') +
                                        QString::number(std::llround(tenThousandths));
                if (!seen.insert(seenKey).second)
                    continue;
                const double pop = number(feature, "pop").value_or(0.0);
                const double mz = minZoom.value_or(0.0);
                LabelCandidate candidate;
                // Places sort by "mz" first and then by falling population: "mz" 4 with 2,000,000
                // people gives 3,998,000,000, ahead of "mz" 5 with 10,000,000 at 4,990,000,000.
                // Whole steps of "mz" decide as long as populations stay below 1e9.
                candidate.priority = ocean ? mz : mz * 1e9 - pop;
                candidate.point.lat = lat;
                candidate.point.lon = lon;
                candidate.point.label = name;
                candidate.point.detail = cls;
                candidate.point.colour = ocean ? oceanLabelColour(cls) : QStringLiteral("#e2e8f0");
                candidate.point.symbol = ocean ? oceanLabelSymbol(cls) : QString();
                candidates[i].push_back(std::move(candidate));
            }
        }
    }
    for (std::size_t i = 0; i < kLayers.size(); ++i) {
        const LabelLayer &layer = kLayers[i];
        if (!m_visibleLayers.count(QLatin1String(layer.key)))
            continue;
        // Called for a visible layer even when no candidate was found, so an empty view sends an
        // empty list.
        m_hooks.setLivePoints(QString::fromUtf8(layer.liveLayer), declutterLabels(mpp, std::move(candidates[i]), layer.labelSize),
                              false, layer.pointSize, layer.labelSize, layer.halo);
    }
}

} // namespace vesk::app::reference
