// The legend box over the globe: its sections from the handed-in blocks and
// the slope flags, its size, what it paints, and where the view puts it.
#include "app/globe/GlobeView.h"
#include "app/globe/MapLegend.h"
#include "ui/kit/InterfaceFont.h"
#include "map/terrain/TerrainShading.h"
#include "tests/support/GlobeServicesFixture.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

using namespace vesk::app::globe;

namespace {

// Row i gets the label "Row i" and a red part of 10 × i, so a colour tells which row it came from:
// "Row 2", at index 1, is QColor(20, 100, 200). Past 25 rows the red part would leave 0 to 255 and
// make the colour invalid, which the legend takes as no mark.
std::vector<LegendRow> numberedRows(int count)
{
    std::vector<LegendRow> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({QStringLiteral("Row %1").arg(i), QColor(10 * i, 100, 200), QImage()});
    return rows;
}

// "title: label, label | title: …" for a compact comparison.
std::string sectionText(const std::vector<LegendBlock> &sections)
{
    std::string text;
    for (const LegendBlock &section : sections) {
        if (!text.empty())
            text += " | ";
        text += section.title.toStdString() + ":";
        // The first label follows the colon after a space, later ones follow a comma, which gives
        // "B: Row 1, Row 2".
        for (std::size_t i = 0; i < section.rows.size(); ++i)
            text += (i ? ", " : " ") + section.rows[i].label.toStdString();
    }
    return text;
}

// Works out the row height from the font itself, so the checks hold whatever font the machine has.
// A line under 14 px gives a row of 16, a taller one gets 3 px more: 13 gives 16, 14 gives 17. The
// box has to lay out its rows by the same rule.
int rowHeight()
{
    const int line = QFontMetrics(uiFont(12, 400)).height();
    return line < 14 ? 16 : line + 3;
}

int titleHeight()
{
    QFont font = uiFont(10, 700);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return QFontMetrics(font).height();
}

// The image starts transparent and the render flags leave out the window background, so what the
// tests read is what the legend paints itself. It works on a legend that was never shown.
QImage painted(MapLegend &legend)
{
    QImage image(legend.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    legend.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST(MapLegend, SectionsFromBlocksAndSlopeFlags)
{
    // The expected labels come from the class tables, so rewording a class does not break the
    // test. The false matches the last argument given to setLayers below.
    const std::string angle = "Slope angle: " + [] {
        std::string labels;
        for (const auto &c : vesk::map::terrain::slopeAngleClasses(false))
            labels += (labels.empty() ? "" : ", ") + c.label;
        return labels;
    }();
    const std::string aspect = "Aspect: " + [] {
        std::string labels;
        for (const auto &c : vesk::map::terrain::aspectClasses(false))
            labels += (labels.empty() ? "" : ", ") + c.label;
        return labels;
    }();
    struct Case {
        const char *name;
        std::vector<LegendBlock> blocks;
        bool slopeAngle, aspect;
        bool shown;
        std::string text;
    };
    // Nine rows are the edge case: eight are kept and the ninth line becomes "+1 more", though the
    // row itself would have taken no more room. Exactly eight rows get no count line.
    const std::vector<Case> cases = {
        {"nothing", {}, false, false, false, ""},
        {"slope angle alone", {}, true, false, true, angle},
        {"aspect alone", {}, false, true, true, aspect},
        {"twelve rows cut to eight and a count",
         {{"Roads", numberedRows(12)}},
         false,
         false,
         true,
         "Roads: Row 1, Row 2, Row 3, Row 4, Row 5, Row 6, Row 7, Row 8, +4 more"},
        {"nine rows",
         {{"Nine", numberedRows(9)}},
         false,
         false,
         true,
         "Nine: Row 1, Row 2, Row 3, Row 4, Row 5, Row 6, Row 7, Row 8, +1 more"},
        {"exactly eight rows",
         {{"Eight", numberedRows(8)}},
         false,
         false,
         true,
         "Eight: Row 1, Row 2, Row 3, Row 4, Row 5, Row 6, Row 7, Row 8"},
        {"blocks first, then both slope sections",
         {{"A", numberedRows(1)}, {"B", numberedRows(2)}},
         true,
         true,
         true,
         "A: Row 1 | B: Row 1, Row 2 | " + angle + " | " + aspect},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new legend for each case keeps the blocks and flags of one case out of the next.
        MapLegend legend;
        EXPECT_TRUE(legend.isHidden()) << "hidden at construction";
        legend.setBlocks(c.blocks);
        legend.setLayers(c.slopeAngle, c.aspect, false);
        EXPECT_EQ(!legend.isHidden(), c.shown);
        EXPECT_EQ(sectionText(legend.sections()), c.text);
        EXPECT_EQ(legend.size(), legend.sizeHint());
    }
}

TEST(MapLegend, RowsKeepTheirMarksAndTheCountRowHasNone)
{
    MapLegend legend;
    QImage swatch(28, 28, QImage::Format_ARGB32);
    swatch.fill(QColor(1, 2, 3));
    // Nine rows end up as eight and the count row, so index 8 below is the count row and not "Row
    // 9".
    std::vector<LegendRow> rows = numberedRows(9);
    rows[0].swatch = swatch;
    legend.setBlocks({{"Layer", rows}});
    const auto sections = legend.sections();
    ASSERT_EQ(sections.size(), 1u);
    ASSERT_EQ(sections[0].rows.size(), 9u);
    EXPECT_FALSE(sections[0].rows[0].swatch.isNull());
    EXPECT_EQ(sections[0].rows[1].colour, QColor(20, 100, 200));
    // An invalid colour and a null swatch together are what leave the count row without a mark.
    EXPECT_FALSE(sections[0].rows[8].colour.isValid());
    EXPECT_TRUE(sections[0].rows[8].swatch.isNull());

    // The slope classes follow the palette.
    legend.setLayers(true, false, true);
    const auto blind = vesk::map::terrain::slopeAngleClasses(true);
    // The block set earlier is still there, since setLayers changes just the slope sections; the
    // slope angle section therefore comes second, at index 1.
    const auto withSlope = legend.sections();
    ASSERT_EQ(withSlope.size(), 2u);
    ASSERT_EQ(withSlope[1].rows.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(withSlope[1].rows[i].colour, QColor(blind[i].r, blind[i].g, blind[i].b, 255)) << i;
}

TEST(MapLegend, SizeFollowsItsContentsUpTo170)
{
    const int t = titleHeight();
    const int r = rowHeight();
    MapLegend legend;
    // With a title height of 12 and a row height of 17 the box would be 18 + (12 + 34 + 3) + (12 +
    // 51 + 10) = 140 px high.
    legend.setBlocks({{"A", numberedRows(2)}, {"B", numberedRows(3)}});
    legend.setLayers(false, false, false);
    // 18, then (T + rows × R + 10) per section, less 7 for the first.
    EXPECT_EQ(legend.height(), 18 + (t + 2 * r + 3) + (t + 3 * r + 10));
    EXPECT_LT(legend.width(), 170) << "a short legend is narrower";
    const int shortWidth = legend.width();
    // The widest row label sets the width. The text starts 19 px into the content, past the mark,
    // and the content has 11 px free on either side, hence 19 + 22.
    EXPECT_EQ(shortWidth, QFontMetrics(uiFont(12, 400)).horizontalAdvance(QStringLiteral("Row 3")) + 19 + 22);

    legend.setBlocks({{"Long", {{QString(80, QLatin1Char('W')), QColor(Qt::red), QImage()}}}});
    EXPECT_EQ(legend.width(), 170);
    legend.setBlocks({});
    EXPECT_TRUE(legend.isHidden());
}

TEST(MapLegend, PaintsSquaresOfValidColoursAndNothingForTheRest)
{
    const int t = titleHeight();
    const int r = rowHeight();
    MapLegend legend;
    QImage swatch(26, 26, QImage::Format_ARGB32);
    swatch.fill(QColor(0, 255, 0));
    // One row for each way to choose a mark: a colour alone, neither colour nor swatch, and both
    // at once.
    legend.setBlocks({{"Keys",
                       {{QStringLiteral("Red"), QColor(220, 20, 20), QImage()},
                        {QStringLiteral("None"), QColor(), QImage()},
                        {QStringLiteral("Picture"), QColor(20, 20, 220), swatch}}}});
    const QImage image = painted(legend);
    // The first row starts below the 9 px top margin, the title and a 3 px gap: with a title
    // height of 12, at y = 24.
    const int firstRow = 9 + t + 3;
    const auto centreOfRow = [&](int i) { return QPoint(11 + 6, firstRow + i * r + r / 2); };
    EXPECT_EQ(QColor(image.pixel(centreOfRow(0))), QColor(220, 20, 20));
    // QColor made from a pixel drops its alpha, so a spot left unpainted would read as black and
    // fail here; the background must really have been painted.
    EXPECT_EQ(QColor(image.pixel(centreOfRow(1))), QColor(0x17, 0x1b, 0x1f)) << "no mark without a colour";
    EXPECT_EQ(QColor(image.pixel(centreOfRow(2))), QColor(0, 255, 0)) << "the swatch wins over the colour";
    // The background and the labels in white.
    EXPECT_EQ(QColor(image.pixel(legend.width() - 4, legend.height() / 2)), QColor(0x17, 0x1b, 0x1f));
    bool white = false;
    // Smoothed glyph edges blend with the background, so one fully white pixel is enough. The
    // search covers the text area alone, from x = 30 (11 + 19) to 11 px before the right edge,
    // where no mark can be hit.
    for (int x = 30; x < legend.width() - 11 && !white; ++x)
        for (int y = firstRow; y < firstRow + r && !white; ++y)
            white = QColor(image.pixel(x, y)) == QColor(Qt::white);
    EXPECT_TRUE(white) << "the first label is drawn in white";

    // A long label is cut with an ellipsis inside the 170 px box: the
    // column right of the text area stays background.
    legend.setBlocks({{"Long", {{QString(80, QLatin1Char('W')), QColor(Qt::red), QImage()}}}});
    const QImage cut = painted(legend);
    // The column checked is x = 162 in the 170 px box, inside the right margin. It is read over
    // the full row height because an overflowing letter might touch just a few of its pixels.
    for (int y = firstRow; y < firstRow + r; ++y)
        EXPECT_EQ(QColor(cut.pixel(legend.width() - 8, y)), QColor(0x17, 0x1b, 0x1f)) << y;
}

TEST(MapLegend, ClicksPassThroughAndTheViewPlacesItAboveTheBottom)
{
    GlobeView view{vesk::test::globeServices()};
    view.resize(800, 600);
    MapLegend *legend = view.legend();
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->parentWidget(), &view);
    EXPECT_TRUE(legend->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(legend->isHidden());
    view.setLegendBlocks({{"Layer", numberedRows(3)}});
    // The view is never shown in this test, so isVisible() would be false in any case; isHidden()
    // tells the legend's own state.
    EXPECT_FALSE(legend->isHidden());
    // The scale bar is hidden until the view knows its scale: the legend's
    // bottom edge sits 10 px above the view's.
    EXPECT_EQ(legend->x(), 10);
    EXPECT_EQ(legend->y() + legend->height(), view.height() - 10);
    view.resize(700, 500);
    // Qt holds back the resize event of a widget that is not shown, so here it is the new blocks
    // that make the view place the legend again. The box also shrinks from three rows to one, and
    // its bottom must still land at 490.
    view.setLegendBlocks({{"Layer", numberedRows(1)}});
    EXPECT_EQ(legend->y() + legend->height(), 500 - 10);
    view.setLegendBlocks({});
    EXPECT_TRUE(legend->isHidden());
}
