// The Performance page against the stand-in (the six series, their value
// texts, polling only while shown) and the graph read back by its pixels.
#include "app/server/ui/PerformancePage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/Sparkline.h"
#include "tests/app/server/AdminPagesFixture.h"

#include <QImage>

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace vesk::app::server::ui;
using vesk::test::AdminPageTest;
using vesk::test::waitUntil;

namespace {

// Holds no alpha byte. QImage::pixel() returns one, which is why the comparisons mask with
// 0xffffff.
constexpr QRgb kOutline = 0x2e353b;

// Paints the widget into memory without showing it. The pixel positions in the tests are tied to
// the default size of 200 x 74.
QImage draw(Sparkline &s, QSize size = QSize(200, 74))
{
    s.resize(size);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    s.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // on black, without the window background
    return image;
}

// Tests for a range of orange shades instead of one exact colour, so line pixels blended with the
// black ground can count too. The grey outline fails on red (46), and white text fails because its
// green is not below its red.
bool accentLike(QRgb c) { return qRed(c) > 120 && qGreen(c) > 50 && qGreen(c) < qRed(c) - 40 && qBlue(c) < 60; }

int accentPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += accentLike(image.pixel(x, y));
    return n;
}

bool accentInColumn(const QImage &image, int x, int fromY, int toY)
{
    for (int y = fromY; y <= toY; ++y)
        if (accentLike(image.pixel(x, y)))
            return true;
    return false;
}

// QRect::bottom() and right() are the last row and column inside the area, hence the <= in the
// loops. The outline has a grey value of about 51 and stays under the threshold.
int lightPixels(const QImage &image, QRect area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += qGray(image.pixel(x, y)) > 110;
    return n;
}

TEST(SparklineTest, OutlineHeaderAndLineByPixels)
{
    Sparkline s(QStringLiteral("Server CPU"), QStringLiteral("%"));
    EXPECT_EQ(s.minimumHeight(), 74);
    s.setValues({0, 10});
    const QImage image = draw(s);
    if (const char *keep = std::getenv("VESK_KEEP_PICTURES"))
        image.scaled(800, 296).save(QString::fromLocal8Bit(keep) + "/sparkline.png");
    // The outline sits on the outermost pixels under the 18 px header strip.
    for (const QPoint p : {QPoint(0, 40), QPoint(199, 60), QPoint(120, 18), QPoint(150, 73)})
        EXPECT_EQ(image.pixel(p) & 0xffffff, kOutline) << p.x() << "," << p.y();
    // One row above the outline, which proves that the graph starts at row 18 and not earlier.
    EXPECT_NE(image.pixel(120, 17) & 0xffffff, kOutline);
    // Title at the left and value at the right of the header strip.
    EXPECT_GT(lightPixels(image, QRect(0, 0, 60, 16)), 20);
    EXPECT_GT(lightPixels(image, QRect(150, 0, 50, 16)), 20);
    EXPECT_EQ(lightPixels(image, QRect(70, 0, 70, 16)), 0) << "nothing between the two texts";
    // The line from the bottom-left corner up to 4 px under the top at the right.
    EXPECT_TRUE(accentInColumn(image, 2, 70, 73));
    // The line runs from row 73 up to about row 22, so halfway across it should be near row 48.
    // The two checks below make sure the rest of that column is empty.
    EXPECT_TRUE(accentInColumn(image, 100, 46, 50));
    EXPECT_FALSE(accentInColumn(image, 100, 19, 42));
    EXPECT_FALSE(accentInColumn(image, 100, 54, 72));
    EXPECT_TRUE(accentInColumn(image, 197, 21, 25));
    EXPECT_FALSE(accentInColumn(image, 197, 19, 20));
}

TEST(SparklineTest, ShapesOfTheSeries)
{
    Sparkline s(QStringLiteral("Connected"), QString());
    // No samples and a single sample draw no line.
    EXPECT_EQ(accentPixels(draw(s)), 0);
    s.setValues({7});
    EXPECT_EQ(accentPixels(draw(s)), 0);
    // All zeros run along the bottom edge.
    s.setValues({0, 0, 0});
    // The maximum is 0 here, so there is nothing to scale by, yet a line must still appear.
    QImage flat = draw(s);
    EXPECT_TRUE(accentInColumn(flat, 100, 72, 73));
    EXPECT_FALSE(accentInColumn(flat, 100, 19, 70));
    // A flat series at its own maximum lies 4 px under the top edge.
    s.setValues({5, 5});
    // The scale starts at 0 and not at the smallest value, so equal samples above 0 end up at the
    // top.
    QImage high = draw(s);
    EXPECT_TRUE(accentInColumn(high, 100, 21, 24));
    EXPECT_FALSE(accentInColumn(high, 100, 26, 73));
    // Values that are not finite count as 0 and draw nothing odd.
    s.setValues({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 4});
    // series() already returns the replaced values, so the scale is set by the 4 and not by
    // infinity.
    EXPECT_EQ(s.series(), (std::vector<double>{0, 0, 4}));
    EXPECT_GT(accentPixels(draw(s)), 50);
}

TEST(SparklineTest, ValueTexts)
{
    struct Case {
        const char *unit;
        std::vector<double> values;
        const char *text;
    };
    // The text follows the last sample, so {1, 12.34} gives 12.3%, and an empty series reads as
    // zero in its unit. Negative bytes are held at 0 B. Plain numbers round halves away from zero,
    // 2.5 to 3 and -2.5 to -3, and 1e300 is held at 9e18, which still fits a signed 64-bit
    // integer.
    const Case cases[] = {
        {"%", {}, "0.0%"},
        {"%", {1, 12.34}, "12.3%"},
        {"%", {12.5}, "12.5%"},
        {"bytes", {}, "0 B"},
        {"bytes", {1536}, "1.5 KB"},
        {"bytes", {-5}, "0 B"},
        {"", {}, "0"},
        {"", {2.5}, "3"},
        {"", {-2.5}, "-3"},
        {"", {1e300}, "9000000000000000000"},
    };
    for (const Case &c : cases) {
        Sparkline s(QStringLiteral("T"), QString::fromLatin1(c.unit));
        s.setValues(c.values);
        EXPECT_EQ(s.valueText(), QString::fromLatin1(c.text)) << c.unit;
    }
}

class PerformancePageTest : public AdminPageTest {
protected:
    void TearDown() override
    {
        AdminPageTest::TearDown();
        // The interval is set through a free function and not on the page, so it would otherwise
        // carry over into later tests of the same process.
        setPerformanceRefreshMs(5000);
    }
    QList<Sparkline *> graphs() const { return page->findChildren<Sparkline *>(); }
    // Counts every load so far, so tests compare it with an earlier count.
    int loads() const { return int(server.requests("GET", "/api/performance").size()); }
};

TEST_F(PerformancePageTest, SixSeriesFromTheSamples)
{
    // A missing member, the text "NaN" and an entry that is no object each count as 0 but keep
    // their place, so every graph has four points and the series stay aligned in time.
    answer(QStringLiteral("/api/performance"), R"({"history": [
        {"cpu": 10, "systemCpu": 20, "memory": 1024, "clients": 2, "messages": 5, "bytesOut": 100},
        {"cpu": 11, "systemCpu": "NaN", "clients": 3, "messages": 6, "bytesOut": 200},
        "no sample",
        {"cpu": 12.34, "systemCpu": 40, "memory": 1536, "clients": 2.5, "messages": 7, "bytesOut": 2048}]})");
    open(makePerformancePage);
    ASSERT_EQ(graphs().size(), 6);
    ASSERT_TRUE(waitUntil([&] { return graphs()[0]->series().size() == 4; }));
    const std::vector<std::vector<double>> expected = {{10, 11, 0, 12.34}, {20, 0, 0, 40}, {1024, 0, 0, 1536},
                                                       {2, 3, 0, 2.5},     {5, 6, 0, 7},   {100, 200, 0, 2048}};
    // Taken from the last sample: 12.34 becomes 12.3%, 2.5 clients round to 3 and 2048 bytes give
    // 2.0 KB.
    const QStringList texts = {"12.3%", "40.0%", "1.5 KB", "3", "7", "2.0 KB"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(graphs()[i]->series(), expected[size_t(i)]) << i;
        EXPECT_EQ(graphs()[i]->valueText(), texts[i]) << i;
    }

    // A failed reply keeps the graphs; one without "history" empties them.
    answer(QStringLiteral("/api/performance"), R"({"error":"busy"})", 503);
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    // Still the four samples from before the 503.
    EXPECT_EQ(graphs()[0]->series().size(), 4u);
    answer(QStringLiteral("/api/performance"), R"({"samples": []})");
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return graphs()[0]->series().empty(); }));
    EXPECT_EQ(graphs()[0]->valueText(), "0.0%");
    EXPECT_EQ(graphs()[2]->valueText(), "0 B");
    EXPECT_EQ(graphs()[3]->valueText(), "0");
}

TEST_F(PerformancePageTest, PollsOnlyWhileShown)
{
    // Set before the page is made. The wait of 300 ms below spans five intervals, enough to expose
    // a timer that starts too early.
    setPerformanceRefreshMs(60);
    answer(QStringLiteral("/api/performance"), R"({"history": []})");
    signIn(true);
    page.reset(makePerformancePage(&session, vesk::app::server::ui::ServerHooks{}));
    QTest::qWait(300);
    EXPECT_EQ(loads(), 0) << "nothing while it is built";
    page->show();
    // Three loads show that the page repeats its request and does not just load once when shown.
    ASSERT_TRUE(waitUntil([&] { return loads() >= 3; }));
    page->hide();
    // Gives a request already under way time to arrive before the count is taken.
    QTest::qWait(100);
    const int hidden = loads();
    QTest::qWait(500);
    EXPECT_EQ(loads(), hidden) << "no request while hidden";
    page->show();
    // Two more loads, because a single one could come from showing the page alone.
    ASSERT_TRUE(waitUntil([&] { return loads() >= hidden + 2; }));
}

} // namespace
