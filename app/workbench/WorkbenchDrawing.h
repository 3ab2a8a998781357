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

class QAction;
class QMenu;
class QWidget;

namespace vesk::gis::document { class GisDocument; }
namespace vesk::gis::document { struct GisLayer; }
namespace vesk::app::globe { class GlobeView; }
namespace vesk::app::workbench {

struct WorkbenchContext;
class LineOfSightRunner;
struct LineOfSightResult;
struct WorkbenchHost;

// One colour of the draw palette: its name and colour text.
struct DrawPaletteEntry {
    QString name;
    QString colour;
};

class WorkbenchDrawing : public QObject {
    Q_OBJECT
public:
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
    void editVertices();
    void startLineOfSight();
    void runLineOfSight(const vesk::gis::Coord &observer, const vesk::gis::Coord &target);
    void showLineOfSight(LineOfSightResult result);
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
    void status(const QString &text) const;
    void log(const QString &text) const;

    WorkbenchContext &m_ctx;
    const WorkbenchHost &m_host;
    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::app::globe::GlobeView *m_globe = nullptr;
    QWidget *m_dialogParent = nullptr;
    bool m_metric = true;
    std::vector<vesk::map::engine::Graphic> m_graphics;
    std::unique_ptr<LineOfSightRunner> m_lineOfSight;
};

} // namespace vesk::app::workbench
