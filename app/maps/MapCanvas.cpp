/*
 * Keeps a view (centre, zoom, basemap) and paints it as a Web Mercator map. Places pass through
 * world pixels at a whole tile zoom, and a scale factor covers the fraction left between that zoom
 * and the view's own. Setters and mouse handlers change the view, emit a signal where others
 * follow it and ask for a repaint; paintGL then clears the frame and hands over to renderTo, which
 * draws the layers from the tiles up. Tiles come from the fetcher, whose tileReady signal triggers
 * another repaint. The painting code works from the size passed in, not from the widget's own.
 */
#include "app/maps/MapCanvas.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/InterfaceFont.h"
#include "geo/Utm.h"
#include "map/overlays/catalogue/Attribution.h"
#include "map/overlays/catalogue/BasemapCatalog.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vesk::app::maps {
namespace {

// At this latitude the Mercator world becomes a square, so worldY runs from 0 at the north limit
// to W at the south limit.
constexpr double kMaxLatitude = 85.05112878;
constexpr double kPi = 3.14159265358979323846;
const QColor kBackground(0x12, 0x15, 0x18);
const QColor kGraticuleLine(0x3E, 0x43, 0x4A);
const QColor kLightText(0xE6, 0xE9, 0xED);
const QColor kUtmGrid(0x6B, 0x71, 0x7B);
const QColor kCrosshair(0xD9, 0x78, 0x24);
const QColor kPosition(0xE4, 0x87, 0x32);

double clampLatitude(double lat) { return std::clamp(lat, -kMaxLatitude, kMaxLatitude); }

// Numbers in the general format with 3 significant digits, locale-free.
QString general3(double value) { return QLocale::c().toString(value, 'g', 3); }

// Web Mercator world coordinates for a world of W units.
double worldX(double lon, double W) { return (lon + 180.0) / 360.0 * W; }
// Y grows southwards, as on screen: the equator gives W / 2. The clamp keeps the logarithm finite,
// since the projection runs to infinity at the poles.
double worldY(double lat, double W)
{
    const double phi = clampLatitude(lat) * kPi / 180.0;
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / kPi) / 2.0 * W;
}
double lonOf(double X, double W) { return X / W * 360.0 - 180.0; }
// Inverse of worldY: Y = W / 2 gives 0 and Y = 0 gives about 85.05. A Y outside 0..W still gives a
// latitude, beyond the limit but short of the pole.
double latOf(double Y, double W) { return std::atan(std::sinh(kPi - 2.0 * kPi * Y / W)) * 180.0 / kPi; }

} // namespace

// The fetcher must not be null, as it is used at once. As a child it is deleted with the canvas,
// so the caller must not delete it or share it with a second canvas.
MapCanvas::MapCanvas(vesk::map::overlays::TileFetcher *fetcher, QWidget *parent) : QOpenGLWidget(parent), m_fetcher(fetcher)
{
    m_fetcher->setParent(this);
    init();
}

void MapCanvas::init()
{
    // Without tracking, move events arrive only while a button is held, and cursorMoved would stay
    // silent when the pointer merely hovers.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setMinimumSize(320, 240);
    m_basemapId = QString::fromStdString(vesk::map::overlays::defaultBasemapId());
    connect(m_fetcher, &vesk::map::overlays::TileFetcher::tileReady, this, qOverload<>(&QWidget::update));
    connect(m_fetcher, &vesk::map::overlays::TileFetcher::activityChanged, this, &MapCanvas::tileActivity);
    connect(m_fetcher, &vesk::map::overlays::TileFetcher::sourceProblem, this, &MapCanvas::sourceProblem);
}

// Rounds the view's zoom to the nearest level the basemap has, taking 19 as the highest for an
// unknown basemap. Zoom 11.4 uses level 11 and 11.5 uses level 12; zoom 20 on a basemap that ends
// at 17 stays at 17, and tileScale makes up the rest.
int MapCanvas::tileZoom() const
{
    const vesk::map::overlays::BasemapSpec *entry = vesk::map::overlays::findBasemap(m_basemapId.toStdString());
    const int maxZoom = entry ? entry->maxZoom : 19;
    return std::clamp(int(std::round(m_zoom)), 0, std::max(0, maxZoom));
}

// World width in pixels at the tile zoom, 256 doubled once per level: level 11 gives 524288.
double MapCanvas::worldSize() const { return std::ldexp(256.0, tileZoom()); }

// Between about 0.71 and 1.41 while the basemap has the nearest level: zoom 11.5 draws level 12 at
// 0.71. Past its last level the tiles are enlarged further, so zoom 20 over level 17 gives 8.
double MapCanvas::tileScale() const { return std::pow(2.0, m_zoom - tileZoom()); }

// Measures from the centre in world pixels, then scales. The longitude is taken as given: with the
// centre at 179, a place at -179 lands almost a whole world to the left, not just to the right.
QPointF MapCanvas::geoToScreen(double lat, double lon, QSizeF size) const
{
    const double W = worldSize();
    const double s = tileScale();
    return {size.width() / 2 + (worldX(lon, W) - worldX(m_lon, W)) * s,
            size.height() / 2 + (worldY(lat, W) - worldY(m_lat, W)) * s};
}

// Exact inverse of geoToScreen. The point carries the latitude in x and the longitude in y, so
// callers must not read it as an ordinary x, y pair; those that store or report the longitude wrap
// it first.
QPointF MapCanvas::screenToGeo(double px, double py, QSizeF size) const
{
    const double W = worldSize();
    const double s = tileScale();
    return {latOf(worldY(m_lat, W) + (py - size.height() / 2) / s, W), lonOf(worldX(m_lon, W) + (px - size.width() / 2) / s, W)};
}

// Ground size of a screen pixel at the centre's latitude: the equator's value at zoom 0, halved
// per level and shrunk by the cosine. It uses the view's zoom, so the tile scale is already
// included. At latitude 44.428 and zoom 11 it is about 54.6 m.
double MapCanvas::metresPerPixel() const { return std::cos(m_lat * kPi / 180.0) * 156543.03392804097 / std::pow(2.0, m_zoom); }

void MapCanvas::setMarker(std::optional<CanvasMarker> marker)
{
    m_marker = std::move(marker);
    update();
}

void MapCanvas::setBasemap(const QString &id)
{
    // An unknown id leaves the current basemap in place, and the same id again neither empties the
    // queue nor emits a signal.
    if (id == m_basemapId || !vesk::map::overlays::findBasemap(id.toStdString()))
        return;
    m_basemapId = id;
    // Requests still waiting belong to the old basemap and would only delay the new one.
    m_fetcher->clearQueue();
    emit basemapChanged(id);
    update();
}

void MapCanvas::setCentre(double lat, double lon)
{
    m_lat = clampLatitude(lat);
    m_lon = geo::wrapLongitude(lon);
    emit viewChanged();
    update();
}

bool MapCanvas::isHome(double lat, double lon, double zoom) const
{
    // These are the starting values of m_lat, m_lon and m_zoom in the header, so both places must
    // change together. The tolerances absorb rounding; the plus sign is there because the home
    // longitude is negative.
    return std::abs(lat - 44.428) < 0.0001 && std::abs(lon + 110.5885) < 0.0001 && std::abs(zoom - 11) < 0.000001;
}

void MapCanvas::setZoom(double z)
{
    m_zoom = std::clamp(z, 1.0, 20.0);
    emit viewChanged();
    update();
}

void MapCanvas::zoomBy(double steps) { setZoom(m_zoom + steps); }

void MapCanvas::setGraticuleVisible(bool on)
{
    m_graticule = on;
    update();
}

void MapCanvas::setUtmGridVisible(bool on)
{
    m_utm = on;
    update();
}

void MapCanvas::initializeGL()
{
    // Has to come before any gl call in this class, because those calls go through the function
    // table it fills.
    initializeOpenGLFunctions();
    const QSurfaceFormat format = context()->format();
    const QString profile = format.profile() == QSurfaceFormat::CoreProfile            ? QStringLiteral("core")
                            : format.profile() == QSurfaceFormat::CompatibilityProfile ? QStringLiteral("compatibility")
                                                                                       : QStringLiteral("no profile");
    m_description = QStringLiteral("OpenGL %1.%2 %3").arg(format.majorVersion()).arg(format.minorVersion()).arg(profile);
    // The driver may return null here; the description then holds only the version and profile.
    if (const GLubyte *renderer = glGetString(GL_RENDERER))
        m_description += QStringLiteral("  ·  %1").arg(QString::fromLatin1(reinterpret_cast<const char *>(renderer)));
    // Qt can run initializeGL again with a new context, for instance after the widget moves to
    // another window, so receivers must accept a repeat.
    emit contextReady(m_description);
}

void MapCanvas::paintGL()
{
    // The clear is done before the QPainter opens, and this colour stays visible wherever a tile
    // is absent.
    glClearColor(float(kBackground.redF()), float(kBackground.greenF()), float(kBackground.blueF()), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    QPainter painter(this);
    renderTo(painter, QSizeF(width(), height()));
}

// The order is the stacking: grids lie over the tiles, and the marker, scale bar and credit lie
// over the crosshair.
void MapCanvas::renderTo(QPainter &painter, QSizeF size)
{
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    drawTiles(painter, size);
    if (m_graticule)
        drawGraticule(painter, size);
    if (m_utm)
        drawUtmGrid(painter, size);
    const double cx = size.width() / 2;
    const double cy = size.height() / 2;
    // The arms stop 3 pixels short of the middle, so the exact centre stays visible.
    painter.setPen(QPen(kCrosshair, 1.2));
    painter.drawLine(QPointF(cx - 10, cy), QPointF(cx - 3, cy));
    painter.drawLine(QPointF(cx + 3, cy), QPointF(cx + 10, cy));
    painter.drawLine(QPointF(cx, cy - 10), QPointF(cx, cy - 3));
    painter.drawLine(QPointF(cx, cy + 3), QPointF(cx, cy + 10));
    drawMarker(painter, size);
    drawScaleBar(painter, size);
    drawCredit(painter, size);
}

// Finds the tiles that touch the view and places each relative to the centre. Dividing half the
// view by the scale turns screen pixels into world pixels: at the starting view, 1024 pixels wide,
// cx is about 101088 and columns 392 to 396 are drawn.
void MapCanvas::drawTiles(QPainter &painter, QSizeF size)
{
    const int tz = tileZoom();
    const double W = worldSize();
    const double s = tileScale();
    const double cx = worldX(m_lon, W);
    const double cy = worldY(m_lat, W);
    const int n = 1 << tz;
    const double w = size.width();
    const double h = size.height();
    const int j0 = int(std::floor((cx - w / 2 / s) / 256));
    const int j1 = int(std::floor((cx + w / 2 / s) / 256));
    // Rows are cut at the world's top and bottom, while columns run on past either side because
    // the map repeats there.
    const int i0 = std::max(0, int(std::floor((cy - h / 2 / s) / 256)));
    const int i1 = std::min(n - 1, int(std::floor((cy + h / 2 / s) / 256)));
    for (int i = i0; i <= i1; ++i) {
        for (int j = j0; j <= j1; ++j) {
            // Brings a column outside the world back to a real one. The remainder keeps its sign
            // in C++, hence the added n: with n = 4, column -1 gives -1, then 3.
            const int column = ((j % n) + n) % n;
            const QImage image = m_fetcher->tile(vesk::map::overlays::TileFetcher::TileKey{tz, column, i, m_basemapId});
            if (image.isNull())
                continue;
            // Placed by the unwrapped j, so a repeated copy lands beside the date line instead of
            // on the original.
            painter.drawImage(QRectF(w / 2 + (256.0 * j - cx) * s, h / 2 + (256.0 * i - cy) * s, 256 * s, 256 * s), image);
        }
    }
}

// Takes the finest step whose lines stay at least 90 pixels apart, or 30 if even that is too
// dense. The list must run from large to small, since the search stops at the first failure. At
// 1456 pixels per degree, 0.1 gives 146 and passes, 0.05 gives 73 and ends it.
double MapCanvas::graticuleStep(double pixelsPerDegree)
{
    static const double kCandidates[] = {30, 10, 5, 2, 1, 0.5, 0.25, 0.1, 0.05, 0.02, 0.01, 0.005, 0.001};
    double step = 30;
    for (const double candidate : kCandidates) {
        if (candidate * pixelsPerDegree >= 90)
            step = candidate;
        else
            break;
    }
    return step;
}

// Same search as graticuleStep with a gap of 110 pixels. At 54.6 m per pixel, 10000 m spans about
// 183 pixels and 1000 m only 18, so the step is 10000.
double MapCanvas::utmStep(double pixelsPerMetre)
{
    double step = 100000;
    for (const double candidate : {100000.0, 10000.0, 1000.0, 100.0}) {
        if (candidate * pixelsPerMetre >= 110)
            step = candidate;
        else
            break;
    }
    return step;
}

void MapCanvas::drawGraticule(QPainter &painter, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    const QPointF southWest = screenToGeo(0, h, size);
    const QPointF northEast = screenToGeo(w, 0, size);
    const double south = southWest.x(), west = southWest.y(), north = northEast.x(), east = northEast.y();
    // The lower bound keeps a view of no extent from dividing by zero.
    const double lonStep = graticuleStep(w / std::max(east - west, 1e-9));
    const double latStep = graticuleStep(h / std::max(north - south, 1e-9));
    const auto label = [](double value, double step) {
        const int decimals = step < 0.01 ? 3 : step < 0.1 ? 2 : step < 1 ? 1 : 0;
        return QLocale::c().toString(value, 'f', decimals) + QStringLiteral("°");
    };
    painter.setFont(vesk::ui::kit::monoFont(10, 400));
    const QPen line(kGraticuleLine, 1);
    // Starts at a multiple of the step at or before the left edge, so lines keep their place on
    // the ground while the map moves: west -110.63 with step 0.1 starts at -110.7.
    for (double lon = std::floor(west / lonStep) * lonStep; lon <= east; lon += lonStep) {
        // A meridian has the same x at every latitude in Mercator, so one point fixes the whole
        // line; parallels below work the same way with y.
        const double x = geoToScreen(m_lat, lon, size).x();
        painter.setPen(line);
        painter.drawLine(QPointF(x, 0), QPointF(x, h));
        // The first line usually lies left of the view, and its label would be cut off.
        if (x >= 8) {
            painter.setPen(kLightText);
            painter.drawText(QPointF(x + 4, h - 8), label(lon, lonStep));
        }
    }
    for (double lat = std::floor(south / latStep) * latStep; lat <= north; lat += latStep) {
        const double y = geoToScreen(lat, m_lon, size).y();
        painter.setPen(line);
        painter.drawLine(QPointF(0, y), QPointF(w, y));
        painter.setPen(kLightText);
        painter.drawText(QPointF(6, y - 4), label(lat, latStep));
    }
}

// Converts the four corners of the view and takes their extent in metres. The final test is
// written as a negated "at most 200", so an extent that is not a number also ends in no grid.
std::optional<MapCanvas::UtmView> MapCanvas::utmView(QSizeF size) const
{
    if (!geo::utmCovers(m_lat))
        return std::nullopt;
    UtmView view;
    view.zone = geo::utmZone(m_lat, m_lon);
    view.step = utmStep(1.0 / std::max(metresPerPixel(), 1e-9));
    // Reversed bounds, so the first corner replaces them all.
    view.e0 = view.n0 = 1e300;
    view.e1 = view.n1 = -1e300;
    for (const QPointF corner :
         {QPointF(0, 0), QPointF(size.width(), 0), QPointF(0, size.height()), QPointF(size.width(), size.height())}) {
        const QPointF place = screenToGeo(corner.x(), corner.y(), size);
        // All corners use the centre's zone, even those lying in a neighbouring one, so the view
        // gets one continuous grid. The latitude is clamped because screenToGeo can go past the
        // map's limit.
        const geo::UtmMetres utm = geo::latLonToUtm(clampLatitude(place.x()), place.y(), view.zone);
        view.e0 = std::min(view.e0, utm.easting);
        view.e1 = std::max(view.e1, utm.easting);
        view.n0 = std::min(view.n0, utm.northing);
        view.n1 = std::max(view.n1, utm.northing);
    }
    // More than 200 lines either way (or a broken extent): no grid.
    if (!((view.e1 - view.e0) / view.step <= 200) || !((view.n1 - view.n0) / view.step <= 200))
        return std::nullopt;
    return view;
}

// Depends on the same utmView as the grid, so label and lines appear and vanish together. The
// starting view gives zone 12, band T and a 10 km grid.
QString MapCanvas::utmLabel(QSizeF size) const
{
    const std::optional<UtmView> view = utmView(size);
    if (!view)
        return {};
    return QStringLiteral("UTM %1%2  ·  %3 grid")
        .arg(view->zone)
        .arg(QLatin1Char(geo::utmBandLetter(m_lat)))
        .arg(distanceLabel(view->step));
}

void MapCanvas::drawUtmGrid(QPainter &painter, QSizeF size)
{
    const std::optional<UtmView> view = utmView(size);
    if (!view)
        return;
    const int zone = view->zone;
    const bool northern = m_lat >= 0;
    const double step = view->step;
    const double e0 = view->e0, e1 = view->e1, n0 = view->n0, n1 = view->n1;
    QPen pen(kUtmGrid, 1);
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    // Goes back through latitude and longitude, since UTM metres have no direct relation to
    // Mercator pixels.
    const auto point = [&](double e, double n) {
        const geo::LatLon ll = geo::utmToLatLon(zone, northern, e, n);
        return geoToScreen(ll.lat, ll.lon, size);
    };
    // Grid lines are generally curved in Mercator, so each is drawn as 24 short pieces across the
    // extent. The start is rounded down to a multiple of the step, as in the graticule.
    for (double e = std::floor(e0 / step) * step; e <= e1; e += step) {
        QPolygonF line;
        for (int k = 0; k <= 24; ++k)
            line << point(e, n0 + (n1 - n0) * k / 24);
        painter.drawPolyline(line);
    }
    for (double n = std::floor(n0 / step) * step; n <= n1; n += step) {
        QPolygonF line;
        for (int k = 0; k <= 24; ++k)
            line << point(e0 + (e1 - e0) * k / 24, n);
        painter.drawPolyline(line);
    }
    painter.setFont(vesk::ui::kit::monoFont(10, 400));
    painter.setPen(kUtmGrid);
    painter.drawText(QPointF(10, 18), utmLabel(size));
}

// Draws a labelled point in the light colour with an optional text box, or a position in orange
// with an optional heading arrow; a labelled marker shows no arrow even if it has a heading.
void MapCanvas::drawMarker(QPainter &painter, QSizeF size)
{
    if (!m_marker)
        return;
    const CanvasMarker &marker = *m_marker;
    const QPointF p = geoToScreen(marker.latitude, marker.longitude, size);
    const QColor colour = marker.labelled ? kLightText : kPosition;
    painter.save();
    // Shapes up to the matching restore are drawn around (0, 0). The label box comes after it and
    // so uses screen coordinates again.
    painter.translate(p);
    if (marker.heading && !marker.labelled) {
        painter.save();
        // The triangle points up, to north, and QPainter turns clockwise on screen, so the heading
        // can be used as it is.
        painter.rotate(*marker.heading);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(QPolygonF({QPointF(0, -19), QPointF(-6, -7), QPointF(6, -7)}));
        painter.restore();
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kBackground, 2));
    painter.drawEllipse(QPointF(0, 0), 10.5, 10.5);
    painter.setBrush(colour);
    painter.setPen(QPen(Qt::white, 2.5));
    painter.drawEllipse(QPointF(0, 0), 8, 8);
    painter.restore();
    if (marker.labelled && !marker.label.isEmpty()) {
        painter.setFont(vesk::ui::kit::monoFont(10, 400));
        const double width = painter.fontMetrics().horizontalAdvance(marker.label);
        // Starts 14 pixels right of the centre, clear of the outer ring, which reaches 11.5. The
        // extra 10 pixels of width leave 5 on each side of the text.
        const QRectF box(p.x() + 14, p.y() - 9, width + 10, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(17, 17, 17, 220));
        painter.drawRoundedRect(box, 3, 3);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, marker.label);
    }
}

// Rounds the ground length of 140 pixels down to 1, 2 or 5 times a power of ten, which keeps the
// bar between 56 and 140 pixels long. At 54.6 m per pixel, 140 pixels are about 7640 m, so b =
// 1000, r = 7.64 and the bar stands for 5000 m. Zero, negative or not-a-number input gives 0.
double MapCanvas::scaleBarMetres(double m)
{
    if (!(m > 0))
        return 0;
    const double b = std::pow(10.0, std::floor(std::log10(140 * m)));
    const double r = 140 * m / b;
    return (r >= 5 ? 5 : r >= 2 ? 2 : 1) * b;
}

QString MapCanvas::distanceLabel(double metres)
{
    if (metres >= 1000)
        return general3(metres / 1000) + QStringLiteral(" km");
    return general3(metres) + QStringLiteral(" m");
}

void MapCanvas::drawScaleBar(QPainter &painter, QSizeF size)
{
    const double m = metresPerPixel();
    if (!(m > 0))
        return;
    const double length = scaleBarMetres(m);
    // Back to pixels: 5000 m at 54.6 m per pixel is about 92.
    const double bar = length / m;
    const double d = size.height() - 34;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 130));
    // The backing reaches past the bar's end to hold the label, which starts 8 pixels after it.
    painter.drawRect(QRectF(8, d - 14, bar + 78, 22));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1.4));
    painter.drawLine(QPointF(14, d), QPointF(14 + bar, d));
    painter.drawLine(QPointF(14, d - 4), QPointF(14, d + 4));
    painter.drawLine(QPointF(14 + bar, d - 4), QPointF(14 + bar, d + 4));
    painter.setFont(vesk::ui::kit::monoFont(11, 400));
    painter.drawText(QPointF(bar + 22, d + 4), distanceLabel(length));
}

// Draws nothing for an unknown basemap or an empty credit. The box is sized from the text and ends
// 8 pixels from the right and bottom edges.
void MapCanvas::drawCredit(QPainter &painter, QSizeF size)
{
    const vesk::map::overlays::BasemapSpec *entry = vesk::map::overlays::findBasemap(m_basemapId.toStdString());
    const QString text = entry ? vesk::map::overlays::cleanAttribution(QString::fromStdString(entry->attribution)) : QString();
    if (text.isEmpty())
        return;
    painter.setFont(uiFont(10, 400));
    const int tw = painter.fontMetrics().horizontalAdvance(text);
    const QRect box(int(size.width()) - tw - 22, int(size.height()) - 26, tw + 14, 18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 130));
    painter.drawRect(box);
    painter.setPen(kLightText);
    painter.drawText(box, Qt::AlignCenter, text);
}

void MapCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    // The drag is measured from this point and the centre saved with it, not from the previous
    // move, so rounding does not add up over a long drag.
    m_pressPos = event->position().toPoint();
    m_pressLat = m_lat;
    m_pressLon = m_lon;
    setCursor(Qt::ClosedHandCursor);
}

void MapCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    setCursor(Qt::CrossCursor);
}

void MapCanvas::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    const QSizeF size(width(), height());
    if (m_dragging) {
        const double W = worldSize();
        const double s = tileScale();
        // Held inside the world, so dragging past the top or bottom stops at the edge. The
        // longitude below is wrapped instead and can go round without end.
        const double y = std::clamp(worldY(m_pressLat, W) - (pos.y() - m_pressPos.y()) / s, 0.0, W);
        const double x = worldX(m_pressLon, W) - (pos.x() - m_pressPos.x()) / s;
        m_lon = geo::wrapLongitude(lonOf(x, W));
        m_lat = clampLatitude(latOf(y, W));
        // Drops waiting requests for places the drag has already left, so tiles of the current
        // view come sooner.
        m_fetcher->clearQueue();
        emit viewChanged();
        update();
    }
    // Computed after the drag has moved the centre, so the place reported is the one now under the
    // pointer.
    const QPointF geo = screenToGeo(pos.x(), pos.y(), size);
    emit cursorMoved(geo.x(), geo::wrapLongitude(geo.y()));
}

// Zooms about the pointer: it notes the place under it, changes the zoom, then shifts the centre
// by the difference between that place and the one now there. The two lookups must stand on either
// side of the zoom change. At a zoom limit both agree and the centre stays put.
void MapCanvas::wheelEvent(QWheelEvent *event)
{
    const QPointF pos = event->position();
    const QSizeF size(width(), height());
    const QPointF before = screenToGeo(pos.x(), pos.y(), size);
    // A usual wheel notch reports 120, which gives half a level; finer devices send less and get a
    // proportional part.
    m_zoom = std::clamp(m_zoom + event->angleDelta().y() / 120.0 * 0.5, 1.0, 20.0);
    const QPointF after = screenToGeo(pos.x(), pos.y(), size);
    m_lon = geo::wrapLongitude(m_lon + before.y() - after.y());
    m_lat = clampLatitude(m_lat + before.x() - after.x());
    m_fetcher->clearQueue();
    emit viewChanged();
    update();
}

void MapCanvas::leaveEvent(QEvent *event)
{
    emit cursorLeft();
    QOpenGLWidget::leaveEvent(event);
}

} // namespace vesk::app::maps
