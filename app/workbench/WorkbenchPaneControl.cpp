/*
 * Creates the workbench's panes, joins their callbacks to the globe and the other parts, and turns
 * clicks on the map into a selection and a list of hits. placePanes must run before a pane can be
 * shown, and the results part must exist by then, since it is connected at the end. From then on a
 * pane is asked for by name and handed to the host's side or task callback. Identifying runs from
 * startIdentify, which installs a click tool on the globe, to identifyAt, which searches the
 * visible feature layers, sets the selection in the document and fills the identify pane.
 */
#include "app/workbench/WorkbenchPaneControl.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchStyling.h"

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/globe/GlobeView.h"
#include "app/globe/MapInteraction.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/panes/IdentifyPane.h"
#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"

namespace vesk::app::workbench {

namespace {

// Every click identifies what lies under it; stays until replaced.
class IdentifyTool : public globe::MapInteraction {
public:
    // The tool keeps nothing but its callback and leaves the search to it; the screen position and
    // the modifier keys of a click are ignored.
    explicit IdentifyTool(std::function<void(const vesk::map::engine::GeoPoint &)> onClick) : m_onClick(std::move(onClick)) {}
    QString hint() const override { return QStringLiteral("Identify: click a feature"); }
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &, Qt::KeyboardModifiers) override
    {
        if (m_onClick)
            m_onClick(point);
    }

private:
    std::function<void(const vesk::map::engine::GeoPoint &)> m_onClick;
};

// Metric read-outs unless the user's locale measures in US units.
bool metricLocale() { return QLocale().measurementSystem() != QLocale::ImperialUSSystem; }

// The click tolerance of six pixels on the ground; ten metres when the
// view cannot tell its scale.
constexpr double kIdentifyPixels = 6.0;
// Used when metresPerPixel gives zero or less, where six pixels would make a tolerance that finds
// nothing.
constexpr double kFallbackToleranceMetres = 10.0;

} // namespace

WorkbenchPaneControl::WorkbenchPaneControl(WorkbenchContext &context, vesk::gis::document::GisDocument &document)
    : WorkbenchPart(context, document)
{}

void WorkbenchPaneControl::placePanes(QWidget *tableParent, const std::function<QWidget *()> &sidePaneParent)
{
    if (m_ctx.panes.made)
        return;
    // Set before the first pane is made, so a call that comes back in while the panes are being
    // built returns at once.
    m_ctx.panes.made = true;
    // Asked anew for each side pane, so the function can give each one a different parent. It is
    // held by reference, which is enough because it is not used after this call.
    const auto side = [&sidePaneParent]() -> QWidget * { return sidePaneParent ? sidePaneParent() : nullptr; };
    m_ctx.panes.attributeTable = new panes::AttributeTable(m_document, tableParent);
    m_ctx.panes.symbologyPane = new panes::SymbologyPane(m_document, m_ctx.gisMap, side());
    m_ctx.panes.identifyPane = new panes::IdentifyPane(m_document, side());
    m_ctx.panes.coordinatePane = new panes::CoordinatePane(side());
    m_ctx.panes.itemPane = new panes::ItemPane(m_document, side());

    // The callbacks look up the other parts when they are called, not now, so the styling part
    // need not be ready while the panes are being made.
    m_ctx.panes.itemPane->zoomToFeature = [this](uint64_t layerId, uint64_t index) { frameFeature(layerId, index); };
    m_ctx.panes.itemPane->editVertices = [this] { m_ctx.parts.styling->restartEditVertices(); };
    m_ctx.panes.attributeTable->zoomToLayer = [this](uint64_t layerId, bool selectedOnly) {
        m_ctx.parts.styling->zoomToLayer(layerId, selectedOnly);
    };
    // Taken from the host at this moment, so the host's callback has to be set before the panes
    // are placed.
    m_ctx.panes.attributeTable->setStatus = m_host.setStatus;
    m_ctx.panes.identifyPane->onZoomTo = [this](uint64_t layerId, uint64_t index) { frameFeature(layerId, index); };
    m_ctx.panes.coordinatePane->goTo = [this](double lat, double lon) {
        if (m_globe)
            m_globe->goTo(lat, lon);
    };
    m_ctx.panes.coordinatePane->pickPoint = [this](const QString &hint, std::function<void(const vesk::gis::Coord &)> done) {
        m_ctx.pickPoint(hint, std::move(done));
    };
    m_ctx.panes.coordinatePane->addPoint = [this](double lat, double lon, const QString &name) {
        m_ctx.parts.results->addPointItem(lat, lon, name);
    };
    // Unlike the callbacks above, these calls use the results part right away. They run once,
    // thanks to the made flag.
    m_ctx.parts.results->connectExchange();
    m_ctx.parts.results->connectResults();
}

bool WorkbenchPaneControl::showPaneByName(const QString &name)
{
    QWidget *pane = nullptr;
    bool task = false;
    if (name == QLatin1String("symbology") && m_ctx.panes.symbologyPane) {
        // The pane is pointed at the active layer before it is shown, so it opens on what the user
        // is working with.
        m_ctx.panes.symbologyPane->setLayer(m_document->activeId());
        pane = m_ctx.panes.symbologyPane;
    } else if (name == QLatin1String("identify") && m_ctx.panes.identifyPane) {
        // startIdentify shows the pane itself, so this branch returns early and does not show it
        // twice. The callback is tested first because startIdentify would install the tool even
        // without it.
        if (!m_host.showSidePane)
            return false;
        startIdentify();
        return true;
    } else if (name == QLatin1String("coordinates")) {
        pane = m_ctx.panes.coordinatePane;
    } else if (name == QLatin1String("table")) {
        pane = m_ctx.panes.attributeTable;
        task = true;
    }
    // Reached with null for an unknown name and for a known pane that has not been made.
    if (!pane)
        return false;
    const auto &show = task ? m_host.showTaskPane : m_host.showSidePane;
    if (!show)
        return false;
    show(pane);
    return true;
}

void WorkbenchPaneControl::frameFeature(std::uint64_t layerId, std::uint64_t featureIndex)
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(layerId);
    if (!layer || featureIndex >= layer->features.features.size())
        return;
    const vesk::gis::Bounds box = vesk::gis::boundsOf(layer->features.features[featureIndex].geometry);
    if (box.isValid())
        m_ctx.frameBox(box.minY, box.minX, box.maxY, box.maxX);
}

void WorkbenchPaneControl::startIdentify()
{
    // Showing the pane and installing the tool are independent: without a pane or a host callback,
    // clicks still select features.
    if (m_ctx.panes.identifyPane && m_host.showSidePane)
        m_host.showSidePane(m_ctx.panes.identifyPane);
    if (!m_globe)
        return;
    // The globe shares ownership of the tool and may keep it longer than this part lives; a click
    // after that finds a null pointer and does nothing.
    QPointer<WorkbenchPaneControl> self(this);
    m_globe->setInteraction(std::make_shared<IdentifyTool>([self](const vesk::map::engine::GeoPoint &point) {
        if (!self || !self->m_globe)
            return;
        // The scale is read at each click because the user may have zoomed since the tool was
        // installed. At 2 metres per pixel the tolerance is 12 metres.
        const double perPixel = self->m_globe->metresPerPixel();
        self->identifyAt(point, perPixel > 0 ? perPixel * kIdentifyPixels : kFallbackToleranceMetres);
    }));
}

void WorkbenchPaneControl::identifyAt(const vesk::map::engine::GeoPoint &point, double toleranceMetres)
{
    std::vector<panes::Hit> hits;
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
        if (!layer->visible || layer->raster || layer->service)
            continue;
        std::vector<std::pair<double, uint64_t>> near;
        const auto &features = layer->features.features;
        for (std::size_t i = 0; i < features.size(); ++i) {
            // The longitude goes before the latitude here. A feature exactly at the tolerance
            // still counts.
            const double d = vesk::gis::measures::distanceTo(features[i].geometry, point.lon, point.lat);
            if (d <= toleranceMetres)
                near.emplace_back(d, i);
        }
        // Sorting is by distance within one layer, and equal distances keep the feature order.
        // Layers stay topmost first, so a hit 5 m away in the top layer comes before one 1 m away
        // in a lower layer.
        std::stable_sort(near.begin(), near.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[distance, index] : near)
            hits.push_back({layer->id, index});
    }
    // Every layer loses its selection, hidden ones included, so the new hit is the only one
    // selected. A click on empty ground thus clears the selection.
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
        if (!layer->selection.empty())
            m_document->setSelection(layer->id, {});
    }
    // The first hit is read before the list is moved into the pane below.
    if (!hits.empty())
        m_document->setSelection(hits.front().layerId, {hits.front().featureIndex});
    if (!m_ctx.panes.identifyPane)
        return;
    m_ctx.panes.identifyPane->showHits(point, std::move(hits), metricLocale());
    if (m_host.showSidePane)
        m_host.showSidePane(m_ctx.panes.identifyPane);
}

} // namespace vesk::app::workbench
