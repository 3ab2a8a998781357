// The picture size fitted to this computer's real renderer: what the fit
// gives can be made as the globe makes its framebuffers, with Qt's own
// framebuffer class, and asking the renderer leaves no warning behind.
#include "app/shell/ShotLimits.h"

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QStringList>

#include <cstdint>
#include <limits>

namespace {

QStringList warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings << text;
}

// Qt's framebuffer of the globe's kind (four samples, depth and stencil)
// and its resolved frame, both complete at `size`.
bool qtMakes(const QSize &size)
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return false;
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    format.setSamples(4);
    QOpenGLFramebufferObject multisampled(size, format);
    QOpenGLFramebufferObject resolved(size);
    const bool made = multisampled.isValid() && resolved.isValid();
    context.doneCurrent();
    return made;
}

TEST(ShotLimits, AnOversizedPictureIsFittedToAFramebufferTheRendererMakes)
{
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    vesk::app::shell::ShotLimits limits = vesk::app::shell::probeShotLimits();
    qInstallMessageHandler(previous);
    ASSERT_TRUE(limits.canMake && limits.makes) << "no OpenGL context could be made";
    EXPECT_GE(limits.maxSide, 4096);
    EXPECT_GT(limits.maxPixels, 0);
    // Measured, and never below a 4K screen however busy the computer is.
    EXPECT_GE(limits.maxPixelsInTime, vesk::app::shell::kShotPixelsAlwaysInTime);
    EXPECT_LT(limits.maxPixelsInTime, std::numeric_limits<std::int64_t>::max());

    // The memory limit left open here: the renderer's own limits decide.
    limits.maxPixels = std::numeric_limits<std::int64_t>::max();
    for (const QSize wanted : {QSize(100000, 100000), QSize(16384, 16384), QSize(40000, 300), QSize(1280, 720)}) {
        warnings.clear();
        qInstallMessageHandler(keepWarnings);
        const vesk::app::shell::FittedShotSize fitted = vesk::app::shell::fitShotSize(wanted, limits);
        qInstallMessageHandler(previous);
        const std::string what = std::to_string(wanted.width()) + "x" + std::to_string(wanted.height());
        EXPECT_TRUE(warnings.isEmpty()) << what << ": " << warnings.join('\n').toStdString();
        EXPECT_LE(fitted.size.width(), limits.maxSide) << what;
        EXPECT_LE(fitted.size.height(), limits.maxSide) << what;
        EXPECT_EQ(fitted.limit.isEmpty(), fitted.size == wanted) << what;
        EXPECT_TRUE(limits.canMake(fitted.size)) << what;
        if (!fitted.limit.isEmpty())
            EXPECT_TRUE(limits.makes(fitted.size)) << what << ": the fit cannot be made for real";
        // A fit small enough to be made whole by Qt's framebuffer class too
        // (tried only where that costs a few hundred megabytes at most).
        if (qint64(fitted.size.width()) * fitted.size.height() <= 16'000'000) {
            EXPECT_TRUE(qtMakes(fitted.size)) << what;
        }
    }
}

TEST(ShotLimits, APictureOfAScreenOrLessIsNeverCutForItsFrameTime)
{
    // Not measured for such a picture (its limit is the 4K screen's pixels),
    // so it keeps its size; the renderer's limits are asked as ever.
    for (const QSize wanted : {QSize(900, 700), QSize(3840, 2160)}) {
        const std::string what = std::to_string(wanted.width()) + "x" + std::to_string(wanted.height());
        const vesk::app::shell::ShotLimits limits = vesk::app::shell::probeShotLimits(qint64(wanted.width()) * wanted.height());
        ASSERT_TRUE(limits.canMake && limits.makes) << "no OpenGL context could be made";
        EXPECT_EQ(limits.maxPixelsInTime, vesk::app::shell::kShotPixelsAlwaysInTime) << what;
        EXPECT_GE(limits.maxSide, 4096) << what;
        const vesk::app::shell::FittedShotSize fitted = vesk::app::shell::fitShotSize(wanted, limits);
        EXPECT_EQ(fitted.size, wanted) << what;
        EXPECT_TRUE(fitted.limit.isEmpty()) << what;
    }
    // One pixel more is measured again.
    const vesk::app::shell::ShotLimits larger = vesk::app::shell::probeShotLimits(vesk::app::shell::kShotPixelsAlwaysInTime + 1);
    EXPECT_GE(larger.maxPixelsInTime, vesk::app::shell::kShotPixelsAlwaysInTime);
    EXPECT_LT(larger.maxPixelsInTime, std::numeric_limits<std::int64_t>::max());
}

} // namespace
