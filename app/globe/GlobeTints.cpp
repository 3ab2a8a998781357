// The globe's terrain tints: the slope-angle and slope-aspect layers, sun and
// shade at a moment, terrain colouring by bands, the colour-blind palette,
// and the legend blocks that explain them.
#include "app/globe/GlobeTints.h"

#include "map/engine/facade/MapFacade.h"
#include "map/terrain/TerrainBands.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::app::globe {

namespace {

constexpr double kFeetPerMetre = 3.28084;

// Rounds to the nearest whole number, halves away from zero.
qlonglong roundedWhole(double value) { return qlonglong(std::llround(value)); }

} // namespace

GlobeTints::GlobeTints(GlobeTintHooks hooks) : m_hooks(std::move(hooks)) {}

QString GlobeTints::bandValueText(const vesk::map::terrain::TerrainBands &bands, double value) const
{
    const bool feet = m_tintLegendFeet;
    if (bands.kind == 1 || bands.kind == 2)
        return QStringLiteral("%1\u00b0").arg(roundedWhole(value));
    if (feet)
        return QStringLiteral("%1 ft").arg(QLocale().toString(roundedWhole(value * kFeetPerMetre)));
    return QStringLiteral("%1 m").arg(roundedWhole(value));
}

void GlobeTints::setTintOpacity(double &member, quint64 layer, double opacity)
{
    // A NaN is kept out: it would reach the engine as an opacity.
    member = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    if (layer != 0) {
        m_hooks.engine->setLayerOpacity(layer, member);
        m_hooks.redraw();
    }
}

void GlobeTints::setSlopeAngleOpacity(double opacity) { setTintOpacity(m_slopeAngleOpacity, m_slopeAngleLayer, opacity); }
void GlobeTints::setSlopeAspectOpacity(double opacity) { setTintOpacity(m_slopeAspectOpacity, m_slopeAspectLayer, opacity); }
void GlobeTints::setSunShadeOpacity(double opacity) { setTintOpacity(m_sunShadeOpacity, m_sunShadeLayer, opacity); }
void GlobeTints::setTerrainBandsOpacity(double opacity)
{
    setTintOpacity(m_terrainBandsOpacity, m_terrainBandsLayer, opacity);
}

quint64 GlobeTints::makeTintLayer(int kind)
{
    vesk::map::engine::LayerOptions options;
    options.tileSize = 256;
    options.elevationEncoding = "terrarium";
    options.archive = m_hooks.archive();
    if (!options.archive) {
        options.maxZoom = 12;
        options.minZoom = 8;
    }
    std::string name;
    double opacity = 1.0;
    switch (kind) {
    case kSlopeAngle:
        name = "Slope angle";
        options.colourBlind = m_colourBlind;
        opacity = m_slopeAngleOpacity;
        break;
    case kSlopeAspect:
        name = "Slope aspect";
        options.colourBlind = m_colourBlind;
        opacity = m_slopeAspectOpacity;
        break;
    case kSunShade:
        name = "Sun & shade";
        options.sunTime = m_sunShadeTime;
        opacity = m_sunShadeOpacity;
        break;
    default:
        name = "Custom terrain coloring";
        options.terrainBands = m_terrainBandsSpec;
        opacity = m_terrainBandsOpacity;
        break;
    }
    const quint64 layer =
        m_hooks.engine->addLayer(vesk::map::engine::LayerKind(kind), name, m_hooks.source().toStdString(), options);
    if (layer != 0)
        m_hooks.engine->setLayerOpacity(layer, opacity);
    return layer;
}

void GlobeTints::setSlopeLayerVisible(int kind, bool on)
{
    const bool angle = kind == kSlopeAngle;
    (angle ? m_slopeAngleShown : m_slopeAspectShown) = on;
    quint64 &layer = angle ? m_slopeAngleLayer : m_slopeAspectLayer;
    if (layer == 0 && on)
        layer = makeTintLayer(kind);
    if (layer != 0)
        m_hooks.engine->setLayerVisible(layer, on);
    updateSlopeLegend();
    m_hooks.redraw();
}

void GlobeTints::setSunShade(bool on, double timeMs)
{
    // A NaN moment never equals the stored one, so it always makes the layer again.
    if (on == m_sunShadeOn && timeMs == m_sunShadeTime && (m_sunShadeLayer != 0 || !on))
        return;
    m_sunShadeOn = on;
    m_sunShadeTime = timeMs;
    rebuildTintLayer(kSunShade);
}

void GlobeTints::setTerrainBands(bool on, std::string encodedBands)
{
    if (on == m_terrainBandsOn && encodedBands == m_terrainBandsSpec && (m_terrainBandsLayer != 0 || !on))
        return;
    m_terrainBandsOn = on;
    m_terrainBandsSpec = std::move(encodedBands);
    rebuildTintLayer(kTerrainBands);
}

void GlobeTints::rebuildTintLayer(int kind)
{
    const bool sun = kind == kSunShade;
    quint64 &layer = sun ? m_sunShadeLayer : m_terrainBandsLayer;
    if (layer != 0) {
        m_hooks.engine->removeLayer(layer);
        layer = 0;
    }
    if (sun ? m_sunShadeOn : m_terrainBandsOn)
        layer = makeTintLayer(kind);
    updateTintLegend();
    m_hooks.redraw();
}

void GlobeTints::rebuildTerrainLayers()
{
    if (m_sunShadeLayer != 0)
        rebuildTintLayer(kSunShade);
    if (m_terrainBandsLayer != 0)
        rebuildTintLayer(kTerrainBands);
    std::vector<std::pair<quint64, int>> slopes;
    if (m_slopeAngleLayer != 0)
        slopes.emplace_back(m_slopeAngleLayer, kSlopeAngle);
    if (m_slopeAspectLayer != 0)
        slopes.emplace_back(m_slopeAspectLayer, kSlopeAspect);
    std::sort(slopes.begin(), slopes.end());
    for (const auto &[layer, kind] : slopes) {
        m_hooks.engine->removeLayer(layer);
        (kind == kSlopeAngle ? m_slopeAngleLayer : m_slopeAspectLayer) = 0;
    }
    for (const auto &[layer, kind] : slopes)
        setSlopeLayerVisible(kind, kind == kSlopeAngle ? m_slopeAngleShown : m_slopeAspectShown);
}

void GlobeTints::setColourBlind(bool on)
{
    if (on == m_colourBlind)
        return;
    m_colourBlind = on;
    rebuildTerrainLayers();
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
    legend->setLayers(m_slopeAngleShown && m_slopeAngleLayer != 0, m_slopeAspectShown && m_slopeAspectLayer != 0,
                      m_colourBlind);
    m_hooks.placeControls();
}

void GlobeTints::updateTintLegend()
{
    MapLegend *legend = m_hooks.legend();
    if (!legend)
        return;
    std::vector<LegendBlock> blocks = m_legendBlocks;
    if (m_sunShadeOn && m_sunShadeLayer != 0) {
        const qint64 ms = std::isfinite(m_sunShadeTime) ? qint64(m_sunShadeTime) : 0;
        const QString moment =
            QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("d MMM HH:mm"));
        blocks.push_back({tr("Sun & shade  \u00b7  %1").arg(moment),
                          {{tr("In direct sun"), QColor(255, 205, 40), QImage()},
                           {tr("In shade"), QColor(40, 80, 190), QImage()},
                           {tr("Sun below the horizon"), QColor(20, 30, 70), QImage()}}});
    }
    if (m_terrainBandsOn && m_terrainBandsLayer != 0) {
        if (const auto bands = vesk::map::terrain::parseEncodedBands(m_terrainBandsSpec)) {
            LegendBlock block{tr("Terrain coloring  \u00b7  %1")
                                  .arg(QString::fromStdString(vesk::map::terrain::bandKindName(bands->kind))),
                              {}};
            for (const vesk::map::terrain::TerrainBand &band : bands->bands)
                block.rows.push_back({QStringLiteral("%1 \u2013 %2")
                                          .arg(bandValueText(*bands, band.from),
                                               bandValueText(*bands, band.to)),
                                      QColor(QString::fromStdString(band.colour)), QImage()});
            blocks.push_back(std::move(block));
        }
    }
    legend->setBlocks(std::move(blocks));
    m_hooks.placeControls();
}

} // namespace vesk::app::globe
