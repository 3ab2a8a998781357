// Points, rasters and tool results taken into the document, and the tools
// pane's hooks: the visible ground, point picks, finished runs, statistics.
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchContext.h"

#include <QDateTime>

#include "app/globe/GlobeView.h"
#include "app/workbench/panes/AttributeTable.h"
#include "geoprocessing/tools/ApplyToolOutput.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "gis/document/GisDocument.h"

namespace vesk::app::workbench {

void WorkbenchResults::connectResults()
{
    if (m_ctx.panes.attributeTable)
        m_ctx.panes.attributeTable->showStatistics = [this](uint64_t layerId) { showStatistics(layerId); };
}

void WorkbenchResults::addPointItem(double lat, double lon, const QString &name)
{
    const vesk::gis::document::GisLayer *layer = m_document->itemsLayer(vesk::gis::GeometryKind::Point, true);
    if (!layer)
        return;
    const auto &set = layer->features;
    vesk::gis::Feature feature;
    feature.id = set.nextId();
    feature.geometry = vesk::gis::makePoint(lon, lat);
    // Name, description, colour and time go to the fields of those names
    // (the items layer's first four); other fields, such as those sharing
    // adds, stay null.
    feature.values.resize(set.fields.size());
    const std::pair<const char *, QString> values[] = {
        {"name", name},
        {"description", QString()},
        {"colour", WorkbenchDrawing::drawColour()},
        {"created", m_ctx.utcNow().toString(Qt::ISODate)},
    };
    for (const auto &[field, text] : values) {
        const int i = set.fieldIndex(field);
        if (i >= 0)
            feature.values[std::size_t(i)] = text.toStdString();
    }
    const uint64_t layerId = layer->id;
    if (const std::optional<uint64_t> index = m_document->addFeature(layerId, std::move(feature)))
        m_document->setSelection(layerId, {*index});
}

void WorkbenchResults::addRasterLayer(const vesk::geoprocessing::tools::RasterOutput &raster)
{
    m_document->addLayer(vesk::geoprocessing::tools::rasterLayer(raster));
}

void WorkbenchResults::setGeoprocessingPane(vesk::geoprocessing::ui::GeoprocessingPane *pane)
{
    m_toolsPane = pane;
    if (!pane)
        return;
    // The pane may outlive the workbench inside the window's containers.
    QPointer<WorkbenchResults> self(this);
    pane->viewExtent = [self]() -> std::optional<vesk::gis::Bounds> { return self ? self->viewBounds() : std::nullopt; };
    pane->pickPoint = [self](const QString &hint, std::function<void(const vesk::gis::Coord &)> done) {
        if (self)
            self->m_ctx.pickPoint(hint, std::move(done));
    };
    pane->addOutput = [self](const vesk::geoprocessing::tools::ToolSpec &spec, vesk::geoprocessing::tools::ToolOutput output) {
        if (self)
            self->toolFinished(spec, std::move(output));
    };
    pane->engine = m_globe ? m_globe->engine() : nullptr;
}

vesk::geoprocessing::ui::GeoprocessingPane *WorkbenchResults::geoprocessingPane() const { return m_toolsPane; }

void WorkbenchResults::toolFinished(const vesk::geoprocessing::tools::ToolSpec &spec,
                                    vesk::geoprocessing::tools::ToolOutput output)
{
    // A failed run is shown by the pane and changes nothing here.
    if (!output.error.isEmpty())
        return;
    const vesk::geoprocessing::tools::AppliedToolOutput applied =
        vesk::geoprocessing::tools::applyToolOutput(*m_document, spec, std::move(output));
    for (const QString &notice : applied.notices)
        status(notice);
    // The table shows each new feature layer as it comes, then each layer
    // whose selection the run replaced.
    if (m_ctx.panes.attributeTable) {
        for (const uint64_t id : applied.addedLayers) {
            const vesk::gis::document::GisLayer *layer = m_document->layerConst(id);
            if (layer && !layer->raster)
                m_ctx.panes.attributeTable->showLayer(id);
        }
        for (const uint64_t id : applied.selectedLayers)
            m_ctx.panes.attributeTable->showLayer(id);
    }
    log(applied.logLine);
}

std::optional<vesk::gis::Bounds> WorkbenchResults::viewBounds() const
{
    if (!m_globe)
        return std::nullopt;
    const auto box = m_globe->groundBox();
    if (!box || !box->hasArea())
        return std::nullopt;
    vesk::gis::Bounds bounds;
    bounds.minX = box->west;
    bounds.minY = box->south;
    bounds.maxX = box->east;
    bounds.maxY = box->north;
    return bounds;
}

void WorkbenchResults::showStatistics(quint64 layerId)
{
    // The layer is made active first, so the tool's form offers it.
    m_document->setActive(layerId);
    if (!m_toolsPane)
        return;
    m_toolsPane->openTool(QStringLiteral("summary"));
    if (m_host.showSidePane)
        m_host.showSidePane(m_toolsPane);
}

bool WorkbenchResults::openToolById(const QString &id)
{
    const bool known = vesk::geoprocessing::tools::findTool(id) != nullptr;
    if (!m_toolsPane)
        return false;
    m_toolsPane->openTool(id);
    if (m_host.showSidePane)
        m_host.showSidePane(m_toolsPane);
    return known;
}

void WorkbenchResults::showToolBrowser()
{
    if (!m_toolsPane)
        return;
    m_toolsPane->showBrowser();
    if (m_host.showSidePane)
        m_host.showSidePane(m_toolsPane);
}

void WorkbenchResults::showAttributeTable()
{
    if (!m_ctx.panes.attributeTable)
        return;
    if (m_document->activeId() != 0)
        m_ctx.panes.attributeTable->showLayer(m_document->activeId());
    if (m_host.showTaskPane)
        m_host.showTaskPane(m_ctx.panes.attributeTable);
}

} // namespace vesk::app::workbench
