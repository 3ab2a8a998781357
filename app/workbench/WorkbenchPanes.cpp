// The workbench's panes: made once, wired to the workbench's services and
// shown through the host's side and task panes.
#include "app/workbench/GisWorkbench.h"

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

// One click on the ground, handed on; then the tool is done.
class PickPointTool : public globe::MapInteraction {
public:
    // Takes the hint to show and the callback that receives the picked point; an empty callback is
    // allowed and simply not called.
    PickPointTool(QString hint, std::function<void(const vesk::gis::Coord &)> onPicked)
        : m_hint(std::move(hint)), m_onPicked(std::move(onPicked))
    {
    }
    QString hint() const override { return m_hint; }
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &, Qt::KeyboardModifiers) override
    {
        // One pick gives one point: further clicks on a finished tool are dropped, so the callback
        // cannot run twice.
        if (m_done)
            return;
        // Set before the callback runs, so whatever the callback sets off already finds the tool
        // done.
        m_done = true;
        vesk::gis::Coord at;
        // The engine's point becomes a document coordinate by named fields, which rules out
        // swapping longitude and latitude.
        at.lon = point.lon;
        at.lat = point.lat;
        if (m_onPicked)
            m_onPicked(at);
        // Comes after the flag is set, so anyone who asks isDone in response gets true.
        notifyChanged();
    }
    bool isDone() const override { return m_done; }

private:
    QString m_hint;
    std::function<void(const vesk::gis::Coord &)> m_onPicked;
    bool m_done = false;
};

// Every click identifies what lies under it; stays until replaced.
class IdentifyTool : public globe::MapInteraction {
public:
    // Has no finished state of its own, unlike PickPointTool, so one installed tool serves any
    // number of clicks.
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
// Stands in when the scale read at a click is zero or negative.
constexpr double kFallbackToleranceMetres = 10.0;

} // namespace

// Creates the panes without parent widgets and joins their callbacks to this class's own methods.
// The callbacks hold a plain pointer to the workbench, so a pane must not call them once the
// workbench is gone. The panes must exist before showPaneByName can find them.
void GisWorkbench::makePanes()
{
    m_attributeTable = new panes::AttributeTable(m_document);
    m_symbologyPane = new panes::SymbologyPane(m_document, m_gisMap);
    m_identifyPane = new panes::IdentifyPane(m_document);
    m_coordinatePane = new panes::CoordinatePane;
    m_itemPane = new panes::ItemPane(m_document);

    m_itemPane->zoomToFeature = [this](uint64_t layerId, uint64_t index) { frameFeature(layerId, index); };
    m_itemPane->editVertices = [this] { restartEditVertices(); };
    m_attributeTable->zoomToLayer = [this](uint64_t layerId, bool selectedOnly) { zoomToLayer(layerId, selectedOnly); };
    // The table gets the host's callback as it is now, so the host has to be filled in before the
    // panes are made.
    m_attributeTable->setStatus = m_host.setStatus;
    m_identifyPane->onZoomTo = [this](uint64_t layerId, uint64_t index) { frameFeature(layerId, index); };
    m_coordinatePane->goTo = [this](double lat, double lon) {
        // The globe is tested when the pane asks, not when the callback is set.
        if (m_globe)
            m_globe->goTo(lat, lon);
    };
    m_coordinatePane->pickPoint = [this](const QString &hint, std::function<void(const vesk::gis::Coord &)> done) {
        pickPoint(hint, std::move(done));
    };
    m_coordinatePane->addPoint = [this](double lat, double lon, const QString &name) { addPointItem(lat, lon, name); };
}

// Returns true only when a pane was handed to the host or the Identify tool was started. The table
// goes to the task side, the others to the side pane.
bool GisWorkbench::showPaneByName(const QString &name)
{
    QWidget *pane = nullptr;
    bool task = false;
    if (name == QLatin1String("symbology") && m_symbologyPane) {
        // Symbology follows the active layer, so the pane is switched to it before it is shown.
        m_symbologyPane->setLayer(m_document->activeId());
        pane = m_symbologyPane;
    } else if (name == QLatin1String("identify") && m_identifyPane) {
        // Without a way to show the pane the request fails as a whole, and no tool is left
        // installed on the globe.
        if (!m_host.showSidePane)
            return false;
        startIdentify();
        return true;
    } else if (name == QLatin1String("coordinates")) {
        pane = m_coordinatePane;
    } else if (name == QLatin1String("table")) {
        pane = m_attributeTable;
        task = true;
    }
    if (!pane)
        return false;
    // A reference is enough, as the callback is used at once and stays in the host.
    const auto &show = task ? m_host.showTaskPane : m_host.showSidePane;
    if (!show)
        return false;
    show(pane);
    return true;
}

void GisWorkbench::frameFeature(uint64_t layerId, uint64_t featureIndex)
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(layerId);
    // The index may come from a list made before the features changed, so it is checked again
    // here. An unknown layer or an index past the end does nothing.
    if (!layer || featureIndex >= layer->features.features.size())
        return;
    const vesk::gis::Bounds box = vesk::gis::boundsOf(layer->features.features[featureIndex].geometry);
    // A feature without a valid box leaves the camera alone.
    if (box.isValid())
        frameBox(box.minY, box.minX, box.maxY, box.maxX);
}

// The way by which this class moves the camera to a box in degrees; without a globe it does
// nothing.
void GisWorkbench::frameBox(double south, double west, double north, double east)
{
    if (!m_globe)
        return;
    // A point (or a tiny feature) gets a box of about 400 m around it, so
    // the camera comes to street level instead of the ground.
    constexpr double minimumSpan = 0.004;
    // Height and width are widened separately, so a long thin feature grows only in its short
    // direction. A point at latitude 60 gets 59.998 to 60.002.
    if (north - south < minimumSpan) {
        const double middle = (south + north) / 2.0;
        // The widened box is kept within the poles: a point at 89.999 gets 89.997 to 90 and not
        // 90.001.
        south = std::max(-90.0, middle - minimumSpan / 2.0);
        north = std::min(90.0, middle + minimumSpan / 2.0);
    }
    // A point at longitude 10.5 gets 10.498 to 10.502.
    if (east - west < minimumSpan) {
        const double middle = (west + east) / 2.0;
        west = middle - minimumSpan / 2.0;
        east = middle + minimumSpan / 2.0;
    }
    m_globe->frameBox(globe::GlobeView::GroundBox{south, west, north, east});
}

// Waits for one click and passes its position to done. Nothing is returned, and without a globe
// done is not called.
void GisWorkbench::pickPoint(const QString &hint, std::function<void(const vesk::gis::Coord &)> done)
{
    if (!m_globe)
        return;
    // Setting the interaction puts this tool in the place of the current one, such as Identify.
    m_globe->setInteraction(std::make_shared<PickPointTool>(hint, std::move(done)));
    status(hint);
}

void GisWorkbench::startIdentify()
{
    // The pane comes up before the first click, and the tool is installed even if there is no pane
    // to show.
    if (m_identifyPane && m_host.showSidePane)
        m_host.showSidePane(m_identifyPane);
    if (!m_globe)
        return;
    // The tool can remain with the globe after the workbench is destroyed, so the click checks a
    // guarded pointer where a plain one would dangle.
    QPointer<GisWorkbench> self(this);
    m_globe->setInteraction(std::make_shared<IdentifyTool>([self](const vesk::map::engine::GeoPoint &point) {
        if (!self || !self->m_globe)
            return;
        // Zooming changes the ground size of a pixel, so the tolerance is worked out for each
        // click: 0.5 metres per pixel gives 3 metres, and a scale of 0 gives the fallback of 10.
        const double perPixel = self->m_globe->metresPerPixel();
        self->identifyAt(point, perPixel > 0 ? perPixel * kIdentifyPixels : kFallbackToleranceMetres);
    }));
}

// Gathers the features near the point, selects the first of them and lists them all in the pane.
void GisWorkbench::identifyAt(const vesk::map::engine::GeoPoint &point, double toleranceMetres)
{
    std::vector<panes::Hit> hits;
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
        // Hidden layers cannot be hit, and raster and service layers have no features to measure
        // against.
        if (!layer->visible || layer->raster || layer->service)
            continue;
        std::vector<std::pair<double, uint64_t>> near;
        const auto &features = layer->features.features;
        for (std::size_t i = 0; i < features.size(); ++i) {
            const double d = vesk::gis::measures::distanceTo(features[i].geometry, point.lon, point.lat);
            if (d <= toleranceMetres)
                near.emplace_back(d, i);
        }
        // The stable sort puts the nearest first and leaves ties in feature order. Each layer is
        // sorted by itself, so the layer order counts before the distance.
        std::stable_sort(near.begin(), near.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[distance, index] : near)
            hits.push_back({layer->id, index});
    }
    // Old selections are cleared before the new one is set; the other order would wipe the new one
    // as well. Layers with nothing selected are left untouched.
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
        if (!layer->selection.empty())
            m_document->setSelection(layer->id, {});
    }
    // Only the first hit is selected: the nearest feature of the topmost layer that has one within
    // the tolerance.
    if (!hits.empty())
        m_document->setSelection(hits.front().layerId, {hits.front().featureIndex});
    if (!m_identifyPane)
        return;
    // An empty list is passed on too, so the pane does not keep the hits of an earlier click. The
    // list is moved, so it must not be read after this.
    m_identifyPane->showHits(point, std::move(hits), metricLocale());
    if (m_host.showSidePane)
        m_host.showSidePane(m_identifyPane);
}

} // namespace vesk::app::workbench
