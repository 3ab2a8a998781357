// The globe's map sources: basemaps (catalogue entries, vector styles and
// map archives), the borders switch, the terrain layer and terrain archives,
// and removing a source again.
#include "app/globe/GlobeSources.h"
#include "app/globe/GlobeView.h"

#include "map/engine/archives/TileArchive.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/io/HostHealth.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/keys/MapKeys.h"
#include "style/StyleTweaks.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <utility>

namespace vesk::app::globe {

// Turns an id such as "vector:ofm-dark" into the path of ofm-dark.json, or an empty string when
// the id is not a vector one, the name is refused or no such file exists. Callers use the empty
// result as a test for "no such style".
QString vectorStylePath(const QString &id)
{
    static const QLatin1String prefix("vector:");
    if (!id.startsWith(prefix))
        return {};
    const QString name = id.mid(prefix.size());
    // The name becomes part of a file path, so it is held to plain characters, with no dot at
    // either end and no double dot. "vector:../x" stops here at its leading dot; a slash further
    // in fails the character test below.
    if (name.isEmpty() || name.size() > 100 || name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char('.')))
        return {};
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_') ||
                           c == QLatin1Char('.');
        if (!plain)
            return {};
    }
    if (name.contains(QLatin1String("..")))
        return {};
    const QString file = name + QStringLiteral(".json");
    // The installed copy is preferred; the build tree's styles serve when there is none.
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/data/styles/") + file;
    if (QFileInfo(installed).isFile())
        return installed;
    const QString built = QStringLiteral(VESK_BUILD_STYLES_DIR "/") + file;
    if (QFileInfo(built).isFile())
        return built;
    return {};
}

// Tells whether a host that had trouble is one this URL template sends requests to. Both are
// lower-cased and compared label by label.
bool templateServedBy(const QString &urlTemplate, const QString &host)
{
    const qsizetype scheme = urlTemplate.indexOf(QLatin1String("://"));
    if (scheme < 0 || host.isEmpty())
        return false;
    const qsizetype start = scheme + 3;
    qsizetype end = start;
    // The authority ends at the first "/", "?" or "#" outside a placeholder.
    int depth = 0;
    // Depth counts open braces, so a slash or question mark inside a placeholder does not end the
    // host part. A stray closing brace cannot take the depth below zero.
    for (; end < urlTemplate.size(); ++end) {
        const QChar c = urlTemplate[end];
        if (c == QLatin1Char('{'))
            ++depth;
        else if (c == QLatin1Char('}'))
            depth = std::max(0, depth - 1);
        else if (depth == 0 && (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')))
            break;
    }
    QString authority = urlTemplate.mid(start, end - start);
    // Drops user details in front of the host, up to the last "@".
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority.remove(0, at + 1);
    const QStringList wanted = authority.toLower().split(QLatin1Char('.'));
    const QStringList given = host.toLower().split(QLatin1Char('.'));
    if (wanted.size() != given.size())
        return false;
    // A label with a brace in it matches whatever stands in its place. The labels {s}, tiles, test
    // match a, tiles, test; tiles, test alone has already failed on the count.
    for (qsizetype i = 0; i < wanted.size(); ++i)
        if (!wanted[i].contains(QLatin1Char('{')) && wanted[i] != given[i])
            return false;
    return true;
}

void GlobeView::reportSourceProblems()
{
    // The conditional yields a temporary, and binding it to a const reference keeps it alive to
    // the end of the method.
    const auto &hosts = m_services.engine ? m_services.engine->hosts : nullptr;
    if (!hosts)
        return;
    const std::vector<vesk::map::engine::HostHealth::Problem> problems = hosts->takeProblems();
    if (problems.empty())
        return;
    const QString id = basemapId();
    const vesk::map::overlays::BasemapSpec *spec = vesk::map::overlays::findBasemap(id.toStdString());
    // An id without a catalogue entry, such as an opened archive, has no template to compare hosts
    // with, so nothing is reported for it.
    if (!spec || basemapLayer() == 0)
        return;
    // Where its tiles are really asked for (a host may be served elsewhere).
    QString urlTemplate = QString::fromStdString(spec->url);
    if (m_services.keys)
        urlTemplate = m_services.keys->services().route(urlTemplate);
    for (const auto &problem : problems)
        if (templateServedBy(urlTemplate, QString::fromStdString(problem.host)))
            emit sourceProblem(id, maskedMessage(problem.reason), problem.failures); // no key in the text
}

std::vector<std::pair<QString, QString>> GlobeView::vectorBasemaps()
{
    static const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("vector:versatiles-colorful"), QStringLiteral("VersaTiles Colorful")},
        {QStringLiteral("vector:versatiles-neutrino"), QStringLiteral("VersaTiles Neutrino")},
        {QStringLiteral("vector:versatiles-graybeard"), QStringLiteral("VersaTiles Graybeard")},
        {QStringLiteral("vector:versatiles-eclipse"), QStringLiteral("VersaTiles Eclipse")},
        {QStringLiteral("vector:versatiles-shadow"), QStringLiteral("VersaTiles Shadow")},
        {QStringLiteral("vector:ofm-bright"), QStringLiteral("OpenFreeMap Bright")},
        {QStringLiteral("vector:ofm-positron"), QStringLiteral("OpenFreeMap Positron")},
        {QStringLiteral("vector:ofm-dark"), QStringLiteral("OpenFreeMap Dark")},
        {QStringLiteral("vector:ofm-fiord"), QStringLiteral("OpenFreeMap Fiord")},
    };
    // The table is built once, but the files are looked for on each call, so a style is offered
    // just when it can be found. The world overview's style is not listed, as that basemap has an
    // id of its own.
    std::vector<std::pair<QString, QString>> found;
    for (const auto &row : table)
        if (!vectorStylePath(row.first).isEmpty())
            found.push_back(row);
    return found;
}

QString GlobeView::worldOverviewId() { return QStringLiteral("offline:world"); }

QString GlobeView::worldOverviewTitle() { return tr("World overview"); }

QString GlobeView::worldOverviewPath()
{
    // The overview needs its style as well as its tiles. With either missing the path is empty,
    // and callers treat the overview as absent.
    if (vectorStylePath(QStringLiteral("vector:world-overview")).isEmpty())
        return {};
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/data/world.pmtiles");
    if (QFileInfo(installed).isFile())
        return installed;
    const QString built = QStringLiteral(VESK_BUILD_DATA_DIR "/world.pmtiles");
    if (QFileInfo(built).isFile())
        return built;
    return {};
}

// m_services is read from m_hooks, because the parameter has been moved from by then. Members are
// initialised in the order they are declared, so m_hooks must stay declared before m_services.
GlobeSources::GlobeSources(GlobeSourceHooks hooks)
    : m_hooks(std::move(hooks)), m_services(*m_hooks.services),
      m_basemapId(QString::fromStdString(vesk::map::overlays::defaultBasemapId()))
{}

GlobeSources::~GlobeSources() { stopWaitingForSession(); }

bool GlobeSources::setBasemap(const QString &id)
{
    // When the key check says no, nothing is built; the result is then true only if this basemap
    // was already up.
    if (!askForMissingKey(id))
        return m_basemapId == id && m_basemapLayer != 0;
    buildBasemap(id);
    return m_basemapId == id && m_basemapLayer != 0;
}

// Puts the new layer up before taking the old one down, so when the new one cannot be made the old
// basemap stays with its id.
void GlobeSources::buildBasemap(const QString &id)
{
    // The layer is tested as well as the id, because m_basemapId names the default basemap from
    // the start, before a layer has been made for it.
    if (m_basemapLayer != 0 && id == m_basemapId)
        return;
    // Made first, so that the overview lies under the new basemap.
    const bool covers = coversTheEarth(id);
    if (!covers)
        ensureWorldOverview();
    const quint64 layer = makeBasemapLayer(id);
    if (layer == 0) {
        // The basemap that stays may cover the Earth, and an overview made
        // just now would lie over it.
        if (m_basemapLayer != 0 && coversTheEarth(m_basemapId))
            dropWorldOverview();
        return;
    }
    if (m_basemapLayer != 0)
        engine()->removeLayer(m_basemapLayer);
    // Both fields are set before the hook runs, since the listeners, the credit line among them,
    // ask for the current basemap id.
    m_basemapLayer = layer;
    m_basemapId = id;
    // Removed only now that the new basemap stands, so a failed build does not take the overview
    // away from a basemap that needs it.
    if (covers)
        dropWorldOverview();
    m_hooks.basemapChanged(id);
    update();
}

// Tries the world overview, then a vector style, an opened archive and last the catalogue. Zero
// means failure, and the caller then keeps what it has.
quint64 GlobeSources::makeBasemapLayer(const QString &id)
{
    vesk::map::engine::LayerOptions options;
    options.basemap = true;
    // Fills in the style path and the tweaked JSON, or returns false if the file cannot be opened.
    // At most 16 MiB is read.
    auto useStyle = [&](const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.read(16 * 1024 * 1024);
        options.stylePath = path.toStdString();
        options.styleJson =
            vesk::style::applyStyleTweaks(std::string_view(bytes.constData(), size_t(bytes.size())), m_hideBorders);
        return true;
    };
    const QString stylePath = vectorStylePath(id);
    if (id == GlobeView::worldOverviewId()) {
        std::string source;
        if (!worldOverviewLayer(options, source)) {
            m_hooks.message(tr("This build carries no world overview."));
            return 0;
        }
        return engine()->addLayer(vesk::map::engine::LayerKind::VectorBasemap, GlobeView::worldOverviewTitle().toStdString(),
                                  source, options);
    }
    if (!stylePath.isEmpty()) {
        if (!useStyle(stylePath))
            return 0;
        return engine()->addLayer(vesk::map::engine::LayerKind::VectorBasemap, id.toStdString(), std::string(), options);
    }
    if (const auto archive = m_archives.find(id); archive != m_archives.end()) {
        const ArchiveListing &info = archive->second.info;
        options.archive = archive->second.archive;
        if (!info.vector)
            return engine()->addLayer(vesk::map::engine::LayerKind::Imagery, info.title.toStdString(), info.path.toStdString(),
                                      options);
        // A vector archive brings tiles but is drawn here with a style of ours, so without the
        // Eclipse style it is refused with a message.
        const QString eclipse = vectorStylePath(QStringLiteral("vector:versatiles-eclipse"));
        if (eclipse.isEmpty() || !useStyle(eclipse)) {
            m_hooks.message(tr("This build carries no vector style, so a vector archive cannot be drawn."));
            return 0;
        }
        return engine()->addLayer(vesk::map::engine::LayerKind::VectorBasemap, info.title.toStdString(), info.path.toStdString(),
                                  options);
    }
    const vesk::map::overlays::BasemapSpec *entry = vesk::map::overlays::findBasemap(id.toStdString());
    if (!entry)
        return 0;
    options.maxZoom = entry->maxZoom;
    std::string source = entry->url;
    if (!keyedSource(*entry, id, source, options))
        return 0;
    return engine()->addLayer(vesk::map::engine::LayerKind::Imagery, entry->title, source, options);
}

// True when the basemap leaves no gap for the overview to fill. Catalogue basemaps, vector styles
// and vector archives answer false, so the overview is laid beneath them.
bool GlobeSources::coversTheEarth(const QString &id) const
{
    if (id == GlobeView::worldOverviewId())
        return true;
    const auto archive = m_archives.find(id);
    if (archive == m_archives.end() || archive->second.info.vector || !archive->second.archive)
        return false;
    // The square a Web Mercator archive can hold reaches 85.05 degrees;
    // an archive that names its bounds to whole degrees says 85.
    const vesk::map::engine::ArchiveInfo &info = archive->second.archive->info;
    const vesk::base::GeoBox &box = info.bounds;
    // Bounds of 180 degrees west to east and 85.05 north and south pass. An archive that ends at
    // 84.9 north fails, and so does one whose lowest zoom is 1, as it has no tile for the whole
    // Earth.
    return info.minZoom == 0 && box.west <= -179.99 && box.east >= 179.99 && box.south <= -85.0 && box.north >= 85.0;
}

// Fills in options and source but adds no layer. makeBasemapLayer uses it for the overview as a
// basemap in its own right, ensureWorldOverview for the one beneath another basemap.
bool GlobeSources::worldOverviewLayer(vesk::map::engine::LayerOptions &options, std::string &source)
{
    const QString path = GlobeView::worldOverviewPath();
    if (path.isEmpty())
        return false;
    QFile file(vectorStylePath(QStringLiteral("vector:world-overview")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(1024 * 1024);
    // Opened on first use and then kept, so later layers share one open archive.
    if (!m_worldArchive) {
        auto opened = vesk::map::engine::openTileArchive(path.toStdString());
        if (opened.failed()) {
            m_hooks.message(QString::fromStdString(opened.error()));
            return false;
        }
        m_worldArchive = std::move(*opened.takeValue());
    }
    options.basemap = true;
    options.stylePath = file.fileName().toStdString();
    options.styleJson = vesk::style::applyStyleTweaks(std::string_view(bytes.constData(), size_t(bytes.size())), m_hideBorders);
    options.archive = m_worldArchive;
    source = path.toStdString();
    return true;
}

void GlobeSources::ensureWorldOverview()
{
    // Does nothing when the overview is already there, or when an earlier try failed; without the
    // second test, each basemap change would try again and could repeat the error message.
    if (m_worldLayer != 0 || m_worldFailed)
        return;
    vesk::map::engine::LayerOptions options;
    std::string source;
    if (worldOverviewLayer(options, source))
        m_worldLayer = engine()->addLayer(vesk::map::engine::LayerKind::VectorBasemap,
                                          GlobeView::worldOverviewTitle().toStdString(), source, options);
    m_worldFailed = m_worldLayer == 0;
}

// The opened archive is kept, so ensureWorldOverview can bring the layer back without opening the
// file again.
void GlobeSources::dropWorldOverview()
{
    if (m_worldLayer == 0)
        return;
    engine()->removeLayer(m_worldLayer);
    m_worldLayer = 0;
}

void GlobeSources::setShowBorders(bool on)
{
    if (on == m_hideBorders)
        return;
    m_hideBorders = on;
    if (m_basemapLayer == 0 || m_basemapId.isEmpty())
        return;
    // Built again with the new flag; the old layer stays when that fails.
    const quint64 old = m_basemapLayer;
    // With the handle still set, buildBasemap would return at once for the same id. At zero it
    // builds anew and leaves the old layer alone, which is then removed or put back below.
    m_basemapLayer = 0;
    buildBasemap(m_basemapId);
    if (m_basemapLayer == 0)
        m_basemapLayer = old;
    else
        engine()->removeLayer(old);
}

std::optional<ArchiveListing> GlobeSources::openMapArchive(const QString &path, bool use)
{
    const QString id = QStringLiteral("archive:") + path;
    // An archive already open is not opened or checked again; its listing is reused.
    if (!m_archives.count(id)) {
        // Looked over once here: a damaged file is refused with its cause
        // rather than left as a grey basemap.
        auto opened = vesk::map::engine::openCheckedTileArchive(path.toStdString());
        if (opened.failed()) {
            m_hooks.message(QString::fromStdString(opened.error()));
            return std::nullopt;
        }
        for (const std::string &warning : opened.warnings())
            m_hooks.message(QString::fromStdString(warning));
        std::shared_ptr<vesk::map::engine::TileArchive> archive = std::move(*opened.takeValue());
        // The listing is made while this pointer still holds the archive, which the emplace below
        // moves away.
        ArchiveListing info = describeArchive(path, archive->info);
        info.id = id;
        info.vector = !archive->info.holdsImages();
        m_archives.emplace(id, MapArchive{info, std::move(archive)});
    }
    if (use) {
        buildBasemap(id);
        // buildBasemap returns nothing, so the id shows whether it worked. On failure the entry is
        // dropped, even one that an earlier call had opened, and the basemap in use stays.
        if (m_basemapId != id) {
            m_archives.erase(id);
            return std::nullopt;
        }
    }
    return m_archives.at(id).info;
}

std::optional<ArchiveListing> GlobeSources::archiveInfo(const QString &id) const
{
    const auto it = m_archives.find(id);
    if (it == m_archives.end())
        return std::nullopt;
    return it->second.info;
}

void GlobeSources::ensureTerrainLayer()
{
    // Safe to call repeatedly: one layer is made. If adding it gives zero, the next call tries
    // again.
    if (m_terrainLayer != 0)
        return;
    vesk::map::engine::LayerOptions options;
    options.maxZoom = 16;
    options.elevationEncoding = "terrarium";
    m_terrainLayer = engine()->addLayer(vesk::map::engine::LayerKind::Elevation, "Mapterhorn elevation",
                                        m_services.terrainTemplate.toStdString(), options);
}

std::optional<ArchiveListing> GlobeSources::openTerrainArchive(const QString &path)
{
    // Opening the same path twice gives the listing from the first time, with no second layer.
    for (const TerrainArchive &open : m_terrainArchives)
        if (open.info.path == path)
            return open.info;
    auto opened = vesk::map::engine::openCheckedTileArchive(path.toStdString());
    if (opened.failed()) {
        m_hooks.message(QString::fromStdString(opened.error()));
        return std::nullopt;
    }
    for (const std::string &warning : opened.warnings())
        m_hooks.message(QString::fromStdString(warning));
    std::shared_ptr<vesk::map::engine::TileArchive> archive = std::move(*opened.takeValue());
    // Checked before a layer is added, so a refused archive leaves the terrain as it was.
    if (!archive->info.holdsImages()) {
        m_hooks.message(
            tr("\"%1\" holds vector tiles, and a terrain archive holds terrarium images.").arg(QFileInfo(path).fileName()));
        return std::nullopt;
    }
    // Makes the common terrain layer first, so that terrainLayer() is no longer zero and the
    // profile and viewshed count terrain as ready.
    ensureTerrainLayer();
    vesk::map::engine::LayerOptions options;
    options.elevationEncoding = "terrarium";
    ArchiveListing info = describeArchive(path, archive->info);
    options.archive = archive;
    const quint64 layer =
        engine()->addLayer(vesk::map::engine::LayerKind::Elevation, info.title.toStdString(), path.toStdString(), options);
    // The archive has not been listed yet, so a failed layer leaves no entry that the tints could
    // pick up.
    if (layer == 0)
        return std::nullopt;
    // Listed before the hook below runs, because rebuilding the tints asks tintSource and
    // tintArchive for the last entry.
    m_terrainArchives.push_back({layer, info, std::move(archive)});
    m_hooks.terrainArchivesChanged(); // the tints now read this archive
    update();
    return info;
}

// In the order they were opened; the last path is the one the tints read.
QStringList GlobeSources::terrainArchivePaths() const
{
    QStringList paths;
    for (const TerrainArchive &open : m_terrainArchives)
        paths << open.info.path;
    return paths;
}

// The archive opened last wins. Open A and then B and the tints read B; remove B and they go back
// to A; remove A and they use the terrain template.
QString GlobeSources::tintSource() const
{
    if (!m_terrainArchives.empty())
        return m_terrainArchives.back().info.path;
    return m_services.terrainTemplate;
}

// Must choose the same entry as tintSource. Null goes with the template, where there is no local
// archive to read.
std::shared_ptr<vesk::map::engine::TileArchive> GlobeSources::tintArchive() const
{
    if (!m_terrainArchives.empty())
        return m_terrainArchives.back().archive;
    return nullptr;
}

void GlobeSources::removeSource(const QString &path)
{
    // A path that belongs to a tileset is dealt with there and goes no further.
    if (removeTileset(path))
        return;
    const QString id = QStringLiteral("archive:") + path;
    if (m_archives.count(id)) {
        // An archive in use is first replaced by the default basemap, so that its layer goes
        // before its entry does.
        if (m_basemapId == id)
            buildBasemap(QString::fromStdString(vesk::map::overlays::defaultBasemapId()));
        // If the default could not be built, the archive is still the basemap, so it stays listed
        // and its title and credit can still be found.
        if (m_basemapId != id)
            m_archives.erase(id);
    }
    // Looked for even when a map archive was just removed, since one path may be open as both.
    const auto it = std::find_if(m_terrainArchives.begin(), m_terrainArchives.end(),
                                 [&](const TerrainArchive &open) { return open.info.path == path; });
    if (it != m_terrainArchives.end()) {
        engine()->removeLayer(it->layer);
        m_terrainArchives.erase(it);
        // Called after the erase, so the tints rebuild from the archive that is now last, or from
        // the template.
        m_hooks.terrainArchivesChanged();
    }
    update();
}

} // namespace vesk::app::globe
