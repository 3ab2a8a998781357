#pragma once

// Drawing and the map tools of the GIS workbench: what a finished drawing
// becomes, the draw colour, the tools switched on and off with their
// actions, the graphics they leave on the globe, and the line of sight.

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include "app/workbench/tools/MapTools.h"
#include "gis/Geometry.h"
#include "map/engine/facade/MapFacade.h"
#include "app/workbench/WorkbenchPart.h"

namespace vesk::app::workbench {

class LineOfSightRunner;
struct LineOfSightResult;

// One colour of the draw palette: its name and colour text.
struct DrawPaletteEntry {
    QString name;
    QString colour;
};

class WorkbenchDrawing : public WorkbenchPart {
    Q_OBJECT
public:
    // Out of line: the members own types this header only names.
    WorkbenchDrawing(WorkbenchContext &context, vesk::gis::document::GisDocument &document);
    ~WorkbenchDrawing() override;

    const vesk::gis::document::GisLayer *drawTargetLayer(vesk::gis::GeometryKind kind);
    void addDrawnFeature(const vesk::gis::document::GisLayer *layer, vesk::gis::Geometry geometry, const QString &name,
                         const QString &description, const QString &colour);
    static const std::vector<DrawPaletteEntry> &drawPalette();
    void setDrawColour(const QString &colour);
    static QString drawColour();
    QMenu *makeDrawColourMenu(QWidget *parent);
    void drawingFinished(DrawKind kind, vesk::gis::Geometry geometry, double measure);

    void setMetric(bool metric) { m_metric = metric; }
    bool metric() const { return m_metric; }
    std::shared_ptr<ToolSurface> toolSurface() const;
    void identifyTool(QAction *action);
    void selectTool(QAction *action);
    void drawTool(QAction *action, DrawKind kind);
    // Vertex editing of the one selected feature of the top layer that has one.
    void editVertices();
    void startLineOfSight();
    void runLineOfSight(const vesk::gis::Coord &observer, const vesk::gis::Coord &target);
    void showLineOfSight(LineOfSightResult result);
    // Blocks until no line-of-sight job samples the globe any more.
    void waitForLineOfSight();
    // Ends the line-of-sight runner, waiting for its jobs: they read the
    // globe's engine.
    void stopLineOfSight();
    void identifyResult(const vesk::map::engine::GeoPoint &point, std::vector<vesk::app::workbench::panes::Hit> hits);
    void zoomToSelection();
    void deleteSelected();
    void clearGraphics();
    const std::vector<vesk::map::engine::Graphic> &graphics() const { return m_graphics; }
    // Drops every graphic and hands the engine the empty list (a new project).
    void resetGraphics();

private:
    void finishRangeRings(const vesk::gis::Geometry &geometry, bool metric);

    bool m_metric = true;
    std::vector<vesk::map::engine::Graphic> m_graphics;
    std::unique_ptr<LineOfSightRunner> m_lineOfSight;
};

} // namespace vesk::app::workbench
