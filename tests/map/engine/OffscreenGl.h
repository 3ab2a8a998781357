#pragma once

// A real OpenGL 4.1 core context on an offscreen surface with a framebuffer
// object to draw into, for the engine's GL tests (Xvfb, Mesa llvmpipe).

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

#include <functional>
#include <memory>

namespace vesk::test {

class OffscreenGl {
public:
    // `samples` above 0 gives a multisampled framebuffer, as the globe's
    // window has; image() resolves it.
    OffscreenGl(int width, int height, int samples = 0)
    {
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setProfile(QSurfaceFormat::CoreProfile);
        format.setVersion(4, 1);
        format.setDepthBufferSize(24);
        m_surface.setFormat(format);
        m_surface.create();
        m_context.setFormat(format);
        if (!m_context.create() || !m_context.makeCurrent(&m_surface))
            return;
        const QSurfaceFormat actual = m_context.format();
        if (actual.majorVersion() * 10 + actual.minorVersion() < 41 || actual.profile() != QSurfaceFormat::CoreProfile)
            return;
        QOpenGLFramebufferObjectFormat fboFormat;
        fboFormat.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        fboFormat.setSamples(samples);
        m_fbo = std::make_unique<QOpenGLFramebufferObject>(width, height, fboFormat);
        m_ready = m_fbo->isValid();
    }
    ~OffscreenGl() { m_context.makeCurrent(&m_surface); }

    bool ready() const { return m_ready; }
    uint32_t framebuffer() const { return m_fbo ? m_fbo->handle() : 0; }
    QImage image() const { return m_fbo->toImage(true); } // rows from the top
    void makeCurrent() { m_context.makeCurrent(&m_surface); }
    QOpenGLContext &context() { return m_context; }

    // The resolver the globe widget hands the engine.
    std::function<void *(const char *)> resolver()
    {
        return [](const char *name) -> void * {
            QOpenGLContext *current = QOpenGLContext::currentContext();
            return current ? reinterpret_cast<void *>(current->getProcAddress(name)) : nullptr;
        };
    }

private:
    QOffscreenSurface m_surface;
    QOpenGLContext m_context;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    bool m_ready = false;
};

} // namespace vesk::test
