// Writing a feature layer to a GIS file. The exchange layer writes into a
// staging folder beside the target and moves the finished files into place,
// so a failed export leaves any earlier file as it was.
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/WorkbenchContext.h"

#include <QDir>

#include "gis/VectorExport.h"
#include "gis/document/GisDocument.h"
#include "gis/document/OfflineGdalScope.h"

namespace vesk::app::workbench {

// Hooks the attribute table's export and calculate actions to this object, so the table has to
// exist before this is called. The handlers capture this object and must not be run after it is
// gone.
void WorkbenchResults::connectExchange()
{
    if (!m_ctx.panes.attributeTable)
        return;
    m_ctx.panes.attributeTable->exportLayer = [this](uint64_t layerId) { exportLayer(layerId); };
    m_ctx.panes.attributeTable->calculateField = [this](uint64_t layerId) { calculateField(layerId); };
}

void WorkbenchResults::exportActiveLayer()
{
    if (!m_document->layerConst(m_document->activeId())) {
        status(QStringLiteral("Choose a layer in Contents to export."));
        return;
    }
    exportLayer(m_document->activeId());
}

// Exports from a private copy instead of the live layer. Two modal dialogs can appear on the way,
// and either may let the document change, so the layer is looked up by id again after each one.
void WorkbenchResults::exportLayer(std::uint64_t layerId)
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(layerId);
    if (!layer || layer->raster || layer->service) {
        status(QStringLiteral("Only feature layers can be exported to a file."));
        return;
    }
    // A layer named Roads with the last folder /data proposes /data/Roads.geojson.
    const QString proposed = QDir(lastDataFolder()).filePath(layer->name + QStringLiteral(".geojson"));
    const QString path = m_ctx.dialogs().saveFileName(
        m_dialogParent, QStringLiteral("Export %1").arg(layer->name), proposed,
        QStringLiteral("GeoJSON (*.geojson);;KML (*.kml);;GPX (*.gpx);;Shapefile (*.shp);;GeoPackage (*.gpkg);;"
                       "CSV (*.csv);;FlatGeobuf (*.fgb);;GML (*.gml);;DXF (*.dxf)"));
    if (path.isEmpty())
        return;
    // The dialog may have let events run: look the layer up again.
    layer = m_document->layerConst(layerId);
    if (!layer || layer->raster || layer->service) {
        status(QStringLiteral("Only feature layers can be exported to a file."));
        return;
    }

    vesk::gis::FeatureSet copy;
    copy.name = layer->features.name;
    copy.kind = layer->features.kind;
    copy.fields = layer->features.fields;
    const std::vector<uint64_t> selection = layer->selection;
    // The question is asked only if something is selected; without a selection the whole layer is
    // exported. Answering No also exports the whole layer and does not cancel.
    const bool onlySelected =
        !selection.empty() &&
        m_ctx.dialogs().askYesNo(m_dialogParent, QStringLiteral("Export"),
                                 QStringLiteral("Export only the %1 selected features?").arg(selection.size()));
    // The earlier pointer may have become invalid while the question was open, and the features
    // are read through it next.
    layer = m_document->layerConst(layerId);
    if (!layer) {
        status(QStringLiteral("Only feature layers can be exported to a file."));
        return;
    }
    const std::vector<vesk::gis::Feature> &features = layer->features.features;
    if (onlySelected) {
        // The selection was copied before the question, so positions beyond the end of a list that
        // has since shrunk are left out. Features are written in selection order.
        for (uint64_t index : selection)
            if (index < features.size())
                copy.features.push_back(features[std::size_t(index)]);
    } else {
        copy.features = features;
    }

    const QString native = QDir::toNativeSeparators(path);
    vesk::base::Status exported;
    {
        vesk::gis::document::OfflineGdalScope offline;
        exported = vesk::gis::exportFeatureSet(native.toStdString(), copy);
    }
    // The count comes from the copy, so it reports the features handed to the exporter and not the
    // size of the layer.
    if (exported.ok())
        status(QStringLiteral("Exported %1 features to %2").arg(QString::number(copy.features.size()), native));
    else
        status(QStringLiteral("Export failed: %1").arg(QString::fromStdString(exported.error())));
}

} // namespace vesk::app::workbench
