#pragma once

// A flat slippy map in Web Mercator: the raster tiles of one catalogue
// basemap (from its own TileFetcher), a latitude/longitude graticule, a UTM
// grid, a crosshair, one optional marker, a scale bar and a short credit.
// Drag to pan, turn the wheel to zoom by half a level per notch. OpenGL only
// clears the frame; everything is drawn with QPainter (renderTo draws the
// same picture into any paint device).
//
// View limits: latitude ±85.05112878, longitude [−180, 180), zoom 1..20.

#include "map/overlays/fetch/TileFetcher.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPoint>
#include <QString>

#include <optional>

class QPainter;

namespace vesk::app::maps {

struct CanvasMarker {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> heading; // degrees clockwise from north
    bool labelled = false;         // a labelled point, else a position
    QString label;
};

class MapCanvas : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    // Tiles come from `fetcher` (made on the caller's key store and
    // services); the canvas takes it as a child.
    explicit MapCanvas(vesk::map::overlays::TileFetcher *fetcher, QWidget *parent = nullptr);

    double centreLatitude() const { return m_lat; }
    double centreLongitude() const { return m_lon; }
    double zoom() const { return m_zoom; }
    QString basemapId() const { return m_basemapId; }
    bool graticuleVisible() const { return m_graticule; }
    bool utmGridVisible() const { return m_utm; }
    const std::optional<CanvasMarker> &marker() const { return m_marker; }
    QString description() const { return m_description; }
    vesk::map::overlays::TileFetcher *fetcher() const { return m_fetcher; }

    void setMarker(std::optional<CanvasMarker> marker);
    QStringList purgedTileCaches() const { return m_fetcher->purgedCaches(); }

    // The integer zoom whose tiles are drawn, and the scale they are drawn at.
    int tileZoom() const;
    double tileScale() const;
    // Screen position of a place, and the place under a screen position
    // (neither wrapped nor limited), for a widget of `size`.
    QPointF geoToScreen(double lat, double lon, QSizeF size) const;
    QPointF screenToGeo(double px, double py, QSizeF size) const; // (lat, lon)
    double metresPerPixel() const;

    // Draws the whole picture (tiles, grids, crosshair, marker, scale bar,
    // credit) for a device of `size`.
    void renderTo(QPainter &painter, QSizeF size);

    // The scale bar's length in metres and its label for metres per pixel.
    static double scaleBarMetres(double metresPerPixel);
    static QString distanceLabel(double metres);
    static double graticuleStep(double pixelsPerDegree);
    static double utmStep(double pixelsPerMetre);
    // The UTM label of the view, or empty when no UTM grid is drawn.
    QString utmLabel(QSizeF size) const;

public slots:
    void setBasemap(const QString &id);
    void setCentre(double lat, double lon);
    bool isHome(double lat, double lon, double zoom) const;
    void setZoom(double z);
    void zoomBy(double steps);
    void setGraticuleVisible(bool on);
    void setUtmGridVisible(bool on);

signals:
    void cursorMoved(double lat, double lon);
    void cursorLeft();
    void viewChanged();
    void contextReady(const QString &description);
    void basemapChanged(const QString &id);
    void tileActivity(int pending);
    void sourceProblem(const QString &basemapId, const QString &reason, int failures);

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct UtmView {
        int zone = 1;
        double step = 100000;
        double e0 = 0, e1 = 0, n0 = 0, n1 = 0;
    };
    // The centre's zone, the grid step and the view's UTM extent; nothing
    // outside the bands or with more than 200 lines either way.
    std::optional<UtmView> utmView(QSizeF size) const;
    void init();
    double worldSize() const;
    void drawTiles(QPainter &painter, QSizeF size);
    void drawGraticule(QPainter &painter, QSizeF size);
    void drawUtmGrid(QPainter &painter, QSizeF size);
    void drawMarker(QPainter &painter, QSizeF size);
    void drawScaleBar(QPainter &painter, QSizeF size);
    void drawCredit(QPainter &painter, QSizeF size);

    double m_lat = 44.428;
    double m_lon = -110.5885;
    double m_zoom = 11.0;
    QString m_basemapId;
    vesk::map::overlays::TileFetcher *m_fetcher = nullptr;
    bool m_graticule = true;
    bool m_utm = true;
    std::optional<CanvasMarker> m_marker;
    bool m_dragging = false;
    QPoint m_pressPos;
    double m_pressLat = 0;
    double m_pressLon = 0;
    QString m_description;
};

} // namespace vesk::app::maps
