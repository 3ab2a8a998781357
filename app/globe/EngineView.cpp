/*
 * Draws the map engine inside a QOpenGLWidget and turns Qt input into the engine's pointer events.
 * Mouse, wheel, trackpad and touch input ends in forwardPointer, which hands the event to the
 * engine and asks for a frame; touch first passes through a small state machine that makes mouse
 * events or two-finger gestures of it. paintGL decides whether to draw, hold the old picture or
 * let the engine skip the frame, then makes the result opaque and applies the night filter. Timers
 * poll the engine for changes, pay back held frames and pace the warm-up steps, which run on a
 * second thread with its own GL context. That thread must end before the engine and the view's GL
 * objects are released.
 */
#include "app/globe/EngineView.h"

#include "app/shell/AppConstants.h"

#include <QDateTime>
#include <QLineF>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOffscreenSurface>
#include <QGenericMatrix>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLFunctions>
#include <QPointingDevice>
#include <QSettings>
#include <QThread>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vesk::app::globe {

namespace {

using vesk::map::engine::PointerEvent;

// These values are written into PointerEvent::kind as plain numbers, so their order is part of
// what the engine is told; a new kind needs a number of its own.
enum Kind : int32_t {
    Press = 0,
    Release = 1,
    Move = 2,
    DoubleClick = 3,
    Wheel = 4,
    GestureBegin = 5,
    Gesture = 6,
    GestureEnd = 7
};

// Left, right and middle get the same bits Qt uses, which lets pointerFromMouse mask the set of
// held buttons instead of translating it. Other buttons give 0.
int32_t buttonCode(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

// The bits add up: Shift with Control gives 1 | 2 = 3. Other modifiers, such as the keypad flag,
// are dropped.
int32_t modifierMask(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
           (modifiers & Qt::AltModifier ? 4 : 0);
}

double distance(const QPointF &a, const QPointF &b) { return QLineF(a, b).length(); }

PointerEvent gestureAt(int32_t kind, const QPointF &pos)
{
    PointerEvent e;
    e.kind = kind;
    e.x = pos.x();
    e.y = pos.y();
    return e;
}

// The engine's loader for GL functions. Addresses can only be looked up through a current context,
// so a call without one gives null.
void *glProcAddress(const char *name)
{
    QOpenGLContext *current = QOpenGLContext::currentContext();
    return current ? reinterpret_cast<void *>(current->getProcAddress(name)) : nullptr;
}

} // namespace

// Takes ownership of the engine but keeps only a pointer to the clock, which must therefore
// outlive the view. No GL call is made here, as the context does not exist before initializeGL.
EngineView::EngineView(std::unique_ptr<vesk::map::engine::MapFacade> engine, const vesk::base::Clock &clock, QWidget *parent)
    : QOpenGLWidget(parent), m_engine(std::move(engine)), m_clock(&clock)
{
    m_redrawTimer = new QTimer(this);
    // Single shot: it pays back one frame that was held while input was being answered. When it
    // fires, paintGL judges again and may hold once more.
    m_owedRedraw = new QTimer(this);
    m_owedRedraw->setSingleShot(true);
    connect(m_owedRedraw, &QTimer::timeout, this, [this] { update(); });
    m_longPressTimer = new QTimer(this);
    // The format must be set before the widget gets its context. Four samples make the framebuffer
    // multisampled, which is why nightPass copies it before reading it.
    QSurfaceFormat surface = format();
    surface.setSamples(4);
    setFormat(surface);
    // The framebuffer keeps its picture between frames, so that a frame the
    // engine finds equal to the one before can leave it as it is.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    // With tracking, moves arrive without a held button, which the cursor position signals depend
    // on.
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_longPressTimer->setSingleShot(true);
    m_longPressTimer->setInterval(550);
    connect(m_longPressTimer, &QTimer::timeout, this, &EngineView::onLongPress);
    setFocusPolicy(Qt::StrongFocus);
    // Ten times a second the engine is asked whether it has something new to show, since such
    // changes reach the widget through no event. A frame that would be held anyway is not asked
    // for.
    m_redrawTimer->setInterval(100);
    connect(m_redrawTimer, &QTimer::timeout, this, [this] {
        if (isVisible() && m_engine && m_engine->needsRedraw() && !holdFrame())
            update();
    });
    m_warmTimer = new QTimer(this);
    m_warmTimer->setSingleShot(true);
    connect(m_warmTimer, &QTimer::timeout, this, &EngineView::startWarmUp);
}

// The order matters: no timer may start a new warm-up step, and the running one must have ended,
// before the engine goes. The night filter's objects also need the current context to free their
// GL names.
EngineView::~EngineView()
{
    m_redrawTimer->stop();
    m_warmTimer->stop();
    stopWarmUp();
    // The engine releases its GL objects with the context current.
    makeCurrent();
    m_engine.reset();
    m_nightVao.reset();
    m_nightProgram.reset();
    m_nightFbo.reset();
    doneCurrent();
}

// Asks for the same 4.1 core profile that initializeGL tests for and that the night shaders are
// written in (#version 410).
QSurfaceFormat EngineView::surfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(4, 1);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    return format;
}

// Only builds the message; the version test is in initializeGL. The setting, when present,
// replaces the built-in web address.
QString EngineView::checkOpenGL(const QString &offered)
{
    QSettings settings;
    const QString webApp = settings.value(QStringLiteral("display/webAppUrl"), shell::webSiteUrl).toString();
    return tr("VESK Dididovevov needs a graphics card and driver with OpenGL 4.1, and this computer offered %1.").arg(offered) +
           QStringLiteral("\n\n") + tr("Update the graphics driver, or use the web app at ") + webApp +
           tr(", which needs no install.");
}

// Brings a difference of two angles to the short way round: 350 - 10 = 340 becomes -20. Both 180
// and -180 stay as they are.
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
    // Major and minor are joined into one number for the comparison: 3.3 gives 33 and is refused,
    // 4.1 gives 41 and passes, 4.6 gives 46.
    if (valid && major * 10 + minor >= 41) {
        m_engine->initializeGL(&glProcAddress);
        m_engine->drawNextFrameInFull();
        m_redrawTimer->start();
        return;
    }
    // From here on paintGL, resizeGL and the warm-up return at once, so the engine is not drawn
    // with before it was initialised.
    m_glReady = false;
    const QString offered = valid ? QStringLiteral("OpenGL %1.%2").arg(major).arg(minor) : QStringLiteral("no usable OpenGL");
    qCritical("VESK Dididovevov needs OpenGL 4.1; the graphics driver offered %s", offered.toLocal8Bit().constData());
    // The message box runs its own event loop, so it is opened from the main loop and not from
    // inside GL initialisation. With the view as context object, the call is dropped if the view
    // goes first.
    QTimer::singleShot(0, this, [this, offered] {
        QMessageBox::critical(window(), QStringLiteral("VESK Dididovevov"), checkOpenGL(offered), QMessageBox::Ok);
    });
}

void EngineView::resizeGL(int w, int h)
{
    if (!m_glReady)
        return;
    const double ratio = devicePixelRatioF();
    // The engine works in device pixels: 800 x 600 at a ratio of 1.5 becomes 1200 x 900. The ratio
    // is passed along with the size.
    m_engine->resize(int(w * ratio), int(h * ratio), ratio);
    // A resized widget draws into a new framebuffer, which holds no picture
    // to keep while input is answered.
    m_engine->drawNextFrameInFull();
    m_drawnOnce = false;
}

// Runs in a fixed order: hold or draw, render, stop if the engine left the picture alone, then
// opacity, then the night filter. m_inputFrame is cleared only when a frame is really rendered, so
// an input's request survives until then.
void EngineView::paintGL()
{
    if (!m_glReady)
        return;
    // The framebuffer holds the last picture after the night filter (none
    // while grabbing); another filter needs the map drawn again under it.
    const int filter = m_grabbing ? 0 : m_nightFilter;
    // While the window answers the user's input, a frame for what changed
    // elsewhere keeps the picture it has (the framebuffer holds it) and
    // draws once the input's grace ends; the input's own frame (a camera
    // move asked for, a pointer on the map, a moving camera) draws.
    if (m_drawnOnce && !m_grabbing && filter == m_drawnFilter && holdFrame()) {
        // A timer already running is left alone, so repeated paints during the grace do not push
        // the owed frame back.
        if (!m_owedRedraw->isActive())
            m_owedRedraw->start(m_input.leftMs());
        return;
    }
    // Read before render, because rendering may advance a flight. A camera that changed during the
    // frame while the engine wants another one counts as in motion, and its next frames are not
    // held.
    const vesk::map::engine::Camera before = m_engine->camera();
    m_drawnOnce = true;
    // A flight asked for begins with this frame: its next frames draw
    // because the camera is in motion.
    m_inputFrame = false;
    // The engine compares with its own last frame and knows nothing of the filter, so without this
    // it could skip the frame and leave the old filter on screen.
    if (filter != m_drawnFilter)
        m_engine->drawNextFrameInFull();
    m_engine->render(defaultFramebufferObject());
    m_drawnCamera = m_engine->camera();
    m_cameraInMotion = !sameCamera(before, m_drawnCamera) && m_engine->needsRedraw();
    // The kept picture already carries its filter. Going on would filter it twice: at a brightness
    // of 0.62 the second pass would leave about 0.38.
    if (!m_engine->lastFrameDrawn()) {
        redrawWhenDue();
        return;
    }
    m_drawnFilter = filter;
    if (!m_warmAheadAsked) {
        m_warmAheadAsked = true;
        startWarmUpStep(true);
    }
    // The composed widget must be opaque: alpha 1 everywhere, colours as drawn.
    QOpenGLFunctions *gl = context()->functions();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    // A scissor box left by the engine would limit the clear to part of the widget. The colour
    // mask lets only alpha be written, and both are put back for what draws next.
    const bool scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (scissor)
        gl->glEnable(GL_SCISSOR_TEST);
    if (filter != 0)
        nightPass();
    redrawWhenDue();
}

// The small tolerances keep rounding in the engine from passing as a camera move, which would
// defeat the holding of frames.
bool EngineView::sameCamera(const vesk::map::engine::Camera &a, const vesk::map::engine::Camera &b)
{
    return std::abs(a.target.lat - b.target.lat) <= 1e-9 && std::abs(a.target.lon - b.target.lon) <= 1e-9 &&
           std::abs(a.range - b.range) <= 0.001 && std::abs(a.heading - b.heading) <= 1e-6 && std::abs(a.pitch - b.pitch) <= 1e-6;
}

// Also catches a camera changed since the last frame by a call that did not go through moveCamera,
// as the engine's camera is compared with the one last drawn.
bool EngineView::cameraMoved() const { return m_cameraInMotion || !sameCamera(m_engine->camera(), m_drawnCamera); }

// All three must agree: no frame asked for by input is pending, the grace after input still runs,
// and the camera stands still. paintGL, the polling timer and redrawWhenDue share this test.
bool EngineView::holdFrame() const { return !m_inputFrame && m_input.holding() && !cameraMoved(); }

void EngineView::moveCamera(const vesk::map::engine::Camera &camera, int flight)
{
    m_engine->setCamera(camera, flight);
    drawForInput();
}

// Marks the next frame as the input's own, so holdFrame lets it through. The owed redraw is
// cancelled because this frame shows those changes too.
void EngineView::drawForInput()
{
    m_inputFrame = true;
    m_owedRedraw->stop();
    update();
}

// Ends each rendered frame: with nothing left to draw the warm-up may go on; otherwise the next
// frame is asked for now or once the grace is over.
void EngineView::redrawWhenDue()
{
    if (!m_engine->needsRedraw()) {
        warmUpWhenSettled();
        return;
    }
    if (!holdFrame())
        update();
    else if (!m_owedRedraw->isActive())
        m_owedRedraw->start(m_input.leftMs());
}

void EngineView::warmUpWhenSettled()
{
    // A quarter of a second after the last frame: the picture has been on
    // screen a moment and a burst of changes has passed.
    if (!m_warming && !m_warmUpOff)
        m_warmTimer->start(250);
}

void EngineView::startWarmUp() { startWarmUpStep(false); }

// Takes one step from the engine and runs it on the warm-up thread, one at a time through
// m_warming. The first kWarmStepsAhead steps run even while the engine wants frames; later ones
// give way, and redrawWhenDue arms the timer again once the map settles.
void EngineView::startWarmUpStep(bool inFrame)
{
    const bool ahead = m_warmSteps < kWarmStepsAhead;
    // A frame being drawn is on its way to the screen, though its first
    // one comes before the widget counts as visible.
    if (m_warming || m_warmUpOff || !m_glReady || !(inFrame || isVisible()) || !m_engine || (!ahead && m_engine->needsRedraw()))
        return;
    // Input goes first: with 300 ms of grace left the next try comes after 350 ms. The lower bound
    // of 0 keeps an expired grace from giving a negative wait.
    if (m_input.holding()) {
        m_warmTimer->start(int(std::max<qint64>(m_input.leftMs(), 0)) + 50);
        return;
    }
    // In a frame the context is current already.
    if (!inFrame)
        makeCurrent();
    // The engine needs its context current to choose the step; the step itself later runs with the
    // warm-up context. An empty step means there is nothing to prepare now.
    std::function<void()> step = m_engine->nextWarmUp();
    if (!inFrame)
        doneCurrent();
    if (!step || !makeWarmContext())
        return;
    m_warming = true;
    ++m_warmSteps;
    QOpenGLContext *context = m_warmContext;
    QOffscreenSurface *surface = m_warmSurface;
    // The view waits for this thread before it goes, so the answer posted
    // to it finds it (or is dropped with it, unhandled).
    QMetaObject::invokeMethod(
        m_warmHost,
        [this, context, surface, step = std::move(step)] {
            // If the context cannot be made current the step is skipped, but the answer is still
            // posted, or m_warming would stay set and block every later step.
            if (context->makeCurrent(surface)) {
                step();
                context->doneCurrent();
            }
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Runs on the GUI thread again, so m_warming and m_warmSteps are touched by
                    // one thread only and need no lock.
                    m_warming = false;
                    // The steps ahead follow each other; later ones wait
                    // for the map to settle.
                    if (m_warmSteps < kWarmStepsAhead)
                        startWarmUp();
                    else
                        m_warmTimer->start(20);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// Builds the thread, its context and its surface on first use; later calls return true at once.
// The surface is created here because Qt wants that done on the GUI thread.
bool EngineView::makeWarmContext()
{
    if (m_warmContext)
        return true;
    const QSurfaceFormat surfaceFormat = context() ? context()->format() : format();
    m_warmSurface = new QOffscreenSurface(nullptr, this);
    m_warmSurface->setFormat(surfaceFormat);
    m_warmSurface->create();
    auto warmContext = std::make_unique<QOpenGLContext>();
    warmContext->setFormat(surfaceFormat);
    if (!m_warmSurface->isValid() || !warmContext->create()) {
        // A failure is final for this view: the flag stops all later attempts, and the map draws
        // without warm-up.
        m_warmUpOff = true;
        delete m_warmSurface;
        m_warmSurface = nullptr;
        return false;
    }
    m_warmThread = new QThread;
    m_warmThread->setObjectName(QStringLiteral("Pipeline warm-up"));
    // Host and context have no parent, as Qt does not move an object with a parent to another
    // thread. Calls posted to the host run on the warm-up thread.
    m_warmHost = new QObject;
    m_warmHost->moveToThread(m_warmThread);
    m_warmContext = warmContext.release();
    m_warmContext->moveToThread(m_warmThread);
    m_warmThread->start(QThread::LowPriority);
    return true;
}

// Does nothing if no warm-up ever started, and clears the pointers so that a second call is
// harmless.
void EngineView::stopWarmUp()
{
    if (!m_warmThread)
        return;
    // A step under way ends (a tenth of a second or so); the context goes
    // on its own thread, never current anywhere after.
    QOpenGLContext *context = m_warmContext;
    QMetaObject::invokeMethod(
        m_warmHost, [context] { delete context; }, Qt::QueuedConnection);
    m_warmThread->quit();
    // Blocks until a running step is over. Only then may the host and the surface go, since the
    // step uses the surface and posts its answer to this view.
    m_warmThread->wait();
    delete m_warmHost;
    delete m_warmThread;
    m_warmContext = nullptr;
    m_warmHost = nullptr;
    m_warmThread = nullptr;
    delete m_warmSurface;
    m_warmSurface = nullptr;
    m_warming = false;
}

// Gives the map without the night filter: while m_grabbing is set paintGL uses filter 0 and does
// not hold the frame. The grab leaves an unfiltered picture in the framebuffer, so the update
// afterwards restores the filtered one.
QImage EngineView::grabImage()
{
    m_grabbing = true;
    QImage image = grabFramebuffer();
    m_grabbing = false;
    update();
    return image;
}

// Only an update is needed: paintGL sees that the filter differs from m_drawnFilter, does not hold
// the frame and has the map drawn in full.
void EngineView::setNightFilter(int mode)
{
    if (mode == m_nightFilter)
        return;
    m_nightFilter = mode;
    update();
}

namespace {

using Matrix3 = QGenericMatrix<3, 3, float>;

// QGenericMatrix reads its values row by row, so the tables below stand as they are written: each
// row gives one output channel from red, green and blue.
Matrix3 rows(const float (&values)[9]) { return Matrix3(values); }

// With s = 1 this is the identity and with s = 0 all channels get the same grey. Each row sums to
// 1 for any s, so greys keep their level.
Matrix3 saturateMatrix(float s)
{
    return rows({0.213f + 0.787f * s, 0.715f - 0.715f * s, 0.072f - 0.072f * s, //
                 0.213f - 0.213f * s, 0.715f + 0.285f * s, 0.072f - 0.072f * s, //
                 0.213f - 0.213f * s, 0.715f - 0.715f * s, 0.072f + 0.928f * s});
}

// An angle of 0 gives the identity. Each row sums to 1 at every angle, so greys are not tinted.
Matrix3 hueRotateMatrix(float degrees)
{
    const float radians = degrees * 3.1415927f / 180.0f;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    return rows({0.213f + 0.787f * c - 0.213f * s, 0.715f - 0.715f * c - 0.715f * s, 0.072f - 0.072f * c + 0.928f * s,
                 0.213f - 0.213f * c + 0.143f * s, 0.715f + 0.285f * c + 0.140f * s, 0.072f - 0.072f * c - 0.283f * s,
                 0.213f - 0.213f * c - 0.787f * s, 0.715f - 0.715f * c + 0.715f * s, 0.072f + 0.928f * c + 0.072f * s});
}

// An amount of 0 gives the identity, 1 the full tone. Rows may sum to more than 1: at 0.9 the red
// row gives about 1.32 for white, which the shader's clamp cuts to 1.
Matrix3 sepiaMatrix(float amount)
{
    const float t = 1.0f - amount;
    return rows({0.393f + 0.607f * t, 0.769f - 0.769f * t, 0.189f - 0.189f * t, //
                 0.349f - 0.349f * t, 0.686f + 0.314f * t, 0.168f - 0.168f * t, //
                 0.272f - 0.272f * t, 0.534f - 0.534f * t, 0.131f + 0.869f * t});
}

// Needs no vertex buffer: the ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so the corners lie
// at (-1,-1), (3,-1) and (-1,3). This one triangle covers the whole viewport, where v_uv runs from
// 0 to 1.
const char kNightVertex[] = "#version 410 core\n"
                            "out vec2 v_uv;\n"
                            "void main() {\n"
                            "    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
                            "    v_uv = p;\n"
                            "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                            "}\n";
// The order is brightness, colour matrix, contrast around the middle grey 0.5, with a clamp at
// each stage. With brightness 0.62 and contrast 1.05, white becomes 0.12 * 1.05 + 0.5 = 0.626 and
// black stays 0.
const char kNightFragment[] = "#version 410 core\n"
                              "in vec2 v_uv;\n"
                              "out vec4 o_colour;\n"
                              "uniform sampler2D u_image;\n"
                              "uniform float u_brightness;\n"
                              "uniform mat3 u_colour;\n"
                              "uniform float u_contrast;\n"
                              "void main() {\n"
                              "    vec3 c = texture(u_image, v_uv).rgb * u_brightness;\n"
                              "    c = clamp(u_colour * clamp(c, 0.0, 1.0), 0.0, 1.0);\n"
                              "    c = clamp((c - 0.5) * u_contrast + 0.5, 0.0, 1.0);\n"
                              "    o_colour = vec4(c, 1.0);\n"
                              "}\n";

} // namespace

// Filters the finished picture in place: copies the widget's framebuffer to a texture, then draws
// it back through the shader. Must run with the context current, once per picture drawn. Program,
// vertex array and copy are made on first use and kept.
void EngineView::nightPass()
{
    const double ratio = devicePixelRatioF();
    const QSize size(int(width() * ratio), int(height() * ratio));
    if (size.isEmpty())
        return;
    if (!m_nightProgram) {
        m_nightProgram = std::make_unique<QOpenGLShaderProgram>();
        m_nightProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, kNightVertex);
        m_nightProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, kNightFragment);
        if (!m_nightProgram->link()) {
            qWarning("night filter: %s", m_nightProgram->log().toUtf8().constData());
            // Turns the filter off for good measure of the next frames too: paintGL then finds
            // another filter than the one drawn and has the map drawn without it.
            m_nightFilter = 0;
            return;
        }
        m_nightVao = std::make_unique<QOpenGLVertexArrayObject>();
        m_nightVao->create();
    }
    if (!m_nightProgram->isLinked() || !m_nightVao) {
        m_nightFilter = 0; // a program that failed to link is never drawn with
        return;
    }
    // The copy must match the framebuffer's size exactly, so it is made anew after a resize or a
    // change of pixel ratio.
    if (!m_nightFbo || m_nightFbo->size() != size)
        m_nightFbo = std::make_unique<QOpenGLFramebufferObject>(size, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D);
    // A shader cannot read the framebuffer it is drawing into, and a sampler2D cannot read a
    // multisampled one; the copy solves both, as the blit merges the samples.
    QOpenGLFramebufferObject::blitFramebuffer(m_nightFbo.get(), QRect(QPoint(0, 0), size), nullptr, QRect(QPoint(0, 0), size),
                                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
    QOpenGLExtraFunctions *gl = context()->extraFunctions();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    // Any of these, left on by the engine, could cut off or blend the full-size triangle. Their
    // former state is kept and restored below; the array sizes and both loops must agree with this
    // list.
    const GLenum states[] = {GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_BLEND, GL_CULL_FACE};
    bool enabled[4];
    for (int i = 0; i < 4; ++i) {
        enabled[i] = gl->glIsEnabled(states[i]);
        gl->glDisable(states[i]);
    }
    gl->glViewport(0, 0, size.width(), size.height());
    m_nightProgram->bind();
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, m_nightFbo->texture());
    m_nightProgram->setUniformValue("u_image", 0);
    if (m_nightFilter == 2) {
        m_nightProgram->setUniformValue("u_brightness", 0.7f);
        // Matrices apply from right to left: sepia first, then saturation, then the hue turn.
        m_nightProgram->setUniformValue("u_colour", hueRotateMatrix(-18.0f) * saturateMatrix(2.2f) * sepiaMatrix(0.9f));
        m_nightProgram->setUniformValue("u_contrast", 1.02f);
    } else {
        m_nightProgram->setUniformValue("u_brightness", 0.62f);
        // A default-constructed matrix is the identity, so every other non-zero mode only dims and
        // adds a little contrast.
        m_nightProgram->setUniformValue("u_colour", Matrix3());
        m_nightProgram->setUniformValue("u_contrast", 1.05f);
    }
    // A core profile draws nothing without a bound vertex array, even when, as here, it holds no
    // attributes.
    m_nightVao->bind();
    gl->glDrawArrays(GL_TRIANGLES, 0, 3);
    m_nightVao->release();
    m_nightProgram->release();
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    for (int i = 0; i < 4; ++i)
        if (enabled[i])
            gl->glEnable(states[i]);
}

// The common end of all pointer input. A hover's frame may be held during the grace; presses,
// drags, wheel steps and gestures get theirs at once.
void EngineView::forwardPointer(const PointerEvent &event)
{
    m_engine->pointer(event);
    // A move without buttons only hovers: it asks for no frame of its own.
    if (event.kind == Move && event.buttons == 0)
        update();
    else
        drawForInput();
}

PointerEvent EngineView::pointerFromMouse(int kind, const QPointF &pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                                          Qt::KeyboardModifiers modifiers)
{
    PointerEvent e;
    e.kind = kind;
    e.x = pos.x();
    e.y = pos.y();
    e.button = buttonCode(button);
    // Keeps left, right and middle: left with middle held gives 1 | 4 = 5, while extra buttons are
    // masked away.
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
    forwardPointer(pointerFromMouse(Release, event->position(), event->button(), event->buttons(), event->modifiers()));
}

void EngineView::mouseDoubleClickEvent(QMouseEvent *event)
{
    forwardPointer(pointerFromMouse(DoubleClick, event->position(), event->button(), event->buttons(), event->modifiers()));
}

void EngineView::mouseMoveEvent(QMouseEvent *event)
{
    forwardPointer(pointerFromMouse(Move, event->position(), Qt::NoButton, event->buttons(), event->modifiers()));
    // Asked after the engine has handled the move, so during a drag the position belongs to the
    // camera as it is now. Without ground under the cursor there is no position to report.
    const auto ground = m_engine->pick(event->position().x(), event->position().y());
    if (ground) {
        m_cursorOnMap = true;
        emit cursorMoved(ground->lat, ground->lon);
    } else {
        cursorOffMap();
    }
}

// Reports each departure once, whether the cursor slid off the globe or left the widget;
// m_cursorOnMap is set again by the next move over ground.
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
    // A usual wheel notch is 120 units and gives 1.0; finer devices give fractions, such as 30 for
    // 0.25. Horizontal scrolling is not passed on.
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
    // Input on the map itself (a tool's click, a key that moves the
    // camera): what it changes is its own frame.
    if (vesk::map::document::InputGrace::opensGrace(event->type()) || event->type() == QEvent::TouchEnd)
        m_inputFrame = true;
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        touchEvent(static_cast<QTouchEvent *>(event));
        // Accepted touches are not turned into mouse events by Qt. touchEvent sends its own, so
        // otherwise a tap could count twice.
        event->accept();
        return true;
    case QEvent::NativeGesture:
        if (nativeGestureEvent(static_cast<QNativeGestureEvent *>(event)))
            return true;
        break;
    default: break;
    }
    return QOpenGLWidget::event(event);
}

void EngineView::sendGesture(int kind, const QPointF &pos) { forwardPointer(gestureAt(kind, pos)); }

// Hands a made-up mouse event to the base class, which calls the mouse handlers above, so touch
// and mouse share one path to the engine. It goes round this class's event().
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
    case Qt::BeginNativeGesture: sendGesture(GestureBegin, pos); break;
    case Qt::EndNativeGesture: sendGesture(GestureEnd, pos); break;
    case Qt::ZoomNativeGesture: {
        PointerEvent e = gestureAt(Gesture, pos);
        // The value is the change in size: 0.05 gives a scale of 1.05. The floor of 0.1 keeps a
        // value of -1 or less from giving zero or a negative scale.
        e.scale = std::max(event->value() + 1.0, 0.1);
        e.pan = false;
        forwardPointer(e);
        break;
    }
    case Qt::RotateNativeGesture: {
        PointerEvent e = gestureAt(Gesture, pos);
        e.rotation = event->value();
        e.pan = false;
        forwardPointer(e);
        break;
    }
    default: return false;
    }
    event->accept();
    return true;
}

// A finger held still acts as a right click where it landed. State 4 then ignores that finger, so
// lifting it does not also send a left click.
void EngineView::onLongPress()
{
    if (m_touchState != 1)
        return;
    m_touchState = 4;
    sendMouse(QEvent::MouseButtonPress, m_touchStart, Qt::RightButton, Qt::RightButton);
    sendMouse(QEvent::MouseButtonRelease, m_touchStart, Qt::RightButton, Qt::NoButton);
}

// m_touchState is 0 with no touch, 1 for a finger down with its meaning still open, 2 for a
// one-finger drag sent as a held left button, 3 for a two-finger gesture, and 4 for ignoring what
// is left until all fingers are up. A press is sent only once its meaning is known, so a pinch or
// long press never starts with a stray click.
void EngineView::touchEvent(QTouchEvent *event)
{
    // The event still lists fingers that have just lifted; only those still down count for n.
    QList<QPointF> active;
    for (const QEventPoint &point : event->points())
        if (point.state() != QEventPoint::Released)
            active.append(point.position());
    const qint64 now = m_clock->steadyMs();
    const int n = int(active.size());

    // Whatever was begun is closed, a drag by its release and a gesture by its end, so the engine
    // is not left waiting for one. No click is sent.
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

    // A second finger turns an open touch or a drag into a gesture; the drag is released first.
    // The m_start values stay fixed for telling what the gesture is, while the m_gesture values
    // move on with each step. The least distance of 1 prevents a division by zero later.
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
        // Two fingers down and up within 300 ms, with no movement that decided the gesture, are a
        // tap, sent as a double click of the right button. A third finger at any time rules it
        // out.
        if (!m_gestureDecided && m_maxTouchPoints == 2 && now - m_touchStartMs <= 300) {
            PointerEvent tap;
            tap.kind = DoubleClick;
            tap.x = m_gestureCentre.x();
            tap.y = m_gestureCentre.y();
            tap.button = 2;
            forwardPointer(tap);
        }
        // A finger that stays down after the gesture is ignored, so it does not start dragging the
        // map.
        m_touchState = n > 0 ? 4 : 0;
        return;
    }
    if (m_touchState == 3) {
        const QPointF p0 = active[0], p1 = active[1];
        const QPointF centre = (p0 + p1) / 2.0;
        const double dist = std::max(distance(p0, p1), 1.0);
        const double angle = QLineF(p0, p1).angle();
        // Nothing is sent until the movement shows its kind. Tilt is tested first and needs only
        // 24 pixels, while a plain pan needs 48, so two fingers moving up or down together are
        // taken as a tilt.
        if (!m_gestureDecided) {
            // The logarithm treats spreading and pinching alike: from a distance of 200, both 213
            // and 188 pass the limit of 0.06.
            const double logScale = std::abs(std::log(dist / m_startDistance));
            const double turn = std::abs(wrapDegrees(angle - m_startAngle));
            const double dy0 = p0.y() - m_startPoint0.y();
            const double dy1 = p1.y() - m_startPoint1.y();
            // Both fingers must move the same way, mainly up or down, at a nearly constant
            // distance. Moving each 30 down and 10 sideways passes, as 30 > 24 and 30 > 1.5 * 10.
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
            // The steps count from here, so the movement spent on deciding does not make the map
            // jump.
            if (m_gestureDecided) {
                m_gestureCentre = centre;
                m_gestureDistance = dist;
                m_gestureAngle = angle;
            }
            return;
        }
        // A pinch or pan can still become a rotation, but only after 24 degrees instead of 12, so
        // a slight twist does not turn the map. Resetting the angle makes the first rotation step
        // 0.
        if (!m_gestureRotate && !m_gestureTilt && std::abs(wrapDegrees(angle - m_startAngle)) >= 24.0) {
            m_gestureRotate = true;
            m_gestureAngle = angle;
        }
        PointerEvent step = gestureAt(Gesture, centre);
        if (m_gestureTilt) {
            step.pan = false;
            // Screen y grows downwards, so fingers moving up from 300 to 290 give a tilt of +10.
            step.tilt = m_gestureCentre.y() - centre.y();
        } else {
            // Each step carries only the change since the last one: a distance going from 200 to
            // 220 gives 1.1.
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
        // Up to 10 pixels count as an unsteady tap. The press is sent at the point first touched,
        // so the drag takes hold of what was under the finger there, and the move then catches up.
        if (distance(pos, m_touchStart) > 10.0) {
            m_longPressTimer->stop();
            m_touchState = 2;
            // A drag breaks the chain: a tap before it cannot form a double tap with one after it.
            m_lastTapMs = -1;
            sendMouse(QEvent::MouseButtonPress, m_touchStart, Qt::LeftButton, Qt::LeftButton);
            sendMouse(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
        }
    } else if (m_touchState == 1) {
        m_longPressTimer->stop();
        m_touchState = 0;
        QEvent::Type first = QEvent::MouseButtonPress;
        // Times are taken when the finger lifts: taps ending at 1000 and 1300 ms and at most 32
        // pixels apart make a double click. Clearing m_lastTapMs then lets a third tap start
        // afresh.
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

} // namespace vesk::app::globe
