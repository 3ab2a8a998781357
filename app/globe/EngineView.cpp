#include "app/globe/EngineView.h"

#include "app/shell/AppConstants.h"

#include <QOpenGLContext>
#include <QSettings>

namespace vesk::app {

EngineView::EngineView(QWidget *parent) : QOpenGLWidget(parent), m_engine(vesk::map::createCesiumMap())
{
    m_engine->setMessageHandler([this](const std::string &text) {
        // Engine messages may come from worker threads: hand them to the GUI thread.
        const QString message = QString::fromStdString(text);
        QMetaObject::invokeMethod(this, [this, message] { emit engineMessage(message); }, Qt::QueuedConnection);
    });
    m_poll.setInterval(100);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (isVisible() && m_engine && m_engine->needsRedraw())
            update();
    });
    m_poll.start();
}

EngineView::~EngineView()
{
    // The engine goes before its GL context.
    makeCurrent();
    m_engine.reset();
    doneCurrent();
}

QString EngineView::checkOpenGL(const QString &reason)
{
    QSettings settings;
    const QString webApp = settings.value(QStringLiteral("display/webAppUrl"), webSiteUrl).toString();
    return tr("VESK Dididovevov needs a graphics card and driver with OpenGL 4.1. This computer offered %1.\n\n"
              "Update the graphics driver, or use the web app at %2, which needs no installation.")
        .arg(reason, webApp);
}

void EngineView::initializeGL()
{
    QOpenGLContext *ctx = context();
    const QSurfaceFormat format = ctx->format();
    if (format.majorVersion() * 10 + format.minorVersion() < 41)
        return;
    m_engine->initializeGL([](const char *name) -> void * {
        QOpenGLContext *current = QOpenGLContext::currentContext();
        return current ? reinterpret_cast<void *>(current->getProcAddress(name)) : nullptr;
    });
    m_glReady = true;
}

void EngineView::resizeGL(int w, int h)
{
    const double ratio = devicePixelRatioF();
    m_engine->resize(int(w * ratio), int(h * ratio), ratio);
}

void EngineView::paintGL()
{
    m_engine->render(defaultFramebufferObject());
    if (m_engine->needsRedraw())
        update();
}

} // namespace vesk::app
