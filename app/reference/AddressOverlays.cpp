// The address overlay's view: the tiles it wants, their points on the map,
// and the address nearest a point.

#include "app/reference/AddressOverlays.h"
#include "app/reference/HeldTiles.h"

#include "app/reference/RangeArchive.h"
#include "app/shell/ShellRequest.h"
#include "base/WebMercator.h"
#include "base/net/NetworkAccess.h"
#include "style/pmtiles/TileCompression.h"

#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <span>

namespace vesk::app::reference {

namespace {

constexpr double kPi = 3.14159265358979;
const QString kLayer = QStringLiteral("Addresses");

} // namespace

AddressOverlays::Services AddressOverlays::programServices()
{
    Services s;
    s.storeBase =
        shell::envOr("VESK_ADDRESS_STORE", QStringLiteral("https://overturemaps-tiles-us-west-2-beta.s3.amazonaws.com"));
    // readHead and withReleaseList add their own slash after the base, so a base ending in two
    // slashes loses both here.
    while (s.storeBase.endsWith(QLatin1Char('/')))
        s.storeBase.chop(1);
    s.userAgent = shell::shellUserAgent().toUtf8();
    s.cacheDirectory =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("address-cache"));
    return s;
}

AddressOverlays::AddressOverlays(workbench::GisWorkbench *workbench, globe::GlobeView *globe, QObject *parent)
    : AddressOverlays(hooksFor(workbench, globe), programServices(), parent)
{}

AddressOverlays::AddressOverlays(OverlayHooks hooks, Services services, QObject *parent)
    : ReferenceOverlay(std::move(hooks), 400, parent), m_services(std::move(services))
{
    m_network = m_services.network ? m_services.network : vesk::base::net::makeNetworkAccess(this);
    m_release = settings().value(QStringLiteral("overlays/addressesRelease")).toString();
    // The name becomes part of the archive URL and of cache paths, so a stored value of another
    // form is dropped; an empty release makes the store's listing be read first.
    if (!isReleaseName(m_release))
        m_release.clear();
}

AddressOverlays::~AddressOverlays() = default;

QSettings &AddressOverlays::settings() const
{
    if (m_services.settings)
        return *m_services.settings;
    if (!m_ownSettings)
        const_cast<AddressOverlays *>(this)->m_ownSettings = std::make_unique<QSettings>();
    return *m_ownSettings;
}

qint64 AddressOverlays::now() const
{
    return m_services.nowSeconds ? m_services.nowSeconds() : QDateTime::currentSecsSinceEpoch();
}

void AddressOverlays::setEnabled(bool on)
{
    m_enabled = on;
    if (on) {
        refresh();
    } else {
        // m_tiles stays, so switching on again can show held tiles without fetching. Answers still
        // on their way are stored too, but updateLayer draws nothing while the overlay is off.
        m_visible.clear();
        m_hooks.removeLiveLayer(kLayer);
    }
}

bool AddressOverlays::idle() const
{
    if (m_refreshTimer.isActive() || !m_pending.empty() || m_directories.loading() || m_releaseList.loading())
        return false;
    if (!m_enabled)
        return true;
    // A view that came after the last refresh (picture mode's first camera,
    // say) may want tiles that nobody has asked for yet. A tile asked for
    // and failed counts as done, as failed map tiles do.
    for (const TileKey &key : tilesForView())
        if (!m_tiles.count(key) && !m_emptyTiles.count(key) && !m_asked.count(key)) {
            // Nobody will ask for it unless a refresh is due: make one due.
            const_cast<AddressOverlays *>(this)->scheduleRefresh();
            return false;
        }
    return true;
}

void AddressOverlays::refresh()
{
    if (!m_enabled)
        return;
    maybeRecheckRelease();
    m_wanted = tilesForView();
    // A tile that failed is in none of the three sets, so a refresh asks for it again. m_wanted
    // must be set first, since a disk hit calls updateLayer before loadTile returns.
    for (const TileKey &key : m_wanted)
        if (!m_tiles.count(key) && !m_pending.count(key) && !m_emptyTiles.count(key))
            loadTile(key);
    updateLayer();
}

double AddressOverlays::currentZoom() const
{
    const double m = m_hooks.metresPerPixel();
    // The negated comparison catches NaN as well as zero; zoom 0 then lies below the limit in
    // tilesForView and no tiles are wanted.
    if (!(m > 0.0))
        return 0.0;
    // Example: at the equator 2.3887 metres per pixel give the log2 of about 65,535, so roughly
    // 16; at latitude 60 the cosine is 0.5, so 1.1943 give the same.
    return std::log2(std::cos(m_hooks.target().first * kPi / 180.0) * 156543.03392 / m);
}

std::vector<AddressOverlays::TileKey> AddressOverlays::tilesForView() const
{
    if (!(currentZoom() >= 16.0))
        return {};
    const auto box = m_hooks.groundBox();
    if (!box)
        return {};
    const auto [lat, lon] = m_hooks.target();
    std::vector<TileKey> keys;
    for (const base::TileXY &tile : base::tilesNearestFirst(*box, lat, lon, kZoom, kMaxWanted))
        keys.push_back({tile.x, tile.y});
    return keys;
}

void AddressOverlays::updateLayer()
{
    if (!m_enabled)
        return;
    m_visible.clear();
    const bool labels = currentZoom() >= 17.0;
    std::vector<vesk::gis::document::LivePoint> points;
    for (const TileKey &key : m_wanted) {
        const auto found = m_tiles.find(key);
        if (found == m_tiles.end())
            continue;
        for (const AddressPoint &p : found->second) {
            m_visible.push_back(p);
            points.push_back(vesk::gis::document::LivePoint{p.lat, p.lon, labels ? p.number : QString(), p.text,
                                                            QStringLiteral("#475569"), QString(), std::nullopt});
        }
    }
    m_hooks.setLivePoints(kLayer, points, false, 7.0, 10, false);
    emit activity();
}

void AddressOverlays::loadTile(const TileKey &key)
{
    // Marked before fetchTile, which may answer from the disk cache before it returns; marking
    // afterwards would leave the tile pending for good and idle() false.
    m_pending.insert(key);
    if (m_asked.size() >= 100000) // a long day of panning; the view's own tiles are asked again
        m_asked.clear();
    m_asked.insert(key);
    emit activity();
    fetchTile(key, [this, key](const QByteArray &bytes, bool absent) {
        if (absent) {
            m_pending.erase(key);
            m_emptyTiles.insert(key);
            updateLayer();
        } else {
            applyTile(key, bytes);
        }
    });
}

void AddressOverlays::applyTile(const TileKey &key, const QByteArray &bytes)
{
    m_pending.erase(key);
    // A tile from the disk cache can come while m_header is unset, as fetchTile then needs no
    // directories. Without a result the tile joins neither m_tiles nor m_emptyTiles, so a later
    // refresh tries again.
    const auto data = inflateArchiveTile(bytes, m_header);
    if (!data) {
        updateLayer();
        return;
    }
    const std::set<std::string> wanted{"address"};
    const auto layers = vesk::style::decodeVectorTile(
        std::span(reinterpret_cast<const std::uint8_t *>(data->data()), data->size()), kZoom, key.x, key.y, &wanted);
    if (!layers) {
        // Bytes that inflate but do not decode make the tile count as empty, so refresh does not
        // ask for it over and over.
        m_emptyTiles.insert(key);
        updateLayer();
        return;
    }
    std::vector<AddressPoint> points;
    const auto layer = layers->find("address");
    if (layer != layers->end())
        for (const vesk::style::TileFeature &feature : layer->second) {
            if (feature.type != 1 || feature.parts.empty() || feature.parts.front().empty())
                continue;
            QString title;
            const QString text = describeAddress(feature, &title);
            const QString number = QString::fromStdString(vesk::style::propertyText(feature, "number")).trimmed();
            // One feature may hold several positions, and each becomes a point with the same
            // texts. The pairs come longitude first, while AddressPoint takes latitude first.
            for (const auto &[lon, lat] : feature.parts.front())
                points.push_back(AddressPoint{lat, lon, number, title, text});
        }
    // Also stored when the address layer is missing and points is empty, so the tile counts as
    // loaded and is not fetched again while held.
    m_tiles[key] = std::move(points);
    dropUnwantedTiles(m_tiles, m_wanted, kMaxHeld);
    updateLayer();
}

void AddressOverlays::reportUnavailable(const QString &reason)
{
    if (m_unavailableReported)
        return;
    // Several tiles can fail for one cause; the flag keeps this to one message until readHead
    // succeeds and clears it.
    m_unavailableReported = true;
    emit message(QStringLiteral("Address points are unavailable: %1").arg(reason));
}

std::optional<std::pair<QString, QString>> AddressOverlays::nearestAddress(double lat, double lon, double radiusPixels) const
{
    if (!m_enabled || m_visible.empty())
        return std::nullopt;
    const double m = m_hooks.metresPerPixel();
    if (!(m > 0.0))
        return std::nullopt;
    // The limit in metres shrinks to the best distance so far. Example: 10 pixels at 0.5 metres
    // per pixel start at 5 metres, and a point at 3 lowers it to 3. An equal distance passes, so
    // of two equally near points the later wins.
    double best = m * radiusPixels;
    const AddressPoint *found = nullptr;
    const double c = std::cos(lat * kPi / 180.0);
    for (const AddressPoint &p : m_visible) {
        // A flat approximation for short distances: 0.001 degrees are 110.54 metres of latitude
        // and, at latitude 60 where c is 0.5, 55.66 metres of longitude.
        const double d = std::hypot((p.lon - lon) * 111320.0 * c, (p.lat - lat) * 110540.0);
        if (d <= best) {
            best = d;
            found = &p;
        }
    }
    if (!found)
        return std::nullopt;
    return std::pair{found->title, found->text};
}

} // namespace vesk::app::reference
