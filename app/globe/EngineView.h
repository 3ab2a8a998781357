#pragma once

#include <QSurfaceFormat>

#include "base/Clock.h"
#include "map/document/InputGrace.h"
#include "map/engine/facade/MapFacade.h"

#include <QOpenGLWidget>
#include <QPointF>
#include <QEvent>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class QMouseEvent;
class QNativeGestureEvent;
class QTouchEvent;

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QThread;
class QOpenGLVertexArrayObject;

namespace vesk::app::globe {

// The OpenGL widget that owns the program's one map engine: it hands the
// engine the context once it offers OpenGL 4.1, draws frames back to back
// while the engine has work (a 100 ms poll restarts the loop), and turns
// mouse, wheel, touch and native gesture input into engine pointer events.
// One finger acts as the left mouse button through synthetic mouse events,
// so a subclass's mouse handling serves touch too; a long press arrives as a
// right click.
class EngineView : public QOpenGLWidget {
    Q_OBJECT
public:
    // Takes the engine (the caller's pointer is left empty). No GL call here.
    // The clock times touch gestures (taps, long presses); it outlives the view.
    EngineView(std::unique_ptr<vesk::map::engine::MapFacade> engine, const vesk::base::Clock &clock, QWidget *parent = nullptr);
    ~EngineView() override;

    vesk::map::engine::MapFacade *engine() const { return m_engine.get(); }
    // False once the context turned out to offer less than OpenGL 4.1.
    bool glReady() const { return m_glReady; }

    // The current map as drawn, without the night filter.
    QImage grabImage();

    // The night filter over the finished frame: 0 off, 1 dim, 2 red light
    // (any other non-zero mode draws like dim). Repaints when it changes.
    void setNightFilter(int mode);
    int nightFilter() const { return m_nightFilter; }

    // The surface the map needs: OpenGL 4.1 core profile with a 24-bit depth
    // and an 8-bit stencil buffer. Set as the default before any window.
    static QSurfaceFormat surfaceFormat();

    // The user-facing explanation of the OpenGL requirement, for an offered
    // text such as "OpenGL 3.3" or "no usable OpenGL". Builds text only.
    static QString checkOpenGL(const QString &offered);

    // Folds degrees into -180 … 180 (180 and -180 stay as they are).
    static double wrapDegrees(double degrees);

    // Moves the camera (`flight` as the engine takes it: 0 at once, else a
    // flight) and draws. A camera move is asked for by the user or on the
    // user's behalf, so its frame is drawn at once even while the window
    // answers input, when frames for changes from elsewhere wait.
    void moveCamera(const vesk::map::engine::Camera &camera, int flight);
    // The next frame shows what the user's input changed on the map (a
    // selection outlined, a camera moved): drawn at once, as above. Input
    // on the view itself (a press, a key, the wheel, a touch) counts so.
    void drawForInput();

signals:
    // The ground point under the mouse, after every move that hits the ground.
    void cursorMoved(double lat, double lon);
    // The mouse no longer points at the ground; once per stay on the map.
    void cursorLeft();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

    // Every pointer event of this class goes here: to the engine, then a frame.
    void forwardPointer(const vesk::map::engine::PointerEvent &event);
    // Whether two cameras show the same view (to well below a pixel).
    static bool sameCamera(const vesk::map::engine::Camera &a, const vesk::map::engine::Camera &b);

private:
    void nightPass();
    // Draws again when the engine asks: at once while the camera moves,
    // else once the window has shown its answer to the user's last input.
    void redrawWhenDue();
    // Whether a frame now would be for changes from elsewhere while the
    // window answers input: it waits, and is owed.
    bool holdFrame() const;
    // Whether the camera moves: it moved while the last frame was drawn (a
    // flight under way) or differs from the one that frame was drawn with.
    bool cameraMoved() const;
    static vesk::map::engine::PointerEvent pointerFromMouse(int kind, const QPointF &pos, Qt::MouseButton button,
                                                            Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void sendGesture(int kind, const QPointF &pos);
    void sendMouse(QEvent::Type type, const QPointF &pos, Qt::MouseButton button, Qt::MouseButtons buttons);
    void touchEvent(QTouchEvent *event);
    bool nativeGestureEvent(QNativeGestureEvent *event);
    void onLongPress();
    void cursorOffMap();
    // Once the map's picture has settled, the pipelines it may draw with
    // next are drawn ahead of time, one at a time, in a context of the
    // view's own on a thread of its own (a driver builds a pipeline's code
    // at its first draw and keeps it in its shader cache, where the map's
    // own first draw then finds it). A step waits while the user's input
    // is answered or the map draws, except the first kWarmStepsAhead: those
    // start with the map's first frame and go on while it loads, as the
    // frame that brings the first view's tiles draws with them (the tiles
    // with their first overlay, the symbols).
    void warmUpWhenSettled();
    void startWarmUp();
    void startWarmUpStep(bool inFrame);
    static constexpr int kWarmStepsAhead = 2;
    bool makeWarmContext();
    void stopWarmUp();

    std::unique_ptr<vesk::map::engine::MapFacade> m_engine;
    QTimer *m_redrawTimer = nullptr;
    vesk::map::document::InputGrace m_input;
    QTimer *m_owedRedraw = nullptr;
    bool m_inputFrame = false;               // the next frame shows the user's input
    vesk::map::engine::Camera m_drawnCamera; // as the last frame was drawn
    bool m_cameraInMotion = false;           // the last frame moved it
    bool m_drawnOnce = false;
    bool m_cursorOnMap = false;
    bool m_glReady = true;
    QTimer *m_longPressTimer = nullptr;
    int m_touchState = 0; // 0 idle, 1 finger down, 2 one-finger drag, 3 two-finger gesture, 4 wait for lift
    QPointF m_touchStart;
    qint64 m_touchStartMs = 0;
    int m_maxTouchPoints = 0;
    QPointF m_lastTapPos;
    qint64 m_lastTapMs = -1;
    bool m_gestureDecided = false;
    bool m_gestureTilt = false;
    bool m_gestureRotate = false;
    QPointF m_gestureCentre;
    double m_gestureDistance = 0.0;
    double m_gestureAngle = 0.0;
    QPointF m_startPoint0;
    QPointF m_startPoint1;
    double m_startDistance = 0.0;
    double m_startAngle = 0.0;
    const vesk::base::Clock *m_clock;
    int m_nightFilter = 0;
    int m_drawnFilter = 0; // the filter over the framebuffer's picture
    bool m_grabbing = false;
    std::unique_ptr<QOpenGLFramebufferObject> m_nightFbo;
    std::unique_ptr<QOpenGLShaderProgram> m_nightProgram;
    std::unique_ptr<QOpenGLVertexArrayObject> m_nightVao;
    QTimer *m_warmTimer = nullptr;
    QThread *m_warmThread = nullptr;
    QObject *m_warmHost = nullptr;           // lives in m_warmThread
    QOpenGLContext *m_warmContext = nullptr; // lives in m_warmThread
    QOffscreenSurface *m_warmSurface = nullptr;
    bool m_warming = false; // a step runs on the warm-up thread
    int m_warmSteps = 0;    // steps started
    bool m_warmAheadAsked = false;
    bool m_warmUpOff = false; // no context of its own could be made
};

} // namespace vesk::app::globe
