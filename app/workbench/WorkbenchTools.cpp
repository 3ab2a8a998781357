// The map tools of the workbench: switching them on and off with their
// actions, what their results become, and the line of sight.
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/panes/IdentifyPane.h"
#include "app/workbench/WorkbenchContext.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/tools/DrawInteraction.h"
#include "app/workbench/tools/EditVerticesInteraction.h"
#include "app/workbench/tools/LineOfSight.h"
#include "app/workbench/tools/PickInteractions.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/document/GisDocument.h"

#include <QAction>
#include <QSettings>

#include <cmath>

namespace vesk::app::workbench {

std::shared_ptr<ToolSurface> WorkbenchDrawing::toolSurface() const { return globeSurface(m_globe, m_metric); }

void WorkbenchDrawing::identifyTool(QAction *action)
{
    // The pane comes first, so it shows also when the click switches the tool off.
    if (m_ctx.panes.identifyPane && m_host.showSidePane)
        m_host.showSidePane(m_ctx.panes.identifyPane);
    // The hits come back through the callback on a later click, possibly long after the pane was
    // shown above.
    m_ctx.activateTool(
        action, std::make_shared<IdentifyInteraction>(
                    m_document, toolSurface(), [this](const vesk::map::engine::GeoPoint &point, std::vector<panes::Hit> hits) {
                        identifyResult(point, std::move(hits));
                    }));
}

void WorkbenchDrawing::identifyResult(const vesk::map::engine::GeoPoint &point, std::vector<panes::Hit> hits)
{
    if (m_ctx.panes.identifyPane) {
        // The pane is shown again with each result, since the side area may have been closed or
        // given to another pane after the tool was switched on.
        m_ctx.panes.identifyPane->showHits(point, std::move(hits), m_metric);
        if (m_host.showSidePane)
            m_host.showSidePane(m_ctx.panes.identifyPane);
        return;
    }
    // The window deleted the pane: the status line says what was found.
    if (hits.empty()) {
        status(QStringLiteral("Identify: nothing here. The identify pane is not available."));
        return;
    }
    // front() needs at least one hit, which the return above ensures. With three hits the line
    // names the first and says "3 here".
    status(QStringLiteral("Identify: %1 (%2 here). The identify pane is not available.")
               .arg(hitLabel(m_document, hits.front()))
               .arg(hits.size()));
}

// No result callback is passed, unlike for identify and draw: the interaction gets the document
// itself to work on.
void WorkbenchDrawing::selectTool(QAction *action)
{
    m_ctx.activateTool(action, std::make_shared<SelectInteraction>(m_document, toolSurface()));
}

// The finished geometry is moved on to drawingFinished with the kind the interaction reports and
// its measure, so one method takes the results of every draw kind.
void WorkbenchDrawing::drawTool(QAction *action, DrawKind kind)
{
    m_ctx.activateTool(
        action, std::make_shared<DrawInteraction>(toolSurface(), kind, [this](DrawKind k, vesk::gis::Geometry g, double measure) {
            drawingFinished(k, std::move(g), measure);
        }));
}

// Edits the topmost feature layer that has exactly one feature selected. Layers with none or
// several are passed over, not refused: with three selected on the top layer and one on the next,
// the editor opens on the second layer's feature.
void WorkbenchDrawing::editVertices()
{
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
        if (layer->raster || layer->service || layer->selection.size() != 1)
            continue;
        m_ctx.activateTool(m_ctx.actions.editVerticesAction, std::make_shared<EditVerticesInteraction>(
                                                                 m_document, toolSurface(), layer->id, layer->selection.front()));
        return;
    }
    // Reached when no layer qualifies. The checked state is read before it is reset below; reset
    // first, the test would hold even when the user had just switched the action on.
    if (m_ctx.actions.editVerticesAction) {
        // Unchecked by the user's click while the editor ran: switch it off
        // too, so an unchecked action never leaves its tool on the map.
        if (!m_ctx.actions.editVerticesAction->isChecked() && m_globe &&
            dynamic_cast<EditVerticesInteraction *>(m_globe->interaction()))
            m_globe->setInteraction(nullptr);
        // A click on a checkable action has already toggled it, so it is unchecked here to keep it
        // from looking active with no editor started.
        m_ctx.actions.editVerticesAction->setChecked(false);
    }
    status(QStringLiteral("Select one feature to edit its vertices."));
}

void WorkbenchDrawing::startLineOfSight()
{
    m_ctx.activateTool(
        m_ctx.actions.lineOfSightAction,
        std::make_shared<TwoPointInteraction>(
            toolSurface(), QStringLiteral("Line of Sight: click the observer"), QStringLiteral("Line of Sight: click the target"),
            [this](const vesk::gis::Coord &observer, const vesk::gis::Coord &target) { runLineOfSight(observer, target); }));
}

// Starts a run and returns; the outcome arrives in showLineOfSight through the runner's callback.
// The runner is made on first use and kept for later runs.
void WorkbenchDrawing::runLineOfSight(const vesk::gis::Coord &observer, const vesk::gis::Coord &target)
{
    status(QStringLiteral("Line of Sight: reading the ground…"));
    if (!m_lineOfSight)
        m_lineOfSight =
            std::make_unique<LineOfSightRunner>([this](LineOfSightResult result) { showLineOfSight(std::move(result)); });
    LineOfSightJob job;
    // The owner goes along as a guard, and showLineOfSight tests the guard of the result before it
    // touches anything.
    job.guard = m_ctx.owner;
    job.engine = m_globe ? m_globe->engine() : nullptr;
    job.observer = observer;
    job.target = target;
    // Settings are read for each run, so a change applies from the next pair of clicks.
    job.settings = SightSettings::fromSettings();
    job.metric = m_metric;
    m_lineOfSight->start(std::move(job));
}

// Returns at once when no line of sight was ever started, as the runner does not exist until then.
void WorkbenchDrawing::waitForLineOfSight()
{
    if (m_lineOfSight)
        m_lineOfSight->waitForJobs();
}

void WorkbenchDrawing::showLineOfSight(LineOfSightResult result)
{
    // Must stay the first step: a result whose guard is gone is dropped without a message, a
    // graphic or a log line.
    if (!result.guard)
        return;
    SightVerdict verdict = judgeLineOfSight(result);
    const QString message = sightMessage(verdict, result);
    // Without elevation there is no verdict to draw: the message goes to the status line only, and
    // graphics and log stay as they are.
    if (!verdict.elevation) {
        status(message);
        return;
    }
    // New lines are appended, so earlier sight lines stay on the map until clearGraphics empties
    // the list. The engine is then handed the whole list, not just the additions.
    for (auto &line : verdict.lines)
        m_graphics.push_back(std::move(line));
    if (m_globe && m_globe->engine()) {
        m_globe->engine()->setGraphics(m_graphics);
        m_globe->update();
    }
    status(message);
    log(message);
}

// Frames the selected features of all layers together. Indices past the end of a layer's features
// are skipped, so a selection that outlived its features cannot read out of range.
void WorkbenchDrawing::zoomToSelection()
{
    vesk::gis::Bounds all;
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst())
        for (uint64_t i : layer->selection)
            if (i < layer->features.features.size())
                all.unite(vesk::gis::boundsOf(layer->features.features[i].geometry));
    // The comparisons allow equality, so a single selected point, with maxX equal to minX, is
    // still framed. GroundBox takes south, west, north, east, hence y before x.
    if (all.maxX >= all.minX && all.maxY >= all.minY && m_globe)
        m_globe->frameBox(globe::GlobeView::GroundBox{all.minY, all.minX, all.maxY, all.maxX});
}

// Removes the selected features of every editable layer; layers that are not editable keep both
// their features and their selection.
void WorkbenchDrawing::deleteSelected()
{
    // Holds copies of the ids and selections rather than layer pointers, so nothing here depends
    // on the layers once removal begins.
    std::vector<std::pair<uint64_t, std::vector<uint64_t>>> changes;
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirst()) {
        if (layer->editable && !layer->selection.empty())
            changes.emplace_back(layer->id, layer->selection);
    }
    // Applied after the walk: each removal signals, and a listener may change the layer list.
    for (auto &[id, indices] : changes)
        m_document->removeFeatures(id, std::move(indices));
}

void WorkbenchDrawing::clearGraphics()
{
    // The list is emptied as well as the engine's graphics; otherwise the next line of sight would
    // append to it and bring the old lines back.
    m_graphics.clear();
    if (m_globe && m_globe->engine())
        m_globe->engine()->setGraphics({});
    if (m_globe)
        m_globe->update();
}

} // namespace vesk::app::workbench
