// GlobeView's on-map widgets: the credit line, the compass and zoom column,
// the GPS buttons, the scale bar, the grid labels, the legend, the tool pill
// and the read-out card, with their placement and their refresh; and the point
// query.
#include "app/globe/GlobeView.h"

#include "app/globe/OnMapControls.h"
#include "app/globe/TopCards.h"
#include "ui/kit/InterfaceFont.h"
#include "map/overlays/catalogue/Attribution.h"

#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QThreadPool>

#include <cmath>

namespace vesk::app::globe {

// updateAttribution, called below, asks m_sources for the basemap id, so createSources must have
// run first. createParts copies the m_jobPool pointer made at the end here, so it must run
// afterwards.
void GlobeView::createOnMapWidgets()
{
    m_attributionLabel = new QLabel(this);
    m_attributionLabel->setObjectName(QStringLiteral("attributionLabel"));
    m_attributionLabel->setFont(uiFont(10, 400));
    m_attributionLabel->setStyleSheet(QStringLiteral("color:%1; background:%2; padding:2px 6px;")
                                          .arg(QColor(0xe6, 0xe9, 0xed).name(), QColor(0x12, 0x15, 0x18).name()));
    // Credits come from the catalogue, from archives and from callers. As plain text, markup left
    // in them shows as written instead of being rendered.
    m_attributionLabel->setTextFormat(Qt::PlainText);
    // Clicks and drags over the credit line pass through to the map beneath.
    m_attributionLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_legend = new MapLegend(this);
    m_toolPill = new ToolPill(this);
    m_readoutCard = new ReadoutCard(this);
    // The pill's Undo and Done go to the interaction tool while one is on,
    // else to the measurement.
    const auto toolOrMeasure = [this](void (MapInteraction::*toolStep)(), void (GlobeView::*measureStep)()) {
        // m_tool is tested when the button is pressed, not when it is connected, so one connection
        // stays right as tools come and go.
        return [this, toolStep, measureStep] {
            if (m_tool) {
                (m_tool.get()->*toolStep)();
                afterToolInput();
            } else {
                (this->*measureStep)();
            }
        };
    };
    connect(m_toolPill, &ToolPill::undoRequested, this, toolOrMeasure(&MapInteraction::undo, &GlobeView::undoMeasure));
    connect(m_toolPill, &ToolPill::finishRequested, this, toolOrMeasure(&MapInteraction::finish, &GlobeView::finishMeasure));
    connect(m_toolPill, &ToolPill::exitRequested, this, &GlobeView::putToolAway);
    connect(m_readoutCard, &ReadoutCard::dismissRequested, this, &GlobeView::dismissMeasure);

    m_mapControls = new MapControls(this);
    m_gpsControls = new GpsControls(this);
    connect(m_mapControls, &MapControls::northUpRequested, this, &GlobeView::northUp);
    connect(m_mapControls, &MapControls::zoomRequested, this, &GlobeView::zoomBy);
    m_scaleBar = new ScaleBar(this);
    m_gridLabels = new GridLabels(this);
    // The credit line follows the basemap.
    connect(this, &GlobeView::basemapChanged, this, [this] { updateAttribution(); });
    // The signal reports later changes, so the line is filled once by hand here. This also places
    // the bottom controls, which is why the legend, both control groups and the scale bar are made
    // above.
    updateAttribution();

    m_jobPool = new QThreadPool(this);
}

QString GlobeView::attributionText() const { return m_attributionLabel->text(); }

void GlobeView::setExtraCredits(const QStringList &lines)
{
    // The same list again returns here, so a repeat sends no attributionChanged.
    if (lines == m_extraCredits)
        return;
    m_extraCredits = lines;
    updateAttribution();
}

void GlobeView::setMetric(bool on)
{
    // Set before the refreshes: the measurement reads m_metric back through its metric hook, and
    // refreshOverlays passes it to the scale bar.
    m_metric = on;
    refreshMeasure();
    refreshOverlays();
}

void GlobeView::updateAttribution()
{
    // The override wins, then the catalogue entry, then the credit an opened archive carries.
    QString text = m_attributionOverride;
    if (text.isEmpty()) {
        if (const vesk::map::overlays::BasemapSpec *entry = vesk::map::overlays::findBasemap(basemapId().toStdString()))
            text = QString::fromStdString(entry->attribution);
        else if (const auto found = archiveInfo(basemapId()))
            text = found->attribution;
    }
    text = vesk::map::overlays::cleanAttribution(text);
    // Tested after cleaning, so a credit that cleans down to nothing also falls back to the first
    // of the last credits.
    if (text.isEmpty() && !m_lastCredits.empty())
        text = vesk::map::overlays::cleanAttribution(QString::fromStdString(m_lastCredits.front()));
    // Other sources' credits follow the basemap's, each once.
    QStringList parts;
    if (!text.isEmpty())
        parts << text;
    // With the basemap credit "A" and the extra lines " A ", "B" and "B", the result holds A and
    // B: the first is trimmed to a duplicate and the last is already there. The comparison is
    // case-sensitive.
    for (const QString &line : m_extraCredits) {
        const QString cleaned = line.trimmed();
        if (!cleaned.isEmpty() && !parts.contains(cleaned))
            parts << cleaned;
    }
    text = parts.join(QStringLiteral("  ·  "));
    m_attributionLabel->setText(text);
    m_attributionLabel->hide();
    emit attributionChanged(text);
    // New text changes the label's width, and its right-aligned position is worked out from that
    // width.
    placeAttribution();
}

void GlobeView::placeAttribution()
{
    m_attributionLabel->adjustSize();
    m_attributionLabel->move(width() - m_attributionLabel->width() - 6, height() - m_attributionLabel->height() - 6);
    placeBottomControls();
}

void GlobeView::placeBottomControls()
{
    // Placement can be asked for before createOnMapWidgets has made all four widgets; then nothing
    // is moved.
    if (!m_mapControls || !m_gpsControls || !m_scaleBar || !m_legend)
        return;
    m_mapControls->adjustSize();
    m_gpsControls->adjustSize();
    m_gpsControls->move(width() - m_gpsControls->width() - 6, height() - m_gpsControls->height() - 6);
    m_gpsControls->raise();
    // The right-hand column is stacked upwards from here. In a view 600 high with GPS buttons 80
    // high, bottom is 514; a zoom column 120 high then starts at 388 and ends at 508, six pixels
    // above the buttons.
    const int bottom = m_gpsControls->y();
    m_mapControls->move(width() - m_mapControls->width() - 6, bottom - 6 - m_mapControls->height());
    m_mapControls->raise();
    // The lowest edge the legend may reach: 10 pixels above the view's bottom, or 2 above the
    // scale bar when that is showing.
    int top = height() - 10;
    if (!m_scaleBar->isHidden()) {
        m_scaleBar->move(4, height() - m_scaleBar->height() - 2);
        m_scaleBar->raise();
        top = m_scaleBar->y() - 2;
    }
    // The legend keeps the size it was given with its contents.
    if (!m_legend->isHidden()) {
        m_legend->move(10, top - m_legend->height());
        m_legend->raise();
    }
}

void GlobeView::placeTopCards()
{
    if (!m_toolPill || !m_readoutCard)
        return;
    int y = 10;
    if (!m_toolPill->isHidden()) {
        m_toolPill->adjustSize();
        // In a view narrower than the pill the centred position would be negative; the pill then
        // starts at the left edge.
        m_toolPill->move(std::max(0, (width() - m_toolPill->width()) / 2), 10);
        m_toolPill->raise();
        // The pill's top margin of 10 plus a gap of 6. A pill 32 high ends at 42, and the card
        // starts at 48.
        y = m_toolPill->height() + 16;
    }
    if (!m_readoutCard->isHidden()) {
        m_readoutCard->adjustSize();
        m_readoutCard->move(std::max(0, (width() - m_readoutCard->width()) / 2), y);
        m_readoutCard->raise();
    }
}

void GlobeView::scheduleOverlayRefresh()
{
    // Requests made before the event loop gets round to the first are folded into it, so a burst
    // of resizes costs one refresh.
    if (m_overlayRefreshQueued)
        return;
    m_overlayRefreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so a request made while it runs queues another instead
            // of being lost.
            m_overlayRefreshQueued = false;
            refreshOverlays();
        },
        Qt::QueuedConnection);
}

void GlobeView::refreshOverlays()
{
    if (!m_mapControls)
        return;
    m_mapControls->setHeading(camera().heading);
    m_scaleBar->setMetresPerPixel(metresPerPixel(), m_metric);
    std::vector<GridLabels::Label> labels;
    for (const vesk::map::engine::GridLabel &label : engine()->gridLabels())
        labels.push_back({QString::fromStdString(label.text), label.x, label.y, label.vertical, label.utm});
    // Must come before the rectangles are read, or the labels would keep clear of where the
    // widgets used to be.
    placeBottomControls();
    std::vector<QRect> keepClear;
    for (QWidget *widget :
         {static_cast<QWidget *>(m_mapControls), static_cast<QWidget *>(m_scaleBar), static_cast<QWidget *>(m_legend),
          static_cast<QWidget *>(m_attributionLabel), static_cast<QWidget *>(m_readoutCard)})
        if (!widget->isHidden())
            keepClear.push_back(widget->geometry());
    m_gridLabels->setGeometry(rect());
    m_gridLabels->setLabels(std::move(labels), std::move(keepClear));
    // This widget covers the whole view, so it goes beneath its siblings to leave the controls on
    // top.
    m_gridLabels->lower();
}

// The first mode that is on decides the text: the interaction tool, a measurement, viewshed
// placement, then point info placement.
void GlobeView::updateToolPill()
{
    if (m_tool) {
        m_toolPill->setState(m_tool->hint(), m_tool->canUndo(), m_tool->canFinish(), m_tool->readyToFinish());
    } else if (measuring()) {
        const auto &m = measurement();
        // A bearing line offers no finish step. The last argument turns true once the mode has its
        // points: for a mode that needs two, false after one click and true after the second.
        m_toolPill->setState(QString::fromStdString(m.prompt()), !m.points.empty(), m.mode != vesk::geo::MeasureMode::BearingLine,
                             int(m.points.size()) >= vesk::geo::measurePointsNeeded(m.mode));
    } else if (m_viewshedPlacing) {
        m_toolPill->setState(tr("Viewshed: click the observer's position on the ground"), false, false, false);
    } else if (m_pointInfoPlacing) {
        m_toolPill->setState(tr("Point Info: click any point on the ground"), false, false, false);
    } else {
        m_toolPill->hide();
    }
    placeTopCards();
    const MapTool tool = currentTool();
    // This method runs on many state changes, so toolChanged is sent just when the tool differs
    // from the last one reported.
    if (tool != m_lastTool) {
        m_lastTool = tool;
        emit toolChanged(tool);
    }
}

void GlobeView::resizeEvent(QResizeEvent *event)
{
    EngineView::resizeEvent(event);
    placeAttribution();
    placeTopCards();
    // The widgets are placed at once from their sizes; the scale and grid labels, which are read
    // from the engine, wait for the queued refresh.
    scheduleOverlayRefresh();
}

void GlobeView::startPointQuery(double lat, double lon)
{
    // Numbers the queries so that the latest one wins: if query 2 starts before query 1 has
    // answered, the answer to 1 is dropped.
    const int generation = ++m_pointGeneration;
    ++m_pointJobs;
    vesk::map::engine::MapFacade *map = engine();
    QPointer<GlobeView> view(this);
    m_jobPool->start([view, map, generation, lat, lon] {
        const std::vector<double> heights = map->sampleHeights({vesk::map::engine::GeoPoint{lat, lon, std::nullopt}}, 10.0);
        std::optional<double> height;
        // No sample, or one that is not finite, leaves height empty. The signal is still sent, so
        // the receiver learns that no height was found.
        if (!heights.empty() && std::isfinite(heights.front()))
            height = heights.front();
        // The view waits for its jobs before it goes, so it is alive here.
        QMetaObject::invokeMethod(
            view.data(),
            [view, generation, lat, lon, height] {
                if (!view)
                    return;
                // Counted down before the generation check, because a superseded job has finished
                // too.
                --view->m_pointJobs;
                if (generation == view->m_pointGeneration)
                    emit view->pointElevation(lat, lon, height);
            },
            Qt::QueuedConnection);
    });
}

} // namespace vesk::app::globe
