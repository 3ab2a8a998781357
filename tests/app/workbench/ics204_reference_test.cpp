// The ICS 204 list as PDF, read back with poppler's tools: A4 landscape,
// its title, pages numbered "Page n of N" with row numbers running on,
// every page repeating its header, "—" in empty cells, Noto Sans embedded
// and the header band's grey.
#include <QDateTime>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPdfWriter>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/workbench/Ics204.h"
#include "tests/support/TestEnvironment.h"
#include "PopplerTools.h"

using namespace vesk::app::workbench;
namespace fs = std::filesystem;

namespace {

using vesk::test::poppler::infoField;
using vesk::test::poppler::run;

// Builds a row that differs from the others by its number, so that a page's text tells which rows
// are on it. The team is n % 7, so row 9 is "Team 2" and row 7 "Team 0".
Ics204Row row(int n, const QString &instructions)
{
    Ics204Row r;
    // The nine stored cells in column order. The "#" column is not among them, as ics204Cells()
    // puts it in front.
    const QString parts[9] = {QStringLiteral("Assignment %1").arg(n),
                              QStringLiteral("Team %1").arg(n % 7),
                              QStringLiteral("Ground"),
                              QStringLiteral("4"),
                              QStringLiteral("High"),
                              QStringLiteral("Draft"),
                              QStringLiteral("155.160"),
                              QString(),
                              instructions};
    // cellText() turns a blank text into "—", so the empty transport cell gives every row at least
    // one dash.
    for (int i = 0; i < 9; ++i)
        r.cells[i] = cellText(parts[i]);
    return r;
}

// gtest makes a new fixture object for each test, so each one asks for its own folder. file() only
// joins a path and creates nothing.
struct Ics204Pdf : ::testing::Test {
    fs::path folder = vesk::test::makeTempDir("ics204");
    std::string file(const char *name) const { return (folder / name).string(); }
};

} // namespace

TEST_F(Ics204Pdf, PagesTitleFontsAndHeaderBand)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("pdfinfo"), "pdfinfo (poppler-utils)");
    std::vector<Ics204Row> rows;
    // Thirty rows are enough to run over one page but not over two. Row 3 carries a long
    // instruction made of many words that can wrap.
    for (int i = 1; i <= 30; ++i)
        rows.push_back(row(i, i == 3 ? QStringLiteral("Grid the meadow north of the creek in lines ten metres apart, "
                                                      "then sweep the treeline back to the trailhead and report")
                                     : QString()));
    // Index 4 is assignment 5. The text has no space, so there is no place where it may be broken.
    rows[4].cells[8] = QStringLiteral("Averyveryverylongwordthatneverbreaksatall");
    const std::string path = file("list.pdf");
    // The time is given here, while the other tests leave it to the default.
    const vesk::base::Status written =
        writeIcs204Pdf(rows, QStringLiteral("Day 1"), QString::fromStdString(path), QDateTime(QDate(2026, 7, 4), QTime(9, 30)));
    ASSERT_TRUE(written.ok()) << written.error();

    const std::string info = run("pdfinfo " + vesk::test::shellQuote(path));
    EXPECT_EQ(infoField(info, "Title"), "ICS 204 Assignment List");
    EXPECT_EQ(infoField(info, "Pages"), "2");
    // A4 is 297 x 210 mm, at 72 points to the inch 841.9 x 595.3, which pdfinfo shows rounded. The
    // larger number first means landscape.
    EXPECT_EQ(infoField(info, "Page size"), "842 x 595 pts (A4)") << "landscape";

    const std::string text = run("pdftotext -layout " + vesk::test::shellQuote(path) + " -");
    // pdftotext ends each page with a form feed, so the first one parts page 1 from the rest. With
    // two pages the rest is page 2.
    const std::size_t split = text.find('\f');
    ASSERT_NE(split, std::string::npos);
    const std::string page1 = text.substr(0, split), page2 = text.substr(split + 1);
    for (const std::string *page : {&page1, &page2}) {
        EXPECT_NE(page->find("ICS 204 · Assignment List"), std::string::npos);
        EXPECT_NE(page->find("Search period: Day 1"), std::string::npos) << *page;
        EXPECT_NE(page->find("Assignments: 30"), std::string::npos);
        EXPECT_NE(page->find("Work assignment and instructions"), std::string::npos) << "header repeated";
        EXPECT_NE(page->find("Prepared by: ______________________"), std::string::npos);
        EXPECT_NE(page->find("—"), std::string::npos) << "empty cells";
    }
    EXPECT_NE(page1.find("Page 1 of 2"), std::string::npos);
    EXPECT_NE(page2.find("Page 2 of 2"), std::string::npos);
    EXPECT_NE(page1.find("Averyveryverylongwordthatneverbreaksatall"), std::string::npos) << "a long word stays whole";
    // The numbers go on: page 2 starts where page 1 stopped.
    int lastOnPage1 = 0;
    // Counts down, so the first hit is the highest number on page 1, and a hit ends the loop. The
    // space after the number keeps "Assignment 2" from matching "Assignment 23".
    for (int n = 30; n >= 1 && !lastOnPage1; --n)
        if (page1.find("Assignment " + std::to_string(n) + " ") != std::string::npos)
            lastOnPage1 = n;
    // Also fails when the loop found nothing and left 0. The upper bound makes sure that a row
    // remains for page 2.
    ASSERT_GT(lastOnPage1, 1);
    ASSERT_LT(lastOnPage1, 30);
    EXPECT_EQ(page2.find("Assignment 1 "), std::string::npos);
    // If page 1 ends with assignment 18, page 2 must hold 19: no row is lost at the break.
    EXPECT_NE(page2.find("Assignment " + std::to_string(lastOnPage1 + 1) + " "), std::string::npos);
    EXPECT_NE(page2.find("Assignment 30"), std::string::npos);

    const std::string fonts = run("pdffonts " + vesk::test::shellQuote(path));
    const std::size_t noto = fonts.find("NotoSans");
    ASSERT_NE(noto, std::string::npos) << fonts;
    // Cuts out the one line of the font table that names the font, so that a "yes" in another
    // font's line does not count.
    const std::string line = fonts.substr(noto, fonts.find('\n', noto) - noto);
    EXPECT_NE(line.find(" yes "), std::string::npos) << "embedded: " << line;

    run("pdftoppm -r 150 -png -f 1 -l 1 " + vesk::test::shellQuote(path) + " " + vesk::test::shellQuote(file("page")));
    // pdftoppm may pad the page number with zeros, so both names are tried.
    QImage picture(QString::fromStdString(file("page-1.png")));
    if (picture.isNull())
        picture.load(QString::fromStdString(file("page-01.png")));
    ASSERT_FALSE(picture.isNull());
    // At 150 dots to the inch, 297 mm are 1753.9 pixels and 210 mm are 1240.2. One pixel is left
    // for rounding.
    EXPECT_NEAR(picture.width(), 1754, 1);
    EXPECT_NEAR(picture.height(), 1240, 1);
    // Inside the band between the "#" title and the first column rule.
    const QRgb band = picture.pixel(100, 154);
    EXPECT_EQ(qRed(band), 232);
    EXPECT_EQ(qGreen(band), 232);
    EXPECT_EQ(qBlue(band), 232);
    // The same height as the grey sample but 30 pixels, about 5 mm, from the paper's edge: the
    // band must not run into the margin.
    EXPECT_EQ(picture.pixel(30, 154), qRgb(255, 255, 255)) << "the page left of the table";
}

TEST_F(Ics204Pdf, WrappedRowsGrowByLinesAndWordsStayWhole)
{
    // Nothing is drawn here. The writer is only the device that the font is measured for, at 150
    // dots to the inch.
    QPdfWriter writer(QString::fromStdString(file("metrics.pdf")));
    writer.setResolution(150);
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(18);
    const QFontMetricsF metrics(font, &writer);
    // Blank text still gives one line, an empty one. A width of 1 is narrower than any word, so
    // each word gets its own line and none is cut. Runs of spaces become one.
    const struct {
        const char *text;
        double width;
        QStringList lines;
    } cases[] = {
        {"", 100, {""}},
        {"  ", 100, {""}},
        {"one", 1, {"one"}},
        {"one two", 1, {"one", "two"}},
        {"one  two", 10000, {"one two"}},
        {"a b c", 10000, {"a b c"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wrapWords(QString::fromUtf8(c.text), metrics, c.width), c.lines) << c.text;
    // Five lines of words fit a width of about two words each.
    const QString text = QStringLiteral("aa aa aa aa aa aa aa aa aa aa");
    // The extra 1 keeps rounding from pushing the second word out. Ten words at two to a line make
    // five lines.
    const double two = metrics.horizontalAdvance(QStringLiteral("aa aa")) + 1;
    EXPECT_EQ(wrapWords(text, metrics, two).size(), 5);
}

TEST_F(Ics204Pdf, ColumnsAndCells)
{
    double total = 0;
    QStringList titles;
    for (const Ics204Column &column : ics204Columns()) {
        total += column.share;
        titles << column.title;
    }
    // The shares are fractions of the table's width, so together they must make one whole. The
    // tolerance covers the adding of doubles.
    EXPECT_NEAR(total, 1.0, 1e-9);
    EXPECT_EQ(titles, (QStringList{"#", "Assignment", "Assigned to", "Resource", "Size", "Priority", "Status", "Radio",
                                   "Transport", "Work assignment and instructions"}));
    // The index counts from 0 and the printed number from 1, so 41 shows as "42". The stored cells
    // move up by one place: stored cell 8 is cells[9].
    const QStringList cells = ics204Cells(row(7, QString()), 41);
    ASSERT_EQ(cells.size(), 10);
    EXPECT_EQ(cells[0], "42");
    EXPECT_EQ(cells[1], "Assignment 7");
    EXPECT_EQ(cells[9], "—");
    EXPECT_EQ(cellText(QStringLiteral("  x  ")), "x");
    EXPECT_EQ(cellText(QStringLiteral(" \t ")), "—");
}

TEST_F(Ics204Pdf, AFileThatCannotBeWrittenOrFinishedIsReported)
{
    const std::vector<Ics204Row> rows{row(1, QString())};
    // A folder where the file should be: the page is drawn, but the
    // finished file cannot take the folder's place.
    fs::create_directories(folder / "taken" / "inside");
    // "taken" has a folder inside, so it is not empty and a rename cannot replace it.
    const struct {
        std::string path;
    } cases[] = {
        {file("missing-folder/list.pdf")}, // cannot be opened
        {file("taken")},                   // cannot be finished
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const vesk::base::Status written = writeIcs204Pdf(rows, QString(), QString::fromStdString(c.path));
        EXPECT_FALSE(written.ok());
        EXPECT_EQ(written.error(), "Could not write " + c.path);
    }
    EXPECT_FALSE(fs::exists(file("missing-folder/list.pdf")));
    EXPECT_TRUE(fs::is_directory(file("taken")));
    // Nothing half-written is left beside it.
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    // This has to come before the working path below, which adds a file to the folder. It also
    // shows that "missing-folder" was not created on the way.
    EXPECT_EQ(left, std::vector<std::string>{"taken"});
    // And a path that works gives a file.
    EXPECT_TRUE(writeIcs204Pdf(rows, QString(), QString::fromStdString(file("ok.pdf"))).ok());
    EXPECT_GT(fs::file_size(file("ok.pdf")), 1000u);
}

TEST_F(Ics204Pdf, ThousandsOfAssignmentsAndOddTexts)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("pdfinfo"), "pdfinfo (poppler-utils)");
    std::vector<Ics204Row> rows;
    // The bytes ff and fe are not valid UTF-8, and fromStdString() puts replacement characters in
    // their place. The 300 letters without a space are one word that cannot be wrapped.
    for (int i = 1; i <= 2000; ++i)
        rows.push_back(row(i, QString::fromStdString(std::string("bad \xff\xfe bytes ") + std::string(300, 'w'))));
    const std::string path = file("many.pdf");
    ASSERT_TRUE(writeIcs204Pdf(rows, QStringLiteral("Day 1"), QString::fromStdString(path)).ok());
    // Kept as text because it goes straight into the pdftotext call as both first and last page.
    const std::string pages = infoField(run("pdfinfo " + vesk::test::shellQuote(path)), "Pages");
    const int count = std::stoi(pages);
    // 2000 rows on more than 50 pages means fewer than 40 rows to a page on average.
    EXPECT_GT(count, 50);
    const std::string last = run("pdftotext -f " + pages + " -l " + pages + " " + vesk::test::shellQuote(path) + " -");
    EXPECT_NE(last.find("Page " + pages + " of " + pages), std::string::npos) << last;
    EXPECT_NE(last.find("2000"), std::string::npos) << "the last row on the last page";
}
