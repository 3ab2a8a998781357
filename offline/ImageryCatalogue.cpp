/*
 * Turns a JSON list of imagery sources, bundled as a Qt resource, into sorted catalogue entries,
 * and turns a chosen entry into a map layer. Parsing is lenient: members of the wrong type fall
 * back to defaults, and entries that lack a template or have an unsupported type are dropped. The
 * bundled list is read once, on first use, and shared from then on. Building a layer is stricter
 * and returns a failure with a readable sentence when the address cannot be used.
 */
#include "offline/ImageryCatalogue.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

#include "base/BoundedJson.h"

// Kept outside the namespace because Q_INIT_RESOURCE declares a global function and does not work
// inside one.
static void initImageryResource() { Q_INIT_RESOURCE(imagery_catalogue); }

namespace vesk::offline {

namespace {

// The fallback covers a missing or non-string member; an empty string in the JSON is returned as
// it is.
QString textMember(const QJsonObject &object, const char *key, const QString &fallback = QString())
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

bool boolMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

// A JSON number that is a whole number within int range.
std::optional<int> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is tested before the cast, as converting an out-of-range double to int is
    // undefined. 7.0 gives 7, while 7.5 gives nothing.
    if (number != std::floor(number) || number < -2147483648.0 || number > 2147483647.0)
        return std::nullopt;
    return static_cast<int>(number);
}

} // namespace

std::vector<CatalogEntry> parseCatalogEntries(const QByteArray &json)
{
    std::vector<CatalogEntry> entries;
    // Nesting depth is checked on the raw bytes, before the parser sees them.
    if (!base::jsonNestingWithin(std::string_view(json.constData(), static_cast<size_t>(json.size()))))
        return entries;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        return entries;
    const QJsonArray array = document.array();
    entries.reserve(static_cast<size_t>(array.size()));
    for (const QJsonValue &element : array) {
        // An element that is not an object becomes an empty object here, and is dropped below for
        // having no template.
        const QJsonObject object = element.toObject();
        CatalogEntry entry;
        entry.id = textMember(object, "id");
        entry.name = textMember(object, "name", entry.id);
        entry.type = textMember(object, "type");
        entry.category = textMember(object, "category");
        entry.description = textMember(object, "description");
        entry.urlTemplate = textMember(object, "template");
        const QJsonValue extent = object.value(QLatin1String("zoomExtent"));
        // Each end falls back by itself: [3, 18.5] gives 3 and 19. Without a two-element array the
        // entry keeps its own default zooms.
        if (extent.isArray() && extent.toArray().size() == 2) {
            entry.minZoom = wholeNumber(extent.toArray().at(0)).value_or(0);
            entry.maxZoom = wholeNumber(extent.toArray().at(1)).value_or(19);
        }
        entry.best = boolMember(object, "best");
        entry.overlay = boolMember(object, "overlay");
        if (entry.urlTemplate.isEmpty() || (entry.type != QLatin1String("tms") && entry.type != QLatin1String("wms")))
            continue;
        entries.push_back(std::move(entry));
    }
    // Best entries come first, then names without regard to case. The sort is stable, so entries
    // that tie keep their order in the JSON.
    std::stable_sort(entries.begin(), entries.end(), [](const CatalogEntry &a, const CatalogEntry &b) {
        if (a.best != b.best)
            return a.best;
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
    return entries;
}

std::vector<CatalogEntry> loadCatalogEntries()
{
    initImageryResource();
    QFile file(QStringLiteral(":/data/imagery.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseCatalogEntries(file.readAll());
}

const std::vector<CatalogEntry> &catalogEntries()
{
    // Initialised once, even with concurrent first calls, and the reference stays valid until the
    // program's statics are destroyed. If the first load fails, the list stays empty for the rest
    // of the run.
    static const std::vector<CatalogEntry> entries = loadCatalogEntries();
    return entries;
}

QString imageryCategoryName(const QString &key)
{
    static const std::pair<const char *, const char *> names[] = {
        {"photo", "Aerial imagery"},
        {"historicphoto", "Historic imagery"},
        {"historicmap", "Historic maps"},
        {"elevation", "Elevation"},
        {"map", "Maps"},
        {"osmbasedmap", "OSM-based maps"},
        {"qa", "Quality assurance"},
    };
    for (const auto &[k, name] : names) {
        if (key == QLatin1String(k))
            return QString::fromUtf8(name);
    }
    if (key.isEmpty())
        return QStringLiteral("Other");
    // An unlisted key is shown with its first letter raised, so "relief" becomes "Relief".
    return key.left(1).toUpper() + key.mid(1);
}

base::Result<vesk::gis::document::GisLayer> catalogEntryLayer(const CatalogEntry &entry)
{
    vesk::gis::document::GisLayer layer;
    layer.name = entry.name;
    layer.opacity = entry.overlay ? 0.7 : 1.0;

    if (entry.type == QLatin1String("tms")) {
        // Captures the first alternative of a switch group, so "{switch:a,b,c}" is replaced by "a"
        // and all requests use that one host or path.
        static const QRegularExpression switchGroup(QStringLiteral("\\{switch:([^,}]+)[^}]*\\}"));
        QString url = entry.urlTemplate;
        url.replace(QStringLiteral("{zoom}"), QStringLiteral("{z}"));
        url.replace(switchGroup, QStringLiteral("\\1"));
        // Checked after the rewriting, so a template written with {zoom} passes as well.
        if (!url.contains(QStringLiteral("{z}")) || !url.contains(QStringLiteral("{x}"))) {
            return base::Result<vesk::gis::document::GisLayer>::failure(
                QStringLiteral("%1 uses a tile address the map cannot read.").arg(entry.name).toStdString());
        }
        // The clamp keeps the top zoom usable: 0 becomes 1 and 30 becomes 24.
        layer.service =
            vesk::gis::document::LayerService{QStringLiteral("xyz"), url, QString(), std::clamp(entry.maxZoom, 1, 24)};
        return base::Result<vesk::gis::document::GisLayer>::success(std::move(layer));
    }

    // Every type other than "tms" is handled as WMS from here on; the parser lets only these two
    // through.
    QUrl url(entry.urlTemplate, QUrl::TolerantMode);
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty()) {
        return base::Result<vesk::gis::document::GisLayer>::failure(
            QStringLiteral("%1 has no usable service address.").arg(entry.name).toStdString());
    }
    QString layers;
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        // The key matches in any case, so LAYERS works too. If it occurs more than once, the last
        // value wins.
        if (key.compare(QLatin1String("layers"), Qt::CaseInsensitive) == 0)
            layers = value;
    }
    if (layers.isEmpty()) {
        return base::Result<vesk::gis::document::GisLayer>::failure(
            QStringLiteral("%1 does not name a WMS layer.").arg(entry.name).toStdString());
    }
    // The whole query is dropped, not just the layer names, leaving the bare service address. This
    // has to follow the search for the layers, which are then passed on separately.
    url.setQuery(QString());
    layer.service =
        vesk::gis::document::LayerService{QStringLiteral("wms"), url.toString(), layers, std::clamp(entry.maxZoom, 1, 22)};
    return base::Result<vesk::gis::document::GisLayer>::success(std::move(layer));
}

} // namespace vesk::offline
