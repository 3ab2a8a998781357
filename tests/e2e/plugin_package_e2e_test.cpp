// The whole program in picture mode given a plugin package on its command
// line: a package without permissions, made here with libzip, is installed
// and started, and its pane is what the picture shows; a second run in the
// same home with --panel plugins shows the installed plugin's card as
// running.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QString>

#include <zip.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A zip archive of the entries, written with libzip.
bool writePackage(const fs::path &path, const std::vector<std::pair<std::string, std::string>> &entries)
{
    int error = 0;
    zip_t *zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const auto &[name, content] : entries) {
        zip_source_t *source = zip_source_buffer(zip, content.data(), content.size(), 0);
        if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
    }
    return zip_close(zip) == 0;
}

// A picture of one colour as a data address, for the plugin to show.
std::string solidPicture(QRgb colour)
{
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + png.toBase64().toStdString();
}

// Pixels of `image` within `tolerance` of `colour` in each channel.
int pixelsNear(const QImage &image, QRgb colour, int tolerance, const QRect &region)
{
    int hits = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            hits += std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                    std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
        }
    return hits;
}

// Pixels where green stands out as in the running colour #7fa58a; the
// rest of the window is grey, white, orange or the map.
int greenishPixels(const QImage &image, const QRect &region)
{
    int hits = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            hits += qGreen(p) >= qRed(p) + 16 && qGreen(p) >= qBlue(p) + 8;
        }
    return hits;
}

constexpr QRgb kMagenta = 0xffff00ff;

} // namespace

TEST(PluginPackageE2E, APackageOnTheCommandLineRunsAndShowsItsPane)
{
    const fs::path home = vesk::test::freshProgramHome();
    const fs::path package = vesk::test::makeTempDir("package") / "hello.veskplugin";
    const std::string main = R"(
export function activate() {
    const pane = vesk.ui.pane({ title: 'Hello Package', icon: 'extension' });
    pane.heading('Hello from the package');
    pane.image('swatch', { height: 160 });
    pane.set('swatch', ')" + solidPicture(kMagenta) +
                             R"(');
    // After the window has shown the Plugins page for the new install.
    setTimeout(() => pane.show(), 800);
    console.log('hello running');
}
)";
    ASSERT_TRUE(writePackage(package, {{"hello/plugin.json", R"({"id": "com.example.hello", "name": "Hello Package",
        "version": "1.2.3", "description": "Shows a swatch.", "permissions": []})"},
                                       {"hello/main.js", main}}));

    const std::vector<std::string> shot{"--shot", "shot.png", "--shot-size", "800x600", "--shot-delay", "2000"};
    std::vector<std::string> first = shot;
    first.push_back(package.string());
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(home, first, vesk::test::kOfflineProgramEnv);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const QImage picture = QImage(QString::fromStdString((home / "shot.png").string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(800, 600));
    picture.save(QString::fromStdString((home / "first.png").string()));
    const QRect side(300, 130, 480, 250); // the upper side page, right of the map
    EXPECT_GT(pixelsNear(picture, kMagenta, 0, side), 5000) << "the plugin's pane with its swatch is on screen";
    EXPECT_TRUE(fs::exists(vesk::test::programDataFolder(home) / "plugins" / "com.example.hello" / "plugin.json"));

    // The same home again, asking for the Plugins page, after the author
    // changed the installed main.js to leave the side panel alone: the
    // card says Running.
    const fs::path installed = vesk::test::programDataFolder(home) / "plugins" / "com.example.hello" / "main.js";
    std::string quiet = vesk::test::readFile(installed);
    const std::string show = "setTimeout(() => pane.show(), 800);";
    ASSERT_NE(quiet.find(show), std::string::npos);
    quiet.replace(quiet.find(show), show.size(), "");
    vesk::test::writeFile(installed, quiet);
    const vesk::test::ProgramRun again = vesk::test::runProgramToEnd(
        home, {"--shot", "shot2.png", "--shot-size", "800x600", "--shot-delay", "2000", "--panel", "plugins"},
        vesk::test::kOfflineProgramEnv);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    const QImage cards = QImage(QString::fromStdString((home / "shot2.png").string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(cards.size(), QSize(800, 600));
    EXPECT_EQ(pixelsNear(cards, kMagenta, 0, side), 0) << "the plugin's pane stays away";
    EXPECT_GT(greenishPixels(cards, side), 20) << "the state label in the running colour";
    EXPECT_EQ(greenishPixels(picture, side), 0) << "the first picture has no card on screen";
}
