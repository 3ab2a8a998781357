#pragma once

// Layer styling of the GIS workbench: style commands, the on-map legend and
// its action, the layer menu and what its entries do, and the ribbon groups
// and application-menu entries made of the workbench's actions.

#include <QObject>
#include <QString>

#include <cstdint>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace vesk::gis::document { class GisDocument; }
namespace vesk::app::kit { class Ribbon; }
namespace vesk::app::globe { class GlobeView; }
namespace vesk::app::workbench {

struct WorkbenchContext;
struct WorkbenchHost;

class WorkbenchStyling : public QObject {
    Q_OBJECT
public:
    WorkbenchStyling(WorkbenchContext &context, vesk::gis::document::GisDocument &document);

    bool styleActiveLayer(const QString &command);

    QAction *buildMapLegendAction();
    QAction *mapLegendAction() const { return m_mapLegendAction; }
    void refreshMapLegend();

    QMenu *makeLayerMenu(std::uint64_t layerId, QWidget *parent = nullptr);
    void showLayerMenu(std::uint64_t layerId, const QPoint &globalPos);
    void zoomToLayer(std::uint64_t layerId, bool selectedOnly);
    void selectAll(std::uint64_t layerId);
    void showLayerTable(std::uint64_t layerId);
    void showLayerSymbology(std::uint64_t layerId);
    void setLabelField(std::uint64_t layerId, const QString &field);
    void renameLayer(std::uint64_t layerId);
    void restartEditVertices();

    void fillFieldRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillDrawRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillBearingsRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillRescueRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillAnalysisRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillDataRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillApplicationMenu(QMenu *menu);

private:
    void status(const QString &text) const;

    WorkbenchContext &m_ctx;
    const WorkbenchHost &m_host;
    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::app::globe::GlobeView *m_globe = nullptr;
    QWidget *m_dialogParent = nullptr;
    // Made by buildMapLegendAction, a child of the workbench.
    QAction *m_mapLegendAction = nullptr;
};

} // namespace vesk::app::workbench
