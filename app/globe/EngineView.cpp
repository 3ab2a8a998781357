#include "app/globe/EngineView.h"

#include "app/shell/AppConstants.h"

#include <QDateTime>
#include <QLineF>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointingDevice>
#include <QSettings>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vesk::app {

namespace {

using vesk::map::PointerEvent;

enum Kind : int32_t { Press = 0, Release = 1, Move = 2, DoubleClick = 3, Wheel = 4, GestureBegin = 5, Gesture = 6,
                      GestureEnd = 7 };

int32_t buttonCode(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

int32_t modifierMask(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
           (modifiers & Qt::AltModifier ? 4 : 0);
}

double distance(const QPointF &a, const QPointF &b) { return QLineF(a, b).length(); }

void *glProcAddress(const char *name)
{
    QOpenGLContext *current = QOpenGLContext::currentContext();
    return current ? reinterpret_cast<void *>(current->getProcAddress(name)) : nullptr;
}

} // namespace

EngineView::EngineView(std::unique_ptr<vesk::map::MapFacade> engine, QWidget *parent)
    : QOpenGLWidget(parent), m_engine(std::move(engine))
{
    m_redrawTimer = new QTimer(this);
    m_longPressTimer = new QTimer(this);
    QSurfaceFormat surface = format();
    surface.setSamples(4);
    setFormat(surface);
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_longPressTimer->setSingleShot(true);
    m_longPressTimer->setInterval(550);
    connect(m_longPressTimer, &QTimer::timeout, this, &EngineView::onLongPress);
    setFocusPolicy(Qt::StrongFocus);
    m_redrawTimer->setInterval(100);
    connect(m_redrawTimer, &QTimer::timeout, this, [this] {
        if (isVisible() && m_engine && m_engine->needsRedraw())
            update();
    });
}

EngineView::~EngineView()
{
    m_redrawTimer->stop();
    // The engine releases its GL objects with the context current.
    makeCurrent();
    m_engine.reset();
    doneCurrent();
}

QString EngineView::checkOpenGL(const QString &offered)
{
    QSettings settings;
    const QString webApp = settings.value(QStringLiteral("display/webAppUrl"), webSiteUrl).toString();
    return tr("VESK Dididovevov needs a graphics card and driver with OpenGL 4.1, and this computer offered %1.")
               .arg(offered) +
           QStringLiteral("\n\n") +
           tr("Update the graphics driver, or use the web app at ") + webApp + tr(", which needs no install.");
}

double EngineView::wrapDegrees(double degrees)
{
    while (degrees > 180.0)
        degrees -= 360.0;
    while (degrees < -180.0)
        degrees += 360.0;
    return degrees;
}

void EngineView::initializeGL()
{
    QOpenGLContext *ctx = context();
    const QSurfaceFormat surface = ctx ? ctx->format() : QSurfaceFormat();
    const int major = surface.majorVersion();
    const int minor = surface.minorVersion();
    const bool valid = ctx && ctx->isValid();
    if (valid && major * 10 + minor >= 41) {
        m_engine->initializeGL(&glProcAddress);
        m_redrawTimer->start();
        return;
    }
    m_glReady = false;
    const QString offered = valid ? QStringLiteral("OpenGL %1.%2").arg(major).arg(minor)
                                  : QStringLiteral("no usable OpenGL");
    qCritical("VESK Dididovevov needs OpenGL 4.1; the graphics driver offered %s", offered.toLocal8Bit().constData());
    QTimer::singleShot(0, this, [this, offered] {
        QMessageBox::critical(window(), QStringLiteral("VESK Dididovevov"), checkOpenGL(offered), QMessageBox::Ok);
    });
}

void EngineView::resizeGL(int w, int h)
{
    if (!m_glReady)
        return;
    const double ratio = devicePixelRatioF();
    m_engine->resize(int(w * ratio), int(h * ratio), ratio);
}

void EngineView::paintGL()
{
    if (!m_glReady)
        return;
    m_engine->render(defaultFramebufferObject());
    // The composed widget must be opaque: alpha 1 everywhere, colours as drawn.
    QOpenGLFunctions *gl = context()->functions();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    const bool scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (scissor)
        gl->glEnable(GL_SCISSOR_TEST);
    if (m_engine->needsRedraw())
        update();
}

QImage EngineView::grabImage()
{
    QImage image = grabFramebuffer();
    update();
    return image;
}

void EngineView::forwardPointer(const PointerEvent &event)
{
    m_engine->pointer(event);
    update();
}

PointerEvent EngineView::pointerFromMouse(int kind, const QPointF &pos, Qt::MouseButton button,
                                          Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    PointerEvent e;
    e.kind = kind;
    e.x = pos.x();
    e.y = pos.y();
    e.button = buttonCode(button);
    e.buttons = int32_t(buttons.toInt() & 7);
    e.modifiers = modifierMask(modifiers);
    return e;
}

void EngineView::mousePressEvent(QMouseEvent *event)
{
    forwardPointer(pointerFromMouse(Press, event->position(), event->button(), event->buttons(), event->modifiers()));
}

void EngineView::mouseReleaseEvent(QMouseEvent *event)
{
    forwardPointer(
        pointerFromMouse(Release, event->position(), event->button(), event->buttons(), event->modifiers()));
}

void EngineView::mouseDoubleClickEvent(QMouseEvent *event)
{
    forwardPointer(
        pointerFromMouse(DoubleClick, event->position(), event->button(), event->buttons(), event->modifiers()));
}

void EngineView::mouseMoveEvent(QMouseEvent *event)
{
    forwardPointer(pointerFromMouse(Move, event->position(), Qt::NoButton, event->buttons(), event->modifiers()));
    const auto ground = m_engine->pick(event->position().x(), event->position().y());
    if (ground) {
        m_cursorOnMap = true;
        emit cursorMoved(ground->lat, ground->lon);
    } else {
        cursorOffMap();
    }
}

void EngineView::cursorOffMap()
{
    if (!m_cursorOnMap)
        return;
    m_cursorOnMap = false;
    emit cursorLeft();
}

void EngineView::wheelEvent(QWheelEvent *event)
{
    PointerEvent e = pointerFromMouse(Wheel, event->position(), Qt::NoButton, event->buttons(), event->modifiers());
    e.wheelSteps = event->angleDelta().y() / 120.0;
    forwardPointer(e);
    event->accept();
}

void EngineView::leaveEvent(QEvent *event)
{
    QOpenGLWidget::leaveEvent(event);
    cursorOffMap();
}

bool EngineView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        touchEvent(static_cast<QTouchEvent *>(event));
        event->accept();
        return true;
    case QEvent::NativeGesture:
        if (nativeGestureEvent(static_cast<QNativeGestureEvent *>(event)))
            return true;
        break;
    default:
        break;
    }
    return QOpenGLWidget::event(event);
}

void EngineView::sendGesture(int kind, const QPointF &pos)
{
    PointerEvent e;
    e.kind = kind;
    e.x = pos.x();
    e.y = pos.y();
    forwardPointer(e);
}

void EngineView::sendMouse(QEvent::Type type, const QPointF &pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent synthetic(type, pos, pos, mapToGlobal(pos), button, buttons, Qt::NoModifier,
                          QPointingDevice::primaryPointingDevice());
    QOpenGLWidget::event(&synthetic);
}

bool EngineView::nativeGestureEvent(QNativeGestureEvent *event)
{
    const QPointF pos = event->position();
    switch (event->gestureType()) {
    case Qt::BeginNativeGesture:
        sendGesture(GestureBegin, pos);
        break;
    case Qt::EndNativeGesture:
        sendGesture(GestureEnd, pos);
        break;
    case Qt::ZoomNativeGesture: {
        PointerEvent e;
        e.kind = Gesture;
        e.x = pos.x();
        e.y = pos.y();
        e.scale = std::max(event->value() + 1.0, 0.1);
        e.pan = false;
        forwardPointer(e);
        break;
    }
    case Qt::RotateNativeGesture: {
        PointerEvent e;
        e.kind = Gesture;
        e.x = pos.x();
        e.y = pos.y();
        e.rotation = event->value();
        e.pan = false;
        forwardPointer(e);
        break;
    }
    default:
        return false;
    }
    event->accept();
    return true;
}

void EngineView::onLongPress()
{
    if (m_touchState != 1)
        return;
    m_touchState = 4;
    sendMouse(QEvent::MouseButtonPress, m_touchStart, Qt::RightButton, Qt::RightButton);
    sendMouse(QEvent::MouseButtonRelease, m_touchStart, Qt::RightButton, Qt::NoButton);
}

void EngineView::touchEvent(QTouchEvent *event)
{
    QList<QPointF> active;
    for (const QEventPoint &point : event->points())
        if (point.state() != QEventPoint::Released)
            active.append(point.position());
    const qint64 now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    const int n = int(active.size());

    if (event->type() == QEvent::TouchCancel) {
        m_longPressTimer->stop();
        if (m_touchState == 2)
            sendMouse(QEvent::MouseButtonRelease, m_touchStart, Qt::LeftButton, Qt::NoButton);
        else if (m_touchState == 3)
            sendGesture(GestureEnd, m_gestureCentre);
        m_touchState = 0;
        return;
    }
    if (event->type() == QEvent::TouchBegin) {
        m_touchState = 1;
        m_touchStart = event->points().isEmpty() ? QPointF() : event->points().first().position();
        m_touchStartMs = now;
        m_maxTouchPoints = n;
        m_longPressTimer->start();
    }
    m_maxTouchPoints = std::max(m_maxTouchPoints, n);

    if (n >= 2 && (m_touchState == 1 || m_touchState == 2)) {
        m_longPressTimer->stop();
        if (m_touchState == 2)
            sendMouse(QEvent::MouseButtonRelease, active[0], Qt::LeftButton, Qt::NoButton);
        const QPointF p0 = active[0], p1 = active[1];
        m_gestureCentre = (p0 + p1) / 2.0;
        m_gestureDistance = std::max(distance(p0, p1), 1.0);
        m_gestureAngle = QLineF(p0, p1).angle();
        m_startPoint0 = p0;
        m_startPoint1 = p1;
        m_startDistance = m_gestureDistance;
        m_startAngle = m_gestureAngle;
        m_gestureDecided = m_gestureTilt = m_gestureRotate = false;
        m_touchState = 3;
        sendGesture(GestureBegin, m_gestureCentre);
        return;
    }
    if (m_touchState == 3 && n < 2) {
        sendGesture(GestureEnd, m_gestureCentre);
        if (!m_gestureDecided && m_maxTouchPoints == 2 && now - m_touchStartMs <= 300) {
            PointerEvent tap;
            tap.kind = DoubleClick;
            tap.x = m_gestureCentre.x();
            tap.y = m_gestureCentre.y();
            tap.button = 2;
            forwardPointer(tap);
        }
        m_touchState = n > 0 ? 4 : 0;
        return;
    }
    if (m_touchState == 3) {
        const QPointF p0 = active[0], p1 = active[1];
        const QPointF centre = (p0 + p1) / 2.0;
        const double dist = std::max(distance(p0, p1), 1.0);
        const double angle = QLineF(p0, p1).angle();
        if (!m_gestureDecided) {
            const double logScale = std::abs(std::log(dist / m_startDistance));
            const double turn = std::abs(wrapDegrees(angle - m_startAngle));
            const double dy0 = p0.y() - m_startPoint0.y();
            const double dy1 = p1.y() - m_startPoint1.y();
            const bool tilt = dy0 * dy1 > 0 && std::abs(dy0) > 24 && std::abs(dy1) > 24 &&
                              std::abs(dy0) > 1.5 * std::abs(p0.x() - m_startPoint0.x()) &&
                              std::abs(dy1) > 1.5 * std::abs(p1.x() - m_startPoint1.x()) && logScale < 0.06;
            if (tilt) {
                m_gestureDecided = m_gestureTilt = true;
            } else if (logScale >= 0.06 || turn >= 12.0) {
                m_gestureDecided = true;
                m_gestureRotate = turn >= 12.0;
            } else if (distance(centre, (m_startPoint0 + m_startPoint1) / 2.0) > 48.0) {
                m_gestureDecided = true;
            }
            if (m_gestureDecided) {
                m_gestureCentre = centre;
                m_gestureDistance = dist;
                m_gestureAngle = angle;
            }
            return;
        }
        if (!m_gestureRotate && !m_gestureTilt && std::abs(wrapDegrees(angle - m_startAngle)) >= 24.0) {
            m_gestureRotate = true;
            m_gestureAngle = angle;
        }
        PointerEvent step;
        step.kind = Gesture;
        step.x = centre.x();
        step.y = centre.y();
        if (m_gestureTilt) {
            step.pan = false;
            step.tilt = m_gestureCentre.y() - centre.y();
        } else {
            step.scale = dist / m_gestureDistance;
            if (m_gestureRotate)
                step.rotation = -wrapDegrees(angle - m_gestureAngle);
        }
        m_gestureCentre = centre;
        m_gestureDistance = dist;
        m_gestureAngle = angle;
        forwardPointer(step);
        return;
    }
    if (m_touchState == 4) {
        if (n == 0)
            m_touchState = 0;
        return;
    }
    if (event->points().isEmpty())
        return;
    const QPointF pos = event->points().first().position();
    const bool ended = event->type() == QEvent::TouchEnd || n == 0;
    if (m_touchState == 1 && !ended) {
        if (distance(pos, m_touchStart) > 10.0) {
            m_longPressTimer->stop();
            m_touchState = 2;
            m_lastTapMs = -1;
            sendMouse(QEvent::MouseButtonPress, m_touchStart, Qt::LeftButton, Qt::LeftButton);
            sendMouse(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
        }
    } else if (m_touchState == 1) {
        m_longPressTimer->stop();
        m_touchState = 0;
        QEvent::Type first = QEvent::MouseButtonPress;
        if (m_lastTapMs >= 0 && now - m_lastTapMs <= 320 && distance(m_lastTapPos, m_touchStart) <= 32.0) {
            m_lastTapMs = -1;
            first = QEvent::MouseButtonDblClick;
        } else {
            m_lastTapPos = m_touchStart;
            m_lastTapMs = now;
        }
        sendMouse(first, m_touchStart, Qt::LeftButton, Qt::LeftButton);
        sendMouse(QEvent::MouseButtonRelease, m_touchStart, Qt::LeftButton, Qt::NoButton);
    } else if (m_touchState == 2 && !ended) {
        sendMouse(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
    } else if (m_touchState == 2) {
        sendMouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
        m_touchState = 0;
    }
}

} // namespace vesk::app
