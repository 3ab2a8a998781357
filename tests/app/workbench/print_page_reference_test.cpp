// The printed map page from a synthetic globe frame (a solid colour with a
// red border two pixels wide), read back with poppler's tools: page sizes
// and orientations, the map cropped equally on the sides that overflow, the
// legend panel or its absence, the scale bar's round lengths, and no file
// without a frame.
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

#include <filesystem>

#include "WorkbenchFixture.h"
#include "app/globe/OnMapControls.h"
#include "app/workbench/PrintLayout.h"
#include "tests/support/TestEnvironment.h"
#include "PopplerTools.h"

using vesk::app::globe::niceScaleLength;

using namespace vesk::app::workbench;
using vesk::test::workbench::WorkbenchTest;
namespace fs = std::filesystem;

namespace {

using vesk::test::poppler::infoField;
using vesk::test::poppler::run;

// Paints print pages from a made-up globe frame into PDF files in the test's folder, then reads
// them back with external tools: pdfinfo for size and metadata, pdftoppm for pixels, pdftotext for
// words. The two colours make cropping visible, because a border pixel at the edge of the printed
// map means that side is shown whole, and a map-coloured one means it was cut. The remaining tests
// check scale lengths, labels and paper names directly, and the cases in which no file may appear.
const QRgb kMapColour = qRgb(30, 120, 200);
const QRgb kBorder = qRgb(230, 20, 20);

// 400 × 300 pixels of one colour, the outer two pixels red.
PrintFrame syntheticFrame()
{
    PrintFrame frame;
    frame.image = QImage(400, 300, QImage::Format_RGB32);
    // The whole image is filled with the border colour first; the inner rectangle then covers
    // columns 2 to 397 and rows 2 to 297, which leaves two pixels on each side.
    frame.image.fill(kBorder);
    QPainter painter(&frame.image);
    painter.fillRect(2, 2, 396, 296, kMapColour);
    // Painting has to be finished before the image is handed to the caller.
    painter.end();
    frame.latitude = 45.5;
    frame.longitude = 10.25;
    frame.heading = 0.0;
    frame.metresPerPixel = 10.0;
    frame.metric = true;
    frame.attribution = QStringLiteral("© Test Tiles");
    return frame;
}

// Compares channel by channel and ignores alpha; a difference of exactly the tolerance still
// passes. The slack absorbs small colour shifts from scaling and rendering, while the two test
// colours lie 200 apart in red and cannot be confused.
bool near(QRgb a, QRgb b, int tolerance = 12)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

struct PrintPage : WorkbenchTest {
    void addVisibleLayer() { doc().addLayer(vesk::test::workbench::lineLayer(QStringLiteral("Roads"), 2, true)); }
    // With -singlefile pdftoppm writes stem.png without a page number, so the name to load is
    // known beforehand. An image that cannot be read comes back null, which a caller notices by
    // its size.
    QImage render(const std::string &pdf, int dpi)
    {
        const std::string stem = (folder / "render").string();
        run("pdftoppm -r " + std::to_string(dpi) + " -png -singlefile " + vesk::test::shellQuote(pdf) + " " +
            vesk::test::shellQuote(stem));
        return QImage(QString::fromStdString(stem + ".png"));
    }
};

} // namespace

TEST_F(PrintPage, PaperSizesBothWays)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("pdfinfo"), "pdfinfo (poppler-utils)");
    // Sizes are in points, 72 to the inch: Letter is 11 × 8.5 in, so 792 × 612, and Arch D is 36 ×
    // 24 in, so 2592 × 1728. An unknown paper name is printed as Letter.
    const struct {
        const char *paper;
        bool landscape;
        const char *size;
    } cases[] = {
        {"Letter", true, "792 x 612 pts"},
        {"Letter", false, "612 x 792 pts"},
        {"A4", true, "842 x 595 pts"},
        {"A4", false, "595 x 842 pts"},
        {"Arch D (24 × 36 in)", true, "2592 x 1728 pts"},
        {"Arch D (24 × 36 in)", false, "1728 x 2592 pts"},
        {"Nonsense", true, "792 x 612 pts"},
    };
    const PrintFrame frame = syntheticFrame();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.paper) + (c.landscape ? " landscape" : " portrait"));
        const std::string pdf = (folder / "page.pdf").string();
        ASSERT_TRUE(paintPrintPage(QString::fromStdString(pdf), frame, &doc(), bench->gisMap(), "Sector Map", "",
                                   QString::fromUtf8(c.paper), c.landscape, true));
        const std::string info = run("pdfinfo " + vesk::test::shellQuote(pdf));
        // Only the start is compared, because pdfinfo can add the paper's name after the size.
        EXPECT_EQ(infoField(info, "Page size").substr(0, std::string(c.size).size()), c.size) << info;
        EXPECT_EQ(infoField(info, "Pages"), "1");
        EXPECT_EQ(infoField(info, "Title"), "Sector Map");
        EXPECT_EQ(infoField(info, "Creator"), "QUORVALE");
    }
}

TEST_F(PrintPage, MapCroppedToTheFrameWithOrWithoutTheLegendPanel)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("pdftoppm"), "pdftoppm (poppler-utils)");
    addVisibleLayer();
    // At 300 dpi this is about 11.81 pixels. The rendering below has to use the same resolution,
    // or the sample points miss their targets.
    const double d = 300 / 25.4; // pixels per millimetre
    const double margin = 10 * d;
    // Letter landscape: 279.4 × 215.9 mm; the map frame is 163.9 mm high.
    const double top = margin + 13 * d, height = 163.9 * d;
    // The image is 4:3, about 1.33. Beside the legend the map frame is 200.4 × 163.9 mm, about
    // 1.22, so the image fills the height and loses some 9 mm on each side. Without the legend it
    // is 259.4 × 163.9 mm, about 1.58, so the image fills the width and loses some 15 mm at the
    // top and at the bottom.
    const struct {
        const char *name;
        bool legend;
        double width; // of the map frame, mm
        bool sidesCropped;
    } cases[] = {
        {"legend", true, 259.4 - 55 - 4, true},
        {"no legend", false, 259.4, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = (folder / "map.pdf").string();
        ASSERT_TRUE(paintPrintPage(QString::fromStdString(pdf), syntheticFrame(), &doc(), bench->gisMap(), "Map",
                                   "Road closed at the ford", "Letter", true, c.legend));
        const QImage page = render(pdf, 300);
        // Keeps the rendered page for viewing by eye; the name ends in 1 with the legend and 0
        // without.
        if (qEnvironmentVariableIsSet("VESK_KEEP_PAGE"))
            page.save(QStringLiteral("/tmp/field1-page-%1.png").arg(c.legend));
        // 11 × 8.5 in at 300 dpi. This stops the test on a failed rendering, before pixels are
        // read at fixed positions.
        ASSERT_EQ(page.size(), QSize(3300, 2550));
        const double left = margin, right = margin + c.width * d, bottom = top + height;
        const int midX = int((left + right) / 2), midY = int(top + height / 2);
        EXPECT_TRUE(near(page.pixel(midX, midY), kMapColour));
        // Just inside the frame's 0.35 mm line lies the image's outer
        // border where that side is shown whole.
        const double in = 0.35 * d / 2 + 1.5;
        const QRgb atTop = page.pixel(midX, int(top + in)), atBottom = page.pixel(midX, int(bottom - in));
        const QRgb atLeft = page.pixel(int(left + in), midY), atRight = page.pixel(int(right - in), midY);
        if (c.sidesCropped) {
            EXPECT_TRUE(near(atTop, kBorder) && near(atBottom, kBorder)) << "top and bottom shown whole";
            EXPECT_TRUE(near(atLeft, kMapColour) && near(atRight, kMapColour)) << "the sides cropped";
        } else {
            EXPECT_TRUE(near(atLeft, kBorder) && near(atRight, kBorder)) << "the sides shown whole";
            EXPECT_TRUE(near(atTop, kMapColour) && near(atBottom, kMapColour)) << "top and bottom cropped";
        }
        // The legend panel's frame 4 mm right of the map, or more map there.
        if (c.legend) {
            // The panel begins after the 4 mm gap, and one more pixel lands on its line. The sum
            // of the channels is tested against a limit because a smoothed line need not be pure
            // black.
            const QRgb panelEdge = page.pixel(int(right + 4 * d + 1), midY);
            const QRgb panelInside = page.pixel(int(right + 30 * d), midY);
            EXPECT_LT(qRed(panelEdge) + qGreen(panelEdge) + qBlue(panelEdge), 200) << "the panel's black frame";
            EXPECT_TRUE(near(panelInside, qRgb(255, 255, 255)));
        } else {
            EXPECT_EQ(right, margin + 259.4 * d);
            EXPECT_TRUE(near(page.pixel(int(right - 30 * d), midY), kMapColour)) << "the map takes the width";
        }
        // The final "-" sends the text to standard output, where run() picks it up.
        const std::string text = run("pdftotext -layout " + vesk::test::shellQuote(pdf) + " -");
        EXPECT_EQ(text.find("Legend") != std::string::npos, c.legend) << text;
        EXPECT_EQ(text.find("Roads") != std::string::npos, c.legend) << text;
        EXPECT_NE(text.find("Center 45.50000°, 10.25000°"), std::string::npos) << text;
        EXPECT_NE(text.find("Road closed at the ford"), std::string::npos) << text;
        EXPECT_NE(text.find("© Test Tiles"), std::string::npos) << text;
    }
    // A hidden layer, or only a table, gives no panel either.
    doc().setVisible(doc().layers().back()->id, false);
    // The legend is still asked for here, so its absence comes from the document having nothing
    // visible to list.
    const std::string pdf = (folder / "hidden.pdf").string();
    ASSERT_TRUE(
        paintPrintPage(QString::fromStdString(pdf), syntheticFrame(), &doc(), bench->gisMap(), "Map", "", "Letter", true, true));
    EXPECT_EQ(run("pdftotext " + vesk::test::shellQuote(pdf) + " -").find("Legend"), std::string::npos);
}

TEST_F(PrintPage, ScaleBarTakesARoundLengthInTheGlobesUnits)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("pdftotext"), "pdftotext (poppler-utils)");
    // 3700 m is about 2.3 miles, so the bar takes 2 miles; 700 m is under a mile, about 2297 ft,
    // so it changes to feet and takes 2000.
    const struct {
        double ground; // metres across the 45 mm box
        bool metric;
        const char *label; // empty: no bar
    } cases[] = {
        {3700, true, "2 km"}, {3700, false, "2 mi"}, {700, false, "2000 ft"}, {700, true, "500 m"}, {0, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string pdf = (folder / "bar.pdf").string();
        {
            // The inner scope closes the painter and the writer, so the PDF is complete before
            // pdftotext reads it.
            QPdfWriter writer(QString::fromStdString(pdf));
            writer.setResolution(300);
            QPainter painter(&writer);
            QFont font(QStringLiteral("Noto Sans"));
            font.setPixelSize(26);
            painter.setFont(font);
            // At 300 dpi, 45 mm is about 531.5 units. Dividing the ground distance by that width
            // gives the metres per unit that drawScaleBar expects.
            const QRectF box(200, 200, 45 * 300 / 25.4, 8 * 300 / 25.4);
            drawScaleBar(painter, box, c.ground / box.width(), c.metric);
            ASSERT_TRUE(painter.end());
        }
        const std::string text = run("pdftotext " + vesk::test::shellQuote(pdf) + " -");
        // A bar's left end is labelled "0", so the absence of that digit shows that no bar was
        // drawn.
        if (*c.label)
            EXPECT_NE(text.find(c.label), std::string::npos) << text;
        else
            EXPECT_EQ(text.find('0'), std::string::npos) << "nothing drawn: " << text;
    }
    // The result is the largest 1, 2 or 5 times a power of ten that does not exceed the input:
    // 5000 would be too long for 3700, so it gives 2000. An input that is already round is
    // returned unchanged, and lengths below 1 work too.
    EXPECT_EQ(niceScaleLength(3700), 2000);
    EXPECT_EQ(niceScaleLength(12139.1), 10000);
    EXPECT_EQ(niceScaleLength(5), 5);
    EXPECT_EQ(niceScaleLength(0.7), 0.5);
    EXPECT_EQ(scaleBarLabel(500, true), "500 m");
    EXPECT_EQ(scaleBarLabel(2000, true), "2 km");
    // The length is passed in metres even for miles and feet, hence the factor 0.3048.
    EXPECT_EQ(scaleBarLabel(2 * 5280 * 0.3048, false), "2 mi");
    EXPECT_EQ(scaleBarLabel(2000 * 0.3048, false), "2000 ft");
    EXPECT_EQ(scaleBarLabel(2500, true), "2.5 km");
}

TEST_F(PrintPage, PaperNames)
{
    // Matching is exact in case and spacing: "a4" and "A4 " both fall back to Letter, as does an
    // empty name. The Arch D size is also found without its measurements.
    const struct {
        const char *paper;
        QPageSize::PageSizeId id;
    } cases[] = {
        {"Arch C (18 × 24 in)", QPageSize::ArchC},
        {"Arch D (24 × 36 in)", QPageSize::ArchD},
        {"Arch D", QPageSize::ArchD},
        {"arch d", QPageSize::Letter},
        {"A0", QPageSize::A0},
        {"A1", QPageSize::A1},
        {"A2", QPageSize::A2},
        {"A3", QPageSize::A3},
        {"A4", QPageSize::A4},
        {"a4", QPageSize::Letter},
        {"A4 ", QPageSize::Letter},
        {"Tabloid", QPageSize::Tabloid},
        {"Letter", QPageSize::Letter},
        {"", QPageSize::Letter},
    };
    for (const auto &c : cases)
        EXPECT_EQ(paperPageSize(QString::fromUtf8(c.paper)).id(), c.id) << c.paper;
}

TEST_F(PrintPage, NoFrameNoFile)
{
    PrintFrame empty = syntheticFrame();
    // Everything but the picture stays valid, so the refusal can only be due to the null image.
    empty.image = QImage();
    const fs::path pdf = folder / "none.pdf";
    EXPECT_FALSE(
        paintPrintPage(QString::fromStdString(pdf.string()), empty, &doc(), bench->gisMap(), "Map", "", "Letter", true, true));
    // A false result is not enough: no empty or partial file may be left behind.
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(
        paintPrintPage(QString::fromStdString(pdf.string()), nullptr, &doc(), bench->gisMap(), "Map", "", "Letter", true, true));
    EXPECT_FALSE(fs::exists(pdf));
    // A folder that does not exist: no page.
    EXPECT_FALSE(paintPrintPage(QString::fromStdString((folder / "missing" / "x.pdf").string()), syntheticFrame(), &doc(),
                                bench->gisMap(), "Map", "", "Letter", true, true));
}

TEST_F(PrintPage, AGlobeWithoutGroundScaleGetsNoScaleBar)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("pdftotext"), "pdftotext (poppler-utils)");
    // The positive scale is the control: it proves that the search below does find a bar's label,
    // so finding none at zero means something.
    for (const double metresPerPixel : {10.0, 0.0}) {
        SCOPED_TRACE(metresPerPixel);
        PrintFrame frame = syntheticFrame();
        frame.metresPerPixel = metresPerPixel;
        frame.attribution.clear();
        const std::string pdf = (folder / "scale.pdf").string();
        ASSERT_TRUE(
            paintPrintPage(QString::fromStdString(pdf), frame, &doc(), bench->gisMap(), "Map", "", "Letter", true, false));
        const std::string text = run("pdftotext " + vesk::test::shellQuote(pdf) + " -");
        // The bar's labels are "0" and a length in metres or kilometres.
        const bool bar = text.find(" m\n") != std::string::npos || text.find(" km\n") != std::string::npos;
        // A scale of zero leaves out the bar alone; the page is still painted and reported as a
        // success.
        EXPECT_EQ(bar, metresPerPixel > 0) << text;
        EXPECT_NE(text.find("Center 45.50000°"), std::string::npos) << "the rest is drawn";
    }
}
