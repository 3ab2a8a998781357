#include "app/globe/GlobeView.h"

#include <algorithm>
#include <cmath>

namespace vesk::app {

GlobeView::GlobeView(QWidget *parent) : EngineView(parent)
{
    setObjectName(QStringLiteral("GlobeView"));
    setMinimumSize(200, 150);
}

double GlobeView::latitude() const { return engine()->camera().target.lat; }
double GlobeView::longitude() const { return engine()->camera().target.lon; }
double GlobeView::range() const { return engine()->camera().range; }
double GlobeView::heading() const { return engine()->camera().heading; }
double GlobeView::pitch() const { return engine()->camera().pitch; }

void GlobeView::setView(double lat, double lon, double range, double heading, double pitch)
{
    vesk::map::Camera camera;
    camera.target.lat = lat;
    camera.target.lon = lon;
    camera.range = std::clamp(range, 50.0, 40'000'000.0);
    camera.heading = heading;
    camera.pitch = pitch;
    engine()->setCamera(camera, 0);
    update();
    emit viewChanged();
}

bool GlobeView::setBasemap(const QString &id)
{
    // The basemap catalogue has no entries in this build, so every id is unknown.
    Q_UNUSED(id);
    return false;
}

bool GlobeView::isSettled() const
{
    return !engine()->needsRedraw() && m_busyJobs == 0;
}

} // namespace vesk::app
