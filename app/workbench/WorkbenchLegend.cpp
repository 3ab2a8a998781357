// The on-map legend of the GIS layers: the Map Legend action, its stored
// state, and the legend blocks of the visible vector layers handed to the
// globe whenever the layers or their styles change.
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/WorkbenchContext.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Icons.h"
#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"

#include <QAction>
#include <QSettings>

namespace vesk::app::workbench {

QAction *WorkbenchStyling::buildMapLegendAction()
{
    // A second call returns the same action, which keeps the document's signals from being
    // connected twice.
    if (m_mapLegendAction)
        return m_mapLegendAction;
    m_mapLegendAction = makeAction(m_ctx.owner, tr("Map &Legend"), "legend_toggle", tr("Legend"),
                                   tr("Show the symbols of the visible layers on the map"), QString());
    m_mapLegendAction->setCheckable(true);
    // The stored state is restored before toggled is connected, so loading it does not write the
    // setting back. Without a stored value the legend starts hidden.
    m_mapLegendAction->setChecked(QSettings().value(QStringLiteral("display/mapLegend"), false).toBool());
    connect(m_mapLegendAction, &QAction::toggled, this, [this](bool checked) {
        if (m_host.storeSetting)
            m_host.storeSetting(QStringLiteral("display/mapLegend"), checked);
        refreshMapLegend();
    });
    // The legend is rebuilt whole on each of these signals, so the layer ids they carry are
    // dropped.
    connect(m_document, &vesk::gis::document::GisDocument::layersChanged, this, &WorkbenchStyling::refreshMapLegend);
    connect(m_document, &vesk::gis::document::GisDocument::layerChanged, this, [this](uint64_t) { refreshMapLegend(); });
    connect(m_document, &vesk::gis::document::GisDocument::styleChanged, this, [this](uint64_t) { refreshMapLegend(); });
    // Showing or hiding a layer changes which layers the legend lists.
    connect(m_document, &vesk::gis::document::GisDocument::displayChanged, this, [this](uint64_t) { refreshMapLegend(); });
    // The restored tick reached no handler, so the first legend has to be built here.
    refreshMapLegend();
    return m_mapLegendAction;
}

// Collects one block for each listed layer, topmost first. When the action is missing or unticked,
// the empty list still goes to the globe and clears the legend.
void WorkbenchStyling::refreshMapLegend()
{
    std::vector<globe::LegendBlock> blocks;
    if (m_mapLegendAction && m_mapLegendAction->isChecked()) {
        for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
            if (!layer->visible || layer->raster || layer->service || layer->features.kind == vesk::gis::GeometryKind::None)
                continue;
            const vesk::gis::document::LayerStyle &style = layer->style;
            std::vector<vesk::map::document::GisMap::LegendEntry> entries = m_ctx.gisMap->legendEntries(*layer);
            // A layer for which the map gives no entries gets one unlabelled row drawn from its
            // own style.
            if (entries.empty())
                entries.push_back({QString(), style.stroke, style.fill, int32_t(layer->features.kind), style.shape});
            globe::LegendBlock block{layer->name, {}};
            // The block's title already names the layer. For a layer "Roads", a single entry
            // labelled "" or "Roads" therefore reads "All features", while a single entry
            // "Motorway" keeps its label.
            const bool lone = entries.size() == 1 && (entries.front().label.isEmpty() || entries.front().label == layer->name);
            for (const vesk::map::document::GisMap::LegendEntry &entry : entries) {
                const auto kind = vesk::gis::GeometryKind(entry.kind);
                // Colours and shape come from the entry, as they can differ from row to row; line
                // width and marker size are the layer's and the same for all its rows.
                const vesk::map::document::SwatchStyle swatch{entry.stroke, style.width, entry.fill, style.size, entry.shape};
                // Point swatches are 14 on a side, those of the other kinds 16.
                const int side = kind == vesk::gis::GeometryKind::Point ? 14 : 16;
                block.rows.push_back({lone ? tr("All features") : entry.label, QColor(),
                                      vesk::map::document::GisMap::legendSwatch(swatch, kind, side)});
            }
            blocks.push_back(std::move(block));
        }
    }
    m_globe->setLegendBlocks(std::move(blocks));
}

} // namespace vesk::app::workbench
