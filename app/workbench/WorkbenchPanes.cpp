// The workbench's panes: made once, wired to the workbench's services and
// shown through the host's side and task panes.
#include "app/workbench/GisWorkbench.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/globe/GlobeView.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/panes/IdentifyPane.h"
#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "geoprocessing/engine/GeodesicMeasures.h"
#include "gis/document/GisDocument.h"
#include "gis/document/GisMap.h"

namespace vesk::app {

void GisWorkbench::makePanes()
{
    m_attributeTable = new AttributeTable(m_document);
    m_symbologyPane = new SymbologyPane(m_document, m_gisMap);
    m_identifyPane = new IdentifyPane(m_document);
    m_coordinatePane = new CoordinatePane;
    m_itemPane = new ItemPane(m_document);

    m_itemPane->zoomToFeature = [this](uint64_t layerId, uint64_t index) { frameFeature(layerId, index); };
    m_attributeTable->zoomToLayer = [this](uint64_t layerId, bool selectedOnly) {
        const GisLayer *layer = m_document->layerConst(layerId);
        if (!layer)
            return;
        vesk::gis::Bounds box;
        if (selectedOnly) {
            for (uint64_t index : layer->selection) {
                if (index < layer->features.features.size())
                    box.unite(vesk::gis::boundsOf(layer->features.features[index].geometry));
            }
        } else {
            box = layer->features.bounds();
        }
        if (box.isValid())
            frameBox(box.minY, box.minX, box.maxY, box.maxX);
    };
    m_attributeTable->setStatus = m_host.setStatus;
    m_identifyPane->onZoomTo = [this](uint64_t layerId, uint64_t index) { frameFeature(layerId, index); };
    m_coordinatePane->goTo = [this](double lat, double lon) {
        if (m_globe)
            m_globe->setView(lat, lon, m_globe->range(), m_globe->heading(), m_globe->pitch());
    };
    m_coordinatePane->addPoint = [this](double lat, double lon, const QString &name) { addPointItem(lat, lon, name); };
}

bool GisWorkbench::showPaneByName(const QString &name)
{
    QWidget *pane = nullptr;
    bool task = false;
    if (name == QLatin1String("symbology") && m_symbologyPane) {
        m_symbologyPane->setLayer(m_document->activeId());
        pane = m_symbologyPane;
    } else if (name == QLatin1String("identify")) {
        pane = m_identifyPane;
    } else if (name == QLatin1String("coordinates")) {
        pane = m_coordinatePane;
    } else if (name == QLatin1String("table")) {
        pane = m_attributeTable;
        task = true;
    }
    if (!pane)
        return false;
    const auto &show = task ? m_host.showTaskPane : m_host.showSidePane;
    if (!show)
        return false;
    show(pane);
    return true;
}

void GisWorkbench::frameFeature(uint64_t layerId, uint64_t featureIndex)
{
    const GisLayer *layer = m_document->layerConst(layerId);
    if (!layer || featureIndex >= layer->features.features.size())
        return;
    const vesk::gis::Bounds box = vesk::gis::boundsOf(layer->features.features[featureIndex].geometry);
    if (box.isValid())
        frameBox(box.minY, box.minX, box.maxY, box.maxX);
}

void GisWorkbench::frameBox(double south, double west, double north, double east)
{
    if (!m_globe)
        return;
    const double lat = (south + north) / 2.0;
    const double lon = (west + east) / 2.0;
    // Far enough to see the box's diagonal with a margin; a point gets a
    // close street-level view.
    const double diagonal = vesk::gis::haversineDistance({west, south}, {east, north});
    const double range = std::max(diagonal * 1.6, 800.0);
    m_globe->setView(lat, lon, range, 0.0, -90.0);
}

void GisWorkbench::addPointItem(double lat, double lon, const QString &name)
{
    GisLayer *layer = m_document->itemsLayer(vesk::gis::GeometryKind::Point, true);
    if (!layer)
        return;
    const int nameColumn = layer->features.addField("name", vesk::gis::FieldType::Text);
    vesk::gis::Feature feature;
    feature.id = layer->features.nextId();
    feature.geometry = vesk::gis::makePoint(lon, lat);
    feature.values.resize(layer->features.fields.size());
    feature.values[std::size_t(nameColumn)] = name.toStdString();
    layer->features.features.push_back(std::move(feature));
    m_document->markChanged(layer->id);
}

} // namespace vesk::app
