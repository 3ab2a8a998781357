// Picture mode signing in to a team server: the whole program against the
// stand-in on loopback TLS, trusting the stand-in's own authority by its
// fingerprint, with the server pane open. A good sign-in shows the signed-in
// pane (its page list, no sign-in button); a refused one the sign-in form.
// The pictures are read for the pane's own colours at this window size.
#include "tests/e2e/RunningProgram.h"
#include "tests/e2e/ServerShot.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TlsFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

namespace fs = std::filesystem;

namespace {

// The capture waits this long, so a sign-in that ends well before it is in the picture.
constexpr int kShotDelayMs = 30000;

using Shot = vesk::test::ServerShot;

Shot shoot(const fs::path &home, const std::string &name, const std::string &address, const std::string &fingerprint,
           const std::string &password)
{
    return vesk::test::shootServerPanel(home / name, "server", address, fingerprint, password, kShotDelayMs);
}

// Pixels of the primary button's accent colour in the side column.
int accentPixels(const QImage &image)
{
    int hits = 0;
    for (int y = 160; y < image.height() - 40; ++y)
        for (int x = image.width() / 2; x < image.width(); ++x)
            hits += (image.pixel(x, y) & 0xffffff) == 0xd97824;
    return hits;
}

// The side pane's background and the fill of its input boxes.
constexpr QRgb kPaneBackground = 0x20252a;
constexpr QRgb kFieldFill = 0x2a3036;
// The part of the side column the server pane fills at 1280x800, above the
// Contents pane (whose basemap box has the same fill).
constexpr int kPaneTop = 130;
constexpr int kPaneBottom = 420;

struct Run {
    int start = 0;
    int length = 0;
};

// The longest run of `colour` on row `y` in the right half of the image.
Run longestRun(const QImage &image, int y, QRgb colour)
{
    Run best, current;
    for (int x = image.width() / 2; x < image.width(); ++x) {
        if ((image.pixel(x, y) & 0xffffff) == colour) {
            if (current.length++ == 0)
                current.start = x;
            if (current.length > best.length)
                best = current;
        } else {
            current.length = 0;
        }
    }
    return best;
}

struct WideBox {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
    int ink = 0; // pixels inside it that are not its fill: icon, text, arrow
};

// The first box of the input fill in the server pane that is nearly as wide
// as the pane (nine tenths or more) and at least 16 rows high. The signed-in
// pane's page list is such a box, holding the open page's icon and name; the
// sign-in form's fields sit beside their labels and are narrower, and its
// button has the accent colour.
std::optional<WideBox> wideFieldBox(const QImage &image)
{
    int paneWidth = 0;
    for (int y = kPaneTop; y < kPaneBottom; ++y)
        paneWidth = std::max(paneWidth, longestRun(image, y, kPaneBackground).length);
    const auto fill = [&](int x, int y) { return (image.pixel(x, y) & 0xffffff) == kFieldFill; };
    for (int y = kPaneTop; y < kPaneBottom; ++y) {
        const Run run = longestRun(image, y, kFieldFill);
        if (run.length * 10 < paneWidth * 9)
            continue;
        WideBox box{y, y, run.start, run.start + run.length - 1, 0};
        // Down while both sides are still the fill (text rows break the run
        // between them).
        while (box.bottom + 1 < image.height() && fill(box.left + 1, box.bottom + 1) && fill(box.right - 1, box.bottom + 1))
            ++box.bottom;
        if (box.bottom - box.top + 1 < 16) {
            y = box.bottom;
            continue;
        }
        for (int by = box.top; by <= box.bottom; ++by)
            for (int bx = box.left; bx <= box.right; ++bx)
                box.ink += !fill(bx, by);
        return box;
    }
    return std::nullopt;
}

TEST(ServerPaneE2E, PictureModeSignsInAndShowsThePane)
{
    int argc = 1;
    char name[] = "server_pane_e2e_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto &tls = vesk::test::TlsFixtures::get();
    ASSERT_TRUE(tls.ok) << tls.error;
    vesk::test::TeamServerStandIn server(vesk::test::TlsFixtures::serverConfig(tls.leaf, {tls.ca}));
    ASSERT_TRUE(server.listen());
    const std::string address = "https://127.0.0.1:" + std::to_string(server.port());
    // The authority's SHA-256 as the option takes it: upper-case hex pairs joined by ":".
    const std::string fingerprint = tls.ca.digest(QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();

    const fs::path home = vesk::test::makeTempDir("serverpane");
    const auto launched = std::chrono::steady_clock::now();
    auto good = std::async(std::launch::async, shoot, home, "good", address, fingerprint, "correct horse");
    auto refused = std::async(std::launch::async, shoot, home, "refused", address, fingerprint, "wrong");
    // The stand-in answers from this thread's event loop while the runs go on.
    // It also notes when the identity is first read with a device token.
    const auto identityRead = [&] {
        for (const auto &r : server.requests("GET", "/api/me"))
            if (r.headers.value("authorization").startsWith("Bearer tok-"))
                return true;
        return false;
    };
    std::optional<std::chrono::steady_clock::time_point> signedInAt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while ((good.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready ||
            refused.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) &&
           std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!signedInAt && identityRead())
            signedInAt = std::chrono::steady_clock::now();
    }
    ASSERT_EQ(good.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const Shot signedIn = good.get();
    const Shot signedOut = refused.get();
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.output;
    ASSERT_EQ(signedOut.exitCode, 0) << signedOut.output;
    ASSERT_EQ(signedIn.picture.size(), QSize(1280, 800));

    // The good run signed in with a device token and read the identity with
    // it before the capture could happen.
    std::string log;
    for (const auto &r : server.requests())
        log += r.method.toStdString() + " " + r.rawPath.toStdString() + "\n";
    ASSERT_TRUE(signedInAt.has_value()) << log << signedIn.output;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(*signedInAt - launched).count(), kShotDelayMs - 2000)
        << "signed in too late to be sure the picture shows it";
    EXPECT_EQ(server.requests("POST", "/api/login").size(), 2u);

    // The refused run still shows the form with its accent-coloured button;
    // the signed-in pane has none and shows its page list instead.
    const int formAccent = accentPixels(signedOut.picture);
    const int paneAccent = accentPixels(signedIn.picture);
    EXPECT_GT(formAccent, 500);
    EXPECT_LT(paneAccent * 4, formAccent) << paneAccent << " vs " << formAccent;
    // The page list is there, showing the open page's name; the form has no such box.
    const std::optional<WideBox> pageList = wideFieldBox(signedIn.picture);
    ASSERT_TRUE(pageList) << "no page list in the signed-in picture";
    EXPECT_LE(pageList->bottom - pageList->top + 1, 60) << "one closed list, not a field of the fill";
    EXPECT_GT(pageList->ink, 150) << "the list shows no page name: " << pageList->ink << " ink pixels";
    const std::optional<WideBox> inForm = wideFieldBox(signedOut.picture);
    EXPECT_FALSE(inForm) << "the sign-in form matched as a page list at row " << (inForm ? inForm->top : -1);
    // The pictures stay for a look when VESK_KEEP_PICTURES names a folder.
    if (const char *keep = std::getenv("VESK_KEEP_PICTURES")) {
        signedIn.picture.save(QString::fromLocal8Bit(keep) + "/server-good.png");
        signedOut.picture.save(QString::fromLocal8Bit(keep) + "/server-refused.png");
    }
}

} // namespace
