/*
 * Turns the set of selected tweak ids into one styled layer of the globe's engine. The constructor
 * loads the catalogue and the selection but draws nothing; the overlay first appears on a basemap
 * change or when a tweak is switched. A switch is saved first, then drawn by a full rebuild, and
 * the globe is told about the borders last.
 */
#include "app/globe/StyleTweakLayers.h"

#include "app/globe/GlobeView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace vesk::app::globe {
namespace {

const char *const kSettingsKey = "styling/tweaks";
const char *const kBordersId = "borders";
const char *const kSourceName = "vesk-style-tweaks";
const char *const kLayerName = "VESK map styling";
constexpr int kMaxZoom = 14;

// The OpenStreetMap vector tiles of the VersaTiles server; VESK_STYLE_TWEAKS_URL
// points the overlay elsewhere (tests use 127.0.0.1).
std::string tilesTemplate()
{
    const QByteArray configured = qgetenv("VESK_STYLE_TWEAKS_URL");
    if (!configured.isEmpty())
        return configured.toStdString();
    return "https://tiles.versatiles.org/tiles/osm/{z}/{x}/{y}";
}

} // namespace

QString styleTweaksPath()
{
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/data/style-tweaks.json");
    if (QFileInfo(installed).isFile())
        return installed;
    // The macro has to expand to a string literal, as it is joined to the file name at compile
    // time.
    return QStringLiteral(VESK_DATA_SOURCE_DIR "/style-tweaks.json");
}

StyleTweakLayers::StyleTweakLayers(GlobeView *globe, QObject *parent) : StyleTweakLayers(globe, styleTweaksPath(), parent) {}

StyleTweakLayers::StyleTweakLayers(GlobeView *globe, const QString &cataloguePath, QObject *parent)
    : QObject(parent), m_globe(globe)
{
    m_catalog = vesk::style::loadStyleCatalog(cataloguePath.toStdString()).takeValue();
    if (!m_catalog)
        return;
    QSettings settings;
    // Tests whether the key exists, not whether the list has entries: a saved empty list means
    // that the user switched everything off and must not bring the defaults back.
    if (settings.contains(kSettingsKey)) {
        m_enabled = settings.value(kSettingsKey).toStringList();
    } else {
        for (const std::string &id : vesk::style::defaultTweakIds(*m_catalog))
            m_enabled.append(QString::fromStdString(id));
    }
    if (m_globe)
        m_globe->setShowBorders(isOn(kBordersId));
}

std::vector<const vesk::style::StyleTweak *> StyleTweakLayers::tweaks() const
{
    return m_catalog ? m_catalog->paintableTweaks() : std::vector<const vesk::style::StyleTweak *>{};
}

bool StyleTweakLayers::isOn(const QString &id) const { return m_enabled.contains(id); }

void StyleTweakLayers::setTweak(const QString &id, bool on)
{
    // Ids the catalogue does not know are refused, and a repeated state costs neither a save nor a
    // rebuild; this also keeps an id from being listed twice.
    if (!m_catalog || !m_catalog->findTweak(id.toStdString()) || on == isOn(id))
        return;
    if (on)
        m_enabled.append(id);
    else
        m_enabled.removeAll(id);
    saveTweaks();
    rebuild();
    if (m_globe)
        m_globe->setShowBorders(isOn(kBordersId));
}

void StyleTweakLayers::onBasemapChanged(const QString &id)
{
    if (id == m_basemapId)
        return;
    m_basemapId = id;
    // An overlay that is already up stays as it is. A missing one is built here, which also
    // retries after an earlier failure.
    if (m_layerId == 0 && !m_enabled.isEmpty())
        rebuild();
}

void StyleTweakLayers::rebuild()
{
    if (!m_catalog || !m_globe || !m_globe->engine())
        return;
    std::vector<std::string> ids;
    for (const QString &id : m_enabled)
        ids.push_back(id.toStdString());
    const std::string urlTemplate = tilesTemplate();
    const std::string text = vesk::style::buildTweakStyle(m_catalog->document, ids, kSourceName, urlTemplate, kMaxZoom);
    // Stays 0 when the selection yields no style, so the old layer is removed below and none takes
    // its place.
    quint64 next = 0;
    if (!text.empty()) {
        vesk::map::engine::LayerOptions options;
        options.maxZoom = kMaxZoom;
        options.styleJson = text;
        // The new layer is added before the old one goes; if adding fails, the function returns
        // with the previous overlay and its id untouched.
        next = m_globe->engine()->addLayer(vesk::map::engine::LayerKind::VectorBasemap, kLayerName, urlTemplate, options);
        if (next == 0) {
            // The flag is not reset, so the message appears at most once per object, however often
            // a rebuild fails.
            if (!m_failureShown) {
                m_failureShown = true;
                emit message(QStringLiteral("The map styling could not be drawn."));
            }
            return;
        }
    }
    if (m_layerId != 0)
        m_globe->engine()->removeLayer(m_layerId);
    m_layerId = next;
    m_globe->update();
}

void StyleTweakLayers::saveTweaks()
{
    QSettings settings;
    settings.setValue(kSettingsKey, m_enabled);
}

} // namespace vesk::app::globe
