// The contents panel in picture mode with sun shade and custom terrain
// colouring switched on: the panel shows the time row and the band row under
// their toggles. Each switched-on tint pushes the panel's last section (its
// add button at the panel's right edge) down:
// slope angle by its opacity slider only, sun shade and terrain colouring by
// their slider and their own row, so these two push it further by more
// than a line of text; with both on the pushes add up.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

QImage shoot(const std::vector<std::string> &extra)
{
    const fs::path home = vesk::test::freshProgramHome();
    // Tall enough for the whole panel, down to its last section.
    std::vector<std::string> args{"--shot",  "out.png",  "--shot-size", "1200x3600", "--shot-delay", "0",
                                  "--panel", "contents", "--goto",      "46.5, 8.0", "--range",      "40000"};
    args.insert(args.end(), extra.begin(), extra.end());
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return QImage(QString::fromStdString((home / "out.png").string())).convertToFormat(QImage::Format_RGB32);
}

// A strip of columns at the panel's right edge, where the sections' add
// buttons stand: the panel grows wider with some rows, but its right edge
// stays. The rows above the status bar.
int left(const QImage &p) { return p.width() - 40; }
int right(const QImage &p) { return p.width() - 12; }
int lastRow(const QImage &p) { return p.height() - 60; }

bool textured(const QImage &p, int y)
{
    for (int x = left(p) + 1; x < right(p); ++x)
        if (p.pixel(x, y) != p.pixel(left(p), y))
            return true;
    return false;
}

bool sameRows(const QImage &a, int ya, const QImage &b, int yb, int count)
{
    for (int i = 0; i < count; ++i)
        for (int x = left(a); x < right(a); ++x)
            if (a.pixel(x, ya + i) != b.pixel(x, yb + i))
                return false;
    return true;
}

constexpr int kBlock = 24;

// The last drawn row of the strip: the bottom of the panel's last
// section's add button.
int lastDrawnRow(const QImage &p)
{
    for (int y = lastRow(p); y > kBlock; --y)
        if (textured(p, y))
            return y;
    return -1;
}

// How far down the plain picture's last add button shows in `shot`; -1
// when the strips' last drawn rows are not the same button.
int pushDown(const QImage &plain, const QImage &shot)
{
    const int from = lastDrawnRow(plain);
    const int to = lastDrawnRow(shot);
    if (from < 0 || to < 0 || !sameRows(plain, from - kBlock + 1, shot, to - kBlock + 1, kBlock))
        return -1;
    return to - from;
}

} // namespace

TEST(TintRowsPicture, ContentsPanelShowsTheTimeAndBandRowsWhileTheirTintsAreOn)
{
    const QImage plain = shoot({});
    ASSERT_FALSE(plain.isNull());
    ASSERT_GT(lastDrawnRow(plain), plain.height() / 4) << "no panel section found";

    struct Run {
        const char *name;
        std::vector<std::string> args;
        int push = -1;
    };
    std::vector<Run> runs{
        {"slope angle", {"--overlay", "slopeAngle"}},
        {"sun shade", {"--overlay", "sunShade"}},
        {"terrain bands", {"--overlay", "terrainBands"}},
        {"both", {"--overlay", "sunShade", "--overlay", "terrainBands"}},
    };
    for (Run &run : runs) {
        SCOPED_TRACE(run.name);
        const QImage shot = shoot(run.args);
        ASSERT_EQ(shot.size(), plain.size());
        run.push = pushDown(plain, shot);
        EXPECT_GT(run.push, 0);
    }
    const int slider = runs[0].push;
    const int sun = runs[1].push;
    const int bands = runs[2].push;
    // A row of buttons (the time row) and a row with a list box (the band
    // row) under the slider, each higher than a line of text.
    EXPECT_GE(sun - slider, 16) << "sun " << sun << ", slider " << slider;
    EXPECT_GE(bands - slider, 16) << "bands " << bands << ", slider " << slider;
    EXPECT_EQ(runs[3].push, sun + bands);
}
