// The elevation profile panel: what each slot leaves in it, its six figures
// in both unit orders, the figure layout by width and what it paints.
#include "app/globe/panes/ProfilePanel.h"
#include "ui/kit/InterfaceFont.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include <functional>

namespace {

using vesk::app::globe::ProfileSummary;
using vesk::app::globe::panes::ProfilePanel;

ProfileSummary summary(std::vector<std::pair<double, double>> samples, double gain, double loss)
{
    ProfileSummary s;
    s.samples = std::move(samples);
    s.lengthM = s.samples.empty() ? 0 : s.samples.back().first;
    s.minM = s.maxM = s.samples.empty() ? 0 : s.samples.front().second;
    for (const auto &sample : s.samples) {
        s.minM = std::min(s.minM, sample.second);
        s.maxM = std::max(s.maxM, sample.second);
    }
    s.gainM = gain;
    s.lossM = loss;
    return s;
}

QImage render(ProfilePanel &panel, int width, int height)
{
    panel.resize(width, height);
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    panel.render(&image);
    return image;
}

bool isOrange(QRgb c) { return qRed(c) > 90 && qRed(c) - qBlue(c) > 60 && qGreen(c) < qRed(c); }

// The y of the first line-coloured pixel from the top in column x, or -1.
int lineRowAt(const QImage &image, int x)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb c = image.pixel(x, y);
        if (qRed(c) > 170 && qGreen(c) > 90 && qGreen(c) < 150 && qBlue(c) < 80)
            return y;
    }
    return -1;
}

TEST(ProfilePanel, SlotsSetTitleStatusAndSummary)
{
    const ProfileSummary hill = summary({{0, 100}, {500, 150}, {1000, 120}}, 50, 30);
    const struct {
        const char *what;
        std::function<void(ProfilePanel &)> act;
        QString title, status;
        bool summary;
    } cases[] = {
        {"loading", [](ProfilePanel &p) { p.showLoading("Ridge"); }, "Ridge", "Reading the terrain along the line\u2026", false},
        {"ready", [&](ProfilePanel &p) { p.showProfile("Ridge", hill); }, "Ridge", "", true},
        {"reason", [](ProfilePanel &p) { p.showReason("Ridge", "Too short."); }, "Ridge", "Too short.", false},
        {"cleared",
         [&](ProfilePanel &p) {
             p.showProfile("Ridge", hill);
             p.clear();
         },
         "", "", false},
        {"ready after loading",
         [&](ProfilePanel &p) {
             p.showLoading("A");
             p.showProfile("B", hill);
         },
         "B", "", true},
    };
    for (const auto &c : cases) {
        ProfilePanel panel;
        c.act(panel);
        EXPECT_EQ(panel.title(), c.title) << c.what;
        EXPECT_EQ(panel.status(), c.status) << c.what;
        EXPECT_EQ(panel.hasSummary(), c.summary) << c.what;
        EXPECT_EQ(panel.minimumSizeHint().height() > 80, c.summary) << c.what;
    }
    ProfilePanel panel;
    EXPECT_TRUE(panel.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(panel.sizeHint().width(), 520);
    EXPECT_EQ(panel.minimumSizeHint(), QSize(124, 80));
}

TEST(ProfilePanel, FiguresInBothUnitOrders)
{
    ProfilePanel panel;
    EXPECT_TRUE(panel.figures()[0].label.isEmpty());
    // 1.5 km with 100 m up and 100 m down: 3.5 km-equivalents at 4 km/h.
    panel.showProfile("Walk", summary({{0, 1000}, {750, 1100}, {1500, 1000}}, 100, 100));
    const struct {
        bool metricFirst;
        QStringList values;
    } cases[] = {
        {true,
         {"1.50 km / 0.93 mi", "\u2191 100 m / 328 ft", "\u2193 100 m / 328 ft", "1,000 m / 3,281 ft", "1,100 m / 3,609 ft",
          "53 min"}},
        {false,
         {"0.93 mi / 1.50 km", "\u2191 328 ft / 100 m", "\u2193 328 ft / 100 m", "3,281 ft / 1,000 m", "3,609 ft / 1,100 m",
          "53 min"}},
    };
    for (const auto &c : cases) {
        panel.setMetricFirst(c.metricFirst);
        const auto figures = panel.figures();
        QStringList labels, values, colours;
        for (const auto &f : figures) {
            labels << f.label;
            values << f.value;
            colours << f.colour.name();
        }
        EXPECT_EQ(labels, QStringList({"Distance", "Gain", "Loss", "Min", "Max", "Est. time"}));
        EXPECT_EQ(values, c.values) << c.metricFirst;
        EXPECT_EQ(colours, QStringList({"#ffffff", "#7fa58a", "#b96a6a", "#ffffff", "#ffffff", "#ffffff"}));
    }
}

TEST(ProfilePanel, FigureLayoutByWidth)
{
    const struct {
        int width, columns;
    } cases[] = {{0, 1}, {200, 1}, {203, 1}, {204, 2}, {272, 2}, {311, 2}, {312, 3}, {524, 3}};
    for (const auto &c : cases)
        EXPECT_EQ(ProfilePanel::figureColumns(c.width), c.columns) << c.width;

    ProfilePanel panel;
    panel.showProfile("Walk", summary({{0, 1000}, {1500, 1000}}, 0, 0));
    // Rows of equal height with 10 px between them: six, three and two rows.
    const int six = panel.figuresHeight(180);
    const int three = panel.figuresHeight(272);
    const int two = panel.figuresHeight(524);
    const int row = (two - 10) / 2;
    EXPECT_GT(row, 0);
    EXPECT_EQ(two, 2 * row + 10);
    EXPECT_EQ(three, 3 * row + 20);
    EXPECT_EQ(six, 6 * row + 50);
}

TEST(ProfilePanel, PaintsHintMessageOrChart)
{
    ProfilePanel panel;
    const QSize hint = panel.sizeHint();
    QImage empty = render(panel, 600, hint.height());
    EXPECT_EQ(empty.pixel(1, 1), QColor(0x20, 0x25, 0x2a).rgb());
    // The hint text sits in the middle band, nothing near the top edge.
    int light = 0;
    for (int x = 0; x < 600; ++x)
        for (int y = 0; y < 16; ++y)
            light += qGray(empty.pixel(x, y)) > 120;
    EXPECT_EQ(light, 0);
    int centre = 0;
    for (int x = 0; x < 600; ++x)
        centre += qGray(empty.pixel(x, hint.height() / 2)) > 120 || qGray(empty.pixel(x, hint.height() / 2 - 3)) > 120;
    EXPECT_GT(centre, 0);

    // A rising line: low at the left, high at the right, within the chart.
    panel.showProfile("Climb", summary({{0, 100}, {1000, 300}}, 200, 0));
    QImage climb = render(panel, 600, hint.height());
    const int left = lineRowAt(climb, 30);
    const int right = lineRowAt(climb, 570);
    ASSERT_GT(left, 0);
    ASSERT_GT(right, 0);
    EXPECT_GT(left - right, 80);
    int orange = 0;
    for (int y = right + 5; y < left - 5; ++y)
        orange += isOrange(climb.pixel(500, y)) ? 1 : 0;
    EXPECT_GT(orange, 0) << "the area under the line is filled";

    // The chart's box: the highest point 8 of 150 units below its top, the
    // lowest and the baseline 148 down.
    const int T = QFontMetrics(uiFont(12, 700)).height();
    const double chartH = std::clamp(hint.height() - 52 - T - panel.figuresHeight(524), 60, 150);
    const double top = T + 24 + 8 * chartH / 150;
    const double baseline = T + 24 + 148 * chartH / 150;
    EXPECT_NEAR(right, top, 2);

    // A flat line lies on the baseline (span 1 keeps it finite).
    panel.showProfile("Flat", summary({{0, 250}, {500, 250}, {1000, 250}}, 0, 0));
    QImage flat = render(panel, 600, hint.height());
    EXPECT_NEAR(lineRowAt(flat, 300), baseline, 2);
    EXPECT_NEAR(lineRowAt(flat, 20), baseline, 2);

    // No chart for a zero length, a loading or a failed profile.
    const std::function<void()> noChart[] = {
        [&] {
            panel.showProfile("Zero", summary({{0, 250}, {0, 260}}, 0, 0));
        },
        [&] { panel.showLoading("Loading"); },
        [&] { panel.showReason("Short", "Draw a longer line."); },
    };
    for (const auto &act : noChart) {
        act();
        QImage image = render(panel, 600, hint.height());
        EXPECT_EQ(lineRowAt(image, 300), -1);
        EXPECT_EQ(lineRowAt(image, 30), -1);
    }
}

TEST(ProfilePanel, LowPanelKeepsTheChartAtLeastSixtyHigh)
{
    ProfilePanel panel;
    panel.showProfile("Climb", summary({{0, 100}, {1000, 300}}, 200, 0));
    // At 120 px high the chart is clamped to 60: the line still spans most of it.
    QImage image = render(panel, 600, 120);
    const int left = lineRowAt(image, 30);
    const int right = lineRowAt(image, 570);
    ASSERT_GT(left, 0);
    ASSERT_GT(right, 0);
    EXPECT_GT(left - right, 40);
    EXPECT_LT(left, 120);
}

} // namespace
