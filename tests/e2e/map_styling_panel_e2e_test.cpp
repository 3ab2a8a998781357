// The Contents panel in picture mode shows the "Map styling" section with
// one switch per tweak of the shipped catalogue, between the document's
// layers and the overlays: counted as the unchecked boxes in the panel's
// check column above the first checked one (the UTM / MGRS grid, switched
// on from the command line), after the styling rows and the graticule row.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The accent colour of a checked box.
bool orange(QRgb p) { return qRed(p) > 150 && qRed(p) > qGreen(p) + 50 && qGreen(p) > qBlue(p) + 30; }

// The panel's columns: the right quarter of the picture (the map's own
// controls stand left of it).
int panelLeft(const QImage &p) { return p.width() * 3 / 4; }

// The box drawn in the check column: its edge differs from the row behind it.
bool edge(const QImage &p, int x, int y, QRgb behind)
{
    const QRgb c = p.pixel(x, y);
    return std::abs(qGray(c) - qGray(behind)) > 25;
}

struct Box {
    int left = -1, right = -1, top = -1, bottom = -1;
};

// The first checked box below `from` in the panel.
Box firstCheckedBox(const QImage &p, int from)
{
    Box box;
    for (int y = from; y < p.height() - 40 && box.top < 0; ++y)
        for (int x = panelLeft(p); x < p.width(); ++x)
            if (orange(p.pixel(x, y))) {
                box.top = y;
                break;
            }
    if (box.top < 0)
        return box;
    box.left = p.width();
    for (int y = box.top; y < box.top + 30; ++y)
        for (int x = panelLeft(p); x < p.width(); ++x)
            if (orange(p.pixel(x, y))) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

// Unchecked boxes above the checked one: a run of edge pixels down the
// box's left column, about as tall as the box, topped by an edge along the
// box's top.
std::vector<int> uncheckedBoxesAbove(const QImage &p, const Box &box, int from)
{
    const int height = box.bottom - box.top + 1;
    const auto topEdge = [&](int y) {
        const QRgb behind = p.pixel(box.left - 4, y);
        for (int x = box.left; x <= box.right; ++x)
            if (!edge(p, x, y, behind))
                return false;
        return true;
    };
    std::vector<int> tops;
    int run = 0;
    for (int y = from; y < box.top; ++y) {
        if (edge(p, box.left, y, p.pixel(box.left - 4, y))) {
            ++run;
            continue;
        }
        if (run >= height - 3 && run <= height + 3 && topEdge(y - run))
            tops.push_back(y - run);
        run = 0;
    }
    return tops;
}

int shippedTweaks()
{
    std::ifstream in(fs::path(VESK_SOURCE_DIR) / "data/files/style-tweaks.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text.str()));
    return int(document.object().value("tweaks").toArray().size());
}

} // namespace

TEST(MapStylingPanelPicture, TheSectionListsEveryShippedTweakAboveTheOverlays)
{
    const fs::path home = vesk::test::freshProgramHome();
    const std::vector<std::string> args{"--shot", "out.png", "--shot-size", "1200x1400", "--shot-delay",
                                        "0",      "--panel", "contents",    "--overlay", "utm"};
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const QImage picture = QImage(QString::fromStdString((home / "out.png").string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(1200, 1400));

    // Below the ribbon and the panel's title bar.
    constexpr int kBelowTitle = 180;
    const Box grid = firstCheckedBox(picture, kBelowTitle);
    ASSERT_GE(grid.top, 0) << "no checked row in the panel";
    ASSERT_GE(grid.bottom - grid.top, 8);
    ASSERT_LE(grid.bottom - grid.top, 24);
    const std::vector<int> above = uncheckedBoxesAbove(picture, grid, kBelowTitle);
    const int tweaks = shippedTweaks();
    ASSERT_GT(tweaks, 0);
    std::string where;
    for (int y : above)
        where += std::to_string(y) + " ";
    EXPECT_EQ(int(above.size()), tweaks + 1) << "boxes at " << where << "above the checked one at " << grid.top;
    // One row under the other, evenly spaced within the styling section.
    for (size_t i = 2; i + 2 < above.size(); ++i)
        EXPECT_EQ(above[i] - above[i - 1], above[1] - above[0]) << where;
}
