// The globe's terrain tints: the slope-angle and slope-aspect layers, sun and
// shade at a moment, terrain colouring by bands, the colour-blind palette,
// and the legend blocks that explain them.
#include "app/globe/GlobeTints.h"

#include "geo/UnitText.h"
#include "map/engine/facade/MapFacade.h"
#include "map/terrain/TerrainBands.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace vesk::app::globe {

namespace {

// Rounds to the nearest whole number, halves away from zero.
qlonglong roundedWhole(double value) { return qlonglong(std::llround(value)); }

} // namespace

// Keeps four terrain tints in step with their engine layers and the map legend. Each setter stores
// the wanted state first, then makes, removes, shows or hides the layer, refreshes the legend
// where it is affected and asks for a repaint. Slope layers are kept while hidden, whereas sun
// shade and terrain colouring are removed and made again on a change. Layer number 0 means that
// there is none, so a failed creation leaves the tint on but out of the legend.
GlobeTints::GlobeTints(GlobeTintHooks hooks) : m_hooks(std::move(hooks)) {}

QString GlobeTints::bandValueText(const vesk::map::terrain::TerrainBands &bands, double value) const
{
    const bool feet = m_tintLegendFeet;
    // Kinds 1 and 2 hold degrees, so the choice of feet or metres does not touch them; other kinds
    // hold metres. A limit of 1000 becomes "3,281 ft" under a US English locale, or "1000 m"
    // without grouping.
    if (bands.kind == 1 || bands.kind == 2)
        return QStringLiteral("%1\u00b0").arg(roundedWhole(value));
    if (feet)
        return QStringLiteral("%1 ft").arg(QLocale().toString(roundedWhole(value * vesk::geo::kFeetPerMetre)));
    return QStringLiteral("%1 m").arg(roundedWhole(value));
}

GlobeTints::Tint &GlobeTints::tint(int kind)
{
    switch (kind) {
    case kSlopeAngle: return m_slopeAngle;
    case kSlopeAspect: return m_slopeAspect;
    case kSunShade: return m_sunShade;
    default: return m_terrainBands;
    }
}

void GlobeTints::setTintOpacity(Tint &tint, double opacity)
{
    // A NaN is kept out: it would reach the engine as an opacity.
    tint.opacity = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    // Without a layer the value is only stored; makeTintLayer applies it when one is made.
    if (tint.layer != 0) {
        m_hooks.engine->setLayerOpacity(tint.layer, tint.opacity);
        m_hooks.redraw();
    }
}

void GlobeTints::setSlopeAngleOpacity(double opacity) { setTintOpacity(m_slopeAngle, opacity); }
void GlobeTints::setSlopeAspectOpacity(double opacity) { setTintOpacity(m_slopeAspect, opacity); }
void GlobeTints::setSunShadeOpacity(double opacity) { setTintOpacity(m_sunShade, opacity); }
void GlobeTints::setTerrainBandsOpacity(double opacity) { setTintOpacity(m_terrainBands, opacity); }

quint64 GlobeTints::makeTintLayer(int kind)
{
    vesk::map::engine::LayerOptions options;
    options.tileSize = 256;
    options.elevationEncoding = "terrarium";
    options.archive = m_hooks.archive();
    // The zoom limits are set only for the public tiles, since an archive brings its own range.
    if (!options.archive) {
        options.maxZoom = 12;
        options.minZoom = 8;
    }
    std::string name;
    switch (kind) {
    case kSlopeAngle:
        name = "Slope angle";
        options.colourBlind = m_colourBlind;
        break;
    case kSlopeAspect:
        name = "Slope aspect";
        options.colourBlind = m_colourBlind;
        break;
    case kSunShade:
        name = "Sun & shade";
        options.sunTime = m_sunShadeTime;
        break;
    default:
        name = "Custom terrain coloring";
        options.terrainBands = m_terrainBandsSpec;
        break;
    }
    const double opacity = tint(kind).opacity;
    // The kind is cast straight to the engine's enum, so the constants in the header must keep the
    // same numbers as LayerKind.
    const quint64 layer =
        m_hooks.engine->addLayer(vesk::map::engine::LayerKind(kind), name, m_hooks.source().toStdString(), options);
    if (layer != 0)
        m_hooks.engine->setLayerOpacity(layer, opacity);
    return layer;
}

void GlobeTints::setSlopeLayerVisible(int kind, bool on)
{
    // Any kind other than the slope angle is taken as the slope aspect, so callers must pass one
    // of these two.
    Tint &slope = kind == kSlopeAngle ? m_slopeAngle : m_slopeAspect;
    slope.on = on;
    // Switching off a layer that was never made creates nothing. If creation fails, the number
    // stays 0 and the next call with `on` tries again.
    if (slope.layer == 0 && on)
        slope.layer = makeTintLayer(kind);
    if (slope.layer != 0)
        m_hooks.engine->setLayerVisible(slope.layer, on);
    updateSlopeLegend();
    m_hooks.redraw();
}

void GlobeTints::setSunShade(bool on, double timeMs)
{
    // A NaN moment never equals the stored one, so it always makes the layer again.
    if (on == m_sunShade.on && timeMs == m_sunShadeTime && (m_sunShade.layer != 0 || !on))
        return;
    m_sunShade.on = on;
    m_sunShadeTime = timeMs;
    rebuildTintLayer(kSunShade);
}

void GlobeTints::setTerrainBands(bool on, std::string encodedBands)
{
    // The band text is compared as it stands: a different spelling of the same bands also makes
    // the layer again.
    if (on == m_terrainBands.on && encodedBands == m_terrainBandsSpec && (m_terrainBands.layer != 0 || !on))
        return;
    m_terrainBands.on = on;
    m_terrainBandsSpec = std::move(encodedBands);
    rebuildTintLayer(kTerrainBands);
}

void GlobeTints::rebuildTintLayer(int kind)
{
    Tint &layered = kind == kSunShade ? m_sunShade : m_terrainBands;
    // The number is cleared before the new layer is made, so a tint that is off never keeps the
    // number of a removed layer.
    if (layered.layer != 0) {
        m_hooks.engine->removeLayer(layered.layer);
        layered.layer = 0;
    }
    if (layered.on)
        layered.layer = makeTintLayer(kind);
    updateTintLegend();
    m_hooks.redraw();
}

void GlobeTints::rebuildTerrainLayers()
{
    if (m_sunShade.layer != 0)
        rebuildTintLayer(kSunShade);
    if (m_terrainBands.layer != 0)
        rebuildTintLayer(kTerrainBands);
    std::vector<std::pair<quint64, int>> slopes;
    for (const int kind : {kSlopeAngle, kSlopeAspect})
        if (tint(kind).layer != 0)
            slopes.emplace_back(tint(kind).layer, kind);
    // Pairs sort by layer number first, so the slopes are made again in the order of their old
    // numbers, not of their kinds. With aspect as 7 and angle as 9, aspect comes first.
    std::sort(slopes.begin(), slopes.end());
    for (const auto &[layer, kind] : slopes) {
        m_hooks.engine->removeLayer(layer);
        tint(kind).layer = 0;
    }
    // The numbers are 0 by now, so a slope that is on gets a new layer here. A hidden one gets
    // none until it is next switched on, and then uses the source and palette of that time.
    for (const auto &[layer, kind] : slopes)
        setSlopeLayerVisible(kind, tint(kind).on);
}

void GlobeTints::setColourBlind(bool on)
{
    if (on == m_colourBlind)
        return;
    m_colourBlind = on;
    rebuildTerrainLayers();
    // Needed even after the rebuild: with no slope layer to make again, nothing above has told the
    // legend about the new palette.
    updateSlopeLegend();
    m_hooks.redraw();
}

void GlobeTints::setLegendBlocks(std::vector<LegendBlock> blocks)
{
    m_legendBlocks = std::move(blocks);
    updateTintLegend();
}

void GlobeTints::setTintLegendFeet(bool feet)
{
    m_tintLegendFeet = feet;
    updateTintLegend();
}

void GlobeTints::updateSlopeLegend()
{
    MapLegend *legend = m_hooks.legend();
    if (!legend)
        return;
    // A tint that is on but has no layer is left out, so the legend explains only what the engine
    // holds.
    legend->setLayers(m_slopeAngle.on && m_slopeAngle.layer != 0, m_slopeAspect.on && m_slopeAspect.layer != 0, m_colourBlind);
    m_hooks.placeControls();
}

void GlobeTints::updateTintLegend()
{
    MapLegend *legend = m_hooks.legend();
    if (!legend)
        return;
    // Works on a copy: the outside blocks stay as they were given, and repeated updates do not
    // pile up the tints' own blocks.
    std::vector<LegendBlock> blocks = m_legendBlocks;
    if (m_sunShade.on && m_sunShade.layer != 0) {
        // Converting a NaN or infinity to an integer is undefined, so such a moment is shown as 0,
        // the start of 1970 in UTC.
        const qint64 ms = std::isfinite(m_sunShadeTime) ? qint64(m_sunShadeTime) : 0;
        const QString moment = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("d MMM HH:mm"));
        blocks.push_back({tr("Sun & shade  \u00b7  %1").arg(moment),
                          {{tr("In direct sun"), QColor(255, 205, 40), QImage()},
                           {tr("In shade"), QColor(40, 80, 190), QImage()},
                           {tr("Sun below the horizon"), QColor(20, 30, 70), QImage()}}});
    }
    if (m_terrainBands.on && m_terrainBands.layer != 0) {
        // Band text that cannot be parsed adds no block; the layer itself stays.
        if (const auto bands = vesk::map::terrain::parseEncodedBands(m_terrainBandsSpec)) {
            LegendBlock block{
                tr("Terrain coloring  \u00b7  %1").arg(QString::fromStdString(vesk::map::terrain::bandKindName(bands->kind))),
                {}};
            for (const vesk::map::terrain::TerrainBand &band : bands->bands)
                block.rows.push_back(
                    {QStringLiteral("%1 \u2013 %2").arg(bandValueText(*bands, band.from), bandValueText(*bands, band.to)),
                     QColor(QString::fromStdString(band.colour)), QImage()});
            blocks.push_back(std::move(block));
        }
    }
    legend->setBlocks(std::move(blocks));
    m_hooks.placeControls();
}

} // namespace vesk::app::globe
