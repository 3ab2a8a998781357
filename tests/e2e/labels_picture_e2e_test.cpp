// The offline name layers in picture mode: the program reads the label
// archive the build laid beside it, and switching a layer on by its overlay
// name puts its labels on the map. Over northern France the town names
// show; over the open Pacific the ocean names show in their light blues.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

QImage shoot(const std::string &place, const std::string &range, const std::vector<std::string> &extra)
{
    const fs::path home = vesk::test::freshProgramHome();
    std::vector<std::string> args{"--shot", "out.png", "--shot-size", "1200x800", "--shot-delay",
                                  "1500",   "--goto",  place,         "--range",  range};
    args.insert(args.end(), extra.begin(), extra.end());
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("Offline labels are not installed"), std::string::npos) << run.output;
    return QImage(QString::fromStdString((home / "out.png").string())).convertToFormat(QImage::Format_RGB32);
}

// The map between the ribbon and the status bar, clear of the map buttons
// and of the Contents panel on the right (whose switches show the change).
QRect mapArea(const QImage &p) { return QRect(10, 140, p.width() * 7 / 10, p.height() - 200); }

int differing(const QImage &a, const QImage &b)
{
    int n = 0;
    const QRect area = mapArea(a);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

bool isBluish(QRgb pixel)
{
    const QColor c = QColor::fromRgb(pixel);
    return c.blue() > 150 && c.blue() - c.red() > 60;
}

// Pixels of light blue in `b` that `a` does not show: blue well above red,
// and far from `a`'s colour there (the map's own water is blue too, so blue
// text over the sea counts where it stands out from it).
int newBluish(const QImage &a, const QImage &b)
{
    int n = 0;
    const QRect area = mapArea(a);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb was = a.pixel(x, y), now = b.pixel(x, y);
            const int distance =
                std::abs(qRed(was) - qRed(now)) + std::abs(qGreen(was) - qGreen(now)) + std::abs(qBlue(was) - qBlue(now));
            n += isBluish(now) && distance > 90;
        }
    return n;
}

} // namespace

TEST(LabelsPicture, TownAndOceanNamesShowWhenSwitchedOn)
{
    const QImage france = shoot("48.85, 2.35", "600000", {});
    const QImage towns = shoot("48.85, 2.35", "600000", {"--overlay", "placeNames"});
    ASSERT_FALSE(france.isNull());
    ASSERT_EQ(towns.size(), france.size());
    // Dozens of town names, each some hundred pixels of text and halo.
    EXPECT_GT(differing(france, towns), 3000);
    EXPECT_LT(newBluish(france, towns), 20) << "town names are not blue";

    const QImage pacific = shoot("0, -150", "12000000", {});
    const QImage oceans = shoot("0, -150", "12000000", {"--overlay", "oceanNames"});
    ASSERT_EQ(oceans.size(), pacific.size());
    // At least the ocean's own name and its point; the seas and undersea
    // names of the view's zoom too once the globe knows its scale.
    EXPECT_GT(differing(pacific, oceans), 250);
    EXPECT_GT(newBluish(pacific, oceans), 15);
}
