// The workbench's members that belong to one of its parts (project files,
// drawing and tools, layer styling, web and search, results), as calls into
// that part.
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/tools/LineOfSight.h"

namespace vesk::app::workbench {

QJsonObject GisWorkbench::projectJson(const QString &path) { return m_parts.projectFiles->projectJson(path); }

bool GisWorkbench::saveProject(const QString &path) { return m_parts.projectFiles->saveProject(path); }

bool GisWorkbench::openProject(const QString &path) { return m_parts.projectFiles->openProject(path); }

void GisWorkbench::applyProject(const QJsonObject &json, const QString &folder)
{
    m_parts.projectFiles->applyProject(json, folder);
}

QString GisWorkbench::sessionPath() { return WorkbenchProjectFiles::sessionPath(); }

void GisWorkbench::saveSession() { m_parts.projectFiles->saveSession(); }

bool GisWorkbench::waitForSessionSave(const std::function<void()> &whileWaiting)
{
    return m_parts.projectFiles->waitForSessionSave(whileWaiting);
}

bool GisWorkbench::sessionSaveRunning() const { return m_parts.projectFiles->sessionSaveRunning(); }

void GisWorkbench::restoreSession() { m_parts.projectFiles->restoreSession(); }

void GisWorkbench::openProjectFromDialog() { m_parts.projectFiles->openProjectFromDialog(); }

void GisWorkbench::saveCurrentProject() { m_parts.projectFiles->saveCurrentProject(); }

void GisWorkbench::saveProjectAs() { m_parts.projectFiles->saveProjectAs(); }

void GisWorkbench::newProject() { m_parts.projectFiles->newProject(); }

void GisWorkbench::addFeatures(vesk::gis::FeatureSet &&features, const QString &sourcePath, std::optional<vesk::gis::document::LayerStyle> style)
{
    m_parts.results->addFeatures(std::move(features), sourcePath, std::move(style));
}

QString GisWorkbench::dataFileFilter() { return WorkbenchResults::dataFileFilter(); }

bool GisWorkbench::addDataFile(const QString &path) { return m_parts.results->addDataFile(path); }

void GisWorkbench::addDataFromDialog() { m_parts.results->addDataFromDialog(); }

void GisWorkbench::pasteFeatures() { m_parts.results->pasteFeatures(); }

bool GisWorkbench::pasteText(const QString &text) { return m_parts.results->pasteText(text); }

bool GisWorkbench::styleActiveLayer(const QString &command) { return m_parts.styling->styleActiveLayer(command); }

void GisWorkbench::calculateField(std::uint64_t layerId) { m_parts.results->calculateField(layerId); }

bool GisWorkbench::calculateFieldValues(std::uint64_t layerId, const QString &target, const QString &expression)
{
    return m_parts.results->calculateFieldValues(layerId, target, expression);
}

void GisWorkbench::exportActiveLayer() { m_parts.results->exportActiveLayer(); }

void GisWorkbench::exportLayer(std::uint64_t layerId) { m_parts.results->exportLayer(layerId); }

QString GisWorkbench::lastDataFolder() { return WorkbenchResults::lastDataFolder(); }

void GisWorkbench::fillFieldRibbon(kit::Ribbon *ribbon) { m_parts.styling->fillFieldRibbon(ribbon); }

void GisWorkbench::fillDrawRibbon(kit::Ribbon *ribbon) { m_parts.styling->fillDrawRibbon(ribbon); }

void GisWorkbench::fillBearingsRibbon(kit::Ribbon *ribbon) { m_parts.styling->fillBearingsRibbon(ribbon); }

void GisWorkbench::fillRescueRibbon(kit::Ribbon *ribbon) { m_parts.styling->fillRescueRibbon(ribbon); }

void GisWorkbench::fillAnalysisRibbon(kit::Ribbon *ribbon) { m_parts.styling->fillAnalysisRibbon(ribbon); }

void GisWorkbench::fillDataRibbon(kit::Ribbon *ribbon) { m_parts.styling->fillDataRibbon(ribbon); }

void GisWorkbench::fillApplicationMenu(QMenu *menu) { m_parts.styling->fillApplicationMenu(menu); }

std::shared_ptr<ToolSurface> GisWorkbench::toolSurface() const { return m_parts.drawing->toolSurface(); }

void GisWorkbench::identifyTool(QAction *action) { m_parts.drawing->identifyTool(action); }

void GisWorkbench::selectTool(QAction *action) { m_parts.drawing->selectTool(action); }

void GisWorkbench::drawTool(QAction *action, DrawKind kind) { m_parts.drawing->drawTool(action, kind); }

void GisWorkbench::editVertices() { m_parts.drawing->editVertices(); }

void GisWorkbench::startLineOfSight() { m_parts.drawing->startLineOfSight(); }

void GisWorkbench::runLineOfSight(const vesk::gis::Coord &observer, const vesk::gis::Coord &target)
{
    m_parts.drawing->runLineOfSight(observer, target);
}

void GisWorkbench::showLineOfSight(LineOfSightResult result)
{
    m_parts.drawing->showLineOfSight(std::move(result));
}

void GisWorkbench::waitForLineOfSight() { m_parts.drawing->waitForLineOfSight(); }

void GisWorkbench::identifyResult(const vesk::map::engine::GeoPoint &point, std::vector<panes::Hit> hits)
{
    m_parts.drawing->identifyResult(point, std::move(hits));
}

void GisWorkbench::drawingFinished(DrawKind kind, vesk::gis::Geometry geometry, double measure)
{
    m_parts.drawing->drawingFinished(kind, std::move(geometry), measure);
}

void GisWorkbench::zoomToSelection() { m_parts.drawing->zoomToSelection(); }

void GisWorkbench::deleteSelected() { m_parts.drawing->deleteSelected(); }

void GisWorkbench::clearGraphics() { m_parts.drawing->clearGraphics(); }

QMenu * GisWorkbench::makeLayerMenu(std::uint64_t layerId, QWidget *parent)
{
    return m_parts.styling->makeLayerMenu(layerId, parent);
}

void GisWorkbench::showLayerMenu(std::uint64_t layerId, const QPoint &globalPos)
{
    m_parts.styling->showLayerMenu(layerId, globalPos);
}

void GisWorkbench::zoomToLayer(std::uint64_t layerId, bool selectedOnly)
{
    m_parts.styling->zoomToLayer(layerId, selectedOnly);
}

void GisWorkbench::selectAll(std::uint64_t layerId) { m_parts.styling->selectAll(layerId); }

void GisWorkbench::showLayerTable(std::uint64_t layerId) { m_parts.styling->showLayerTable(layerId); }

void GisWorkbench::showLayerSymbology(std::uint64_t layerId) { m_parts.styling->showLayerSymbology(layerId); }

void GisWorkbench::setLabelField(std::uint64_t layerId, const QString &field)
{
    m_parts.styling->setLabelField(layerId, field);
}

void GisWorkbench::renameLayer(std::uint64_t layerId) { m_parts.styling->renameLayer(layerId); }

void GisWorkbench::restartEditVertices() { m_parts.styling->restartEditVertices(); }

QAction * GisWorkbench::buildMapLegendAction() { return m_parts.styling->buildMapLegendAction(); }

void GisWorkbench::refreshMapLegend() { m_parts.styling->refreshMapLegend(); }

void GisWorkbench::addPointItem(double lat, double lon, const QString &name)
{
    m_parts.results->addPointItem(lat, lon, name);
}

void GisWorkbench::addRasterLayer(const vesk::geoprocessing::tools::RasterOutput &raster) { m_parts.results->addRasterLayer(raster); }

const vesk::gis::document::GisLayer * GisWorkbench::drawTargetLayer(vesk::gis::GeometryKind kind)
{
    return m_parts.drawing->drawTargetLayer(kind);
}

void GisWorkbench::addDrawnFeature(const vesk::gis::document::GisLayer *layer, vesk::gis::Geometry geometry, const QString &name, const QString &description, const QString &colour)
{
    m_parts.drawing->addDrawnFeature(layer, std::move(geometry), name, description, colour);
}

const std::vector<GisWorkbench::PaletteEntry> &GisWorkbench::drawPalette() { return WorkbenchDrawing::drawPalette(); }

void GisWorkbench::setDrawColour(const QString &colour) { m_parts.drawing->setDrawColour(colour); }

QString GisWorkbench::drawColour() { return WorkbenchDrawing::drawColour(); }

QMenu * GisWorkbench::makeDrawColourMenu(QWidget *parent) { return m_parts.drawing->makeDrawColourMenu(parent); }

void GisWorkbench::exportMapImage() { m_parts.results->exportMapImage(); }

bool GisWorkbench::saveMapImage(const QString &path) { return m_parts.results->saveMapImage(path); }

bool GisWorkbench::writeImageFile(const QImage &image, const QString &path)
{
    return WorkbenchResults::writeImageFile(image, path);
}

void GisWorkbench::printLayout() { m_parts.results->printLayout(); }

void GisWorkbench::setGeoprocessingPane(vesk::geoprocessing::ui::GeoprocessingPane *pane) { m_parts.results->setGeoprocessingPane(pane); }

vesk::geoprocessing::ui::GeoprocessingPane * GisWorkbench::geoprocessingPane() const { return m_parts.results->geoprocessingPane(); }

void GisWorkbench::toolFinished(const vesk::geoprocessing::tools::ToolSpec &spec, vesk::geoprocessing::tools::ToolOutput output)
{
    m_parts.results->toolFinished(spec, std::move(output));
}

std::optional<vesk::gis::Bounds> GisWorkbench::viewBounds() const { return m_parts.results->viewBounds(); }

void GisWorkbench::showStatistics(quint64 layerId) { m_parts.results->showStatistics(layerId); }

bool GisWorkbench::openToolById(const QString &id) { return m_parts.results->openToolById(id); }

void GisWorkbench::showToolBrowser() { m_parts.results->showToolBrowser(); }

void GisWorkbench::showAttributeTable() { m_parts.results->showAttributeTable(); }

void GisWorkbench::addDataFromUrl() { m_parts.web->addDataFromUrl(); }

void GisWorkbench::addWms() { m_parts.web->addWms(); }

void GisWorkbench::addTileLayer() { m_parts.web->addTileLayer(); }

void GisWorkbench::searchPlaces(const QString &text, QObject *anchor) { m_parts.web->searchPlaces(text, anchor); }

QNetworkAccessManager * GisWorkbench::network() { return m_parts.web->network(); }

} // namespace vesk::app::workbench
