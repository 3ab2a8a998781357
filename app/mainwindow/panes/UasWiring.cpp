/*
 * Builds the aircraft pane and its video page, and gives the pane its way to the globe, the
 * workbench, the team pane and the window's services. The hooks turn picks and drawings on the
 * globe into latitude and longitude pairs, and pass live points and lines to the workbench only
 * when they differ from the last ones. Several hooks point back into this object, so its
 * destructor deletes both widgets. pane() must have run before playVideo or connectLink can
 * succeed; addRibbonGroups runs it itself.
 */
#include "app/mainwindow/panes/UasWiring.h"

#include "app/globe/GlobeView.h"
#include "app/globe/HeightSampler.h"
#include "app/kit/Ribbon.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/LiveLayers.h"
#include "app/workbench/tools/DrawInteraction.h"
#include "app/workbench/tools/PickInteractions.h"
#include "gis/document/GisDocument.h"
#include "uas/ui/UasPane.h"
#include "uas/ui/UasVideo.h"

#include <QAction>
#include <QCoreApplication>

#include <algorithm>
#include <span>

namespace vesk::app::mainwindow {

// Takes the outer ring of the first polygon, or the first part of a line, as (latitude,
// longitude). Other kinds and empty shapes give an empty list.
std::vector<std::pair<double, double>> drawnPath(const vesk::gis::Geometry &geometry)
{
    std::span<const vesk::gis::Coord> coords;
    if (geometry.kind == vesk::gis::GeometryKind::Polygon) {
        if (!geometry.polygons.empty() && !geometry.polygons.front().empty())
            coords = geometry.polygons.front().front();
    } else if (geometry.kind == vesk::gis::GeometryKind::Line) {
        if (!geometry.parts.empty())
            coords = geometry.parts.front();
    }
    std::vector<std::pair<double, double>> out;
    if (coords.empty())
        return out;
    out.reserve(coords.size());
    for (const vesk::gis::Coord &c : coords)
        out.emplace_back(c.lat, c.lon);
    // A closed triangle A, B, C, A leaves as A, B, C. The size test keeps a pair of equal points
    // whole; a line ending exactly on its start is shortened like a ring.
    if (out.size() >= 3 && out.front() == out.back())
        out.pop_back();
    return out;
}

UasWiring::UasWiring(OwnerServices services) : m_services(std::move(services)) {}

bool UasWiring::samePoints(const QString &layer, const std::vector<vesk::gis::document::LivePoint> &points)
{
    const auto equal = [](const vesk::gis::document::LivePoint &a, const vesk::gis::document::LivePoint &b) {
        return a.lat == b.lat && a.lon == b.lon && a.label == b.label && a.detail == b.detail && a.colour == b.colour &&
               a.symbol == b.symbol && a.heading == b.heading;
    };
    auto &shown = m_pointsShown[layer];
    // Equal points are not enough: a layer removed in the meantime is no longer found, so the same
    // points are sent again and bring it back.
    const bool same = std::equal(shown.begin(), shown.end(), points.begin(), points.end(), equal) &&
                      m_services.workbench->parts().liveLayers->find(layer) != nullptr;
    shown = points;
    // An empty list never counts as the same, so clearing a layer always reaches the workbench.
    return same && !points.empty();
}

bool UasWiring::sameLines(const QString &layer, const std::vector<vesk::gis::document::LiveLine> &lines, const QColor &colour,
                          double width)
{
    const auto equal = [](const vesk::gis::document::LiveLine &a, const vesk::gis::document::LiveLine &b) {
        return a.paths == b.paths && a.label == b.label;
    };
    LinesShown &shown = m_linesShown[layer];
    // Colour and width apply to the whole layer, so a change of either sends the lines again even
    // when the paths are identical.
    const bool same = shown.colour == colour && shown.width == width &&
                      std::equal(shown.lines.begin(), shown.lines.end(), lines.begin(), lines.end(), equal) &&
                      m_services.workbench->parts().liveLayers->find(layer) != nullptr;
    shown = {lines, colour, width};
    return same && !lines.empty();
}

UasWiring::~UasWiring()
{
    // The hooks hold this and the address of m_services, so neither widget may outlive them. A
    // widget its parent has already deleted left its QPointer null, and deleting null does
    // nothing.
    delete m_pane.data();
    delete m_video.data();
}

QWidget *UasWiring::videoPage() const { return m_video.data(); }

bool UasWiring::playVideo(const QString &url)
{
    if (!m_video)
        return false;
    if (m_services.showTaskPane)
        m_services.showTaskPane(m_video.data());
    m_video->openUrl(url);
    return true;
}

vesk::uas::ui::UasPane *UasWiring::pane(QWidget *parent)
{
    if (m_pane)
        return m_pane;
    // The address is captured, not a copy; it stays valid because the destructor deletes the pane
    // before m_services goes.
    const OwnerServices *services = &m_services;
    globe::GlobeView *globe = m_services.globe;
    workbench::GisWorkbench *bench = m_services.workbench;
    vesk::uas::ui::UasHooks hooks;
    hooks.pickPoint = [globe](const QString &hint, std::function<void(double, double)> done) {
        globe->setInteraction(
            std::make_shared<workbench::PickPointInteraction>(hint, [done = std::move(done)](const vesk::gis::Coord &point) {
                if (done)
                    done(point.lat, point.lon);
            }));
    };
    hooks.drawPath = [globe, bench](bool area, std::function<void(std::vector<std::pair<double, double>>)> done) {
        globe->setInteraction(std::make_shared<workbench::DrawInteraction>(
            bench->parts().drawing->toolSurface(), area ? workbench::DrawKind::Polygon : workbench::DrawKind::Line,
            [done = std::move(done)](workbench::DrawKind, vesk::gis::Geometry geometry, double) {
                if (done)
                    done(drawnPath(geometry));
            }));
    };
    hooks.goTo = [globe](double lat, double lon) { globe->goTo(lat, lon); };
    hooks.setLivePoints = [this, bench](const QString &layer, const std::vector<vesk::gis::document::LivePoint> &points) {
        if (!samePoints(layer, points))
            bench->setLivePoints(layer, points, true, 16.0, 12, false);
    };
    hooks.setLiveLines = [this, bench](const QString &layer, const std::vector<vesk::gis::document::LiveLine> &lines,
                                       const QColor &colour, double width) {
        if (!sameLines(layer, lines, colour, width))
            bench->setLiveLines(layer, lines, colour, width, true);
    };
    hooks.removeLiveLayer = [bench](const QString &layer) { bench->removeLiveLayer(layer); };
    // Delivered while the pane lives; the globe's sampler ends before the
    // engine it reads.
    hooks.elevationAlong = [this, globe](std::vector<std::pair<double, double>> points, double resolution,
                                         std::function<void(std::vector<double>)> done) {
        globe->heights().sample(std::move(points), resolution, m_pane.data(), std::move(done));
    };
    hooks.shareCot = [services](const std::string &xml) {
        // The team pane is looked up at each call, and without one the message counts as not
        // shared.
        team::TeamPane *team = services->team();
        return team && team->shareCot(xml);
    };
    hooks.metricUnits = [globe] { return globe->metric(); };
    hooks.showPath = [bench](const QString &name, const std::vector<std::pair<double, double>> &points) {
        vesk::gis::FeatureSet set;
        set.name = name.toStdString();
        set.kind = vesk::gis::GeometryKind::Line;
        set.fields = {{"name", vesk::gis::FieldType::Text}};
        std::vector<vesk::gis::Coord> coords;
        coords.reserve(points.size());
        // The pairs are latitude first, but Coord is filled longitude first: (47.5, 8.25) becomes
        // {8.25, 47.5}.
        for (const auto &[lat, lon] : points)
            coords.push_back({lon, lat});
        vesk::gis::Feature feature;
        feature.id = 1;
        feature.geometry = vesk::gis::makeLine(std::move(coords));
        // Values match the fields by position, so this one fills "name".
        feature.values.emplace_back(name.toStdString());
        set.features.push_back(std::move(feature));
        bench->addFeatures(std::move(set), name, std::nullopt);
    };
    hooks.addPointItem = [bench](double lat, double lon, const QString &name) { bench->addPointItem(lat, lon, name); };
    hooks.log = [services](const QString &line) { services->writeLog(line); };
    hooks.setStatus = [services](const QString &text) { services->status(text); };
    hooks.notify = [this, services](const QString &title, const QString &text) {
        if (services->notify)
            services->notify(title, text, [this] { m_services.showPage(m_page); });
    };
    hooks.playVideo = [this](const QString &url) { playVideo(url); };
    m_video = new vesk::uas::ui::UasVideo;
    m_video->statusSink = [services](const QString &text) { services->status(text); };
    // The pane shows the station (the aircraft link and the flight) and keeps it.
    auto station = std::make_unique<vesk::uas::UasStation>(vesk::uas::UasStation::Services{hooks.clock, hooks.shareCot});
    // The station copied clock and shareCot above, before hooks is moved away here; in the reverse
    // order it would copy from moved-from functions.
    m_pane = new vesk::uas::ui::UasPane(std::move(hooks), std::move(station), parent);
    m_video->callsignSource = [this] { return m_pane ? m_pane->callsign() : QString(); };
    QObject::connect(m_pane, &vesk::uas::ui::UasPane::overlayChanged, m_video, &vesk::uas::ui::UasVideo::setOverlay);
    QObject::connect(m_pane, &vesk::uas::ui::UasPane::openRequested, m_pane, [this] { m_services.showPage(m_page); });
    return m_pane;
}

void UasWiring::addRibbonGroups(kit::Ribbon *ribbon)
{
    // Builds the pane, without a parent, if nothing has done so yet.
    const QList<QAction *> actions = pane()->actions16();
    // Aircraft 0–1, Fly 2–7, Route 8–11, Sensor 12–15.
    const struct {
        const char *caption;
        int first;
        int count;
    } groups[] = {{"Aircraft", 0, 2}, {"Fly", 2, 6}, {"Route", 8, 4}, {"Sensor", 12, 4}};
    // For Route, first 8 and count 4 give the indexes 8, 9, 10 and 11. at() needs a valid index,
    // so the list must hold at least 16 actions, and this table must follow any change in their
    // order.
    for (const auto &g : groups) {
        kit::RibbonGroup *group = ribbon->addGroup(QCoreApplication::translate("MainWindow", g.caption));
        for (int i = g.first; i < g.first + g.count; ++i)
            group->addButton(actions.at(i));
    }
}

bool UasWiring::connectLink(const QString &linkText)
{
    // The pane is not built here: without it the page stays as it is and the caller gets false.
    if (!m_pane)
        return false;
    m_services.showPage(m_page);
    return m_pane->connectLink(linkText);
}

} // namespace vesk::app::mainwindow
