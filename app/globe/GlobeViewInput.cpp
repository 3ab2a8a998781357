// GlobeView's pointer and key input: clicks, drags and double-clicks on the
// map, the keys of the tools, and handing input to the current map tool.
#include "app/globe/GlobeView.h"
#include "app/globe/GlobeMeasure.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vesk::app::globe {

namespace {

// Event positions rounded half away from zero, held within int.
QPoint roundedPos(const QPointF &pos)
{
    auto round = [](double v) {
        const double r = std::round(v);
        // Clamped before the cast, since converting a double outside the range of int is
        // undefined.
        return int(std::clamp(r, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    };
    return {round(pos.x()), round(pos.y())};
}

// The horizontal and vertical moves are added: (2, 2) gives 4 and is a click, (3, 2) gives 5 and
// is a drag.
bool isClick(const QPoint &from, const QPoint &to) { return (to - from).manhattanLength() <= 4; }

} // namespace

void GlobeView::mousePressEvent(QMouseEvent *event)
{
    m_pressPos = roundedPos(event->position());
    m_measure->forgetCompletingClick();
    // The base class never gets this press, so its own mouse handling does not begin under a box
    // drag. m_pressPos stays as the fixed corner of the box.
    if (m_tool && m_tool->wantsBoxDrag() && event->button() == Qt::LeftButton) {
        m_boxDragArmed = true;
        return;
    }
    EngineView::mousePressEvent(event);
}

void GlobeView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = roundedPos(event->position());
    if (m_boxDragArmed) {
        if (!m_rubberBand)
            m_rubberBand = new QRubberBand(QRubberBand::Rectangle, this);
        m_rubberBand->setGeometry(QRect(m_pressPos, pos).normalized());
        m_rubberBand->show();
        if (m_tool)
            m_tool->boxDragged(m_pressPos, pos, false, event->modifiers());
        return;
    }
    EngineView::mouseMoveEvent(event);
    // Picked after the base class has handled the move, so the ground matches the camera as it now
    // stands.
    if (m_tool)
        m_tool->hover(engine()->pick(event->position().x(), event->position().y()));
    else if (measuring() && !measurement().points.empty())
        m_measure->measureHover(event->position().x(), event->position().y());
}

// Offers the release to a box drag, a right click, the tool, the measure, the viewshed and point
// information, in that order. The first that applies takes it, and mapClicked is sent only when
// none does.
void GlobeView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = roundedPos(event->position());
    const QPoint globalPos = roundedPos(event->globalPosition());
    const bool click = isClick(m_pressPos, pos);
    auto pick = [&] { return engine()->pick(event->position().x(), event->position().y()); };

    if (m_boxDragArmed && event->button() == Qt::LeftButton) {
        m_boxDragArmed = false;
        if (m_rubberBand)
            m_rubberBand->hide();
        if (!m_tool)
            return;
        // A box drag that hardly moved is passed on as a plain click, so box tools can take single
        // points too.
        if (!click) {
            m_tool->boxDragged(m_pressPos, pos, true, event->modifiers());
            afterToolInput();
        } else if (const auto ground = pick()) {
            m_tool->click(*ground, pos, event->modifiers());
            afterToolInput();
        }
        return;
    }
    EngineView::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton && click) {
        if (m_tool)
            return;
        if (const auto ground = pick())
            emit contextRequested(ground->lat, ground->lon, globalPos);
        return;
    }
    // Read and cleared in one step. Qt sends press, release, double-click, release; this drops the
    // last one, which would otherwise act as a second click on the same spot.
    const bool swallowed = std::exchange(m_swallowRelease, false);
    if (swallowed)
        return;
    if (event->button() != Qt::LeftButton || !click)
        return;
    const auto ground = pick();
    if (m_tool) {
        if (ground) {
            m_tool->click(*ground, pos, event->modifiers());
            afterToolInput();
        } else {
            emit message(tr("That was sky — click the ground."));
        }
        return;
    }
    if (measuring()) {
        measureClick(event->position().x(), event->position().y());
        return;
    }
    if (m_viewshedPlacing) {
        if (!ground) {
            emit message(tr("Viewshed: that was sky — click the ground."));
            return;
        }
        // A hit ends the placement before the work starts, while a click on sky has already
        // returned and leaves the mode on for another try.
        m_viewshedPlacing = false;
        setCursor(Qt::CrossCursor);
        updateToolPill();
        computeViewshedAt(ground->lat, ground->lon);
        return;
    }
    if (m_pointInfoPlacing) {
        if (ground)
            inspectPoint(ground->lat, ground->lon);
        else
            emit message(tr("Point Info: that was sky — click the ground."));
        return;
    }
    if (ground)
        emit mapClicked(ground->lat, ground->lon, globalPos);
}

void GlobeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_tool && event->button() == Qt::LeftButton) {
        m_swallowRelease = true;
        if (m_tool->canFinish()) {
            m_tool->finish();
            afterToolInput();
        }
        return;
    }
    // A click may complete the measure by itself, so the double-click it belongs to is kept from
    // the base class as well. Only a measure still open is finished here.
    if (!m_tool && (measuring() || m_measure->clickCompletedMeasure())) {
        m_swallowRelease = true;
        if (measuring() && event->button() == Qt::LeftButton)
            finishMeasure();
        return;
    }
    EngineView::mouseDoubleClickEvent(event);
}

// Escape, Enter and Backspace serve the tool or the open measure. A key that does not apply, such
// as Enter when the tool cannot finish yet, goes on to QWidget, which leaves it for the parent
// widget.
void GlobeView::keyPressEvent(QKeyEvent *event)
{
    if (m_tool) {
        const int key = event->key();
        if (key == Qt::Key_Escape) {
            setInteraction({});
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_tool->canFinish()) {
            m_tool->finish();
            afterToolInput();
            return;
        }
        if (key == Qt::Key_Backspace && m_tool->canUndo()) {
            m_tool->undo();
            afterToolInput();
            return;
        }
    }
    if (!m_tool) {
        const int key = event->key();
        if (measuring()) {
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                finishMeasure();
                return;
            }
            if (key == Qt::Key_Backspace) {
                undoMeasure();
                return;
            }
            if (key == Qt::Key_Escape) {
                dismissMeasure();
                return;
            }
        } else if (key == Qt::Key_Escape && (m_viewshedPlacing || m_pointInfoPlacing)) {
            putToolAway();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void GlobeView::setInteraction(std::shared_ptr<MapInteraction> next)
{
    if (m_tool) {
        // m_tool is emptied and the callback removed before cancel(), so code that cancel()
        // triggers finds no current tool and cannot queue afterToolInput through it. The local
        // pointer keeps the tool alive until then.
        std::shared_ptr<MapInteraction> old = std::move(m_tool);
        m_tool.reset();
        old->setChangeCallback({});
        old->cancel();
    }
    if (next) {
        if (measuring())
            dismissMeasure();
        m_tool = std::move(next);
        m_tool->setChangeCallback([this] {
            // Queued so that a tool is not put away, and perhaps destroyed, inside its own
            // callback. Qt drops the call if the view is gone by then.
            QMetaObject::invokeMethod(
                this, [this] { afterToolInput(); }, Qt::QueuedConnection);
        });
        setFocus(Qt::OtherFocusReason);
    }
    setCursor(Qt::CrossCursor);
    if (m_rubberBand)
        m_rubberBand->hide();
    m_boxDragArmed = false;
    updateToolPill();
}

// m_tool may be empty after this call, so callers must not go on using it. A tool that is done
// leaves through setInteraction, which calls cancel() on it too.
void GlobeView::afterToolInput()
{
    if (m_tool && m_tool->isDone())
        setInteraction({});
    else
        updateToolPill();
}

} // namespace vesk::app::globe
