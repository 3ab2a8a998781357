// Picture mode's settle wait and what it writes, against a window double.
#include "app/shell/PictureMode.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <QDir>
#include <unistd.h>

namespace {

using namespace vesk::app::shell;

// Drives picture mode's capture step with a clock moved by hand and a window whose answers each
// test sets, so a wait of minutes passes at once. shotTo starts a context; runShot adds the
// window, the clock and the finish callback, then calls captureShot tick by tick until an exit
// code arrives. Tests that change the window midway, or go on after the finish, wire the context
// themselves. Pictures and their companion files are really written to a temporary folder and read
// back. Size texts, size fitting and window set-up are tested by calling their functions directly.
class FakeWindow : public ShotWindow {
public:
    bool settled = true;
    bool downloading = false;
    bool printOk = true;
    QSize pictureSize{320, 200};
    QString askedAddress;
    bool isMapSettled() override { return settled; }
    bool isDownloadRunning() override { return downloading; }
    QPixmap grabWindow() override
    {
        QPixmap pixmap(pictureSize);
        pixmap.fill(Qt::darkBlue);
        return pixmap;
    }
    QString addressAtText(const QString &text) override
    {
        // Kept so that a test can check which text the capture step passed on.
        askedAddress = text;
        // The middle dot is not ASCII, so reading the address file back also checks that it was
        // written as UTF-8.
        return QStringLiteral("12 Main St · Jackson");
    }
    bool printLayoutTo(const QString &path) override
    {
        // Success leaves an empty file at the path, failure leaves none.
        if (printOk)
            QFile(path).open(QIODevice::WriteOnly);
        return printOk;
    }
};

// A context that writes the picture to `file` once `delayMs` have passed.
ShotContext shotTo(const std::filesystem::path &file, int delayMs)
{
    ShotContext context;
    context.delayMs = delayMs;
    context.shotPath = QString::fromStdString(file.string());
    return context;
}

struct ShotRun {
    // Stays empty when the run never finished in the time given, so comparing it with a number
    // fails for a hung run as well as for a wrong code.
    std::optional<int> exitCode;
    int ticks = 0;
};

// Ticks the capture step every 200 ms of fake time until it finishes.
ShotRun runShot(FakeWindow &window, ShotContext context, qint64 stopAfterMs = 200000)
{
    ShotRun run;
    qint64 now = 0;
    context.window = &window;
    context.elapsedMs = [&now] { return now; };
    context.finish = [&run](int code) { run.exitCode = code; };
    while (!run.exitCode && now <= stopAfterMs) {
        // The clock moves before the step, so the first capture step sees 200 ms, not 0, and after
        // n ticks the time is n * 200 ms.
        now += kShotTickMs;
        ++run.ticks;
        captureShot(context);
    }
    return run;
}

TEST(PictureMode, SizeAndDelayTexts)
{
    struct SizeCase {
        const char *text;
        // No value means the text is not of the form "WxH" with one small x. A side that is
        // missing or no number gives 0 instead, so "1280x" still yields a width.
        std::optional<QSize> expected;
    };
    const SizeCase sizes[] = {
        {"1600x900", QSize(1600, 900)},
        {"1280x", QSize(1280, 0)},
        {"axb", QSize(0, 0)},
        {"1280X720", std::nullopt},
        {"1x2x3", std::nullopt},
        {"", std::nullopt},
        {"x", QSize(0, 0)},
        {"16384x16384", QSize(16384, 16384)},
        // Larger windows crash the window system's picture buffers: capped.
        {"40000x40000", QSize(16384, 16384)},
        {"30000x900", QSize(16384, 900)},
        {"99999999999x10", QSize(0, 10)}, // no 32-bit integer
    };
    for (const auto &c : sizes)
        EXPECT_EQ(parseShotSize(QString::fromLatin1(c.text)), c.expected) << c.text;
    EXPECT_EQ(parseShotDelay("1200"), 1200);
    // Text that is no number counts as no delay, not as an error.
    EXPECT_EQ(parseShotDelay("soon"), 0);
    EXPECT_EQ(parseShotDelay(""), 0);
}

TEST(PictureMode, WaitsForTheDelayThenWritesThePicture)
{
    const auto dir = vesk::test::makeTempDir("shot");
    FakeWindow window;
    ShotContext context = shotTo(dir / "a.png", 1200);
    const ShotRun run = runShot(window, context);
    ASSERT_TRUE(run.exitCode);
    EXPECT_EQ(*run.exitCode, 0);
    EXPECT_EQ(run.ticks, 6); // the first tick at or after 1,200 ms
    QImage written(context.shotPath);
    EXPECT_EQ(written.size(), QSize(320, 200));
}

TEST(PictureMode, ZeroDelayCapturesOnTheFirstTick)
{
    const auto dir = vesk::test::makeTempDir("shot");
    FakeWindow window;
    ShotContext context = shotTo(dir / "a.png", 0);
    EXPECT_EQ(runShot(window, context).ticks, 1);
}

// runShot stops at the first finish, so the steps after it are made by hand on the same context.
TEST(PictureMode, ThePictureIsTakenOnceWhateverStepsFollow)
{
    // Steps come from the timer and from every frame on screen: after the
    // picture, neither writes it again nor finishes the run again.
    const auto dir = vesk::test::makeTempDir("shot");
    FakeWindow window;
    ShotContext context = shotTo(dir / "a.png", 0);
    qint64 now = 0;
    context.window = &window;
    context.elapsedMs = [&now] { return now; };
    // A list rather than a single code, so that a second finish would show as a second entry.
    std::vector<int> codes;
    context.finish = [&codes](int c) { codes.push_back(c); };
    captureShot(context);
    ASSERT_EQ(codes, std::vector<int>{0});
    // With the first picture gone, a file at this path at the end could only come from a second
    // write.
    ASSERT_TRUE(QFile::remove(context.shotPath));
    window.settled = false;
    // The last step lies past the settle cap with the map unsettled, the state in which a run
    // still waiting would be captured and failed with 1.
    for (const qint64 step : {qint64(0), qint64(1), qint64(kShotTickMs), kShotSettleCapMs + 1}) {
        now = step;
        captureShot(context);
    }
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_FALSE(QFile::exists(context.shotPath));
}

TEST(PictureMode, WaitsWhileTheMapOrADownloadIsBusy)
{
    const auto dir = vesk::test::makeTempDir("shot");
    FakeWindow window;
    window.downloading = true;
    ShotContext context = shotTo(dir / "a.png", 0);
    qint64 now = 0;
    context.window = &window;
    context.elapsedMs = [&now] { return now; };
    std::optional<int> code;
    context.finish = [&code](int c) { code = c; };
    // Ten ticks make 2,000 ms: past the delay of 0 and far below the settle cap, so only the
    // download holds the picture back.
    for (int i = 0; i < 10; ++i) {
        now += kShotTickMs;
        captureShot(context);
    }
    EXPECT_FALSE(code);
    window.downloading = false;
    // One tick after the download ends is enough; no new wait starts.
    now += kShotTickMs;
    captureShot(context);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
}

TEST(PictureMode, AMapThatNeverSettledIsCapturedButFails)
{
    const auto dir = vesk::test::makeTempDir("shot");
    FakeWindow window;
    window.settled = false;
    ShotContext context = shotTo(dir / "a.png", 1200);
    const ShotRun run = runShot(window, context);
    ASSERT_TRUE(run.exitCode);
    EXPECT_EQ(*run.exitCode, 1);
    // 600 ticks of 200 ms. The delay of 1,200 ms is long over by then, and the picture is still
    // written so that there is something to look at beside the failing code.
    EXPECT_EQ(run.ticks, 600); // 120 s cap
    EXPECT_TRUE(QFile::exists(context.shotPath));
}

TEST(PictureMode, LongDelayCapturesAfterItSettledOrNot)
{
    const auto dir = vesk::test::makeTempDir("shot");
    FakeWindow window;
    ShotContext context = shotTo(dir / "a.png", 150000);
    const ShotRun run = runShot(window, context, 300000);
    // 150,000 / 200 = 750: the settle cap of 120 s does not cut a longer delay short.
    EXPECT_EQ(run.ticks, 750);
    EXPECT_EQ(run.exitCode, 0);
}

TEST(PictureMode, CompanionFilesAndMissingFolders)
{
    const auto dir = vesk::test::makeTempDir("shot");
    FakeWindow window;
    ShotContext context = shotTo(dir / "out" / "deeper" / "x.png", 0);
    context.addressAt = QStringLiteral("43.7, -110.8");
    // The address file lives next to the picture, in the folder made for it.
    const ShotRun run = runShot(window, context);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(window.askedAddress, "43.7, -110.8");
    // The ending is added to the whole picture name, giving x.png.address.txt.
    QFile address(context.shotPath + ".address.txt");
    ASSERT_TRUE(address.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(address.readAll()), QStringLiteral("12 Main St · Jackson"));
    // Only the last suffix is split off, so a dot inside the name stays where it is.
    EXPECT_EQ(dialogPicturePath("/tmp/maps/x.final.png"), "/tmp/maps/x.final-dialog.png");
}

TEST(PictureMode, FailuresGiveExitOne)
{
    struct Case {
        const char *name;
        std::string file;
        bool printOk;
        bool withPrint;
        int expected;
    };
    const auto dir = vesk::test::makeTempDir("shot");
    std::filesystem::create_directories(dir / "locked");
    // Without the write permission the folder can be entered but no file can be made in it.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool root = geteuid() == 0; // root writes anywhere
    const Case cases[] = {
        {"unknown_format", (dir / "a.notanimageformat").string(), true, false, 1},
        {"print_fails", (dir / "b.png").string(), false, true, 1},
        {"print_succeeds", (dir / "c.png").string(), true, true, 0},
        {"no_suffix", (dir / "plain").string(), true, false, 1},
    };
    for (const auto &c : cases) {
        FakeWindow window;
        window.printOk = c.printOk;
        ShotContext context = shotTo(c.file, 0);
        if (c.withPrint)
            context.printPath = QString::fromStdString((dir / (std::string(c.name) + ".pdf")).string());
        EXPECT_EQ(runShot(window, context).exitCode, c.expected) << c.name;
    }
    if (!root) {
        FakeWindow window;
        ShotContext context = shotTo(dir / "locked" / "x.png", 0);
        EXPECT_EQ(runShot(window, context).exitCode, 1);
    }
}

TEST(PictureMode, LastVisibleDialogIsWritten)
{
    const auto dir = vesk::test::makeTempDir("shot");
    QDialog first;
    first.resize(100, 50);
    first.show();
    QDialog second;
    second.resize(140, 70);
    second.show();
    FakeWindow window;
    ShotContext context = shotTo(dir / "a.png", 0);
    EXPECT_EQ(runShot(window, context).exitCode, 0);
    QImage dialog(QString::fromStdString((dir / "a-dialog.png").string()));
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog.size() == QSize(100, 50) || dialog.size() == QSize(140, 70));
    // The one left is that of the dialog that comes last among the top-level widgets.
    QDialog *last = nullptr;
    // There is no break, so the last match wins. The order of the top-level widgets is not that in
    // which the dialogs were shown, so it is looked up here instead of expecting `second`.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget == &first || widget == &second)
            last = static_cast<QDialog *>(widget);
    ASSERT_TRUE(last);
    // A widget's size is in logical pixels, the picture's in device pixels.
    EXPECT_EQ(dialog.size(), last->size() * last->devicePixelRatio());
}

TEST(PictureMode, ShowingTheWindowKeepsItsOwnSizeForBadSizeText)
{
    QWidget a;
    a.resize(640, 480);
    // A capital X is no size text, so the window keeps the size set before.
    showShotWindow(&a, "1280X720");
    EXPECT_EQ(a.size(), QSize(640, 480));
    EXPECT_TRUE(a.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(a.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(a.testAttribute(Qt::WA_ShowWithoutActivating));
    QWidget b;
    showShotWindow(&b, "800x600");
    EXPECT_EQ(b.size(), QSize(800, 600));
}

// The size asked for is fitted to what the renderer and the memory allow:
// sides cut to the longest one, then both scaled alike to the largest size
// the memory, the frame time and the renderer's framebuffers take; a fit
// that was needed names the limit it met, once.
TEST(PictureMode, PictureSizesAreFittedToWhatTheRendererCanMake)
{
    // A renderer that makes framebuffers of at most 9,000,000 pixels.
    const auto upTo = [](qint64 pixels) {
        // Widened before multiplying: 100000 x 100000 is 10,000,000,000, too much for an int. The
        // pixel count is captured by value because the returned function outlives this call.
        return [pixels](const QSize &size) { return qint64(size.width()) * size.height() <= pixels; };
    };
    struct Case {
        const char *what;
        QSize wanted;
        // An empty function or a left-out frame limit sets no bound.
        ShotLimits limits;
        // Cutting a side does not keep the proportions (40000x300 becomes 16384x300), but the
        // pixel limits do: 8000x4000 is 32 million pixels, so 8 million allow a quarter, which
        // halves each side to 4000x2000. A renderer that refuses every size leaves just the side
        // cut, and a size with a zero side comes back as it was.
        QSize fitted;
        // Empty when nothing was cut. Where memory and frame time both bind, the smaller one is
        // named.
        QString limit;
    } cases[] = {
        {"fits", {1600, 900}, {16384, 1'000'000'000, upTo(9'000'000)}, {1600, 900}, {}},
        {"a side too long",
         {40000, 300},
         {16384, 1'000'000'000, upTo(9'000'000)},
         {16384, 300},
         "the renderer's longest side of 16384 pixels"},
        {"both sides too long",
         {100000, 100000},
         {16384, 1'000'000'000'000, {}},
         {16384, 16384},
         "the renderer's longest side of 16384 pixels"},
        {"more pixels than the memory holds",
         {8000, 4000},
         {16384, 8'000'000, {}},
         {4000, 2000},
         "the memory free for its buffers"},
        {"a framebuffer the renderer refuses",
         {6000, 3000},
         {16384, 1'000'000'000, upTo(4'500'000)},
         {2999, 1499},
         "the largest framebuffer the renderer can make"},
        {"a renderer that refuses everything",
         {20000, 100},
         {16384, 1'000'000'000, [](const QSize &) { return false; }},
         {16384, 100},
         "the renderer's longest side of 16384 pixels"},
        {"frames that take too long to draw",
         {8000, 4000},
         {16384, 1'000'000'000, {}, {}, 8'000'000},
         {4000, 2000},
         "the time its frames take to draw"},
        {"the frame time below the memory",
         {8000, 4000},
         {16384, 8'000'000, {}, {}, 2'000'000},
         {2000, 1000},
         "the time its frames take to draw"},
        {"the memory below the frame time",
         {8000, 4000},
         {16384, 2'000'000, {}, {}, 8'000'000},
         {2000, 1000},
         "the memory free for its buffers"},
        {"no size", {0, 700}, {16384, 1'000, upTo(10)}, {0, 700}, {}},
    };
    for (const Case &c : cases) {
        const FittedShotSize fitted = fitShotSize(c.wanted, c.limits);
        EXPECT_EQ(fitted.limit, c.limit) << c.what;
        // The exact size is not compared for a framebuffer limit. 6000x3000 against 4,500,000
        // pixels comes to about 3000x1500, and a pixel less is as good, so the checks are that it
        // fits, that two pixels more a side do not, and that the 2:1 shape is kept.
        if (c.limits.canMake && c.limit == QLatin1String("the largest framebuffer the renderer can make")) {
            // The largest the renderer takes, to within a pixel a side.
            EXPECT_TRUE(c.limits.canMake(fitted.size)) << c.what;
            EXPECT_FALSE(c.limits.canMake(fitted.size + QSize(2, 2))) << c.what;
            EXPECT_NEAR(double(fitted.size.width()) / fitted.size.height(), 2.0, 0.01) << c.what;
        } else {
            EXPECT_EQ(fitted.size, c.fitted) << c.what;
        }
    }

    // The window of a picture run takes the fitted size.
    QWidget window;
    const ShotLimits small{16384, 1'000'000'000, upTo(4'500'000)};
    showShotWindow(&window, "6000x3000", &small);
    EXPECT_TRUE(small.canMake(window.size())) << window.size().width() << "x" << window.size().height();
    // A lower bound as well, since a window cut far too small would also pass the check above;
    // 2999x1499 is 4,495,501 pixels.
    EXPECT_GT(window.width() * window.height(), 4'400'000);
}

} // namespace
