#pragma once
// The largest picture a picture run can make on this computer. A window
// larger than the renderer's framebuffers gives incomplete framebuffers: the
// globe never draws, the run waits out its whole settle time and writes an
// empty map. The size asked for is therefore fitted, keeping its shape, to
// what the renderer allows (its size limits, and a framebuffer of that size
// made as the globe makes its own), to the memory the run's buffers need,
// and to the frames a software renderer draws within the usual settle time
// (at 8192 x 8192 each of them took seconds, and the picture had not
// settled after 120 s).
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>

namespace vesk::app::shell {

struct ShotLimits {
    // The longest side any framebuffer may have (the least of the
    // renderer's texture, renderbuffer and viewport limits).
    int maxSide = std::numeric_limits<int>::max();
    // The most pixels the run's buffers may take together in memory.
    std::int64_t maxPixels = std::numeric_limits<std::int64_t>::max();
    // True when the renderer takes framebuffers of that size as the globe
    // makes its own, asked without making them; empty when no renderer
    // could be asked (no test is made then).
    std::function<bool(const QSize &)> canMake;
    // True when such framebuffers are made for real, complete: the one test
    // of the size a fit arrives at (it costs the time to clear them).
    std::function<bool(const QSize &)> makes;
    // The most pixels a frame may have for the picture to settle within the
    // usual settle time: a software renderer takes seconds for each frame
    // of a very large window, and a picture settles over some twenty
    // frames.
    std::int64_t maxPixelsInTime = std::numeric_limits<std::int64_t>::max();
};

// The seconds one frame of a picture run may take to draw at most.
inline constexpr double kShotFrameSeconds = 1.0;
// A picture of up to a 4K screen's pixels is never made smaller for its
// frame time: its size stays what was asked however busy the computer is
// (its frames then take longer, well within the settle time's cap).
inline constexpr std::int64_t kShotPixelsAlwaysInTime = std::int64_t(3840) * 2160;

// Bytes a picture run holds for each pixel of its window: the globe's
// four-sample colour and depth-stencil buffers, its resolved frame, the
// window's backing store and the two copies the capture takes.
inline constexpr std::int64_t kShotBytesPerPixel = 48;

// How many times a frame of the globe costs clearing and resolving its
// buffers: its passes (terrain, sky, symbols) and the window's composition
// of the frame, measured on a software renderer.
inline constexpr double kShotFrameCostFactor = 24.0;

struct FittedShotSize {
    QSize size;
    // Empty when the size asked for fits; otherwise which limit it met.
    QString limit;
};

// `wanted` when it fits `limits`. Otherwise each side is first cut to the
// longest side allowed, and then both sides are scaled alike (to within a
// pixel) to the largest size that the memory, the frame time and the
// renderer allow, which
// `makes`, when set, confirms (a tenth less each time it refuses). A side
// of 0 or less is kept as asked. When even a tiny framebuffer cannot be made
// only the sides are cut, so a renderer that refuses every test does not
// shrink runs further.
FittedShotSize fitShotSize(const QSize &wanted, const ShotLimits &limits);

// The limits of this computer's renderer and memory: an offscreen OpenGL
// context of the default format is made once and asked (its size limits,
// its proxy targets for canMake, and framebuffers made quietly, without
// Qt's warnings, for makes); the memory limit is three quarters of the
// memory available now over kShotBytesPerPixel. The frame time limit is
// measured there too: the globe's buffers at a test size are cleared and
// resolved as a frame does it, and a frame is taken to cost
// kShotFrameCostFactor times that, the pixels within kShotFrameSeconds
// allowed but never fewer than kShotPixelsAlwaysInTime. The frame time is
// measured only for a picture of more than kShotPixelsAlwaysInTime pixels
// (`pixelsAsked`): a smaller one is never made smaller for it, and its
// limit is kShotPixelsAlwaysInTime without the cost of clearing buffers of
// millions of samples. Without a context the renderer's limits stay open.
ShotLimits probeShotLimits(std::int64_t pixelsAsked = std::numeric_limits<std::int64_t>::max());

} // namespace vesk::app::shell
