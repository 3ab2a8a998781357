#pragma once

// Results of the GIS workbench: data coming in (files, pasted text) and
// going out (layer exports, the map image, the print layout), calculated
// fields, points and rasters taken into the document, and the tools pane's
// hooks and finished runs.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

#include "geoprocessing/tools/ToolModel.h"
#include "gis/FeatureSet.h"
#include "gis/document/LayerStyle.h"

class QImage;
class QWidget;

namespace vesk::map::document { class GisMap; }
namespace vesk::geoprocessing::ui { class GeoprocessingPane; }
namespace vesk::gis::document { class GisDocument; }
namespace vesk::app::globe { class GlobeView; }
namespace vesk::app::workbench {

struct WorkbenchContext;
struct WorkbenchHost;

class WorkbenchResults : public QObject {
    Q_OBJECT
public:
    WorkbenchResults(WorkbenchContext &context, vesk::gis::document::GisDocument &document);

    void addFeatures(vesk::gis::FeatureSet &&features, const QString &sourcePath, std::optional<vesk::gis::document::LayerStyle> style);
    static QString dataFileFilter();
    bool addDataFile(const QString &path);
    void addDataFromDialog();
    void pasteFeatures();
    bool pasteText(const QString &text);
    static QString lastDataFolder();

    void calculateField(std::uint64_t layerId);
    bool calculateFieldValues(std::uint64_t layerId, const QString &target, const QString &expression);

    void exportActiveLayer();
    void exportLayer(std::uint64_t layerId);
    // Hands the attribute table its Calculate and Export commands.
    void connectExchange();

    void exportMapImage();
    bool saveMapImage(const QString &path);
    static bool writeImageFile(const QImage &image, const QString &path);
    void printLayout();

    void addPointItem(double lat, double lon, const QString &name);
    void addRasterLayer(const vesk::geoprocessing::tools::RasterOutput &raster);
    void setGeoprocessingPane(vesk::geoprocessing::ui::GeoprocessingPane *pane);
    vesk::geoprocessing::ui::GeoprocessingPane *geoprocessingPane() const;
    void toolFinished(const vesk::geoprocessing::tools::ToolSpec &spec, vesk::geoprocessing::tools::ToolOutput output);
    std::optional<vesk::gis::Bounds> viewBounds() const;
    void showStatistics(quint64 layerId);
    bool openToolById(const QString &id);
    void showToolBrowser();
    void showAttributeTable();
    // Hands the attribute table its Statistics command.
    void connectResults();

private:
    void status(const QString &text) const;
    void log(const QString &text) const;

    WorkbenchContext &m_ctx;
    const WorkbenchHost &m_host;
    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::map::document::GisMap *m_gisMap = nullptr;
    vesk::app::globe::GlobeView *m_globe = nullptr;
    QWidget *m_dialogParent = nullptr;
    QPointer<vesk::geoprocessing::ui::GeoprocessingPane> m_toolsPane;
};

} // namespace vesk::app::workbench
