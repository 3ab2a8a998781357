#include "app/reference/AddressOverlays.h"

#include "app/reference/RangeArchive.h"
#include "app/shell/ShellRequest.h"
#include "base/BoundedJson.h"
#include "base/WebMercator.h"
#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"
#include "style/pmtiles/TileCompression.h"
#include "style/pmtiles/TileId.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <span>

namespace vesk::app::reference {

namespace {

constexpr double kPi = 3.14159265358979;
constexpr qsizetype kMaxListingBytes = 4 * 1024 * 1024;
constexpr std::uint64_t kHeadBytes = RangeArchive::kHeadBytes;
constexpr qint64 kRecheckSeconds = 604800;
const QString kLayer = QStringLiteral("Addresses");

QString prop(const vesk::style::TileFeature &feature, const char *key)
{
    return QString::fromStdString(vesk::style::propertyText(feature, key)).trimmed();
}

// The locality (the last of two or more levels) and, into `first`, the region.
QString addressLevels(const std::string &json, QString *first)
{
    QStringList levels;
    if (!json.empty() && base::jsonNestingWithin(json, 16)) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
        for (const QJsonValue &v : doc.array()) {
            const QString text = (v.isObject() ? v.toObject().value(QLatin1String("value")) : v).toString().trimmed();
            if (!text.isEmpty())
                levels << text;
        }
    }
    if (!levels.isEmpty() && first)
        *first = levels.front();
    return levels.size() >= 2 ? levels.back() : QString();
}

bool isReleaseName(QStringView s)
{
    // dddd-dd-dd.d+
    if (s.size() < 12)
        return false;
    for (int i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? s[i] != QLatin1Char('-') : !(s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9')))
            return false;
    }
    if (s[10] != QLatin1Char('.'))
        return false;
    for (qsizetype i = 11; i < s.size(); ++i)
        if (!(s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9')))
            return false;
    return true;
}

// The zoom-14 columns and rows of a box, each held to the grid.
struct TileSpan {
    int x0, x1, y0, y1;
};

TileSpan spanOf(double south, double west, double north, double east)
{
    constexpr int last = (1 << AddressOverlays::kZoom) - 1;
    const int z = AddressOverlays::kZoom;
    return {std::clamp(base::lonToTileX(west, z), 0, last), std::clamp(base::lonToTileX(east, z), 0, last),
            std::clamp(base::latToTileY(north, z), 0, last), std::clamp(base::latToTileY(south, z), 0, last)};
}

} // namespace

QString describeAddress(const vesk::style::TileFeature &feature, QString *title)
{
    const QString number = prop(feature, "number"), street = prop(feature, "street"), unit = prop(feature, "unit");
    const QString postcode = prop(feature, "postcode"), country = prop(feature, "country");
    QString city = prop(feature, "postal_city");
    QString region;
    const QString locality = addressLevels(vesk::style::propertyText(feature, "address_levels"), &region);
    if (city.isEmpty())
        city = locality;
    QString one = (number + QLatin1Char(' ') + street).trimmed();
    if (!unit.isEmpty()) {
        if (!one.isEmpty())
            one += QStringLiteral(", ");
        if (!unit.contains(QLatin1Char(' ')) && !unit.startsWith(QLatin1Char('#')))
            one += QStringLiteral("Unit ");
        one += unit;
    }
    QString two = city;
    const QString regionPostcode = (region + QLatin1Char(' ') + postcode).trimmed();
    if (!regionPostcode.isEmpty()) {
        if (!two.isEmpty())
            two += QStringLiteral(", ");
        two += regionPostcode;
    }
    if (title)
        *title = one.isEmpty() ? two : one;
    QStringList lines;
    for (const QString &line : {one, two, country})
        if (!line.isEmpty())
            lines << line;
    return lines.join(QLatin1Char('\n'));
}

QStringList listedReleases(const QByteArray &listing)
{
    const QString body = QString::fromUtf8(listing.left(kMaxListingBytes));
    const QString open = QStringLiteral("<Prefix>tiles/"), close = QStringLiteral("/</Prefix>");
    QStringList names;
    for (qsizetype at = body.indexOf(open); at >= 0; at = body.indexOf(open, at + 1)) {
        const qsizetype start = at + open.size();
        const qsizetype end = body.indexOf(close, start);
        if (end < 0)
            break;
        // A name is short; anything longer is not one.
        if (end - start <= 32 && isReleaseName(QStringView(body).mid(start, end - start)))
            names << body.mid(start, end - start);
    }
    std::sort(names.begin(), names.end(), std::greater<>());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

AddressOverlays::Services AddressOverlays::programServices()
{
    Services s;
    s.storeBase = shell::envOr("VESK_ADDRESS_STORE", QStringLiteral("https://overturemaps-tiles-us-west-2-beta.s3.amazonaws.com"));
    while (s.storeBase.endsWith(QLatin1Char('/')))
        s.storeBase.chop(1);
    s.userAgent = shell::shellUserAgent().toUtf8();
    s.cacheDirectory = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                           .filePath(QStringLiteral("address-cache"));
    return s;
}

AddressOverlays::AddressOverlays(workbench::GisWorkbench *workbench, globe::GlobeView *globe, QObject *parent)
    : AddressOverlays(hooksFor(workbench, globe), programServices(), parent)
{
}

AddressOverlays::AddressOverlays(OverlayHooks hooks, Services services, QObject *parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_services(std::move(services))
{
    m_network = m_services.network ? m_services.network : vesk::base::net::makeNetworkAccess(this);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(400);
    connect(&m_refreshTimer, &QTimer::timeout, this, &AddressOverlays::refresh);
    m_release = settings().value(QStringLiteral("overlays/addressesRelease")).toString();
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
        m_visible.clear();
        m_hooks.removeLiveLayer(kLayer);
    }
}

bool AddressOverlays::idle() const
{
    if (m_refreshTimer.isActive() || !m_pending.empty() || m_directoriesLoading || m_releaseListPending)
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

void AddressOverlays::scheduleRefresh()
{
    if (m_enabled)
        m_refreshTimer.start();
}

void AddressOverlays::refresh()
{
    if (!m_enabled)
        return;
    maybeRecheckRelease();
    m_wanted = tilesForView();
    for (const TileKey &key : m_wanted)
        if (!m_tiles.count(key) && !m_pending.count(key) && !m_emptyTiles.count(key))
            loadTile(key);
    updateLayer();
}

double AddressOverlays::currentZoom() const
{
    const double m = m_hooks.metresPerPixel();
    if (!(m > 0.0))
        return 0.0;
    return std::log2(std::cos(m_hooks.target().first * kPi / 180.0) * 156543.03392 / m);
}

std::vector<AddressOverlays::TileKey> AddressOverlays::tilesForView() const
{
    if (!(currentZoom() >= 16.0))
        return {};
    const auto box = m_hooks.groundBox();
    if (!box)
        return {};
    constexpr int last = (1 << kZoom) - 1;
    const int x0 = std::clamp(base::lonToTileX(box->west, kZoom), 0, last);
    const int x1 = std::clamp(base::lonToTileX(box->east, kZoom), 0, last);
    const int y0 = std::clamp(base::latToTileY(box->north, kZoom), 0, last);
    const int y1 = std::clamp(base::latToTileY(box->south, kZoom), 0, last);
    std::vector<TileKey> keys;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            keys.push_back({x, y});
    const auto [lat, lon] = m_hooks.target();
    const double cx = (lon + 180.0) / 360.0 * double(1 << kZoom);
    const double cy = std::clamp(base::latToTileY(lat, kZoom), 0, last) + 0.5;
    const auto distance = [&](const TileKey &k) { return std::hypot(k.x + 0.5 - cx, k.y + 0.5 - cy); };
    const std::size_t keep = std::min<std::size_t>(keys.size(), kMaxWanted);
    std::partial_sort(keys.begin(), keys.begin() + std::ptrdiff_t(keep), keys.end(),
                      [&](const TileKey &a, const TileKey &b) { return distance(a) < distance(b); });
    keys.resize(keep);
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
    const std::uint8_t compression = m_header ? m_header->tileCompression : vesk::style::kCompressionGzip;
    const auto data = bytes.isEmpty() ? std::nullopt
                                      : vesk::style::decompressTile({bytes.constData(), std::size_t(bytes.size())},
                                                                compression, RangeArchive::kMaxTileBytes);
    if (!data) {
        updateLayer();
        return;
    }
    const std::set<std::string> wanted{"address"};
    const auto layers = vesk::style::decodeVectorTile(
        std::span(reinterpret_cast<const std::uint8_t *>(data->data()), data->size()), kZoom, key.x, key.y, &wanted);
    if (!layers) {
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
            const QString number = prop(feature, "number");
            for (const auto &[lon, lat] : feature.parts.front())
                points.push_back(AddressPoint{lat, lon, number, title, text});
        }
    m_tiles[key] = std::move(points);
    for (auto it = m_tiles.begin(); m_tiles.size() > kMaxHeld && it != m_tiles.end();) {
        if (std::find(m_wanted.begin(), m_wanted.end(), it->first) == m_wanted.end())
            it = m_tiles.erase(it);
        else
            ++it;
    }
    updateLayer();
}

QStringList AddressOverlays::cachedReleases() const
{
    QStringList names;
    for (const QString &name : QDir(m_services.cacheDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (isReleaseName(name))
            names << name;
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

QString AddressOverlays::cachedTilePath(const TileKey &key, bool *absent) const
{
    QStringList candidates;
    if (!m_release.isEmpty())
        candidates << m_release;
    for (const QString &name : cachedReleases())
        if (name != m_release)
            candidates << name;
    const QDir root(m_services.cacheDirectory);
    const QString tile = QStringLiteral("/tiles/%1/%2").arg(key.x).arg(key.y);
    for (const QString &release : candidates) {
        const QString stored = root.filePath(release + tile + QStringLiteral(".mvt"));
        if (QFileInfo::exists(stored)) {
            *absent = false;
            return stored;
        }
        // An older release's marker says nothing about the current archive.
        if (release != m_release)
            continue;
        const QString marker = root.filePath(release + tile + QStringLiteral(".none"));
        if (QFileInfo::exists(marker)) {
            *absent = true;
            return marker;
        }
    }
    return {};
}

void AddressOverlays::markTileAbsent(const TileKey &key)
{
    if (m_release.isEmpty() || m_services.cacheDirectory.isEmpty())
        return;
    const QString path =
        QDir(m_services.cacheDirectory).filePath(QStringLiteral("%1/tiles/%2/%3.none").arg(m_release).arg(key.x).arg(key.y));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.close();
}

void AddressOverlays::fetchTile(const TileKey &key, std::function<void(const QByteArray &, bool)> done)
{
    bool absent = false;
    const QString path = cachedTilePath(key, &absent);
    if (!path.isEmpty()) {
        if (absent) {
            done({}, true);
            return;
        }
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() <= qint64(RangeArchive::kMaxTileBytes))
            done(file.readAll(), false);
        else
            done({}, false);
        return;
    }
    withDirectories([this, key, done = std::move(done)] {
        if (!m_header || m_rootEntries.empty()) {
            done({}, false);
            return;
        }
        resolveEntry(vesk::style::zxyToTileId(kZoom, key.x, key.y), m_rootEntries, 0,
                     [this, key, done](std::optional<vesk::style::DirectoryEntry> entry, bool settled) {
                         if (!entry) {
                             if (settled)
                                 markTileAbsent(key);
                             done({}, settled);
                             return;
                         }
                         const std::uint64_t start = m_header->tileDataOffset + entry->offset;
                         fetchRange(start, entry->length, QStringLiteral("tiles/%1/%2.mvt").arg(key.x).arg(key.y),
                                    [done](const QByteArray &bytes) { done(bytes, false); });
                     });
    });
}

void AddressOverlays::withDirectories(Waiter then)
{
    if (!m_rootEntries.empty()) {
        then();
        return;
    }
    m_directoryWaiters.push_back(std::move(then));
    if (m_directoriesLoading)
        return;
    m_directoriesLoading = true;
    if (m_release.isEmpty())
        withReleaseList([this] { readHead(true); });
    else
        readHead(false);
}

void AddressOverlays::endDirectoryLoad()
{
    m_directoriesLoading = false;
    auto waiters = std::exchange(m_directoryWaiters, {});
    for (auto &w : waiters)
        w();
}

void AddressOverlays::readHead(bool retried)
{
    m_archiveUrl = QStringLiteral("%1/tiles/%2/addresses.pmtiles").arg(m_services.storeBase, m_release);
    const QString headPath = QDir(m_services.cacheDirectory).filePath(m_release + QStringLiteral("/head.bin"));
    const auto parsed = [this](const QByteArray &bytes) {
        const auto header = RangeArchive::usableHeader(bytes);
        if (!header)
            return false;
        auto root = RangeArchive::readDirectory(bytes.mid(qsizetype(header->rootOffset), qsizetype(header->rootLength)),
                                                header->internalCompression);
        if (!root)
            return false;
        m_header = header;
        m_rootEntries = std::move(*root);
        return true;
    };
    const auto succeeded = [this] {
        m_unavailableReported = false;
        endDirectoryLoad();
    };
    if (parsed(RangeArchive::readCacheFile(headPath, qint64(kHeadBytes)))) {
        succeeded();
        return;
    }
    // The head is kept only once it parses.
    fetchRange(0, kHeadBytes, QString(), [this, retried, headPath, parsed, succeeded](const QByteArray &bytes) {
        if (!bytes.isEmpty() && parsed(bytes)) {
            RangeArchive::writeCacheFile(headPath, bytes);
            succeeded();
            return;
        }
        if (retried) {
            reportUnavailable(QStringLiteral("the Overture Maps address archive could not be reached."));
            endDirectoryLoad();
            return;
        }
        m_release.clear();
        withReleaseList([this] { readHead(true); });
    });
}

void AddressOverlays::resolveEntry(std::uint64_t tileId, const std::vector<vesk::style::DirectoryEntry> &entries, int depth,
                                   std::function<void(std::optional<vesk::style::DirectoryEntry>, bool)> done)
{
    const auto e = vesk::style::findDirectoryEntry(entries, tileId);
    if (!e || depth > 3) {
        done(std::nullopt, true);
        return;
    }
    if (e->runLength != 0) {
        done(e, true);
        return;
    }
    const auto known = m_leafDirectories.find(e->offset);
    if (known != m_leafDirectories.end()) {
        resolveEntry(tileId, known->second, depth + 1, std::move(done));
        return;
    }
    if (depth + 1 > 3) {
        done(std::nullopt, true);
        return;
    }
    const std::uint64_t offset = e->offset;
    fetchRange(m_header->leafDirectoryOffset + offset, e->length, QStringLiteral("leaves/%1.bin").arg(quint64(offset)),
               [this, tileId, depth, offset, done = std::move(done)](const QByteArray &bytes) mutable {
                   if (!m_header) { // the release changed meanwhile
                       done(std::nullopt, false);
                       return;
                   }
                   auto leaf = bytes.isEmpty() ? std::nullopt
                                               : RangeArchive::readDirectory(bytes, m_header->internalCompression);
                   if (!leaf) {
                       done(std::nullopt, false);
                       return;
                   }
                   auto &stored = m_leafDirectories[offset];
                   stored = std::move(*leaf);
                   resolveEntry(tileId, stored, depth + 1, std::move(done));
               });
}

void AddressOverlays::fetchRange(std::uint64_t offset, std::uint64_t length, const QString &cacheName,
                                 std::function<void(const QByteArray &)> done)
{
    if (length == 0 || length > RangeArchive::kMaxTileBytes || offset > (std::uint64_t(1) << 62)) {
        done({});
        return;
    }
    const QString cacheFile = cacheName.isEmpty() || m_release.isEmpty()
                                  ? QString()
                                  : QDir(m_services.cacheDirectory).filePath(m_release + QLatin1Char('/') + cacheName);
    if (!cacheFile.isEmpty()) {
        const QByteArray cached = RangeArchive::readCacheFile(cacheFile, qint64(length));
        if (std::uint64_t(cached.size()) == length) {
            done(cached);
            return;
        }
    }
    RangeArchive::fetchRange(m_network, this, QUrl(m_archiveUrl), offset, length, m_services.userAgent, 20000, cacheFile,
                             std::move(done));
}

void AddressOverlays::withReleaseList(Waiter then)
{
    m_releaseWaiters.push_back(std::move(then));
    if (m_releaseListPending)
        return;
    m_releaseListPending = true;
    QNetworkRequest request{QUrl(m_services.storeBase + QStringLiteral("/?list-type=2&prefix=tiles/&delimiter=/"))};
    request.setTransferTimeout(20000);
    QNetworkReply *reply = m_network->get(request);
    vesk::base::net::capReply(reply, base::FetchCap{kMaxListingBytes, false, 60000});
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_releaseListPending = false;
        const QStringList names = listedReleases(reply->readAll());
        if (!names.isEmpty()) {
            m_release = names.front();
            settings().setValue(QStringLiteral("overlays/addressesRelease"), m_release);
        }
        auto waiters = std::exchange(m_releaseWaiters, {});
        if (m_release.isEmpty()) {
            const QStringList cached = cachedReleases();
            if (!cached.isEmpty())
                m_release = cached.front();
        }
        if (m_release.isEmpty()) {
            reportUnavailable(QStringLiteral("the Overture Maps release list could not be read."));
            if (m_directoriesLoading)
                endDirectoryLoad();
            return;
        }
        for (auto &w : waiters)
            w();
    });
}

void AddressOverlays::maybeRecheckRelease()
{
    if (m_releaseChecked)
        return;
    m_releaseChecked = true;
    const qint64 checked = settings().value(QStringLiteral("overlays/addressesChecked"), 0).toLongLong();
    if (!m_release.isEmpty() && now() - checked < kRecheckSeconds)
        return;
    const QString old = m_release;
    withReleaseList([this, old] {
        settings().setValue(QStringLiteral("overlays/addressesChecked"), now());
        if (m_release != old) {
            m_header.reset();
            m_rootEntries.clear();
            m_leafDirectories.clear();
            emit message(QStringLiteral("Address points: using Overture Maps release %1.").arg(m_release));
        }
    });
}

int AddressOverlays::tilesInBox(double south, double west, double north, double east)
{
    const TileSpan s = spanOf(south, west, north, east);
    // An inverted box covers nothing (a product of two negative spans would
    // otherwise count as tiles).
    if (s.x1 < s.x0 || s.y1 < s.y0)
        return 0;
    return (s.y1 - s.y0 + 1) * (s.x1 - s.x0 + 1);
}

void AddressOverlays::saveArea(double south, double west, double north, double east,
                               std::function<void(int, int)> progress,
                               std::function<void(int, int, const QString &)> done)
{
    cancelSave();
    const int n = tilesInBox(south, west, north, east);
    if (n > kMaxSaveTiles) {
        if (done)
            done(0, n,
                 QStringLiteral("the area is too large for address points (%1 tiles; the limit is %2)")
                     .arg(n)
                     .arg(kMaxSaveTiles));
        return;
    }
    m_saveRunning = true;
    m_saveQueue.clear();
    const TileSpan s = spanOf(south, west, north, east);
    m_saveQueue.reserve(std::size_t(n));
    for (int x = s.x0; x <= s.x1; ++x)
        for (int y = s.y0; y <= s.y1; ++y)
            m_saveQueue.push_back({x, y});
    m_saveTotal = std::int32_t(m_saveQueue.size());
    m_saveProcessed = m_saveSucceeded = m_saveInFlight = 0;
    m_saveProgress = std::move(progress);
    m_saveDone = std::move(done);
    ++m_saveGeneration;
    maybeRecheckRelease();
    pumpSave();
}

void AddressOverlays::cancelSave()
{
    if (!m_saveRunning)
        return;
    m_saveRunning = false;
    m_saveQueue.clear();
    ++m_saveGeneration;
}

void AddressOverlays::pumpSave()
{
    // Called again from inside a fetch that answered at once (a tile on
    // disk), or from a callback that starts a new save: the loop below
    // picks the work up, so 40,000 cached tiles never nest.
    if (m_savePumping) {
        m_saveRepump = true;
        return;
    }
    m_savePumping = true;
    do {
        m_saveRepump = false;
        if (!m_saveRunning)
            break;
        if (m_saveQueue.empty() && m_saveInFlight == 0) {
            m_saveRunning = false;
            const int failed = m_saveTotal - m_saveSucceeded;
            const QString text = failed < 1 ? QString() : QStringLiteral("%1 tiles could not be fetched").arg(failed);
            // The job is over before its callback runs: a save started from
            // it is a job of its own.
            const auto done = std::exchange(m_saveDone, {});
            m_saveProgress = {};
            if (done)
                done(m_saveSucceeded, m_saveTotal, text);
            continue;
        }
        while (m_saveRunning && m_saveInFlight < kSaveFetches && !m_saveQueue.empty()) {
            const TileKey key = m_saveQueue.back();
            m_saveQueue.pop_back();
            ++m_saveInFlight;
            const std::int32_t generation = m_saveGeneration;
            fetchTile(key, [this, generation](const QByteArray &bytes, bool absent) {
                saveAnswered(generation, bytes, absent);
            });
        }
    } while (m_saveRepump);
    m_savePumping = false;
}

void AddressOverlays::saveAnswered(std::int32_t generation, const QByteArray &bytes, bool absent)
{
    if (generation != m_saveGeneration)
        return;
    --m_saveInFlight;
    ++m_saveProcessed;
    if (absent || !bytes.isEmpty())
        ++m_saveSucceeded;
    if (m_saveProgress) {
        // The callback may stop or replace this job.
        const auto progress = m_saveProgress;
        progress(m_saveProcessed, m_saveTotal);
    }
    pumpSave();
}

void AddressOverlays::reportUnavailable(const QString &reason)
{
    if (m_unavailableReported)
        return;
    m_unavailableReported = true;
    emit message(QStringLiteral("Address points are unavailable: %1").arg(reason));
}

std::optional<std::pair<QString, QString>> AddressOverlays::nearestAddress(double lat, double lon,
                                                                           double radiusPixels) const
{
    if (!m_enabled || m_visible.empty())
        return std::nullopt;
    const double m = m_hooks.metresPerPixel();
    if (!(m > 0.0))
        return std::nullopt;
    double best = m * radiusPixels;
    const AddressPoint *found = nullptr;
    const double c = std::cos(lat * kPi / 180.0);
    for (const AddressPoint &p : m_visible) {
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
