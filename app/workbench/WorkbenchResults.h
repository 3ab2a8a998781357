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
#include "app/workbench/DataReads.h"
#include "app/workbench/WorkbenchPart.h"

namespace vesk::app::workbench {

class WorkbenchResults : public WorkbenchPart {
    Q_OBJECT
public:
    WorkbenchResults(WorkbenchContext &context, vesk::gis::document::GisDocument &document);
    ~WorkbenchResults() override;

    void addFeatures(vesk::gis::FeatureSet &&features, const QString &sourcePath,
                     std::optional<vesk::gis::document::LayerStyle> style);
    // The Add Data dialog's filter: every known extension first, then one
    // entry per vector format, then all files.
    static QString dataFileFilter();
    // Reads the file on the worker of `dataReads` ("Reading %1…" on the
    // status line when its read starts, the busy cursor while any read is
    // pending); its layers are added on the window's thread once it is read,
    // files in the order they were given, then dataFileAdded says how it
    // went.
    void addDataFile(const QString &path);
    // Files or downloaded data being read, or waiting to be.
    bool readingData() const { return m_reads.busy(); }
    DataReads &dataReads() { return m_reads; }
    // The Add Data action: a multi-file dialog, then addDataFile for each.
    void addDataFromDialog();
    // The Paste Features action on the clipboard's text.
    void pasteFeatures();
    // Pastes `text`: GeoJSON, KML or GPX, else one point per line that
    // reads as a coordinate. True when a layer was added.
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
    // Takes over a finished run through applyToolOutput: output layers
    // (empty ones reported on the status line by the tool's title), rasters,
    // selections, and the "%1 finished%2" log line. The attribute table shows
    // each new feature layer, then each layer whose selection was replaced.
    void toolFinished(const vesk::geoprocessing::tools::ToolSpec &spec, vesk::geoprocessing::tools::ToolOutput output);
    // The visible ground as bounds; nothing without ground in view.
    std::optional<vesk::gis::Bounds> viewBounds() const;
    // The attribute table's Statistics button: the "summary" tool on that
    // layer, which becomes the active layer, in the shown tools pane.
    void showStatistics(quint64 layerId);
    // Opens the tools pane on a tool; false when no tool has that id.
    bool openToolById(const QString &id);
    // The "Geoprocessing Tools" action: the tool list, shown.
    void showToolBrowser();
    // The "Attribute Table" action: the table on the active layer when there
    // is one (else on the layer it showed), shown in the task area.
    void showAttributeTable();
    // Hands the attribute table its Statistics command.
    void connectResults();

signals:
    // A file given to addDataFile was read: `added` when at least one layer
    // came of it (the refusal's sentence is on the status line otherwise).
    void dataFileAdded(const QString &path, bool added);

private:
    // What addDataFile does with a file's read: notes, layers, framing.
    bool takeDataFile(const QString &path, vesk::gis::ImportResult &&result, bool fly);
    void readsIdle();

    QPointer<vesk::geoprocessing::ui::GeoprocessingPane> m_toolsPane;
    bool m_busyCursor = false;
    // Last, so the running read stops before the rest goes.
    DataReads m_reads;
};

} // namespace vesk::app::workbench
