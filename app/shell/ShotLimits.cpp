#include "app/shell/ShotLimits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace vesk::app::shell {

namespace {

QSize scaled(const QSize &size, double factor)
{
    return {std::max(1, int(std::floor(size.width() * factor))), std::max(1, int(std::floor(size.height() * factor)))};
}

// Memory the kernel counts as available now, in bytes; 0 when unknown.
std::int64_t availableMemory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    // "MemAvailable:   10485760 kB". The file says it is empty, so it is
    // read until a line comes back empty rather than to its end.
    for (int line = 0; line < 64; ++line) {
        const QByteArray text = meminfo.readLine(256);
        if (text.isEmpty())
            break;
        if (!text.startsWith("MemAvailable:"))
            continue;
        bool ok = false;
        const qint64 kib = text.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok && kib > 0 ? std::int64_t(kib) * 1024 : 0;
    }
    return 0;
}

// Whether the renderer can make the globe's buffers at `size`, asked of
// its proxy targets, which answer at once without making anything: a
// four-sample colour and depth-stencil pair and the single-sample frame the
// picture is resolved into.
struct ProxyCalls {
    using TexImage2DMultisample = void(QOPENGLF_APIENTRYP)(GLenum, GLsizei, GLenum, GLsizei, GLsizei, GLboolean);
    using GetTexLevelParameteriv = void(QOPENGLF_APIENTRYP)(GLenum, GLint, GLenum, GLint *);
    TexImage2DMultisample texImage2DMultisample = nullptr;
    GetTexLevelParameteriv getTexLevelParameteriv = nullptr;
};

constexpr GLenum kProxyMultisample = 0x9101; // GL_PROXY_TEXTURE_2D_MULTISAMPLE
constexpr GLenum kProxy2d = 0x8064;          // GL_PROXY_TEXTURE_2D
constexpr GLenum kTextureWidth = 0x1000;     // GL_TEXTURE_WIDTH

bool proxiesTake(QOpenGLFunctions &gl, const ProxyCalls &calls, const QSize &size, int samples)
{
    GLint width = 0;
    calls.texImage2DMultisample(kProxyMultisample, samples, GL_RGBA8, size.width(), size.height(), GL_TRUE);
    calls.getTexLevelParameteriv(kProxyMultisample, 0, kTextureWidth, &width);
    if (width != size.width())
        return false;
    width = 0;
    calls.texImage2DMultisample(kProxyMultisample, samples, GL_DEPTH24_STENCIL8, size.width(), size.height(), GL_TRUE);
    calls.getTexLevelParameteriv(kProxyMultisample, 0, kTextureWidth, &width);
    if (width != size.width())
        return false;
    width = 0;
    gl.glTexImage2D(kProxy2d, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    calls.getTexLevelParameteriv(kProxy2d, 0, kTextureWidth, &width);
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    return width == size.width();
}

// The same buffers made for real with plain GL calls, so a size the
// renderer refuses leaves no warning behind. Costs the time to clear them.
bool framebuffersComplete(QOpenGLExtraFunctions &gl, const QSize &size, int samples)
{
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    GLuint framebuffers[2] = {0, 0};
    GLuint renderbuffers[2] = {0, 0};
    GLuint texture = 0;
    gl.glGenFramebuffers(2, framebuffers);
    gl.glGenRenderbuffers(2, renderbuffers);
    gl.glGenTextures(1, &texture);

    gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
    gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, size.width(), size.height());
    gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
    gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, size.width(), size.height());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
    bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

    if (complete) {
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    complete = complete && gl.glGetError() == GL_NO_ERROR;

    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glDeleteTextures(1, &texture);
    gl.glDeleteRenderbuffers(2, renderbuffers);
    gl.glDeleteFramebuffers(2, framebuffers);
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    return complete;
}

// The seconds the renderer takes to clear the globe's buffers at `size` and
// resolve them into its frame, the middle of five tries (on a busy computer
// single tries scatter widely); 0 when they cannot be made.
double clearAndResolveSeconds(QOpenGLExtraFunctions &gl, const QSize &size, int samples)
{
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    GLuint framebuffers[2] = {0, 0};
    GLuint renderbuffers[3] = {0, 0, 0};
    gl.glGenFramebuffers(2, framebuffers);
    gl.glGenRenderbuffers(3, renderbuffers);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
    gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, size.width(), size.height());
    gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
    gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, size.width(), size.height());
    gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[2]);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size.width(), size.height());
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    gl.glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[2]);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
    double middle = 0.0;
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        gl.glViewport(0, 0, size.width(), size.height());
        std::array<double, 5> tries{};
        for (double &seconds : tries) {
            QElapsedTimer clock;
            clock.start();
            gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
            gl.glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
            gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
            gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
            gl.glBlitFramebuffer(0, 0, size.width(), size.height(), 0, 0, size.width(), size.height(), GL_COLOR_BUFFER_BIT,
                                 GL_NEAREST);
            gl.glFinish();
            seconds = double(clock.nsecsElapsed()) / 1e9;
        }
        std::nth_element(tries.begin(), tries.begin() + 2, tries.end());
        middle = gl.glGetError() == GL_NO_ERROR ? tries[2] : 0.0;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.glDeleteRenderbuffers(3, renderbuffers);
    gl.glDeleteFramebuffers(2, framebuffers);
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    return middle;
}

// The test size of the frame time: large enough that its clearing takes
// well over the clock's grain, small enough to cost a few milliseconds.
constexpr QSize kFrameTimeTestSize(2048, 2048);

// An offscreen context kept for the tests of one fit.
struct ProbeContext {
    QOffscreenSurface surface;
    QOpenGLContext context;
    ProxyCalls calls;
    int samples = 4;
};

} // namespace

FittedShotSize fitShotSize(const QSize &wanted, const ShotLimits &limits)
{
    FittedShotSize fitted{wanted, QString()};
    if (wanted.width() <= 0 || wanted.height() <= 0)
        return fitted;
    // Each side first to the longest one the renderer allows; then both
    // sides alike.
    const QSize asked = wanted;
    const QSize sides(std::min(asked.width(), limits.maxSide), std::min(asked.height(), limits.maxSide));
    if (sides != asked)
        fitted.limit = QStringLiteral("the renderer's longest side of %1 pixels").arg(limits.maxSide);
    double factor = 1.0;
    const double pixels = double(sides.width()) * double(sides.height());
    if (pixels > double(limits.maxPixels)) {
        factor *= std::sqrt(double(limits.maxPixels) / pixels);
        fitted.limit = QStringLiteral("the memory free for its buffers");
    }
    if (pixels * factor * factor > double(limits.maxPixelsInTime)) {
        factor = std::sqrt(double(std::max<std::int64_t>(limits.maxPixelsInTime, 1)) / pixels);
        fitted.limit = QStringLiteral("the time its frames take to draw");
    }
    fitted.size = factor < 1.0 ? scaled(sides, factor) : sides;
    if (!limits.canMake || limits.canMake(fitted.size))
        return fitted;
    // The renderer refuses it: the largest factor it takes, by halving the
    // interval between one it takes and one it refuses.
    const double tinyFactor = std::min(1.0, 64.0 / double(std::max(sides.width(), sides.height())));
    if (!limits.canMake(scaled(sides, tinyFactor))) {
        fitted.size = sides; // the renderer takes nothing: nothing to fit to
        return fitted;
    }
    double good = tinyFactor;
    double bad = factor;
    for (int step = 0; step < 16 && scaled(sides, bad) != scaled(sides, good); ++step) {
        const double middle = (good + bad) / 2.0;
        if (limits.canMake(scaled(sides, middle)))
            good = middle;
        else
            bad = middle;
    }
    fitted.size = scaled(sides, good);
    fitted.limit = QStringLiteral("the largest framebuffer the renderer can make");
    // The size found is made once for real; should the renderer still
    // refuse it (short of memory for it just now), a tenth less each time.
    for (int step = 0; step < 8 && limits.makes && !limits.makes(fitted.size); ++step) {
        good *= 0.9;
        fitted.size = scaled(sides, good);
    }
    return fitted;
}

ShotLimits probeShotLimits(std::int64_t pixelsAsked)
{
    ShotLimits limits;
    if (const std::int64_t memory = availableMemory(); memory > 0)
        limits.maxPixels = memory / 4 * 3 / kShotBytesPerPixel;

    auto probe = std::make_shared<ProbeContext>();
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    probe->surface.setFormat(format);
    probe->surface.create();
    probe->context.setFormat(format);
    if (!probe->surface.isValid() || !probe->context.create() || !probe->context.makeCurrent(&probe->surface))
        return limits;
    QOpenGLExtraFunctions *gl = probe->context.extraFunctions();
    GLint texture = 0;
    GLint renderbuffer = 0;
    GLint viewport[2] = {0, 0};
    GLint samples = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    gl->glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    gl->glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    gl->glGetIntegerv(GL_MAX_SAMPLES, &samples);
    for (const GLint side : {texture, renderbuffer, viewport[0], viewport[1]})
        if (side > 0)
            limits.maxSide = std::min(limits.maxSide, int(side));
    probe->samples = std::clamp(int(samples), 1, 4);
    if (pixelsAsked <= kShotPixelsAlwaysInTime)
        limits.maxPixelsInTime = kShotPixelsAlwaysInTime;
    else if (const double seconds = clearAndResolveSeconds(*gl, kFrameTimeTestSize, probe->samples); seconds > 0.0) {
        const double perPixel =
            seconds * kShotFrameCostFactor / double(qint64(kFrameTimeTestSize.width()) * kFrameTimeTestSize.height());
        limits.maxPixelsInTime = std::max(kShotPixelsAlwaysInTime, std::int64_t(std::min(kShotFrameSeconds / perPixel, 1e15)));
    }
    probe->calls.texImage2DMultisample =
        reinterpret_cast<ProxyCalls::TexImage2DMultisample>(probe->context.getProcAddress("glTexImage2DMultisample"));
    probe->calls.getTexLevelParameteriv =
        reinterpret_cast<ProxyCalls::GetTexLevelParameteriv>(probe->context.getProcAddress("glGetTexLevelParameteriv"));
    probe->context.doneCurrent();
    limits.makes = [probe](const QSize &size) {
        if (!probe->context.makeCurrent(&probe->surface))
            return false;
        const bool complete = framebuffersComplete(*probe->context.extraFunctions(), size, probe->samples);
        probe->context.doneCurrent();
        return complete;
    };
    if (!probe->calls.texImage2DMultisample || !probe->calls.getTexLevelParameteriv) {
        limits.canMake = limits.makes; // no proxies: every test is made for real
        return limits;
    }
    limits.canMake = [probe](const QSize &size) {
        if (!probe->context.makeCurrent(&probe->surface))
            return false;
        const bool taken = proxiesTake(*probe->context.functions(), probe->calls, size, probe->samples);
        probe->context.doneCurrent();
        return taken;
    };
    return limits;
}

} // namespace vesk::app::shell
