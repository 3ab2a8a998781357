// The account window in picture mode (`--panel account`), signed out and
// signed in. Signed out it shows the sign-in page with its accent button;
// signed in (from an account file of an older version, which still held
// the token in the clear) the account page with the identity line, and the
// file is rewritten without the token. The pictures are read for the
// dialog's own colours.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Shot {
    QImage window;
    QImage dialog;
    fs::path home;
};

Shot shoot(const std::string &accountFile)
{
    Shot shot;
    shot.home = vesk::test::freshProgramHome();
    if (!accountFile.empty()) {
        fs::create_directories(shot.home / "data" / "QUORVALE" / "VESKGIS");
        vesk::test::writeFile(shot.home / "data" / "QUORVALE" / "VESKGIS" / "account.json", accountFile);
    }
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(
        shot.home, {"--shot", "out.png", "--shot-size", "1280x800", "--shot-delay", "0", "--panel", "account"},
        vesk::test::kOfflineProgramEnv);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    shot.window = QImage(QString::fromStdString((shot.home / "out.png").string())).convertToFormat(QImage::Format_RGB32);
    shot.dialog = QImage(QString::fromStdString((shot.home / "out-dialog.png").string())).convertToFormat(QImage::Format_RGB32);
    return shot;
}

int pixelsOf(const QImage &image, QRgb colour, int fromY, int toY)
{
    int hits = 0;
    for (int y = std::max(0, fromY); y < std::min(image.height(), toY); ++y)
        for (int x = 0; x < image.width(); ++x)
            hits += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return hits;
}

constexpr QRgb kStrip = 0xf85500; // the band's top strip and the submit button
constexpr QRgb kBody = 0x0e0f11;  // the body behind the pages

TEST(AccountWindowPicture, SignedOutShowsTheSignInPage)
{
    const Shot shot = shoot({});
    ASSERT_FALSE(shot.window.isNull());
    ASSERT_FALSE(shot.dialog.isNull()) << "no account window in the picture";
    EXPECT_GE(shot.dialog.width(), 460);
    // The strip along the band's top.
    EXPECT_GE(pixelsOf(shot.dialog, kStrip, 0, 3), shot.dialog.width() * 3 * 9 / 10);
    // Below the band: the dark body and a wide accent button (the submit
    // button, 40 px high, across the page).
    EXPECT_GT(pixelsOf(shot.dialog, kBody, 160, shot.dialog.height()), shot.dialog.width() * 40);
    EXPECT_GT(pixelsOf(shot.dialog, kStrip, 160, shot.dialog.height()), (shot.dialog.width() - 60) * 30);
    // The white provider buttons above the form.
    EXPECT_GT(pixelsOf(shot.dialog, 0xffffff, 160, shot.dialog.height()), (shot.dialog.width() - 60) * 3 * 30);
}

TEST(AccountWindowPicture, SignedInShowsTheAccountPage)
{
    const Shot shot = shoot(R"({"sessionToken":"tok-from-an-old-file","email":"ana@example.org","callsign":"Kestrel"})");
    ASSERT_FALSE(shot.dialog.isNull()) << "no account window in the picture";
    EXPECT_GE(pixelsOf(shot.dialog, kStrip, 0, 3), shot.dialog.width() * 3 * 9 / 10);
    // No submit button and no provider buttons on the account page.
    EXPECT_LT(pixelsOf(shot.dialog, kStrip, 160, shot.dialog.height()), 400);
    EXPECT_LT(pixelsOf(shot.dialog, 0xffffff, 160, shot.dialog.height()), shot.dialog.width() * 20);
    EXPECT_GT(pixelsOf(shot.dialog, kBody, 160, shot.dialog.height()), shot.dialog.width() * 100);
    // The account file no longer holds the token.
    const std::string file = vesk::test::readFile(shot.home / "data" / "QUORVALE" / "VESKGIS" / "account.json");
    EXPECT_EQ(file, R"({"callsign":"Kestrel","email":"ana@example.org"})");
}

} // namespace
