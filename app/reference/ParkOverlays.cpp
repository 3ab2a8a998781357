/*
 * Reads park polygons and name points from the tiles around the view centre and hands them to the
 * workbench as two line layers and one point layer. Switching on checks the archive, sets
 * m_enabled and refreshes at once; each refresh gathers everything into local lists first and
 * hands over the three layers together at the end. m_enabled gates every refresh, so it must be
 * set before refreshing and cleared when the layers are removed.
 */
#include "app/reference/ParkOverlays.h"

#include <set>

namespace vesk::app::reference {

namespace {

// The names are also the keys by which layers are filled and removed, so both places must use
// these constants.
const QString kNationalLayer = QStringLiteral("National parks & monuments");
const QString kStateLayer = QStringLiteral("State parks");
const QString kNamesLayer = QStringLiteral("Park names");

QString text(const vesk::style::TileFeature &feature, const char *key)
{
    return QString::fromStdString(vesk::style::propertyText(feature, key));
}

} // namespace

bool isNationalParkClass(const QString &cls)
{
    return cls == QLatin1String("np") || cls == QLatin1String("nm") || cls == QLatin1String("nls") || cls == QLatin1String("nra");
}

ParkOverlays::ParkOverlays(workbench::GisWorkbench *workbench, globe::GlobeView *globe, QObject *parent)
    : ArchiveOverlay(hooksFor(workbench, globe), parkArchivePath(), parent)
{}

QString ParkOverlays::parkArchivePath() { return builtDataFile(QStringLiteral("parks.pmtiles")); }

void ParkOverlays::setLayerVisible(bool on)
{
    if (!on) {
        // Cleared along with the layers, so that a refresh arriving later returns early instead of
        // filling them again.
        m_enabled = false;
        m_hooks.removeLiveLayer(kNationalLayer);
        m_hooks.removeLiveLayer(kStateLayer);
        m_hooks.removeLiveLayer(kNamesLayer);
        return;
    }
    // On failure m_enabled keeps its former value and nothing is drawn.
    if (!archiveInstalled(QStringLiteral("Park boundaries")))
        return;
    m_enabled = true;
    refresh();
}

void ParkOverlays::refresh()
{
    if (!m_archive.isValid() || !m_enabled)
        return;
    const auto [viewLat, viewLon] = m_hooks.target();
    const auto window = m_archive.tileWindow(m_hooks.metresPerPixel(), viewLat, viewLon, m_hooks.groundBox(), 0, kTileLimit);
    // Without a tile window the layers keep what the last refresh gave them.
    if (!window)
        return;
    std::vector<vesk::gis::document::LiveLine> national, state;
    std::vector<vesk::gis::document::LivePoint> names;
    // Shared by the whole window, because a label can occur in several tiles; the first tile that
    // has it wins. Outlines are not merged this way: a park crossing a tile edge gives one outline
    // per tile.
    std::set<QByteArray> seen;
    for (const OverlayArchive::TileKey &key : window->tiles) {
        const vesk::style::TileLayers *tile = m_archive.tile(key);
        if (!tile)
            continue;
        if (const auto parks = tile->find("park"); parks != tile->end()) {
            for (const vesk::style::TileFeature &feature : parks->second) {
                // Type 3 is a polygon in the vector tile format, type 1 below a point.
                if (feature.type != 3 || feature.parts.empty())
                    continue;
                vesk::gis::document::LiveLine outline;
                outline.label = text(feature, "name");
                for (const auto &part : feature.parts) {
                    if (part.size() < 3)
                        continue;
                    std::vector<std::pair<double, double>> ring(part.begin(), part.end());
                    // The ring is drawn as a line, so its start is repeated to close it: A, B, C
                    // becomes A, B, C, A.
                    ring.push_back(part.front());
                    outline.paths.push_back(std::move(ring));
                }
                if (outline.paths.empty())
                    continue;
                (isNationalParkClass(text(feature, "cls")) ? national : state).push_back(std::move(outline));
            }
        }
        if (const auto labels = tile->find("park_label"); labels != tile->end()) {
            for (const vesk::style::TileFeature &feature : labels->second) {
                if (feature.type != 1 || feature.parts.empty() || feature.parts.front().empty())
                    continue;
                const std::string name = vesk::style::propertyText(feature, "name");
                // The name is the whole identity here: two parks of the same name share one label,
                // and unnamed points are dropped before they reach the set.
                if (name.empty() || !seen.insert(QByteArray::fromStdString(name)).second)
                    continue;
                const QString cls = text(feature, "cls");
                vesk::gis::document::LivePoint point;
                const auto [lon, lat] = feature.parts.front().front();
                point.lat = lat;
                point.lon = lon;
                point.label = QString::fromStdString(name);
                point.detail = cls;
                point.colour = isNationalParkClass(cls) ? QStringLiteral("#bbf7d0") : QStringLiteral("#dcfce7");
                names.push_back(std::move(point));
            }
        }
    }
    // Handed over even when a list is empty, so a view without parks is passed on as such.
    m_hooks.setLiveLines(kNationalLayer, national, QColor(QStringLiteral("#16a34a")), 1.8, false);
    m_hooks.setLiveLines(kStateLayer, state, QColor(QStringLiteral("#4ade80")), 1.4, false);
    m_hooks.setLivePoints(kNamesLayer, names, false, 1.0, 10, false);
}

} // namespace vesk::app::reference
