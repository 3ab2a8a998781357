#pragma once

// The globe's terrain tints: the slope-angle and slope-aspect layers, sun and
// shade at a moment, terrain colouring by bands, the colour-blind palette,
// and the legend blocks that explain them. The globe view owns one and hands
// it what it needs as one record of hooks.

#include "app/globe/MapLegend.h"
#include "map/engine/EngineFwd.h"

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::map::terrain {
struct TerrainBands;
}

namespace vesk::app::globe {

// What the tints use of the view that owns them.
struct GlobeTintHooks {
    // The engine the layers are made in; outlives the tints.
    vesk::map::engine::MapFacade *engine = nullptr;
    // Schedules a repaint of the map.
    std::function<void()> redraw;
    // The elevation source the tint layers read: a terrain archive's path or
    // the public terrain tile template.
    std::function<QString()> source;
    // The terrain archive at `source` as it was opened when it was
    // registered: the tint layers read it and never open its file again, and
    // use its own zoom range. Empty for the public template (zoom 8 … 12).
    std::function<std::shared_ptr<vesk::map::engine::TileArchive>()> archive;
    // The legend box; null before the on-map widgets exist.
    std::function<MapLegend *()> legend;
    // Lays the bottom controls out again after the legend changed size.
    std::function<void()> placeControls;
};

class GlobeTints {
    // Its texts are the globe view's and keep that translation context.
    Q_DECLARE_TR_FUNCTIONS(vesk::app::globe::GlobeView)
public:
    // Kinds of engine layer: 3 and 4 are the slope layers, 5 sun shade,
    // 6 terrain colouring.
    static constexpr int kSlopeAngle = 3;
    static constexpr int kSlopeAspect = 4;
    static constexpr int kSunShade = 5;
    static constexpr int kTerrainBands = 6;

    explicit GlobeTints(GlobeTintHooks hooks);

    // The slope layers are made on first use and then only hidden.
    void setSlopeLayerVisible(int kind, bool on);
    // Opacities are clamped to 0 … 1 (a NaN counts as 0) and kept for layers made later.
    void setSlopeAngleOpacity(double opacity);
    void setSlopeAspectOpacity(double opacity);
    void setSunShadeOpacity(double opacity);
    void setTerrainBandsOpacity(double opacity);
    // The sun-shade and terrain-colouring layers exist while switched on and
    // are made again for every new moment (`timeMs`, milliseconds since
    // 1970-01-01 UTC) or band set (in its saved form).
    void setSunShade(bool on, double timeMs);
    void setTerrainBands(bool on, std::string encodedBands);
    // Kind 5 or 6: removes its layer and, while switched on, makes it again.
    void rebuildTintLayer(int kind);
    // Makes the existing tint layers again from the current source and palette.
    void rebuildTerrainLayers();
    void setColourBlind(bool on);
    // Blocks from outside; the legend lists them before the tints' own.
    void setLegendBlocks(std::vector<LegendBlock> blocks);
    // Elevation band limits in the legend in feet (true) or metres.
    void setTintLegendFeet(bool feet);
    void updateTintLegend();
    void updateSlopeLegend();
    // A band limit as the legend shows it: whole degrees, or whole feet
    // (grouped as the user's locale groups) or metres for elevations.
    QString bandValueText(const vesk::map::terrain::TerrainBands &bands, double value) const;

    quint64 slopeAngleLayer() const { return m_slopeAngle.layer; }
    quint64 slopeAspectLayer() const { return m_slopeAspect.layer; }
    quint64 sunShadeLayer() const { return m_sunShade.layer; }
    quint64 terrainBandsLayer() const { return m_terrainBands.layer; }
    bool colourBlind() const { return m_colourBlind; }

private:
    // One tint of the terrain: its engine layer (0 while there is none),
    // whether the user has it on, and its opacity.
    struct Tint {
        quint64 layer = 0;
        bool on = false;
        double opacity = 1.0;
    };
    // The tint of a kind; any kind but the slopes' and sun shade's is the
    // terrain colouring.
    Tint &tint(int kind);
    quint64 makeTintLayer(int kind);
    void setTintOpacity(Tint &tint, double opacity);

    GlobeTintHooks m_hooks;
    Tint m_slopeAngle{0, false, 0.5};
    Tint m_slopeAspect{0, false, 0.5};
    Tint m_sunShade{0, false, 0.55};
    Tint m_terrainBands{0, false, 0.6};
    double m_sunShadeTime = 0.0;
    std::string m_terrainBandsSpec;
    bool m_tintLegendFeet = true;
    std::vector<LegendBlock> m_legendBlocks;
    bool m_colourBlind = false;
};

} // namespace vesk::app::globe
