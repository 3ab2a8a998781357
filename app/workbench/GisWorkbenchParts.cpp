// The workbench's members that belong to one of its parts (project files,
// drawing and tools, layer styling, web and search, results), as calls into
// that part.
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchProjectFiles.h"
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/WorkbenchWeb.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/tools/LineOfSight.h"

namespace vesk::app::workbench {

// Forwards workbench calls to the part that does the work, so callers need only the workbench and
// not its parts. Apart from the session path, a call goes through `m_ctx->parts` to project files,
// results, styling, drawing or web, and a result comes back unchanged. No state is kept and no
// argument is checked here, so the context and the part concerned must exist before a call. A
// change of behaviour belongs in the part.
bool GisWorkbench::saveProject(const QString &path) { return m_ctx->parts.projectFiles->saveProject(path); }

bool GisWorkbench::openProject(const QString &path) { return m_ctx->parts.projectFiles->openProject(path); }

// Asked of the class and not of an object, so it works without `m_ctx` or a project files part.
QString GisWorkbench::sessionPath() { return WorkbenchProjectFiles::sessionPath(); }

void GisWorkbench::saveSession() { m_ctx->parts.projectFiles->saveSession(); }

void GisWorkbench::restoreSession() { m_ctx->parts.projectFiles->restoreSession(); }

// Takes no path and returns nothing; a caller that must know the outcome uses `saveProject` with a
// path.
void GisWorkbench::saveProjectAs() { m_ctx->parts.projectFiles->saveProjectAs(); }

void GisWorkbench::newProject() { m_ctx->parts.projectFiles->newProject(); }

void GisWorkbench::addFeatures(vesk::gis::FeatureSet &&features, const QString &sourcePath,
                               std::optional<vesk::gis::document::LayerStyle> style)
{
    // `features` has a name and so counts as an lvalue here; without `std::move` it would not be
    // passed on as an rvalue. The caller should treat its set as given away.
    m_ctx->parts.results->addFeatures(std::move(features), sourcePath, std::move(style));
}

void GisWorkbench::addDataFile(const QString &path) { m_ctx->parts.results->addDataFile(path); }
bool GisWorkbench::readingData() const { return m_ctx->parts.results->readingData(); }

bool GisWorkbench::styleActiveLayer(const QString &command) { return m_ctx->parts.styling->styleActiveLayer(command); }

void GisWorkbench::calculateField(std::uint64_t layerId) { m_ctx->parts.results->calculateField(layerId); }

void GisWorkbench::exportLayer(std::uint64_t layerId) { m_ctx->parts.results->exportLayer(layerId); }

void GisWorkbench::drawingFinished(DrawKind kind, vesk::gis::Geometry geometry, double measure)
{
    // `geometry` is this call's own copy, so moving it on spares a second copy of its coordinates.
    m_ctx->parts.drawing->drawingFinished(kind, std::move(geometry), measure);
}

void GisWorkbench::deleteSelected() { m_ctx->parts.drawing->deleteSelected(); }

// Selecting goes to the styling part while `deleteSelected` goes to the drawing part, so a change
// to how selection works concerns both.
void GisWorkbench::selectAll(std::uint64_t layerId) { m_ctx->parts.styling->selectAll(layerId); }

void GisWorkbench::refreshMapLegend() { m_ctx->parts.styling->refreshMapLegend(); }

void GisWorkbench::addPointItem(double lat, double lon, const QString &name)
{
    // Latitude comes first; both are plain doubles, so the compiler would not notice a swap.
    m_ctx->parts.results->addPointItem(lat, lon, name);
}

void GisWorkbench::addRasterLayer(const vesk::geoprocessing::tools::RasterOutput &raster)
{
    m_ctx->parts.results->addRasterLayer(raster);
}

const vesk::gis::document::GisLayer *GisWorkbench::drawTargetLayer(vesk::gis::GeometryKind kind)
{
    return m_ctx->parts.drawing->drawTargetLayer(kind);
}

void GisWorkbench::addDrawnFeature(const vesk::gis::document::GisLayer *layer, vesk::gis::Geometry geometry, const QString &name,
                                   const QString &description, const QString &colour)
{
    // Only the geometry is moved; the texts are const references and stay the caller's.
    m_ctx->parts.drawing->addDrawnFeature(layer, std::move(geometry), name, description, colour);
}

void GisWorkbench::exportMapImage() { m_ctx->parts.results->exportMapImage(); }

// Unlike `exportMapImage`, this takes the path from the caller and reports the outcome.
bool GisWorkbench::saveMapImage(const QString &path) { return m_ctx->parts.results->saveMapImage(path); }

void GisWorkbench::addDataFromUrl() { m_ctx->parts.web->addDataFromUrl(); }

void GisWorkbench::addWms() { m_ctx->parts.web->addWms(); }

void GisWorkbench::addTileLayer() { m_ctx->parts.web->addTileLayer(); }

void GisWorkbench::searchPlaces(const QString &text, QObject *anchor) { m_ctx->parts.web->searchPlaces(text, anchor); }

} // namespace vesk::app::workbench
