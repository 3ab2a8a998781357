/*
 * Checks glyph rendering from a single pixmap up to a QIcon that renders only when it is drawn.
 * The cases share one cache and one render counter, so they take a reading first and check the
 * difference after it. Where a fresh rendering has to be counted, the case needs a glyph, size and
 * colour that no earlier case has asked for. Colours are read back through solidPixel, which looks
 * past the soft edges of a glyph.
 */
#include "ui/kit/Icons.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace vesk::ui::kit;

namespace {

// The colour of the most opaque pixel of a glyph rendering.
QColor solidPixel(const QImage &image)
{
    // Starting from alpha 0 with a strict comparison, a fully transparent image gives back
    // transparent black, and among equally opaque pixels the first one found wins.
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > best.alpha())
                best = c;
        }
    return best;
}

} // namespace

TEST(IconPixmap, RendersAtTwiceTheSizeWithRatioTwo)
{
    struct Case {
        int size;
    };
    // Size 14 gives 28 by 28 device pixels at ratio 2, which a layout still measures as 14 by 14.
    for (const Case c : {Case{14}, Case{16}, Case{22}, Case{24}, Case{48}}) {
        const QPixmap pixmap = iconPixmap(QStringLiteral("close"), c.size, Qt::white);
        ASSERT_FALSE(pixmap.isNull()) << c.size;
        EXPECT_EQ(pixmap.width(), 2 * c.size);
        EXPECT_EQ(pixmap.height(), 2 * c.size);
        EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 2.0);
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(c.size, c.size));
        EXPECT_TRUE(iconCacheSize() > 0);
    }
}

TEST(IconPixmap, KeyCarriesNameSizeAndArgbColour)
{
    // The alpha byte comes first in the key and is written even when the colour is opaque. Two
    // tints that differ only in alpha, such as the last two here, therefore get separate entries
    // instead of sharing one pixmap.
    EXPECT_EQ(iconCacheKey("close", 16, Qt::white), QStringLiteral("close|16|#ffffffff"));
    EXPECT_EQ(iconCacheKey("map", 24, QColor(0xd9, 0x78, 0x24)), QStringLiteral("map|24|#ffd97824"));
    EXPECT_EQ(iconCacheKey("map", 24, QColor(0xd9, 0x78, 0x24, 0x80)), QStringLiteral("map|24|#80d97824"));
}

TEST(IconPixmap, GlyphTakesTheColourAndItsAlpha)
{
    const int before = iconCacheSize();
    const QImage solid = iconPixmap("layers", 20, QColor(0xd9, 0x78, 0x24)).toImage();
    const QImage half = iconPixmap("layers", 20, QColor(0xd9, 0x78, 0x24, 0x80)).toImage();
    // Only the alpha differs between the two requests, yet each adds its own entry. The count
    // holds only while no earlier case asks for this glyph at this size in these colours.
    EXPECT_EQ(iconCacheSize(), before + 2);
    const QColor a = solidPixel(solid);
    const QColor b = solidPixel(half);
    EXPECT_EQ(a.alpha(), 255);
    EXPECT_EQ(a.rgb() & 0xffffff, 0xd97824u);
    // A half-transparent pixel is stored with its colour multiplied by its alpha, which costs
    // precision. Green 120 at alpha 128 is kept as 60 and comes back as 119 or 120, hence the
    // small tolerances.
    EXPECT_NEAR(b.alpha(), 0x80, 1);
    EXPECT_NEAR(b.red(), 0xd9, 2);
    EXPECT_NEAR(b.green(), 0x78, 2);
    // Corners of the square lie outside the glyph.
    EXPECT_EQ(solid.pixelColor(0, 0).alpha(), 0);
}

TEST(IconPixmap, MissingOrHostileNamesGiveNullAndAreNotKept)
{
    // The path-like names could otherwise lead to a glyph file by another route, so a name has to
    // be a bare glyph name. An unchanged cache and render count show that a failed lookup leaves
    // nothing behind. themedIcon must find out about a bad name when it is called, not at the
    // first drawing, or isNull would be false here.
    for (const char *name : {"no_such_glyph_anywhere", "", "../icons/close", "/icons/close", "close/../close"}) {
        const int before = iconCacheSize();
        const int renders = iconRenderCount();
        EXPECT_TRUE(iconPixmap(QString::fromUtf8(name), 16, Qt::white).isNull()) << name;
        EXPECT_TRUE(themedIcon(QString::fromUtf8(name)).isNull()) << name;
        EXPECT_EQ(iconCacheSize(), before) << name;
        EXPECT_EQ(iconRenderCount(), renders) << name;
    }
    // At twice the size, 100000 would mean an image 200000 pixels on each side, about 160 GB at
    // four bytes a pixel, so an upper limit matters as much as refusing zero and negative sizes.
    for (const int size : {0, -4, 100000})
        EXPECT_TRUE(iconPixmap("close", size, Qt::white).isNull()) << size;
}

TEST(TintedIcon, SecondBuildRendersNothingAndThemedRendersAtMostFifteen)
{
    const int renders = iconRenderCount();
    const QIcon themed = themedIcon("bookmark");
    EXPECT_FALSE(themed.isNull());
    EXPECT_LE(iconRenderCount() - renders, 15);
    const int afterFirst = iconRenderCount();
    // Asking for the same glyph in the theme's colours, spelled out, must find whatever the first
    // icon left in the cache.
    const QIcon again = tintedIcon("bookmark", QColor("#ffffff"), QColor("#ffffff"), QColor("#d97824"));
    EXPECT_EQ(iconRenderCount(), afterFirst);
    EXPECT_FALSE(again.isNull());
    const QList<QSize> sizes = themed.availableSizes();
    // A size may be reported in device pixels or in layout units, so for 14 either 28 by 28 or 14
    // by 14 is accepted.
    for (const int s : {14, 16, 18, 20, 24})
        EXPECT_TRUE(sizes.contains(QSize(2 * s, 2 * s)) || sizes.contains(QSize(s, s))) << s;
}

TEST(TintedIcon, MakingRendersNothingAndWhatIsDrawnEqualsEveryPixmapMadeAtOnce)
{
    // Colours no other case uses, so that nothing is kept from before.
    const QColor normal(0x12, 0x34, 0x56), active(0x65, 0x43, 0x21), on(0x0a, 0xb0, 0x0c);
    const int renders = iconRenderCount();
    const QIcon icon = tintedIcon("layers", normal, active, on);
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(iconRenderCount(), renders) << "making an icon renders nothing";
    // Copies of a QIcon share one engine. The pixmaps below are asked of the copy and the sizes of
    // the original, so both have to work after the copy was made before anything was rendered.
    const QIcon copy = icon;

    // The same icon filled with every size, mode and state at once.
    QIcon filled;
    // Eight pairs of mode and state come down to four colours: the checked colour wins for normal,
    // active and selected, selected without a check looks like active, and disabled is grey in
    // both states.
    const struct {
        QIcon::Mode mode;
        QIcon::State state;
        QColor colour;
    } entries[] = {{QIcon::Normal, QIcon::Off, normal},
                   {QIcon::Active, QIcon::Off, active},
                   {QIcon::Normal, QIcon::On, on},
                   {QIcon::Active, QIcon::On, on},
                   {QIcon::Selected, QIcon::Off, active},
                   {QIcon::Selected, QIcon::On, on},
                   {QIcon::Disabled, QIcon::Off, QColor(0x6e, 0x76, 0x7f)},
                   {QIcon::Disabled, QIcon::On, QColor(0x6e, 0x76, 0x7f)}};
    for (const int size : {14, 16, 18, 20, 24})
        for (const auto &e : entries)
            filled.addPixmap(iconPixmap("layers", size, e.colour), e.mode, e.state);
    // Four colours at five sizes: rendered once each, by the line above.
    EXPECT_EQ(iconRenderCount() - renders, 20);
    // The reference icon has now put all 20 renderings in the cache. The lazy icon must draw from
    // these, so the counter may not move again before the last check.
    const int afterFill = iconRenderCount();

    // 12, 22, 32 and 48 are not among the five rendered sizes. They test that the lazy icon picks
    // and scales a rendering just as QIcon does with pixmaps added by hand.
    for (const int size : {12, 14, 16, 18, 20, 22, 24, 32, 48})
        for (const qreal ratio : {1.0, 2.0})
            for (const auto &e : entries) {
                const QPixmap got = copy.pixmap(QSize(size, size), ratio, e.mode, e.state);
                const QPixmap want = filled.pixmap(QSize(size, size), ratio, e.mode, e.state);
                // Two null pixmaps would pass the comparisons below, so an empty result has to
                // stop the test here.
                ASSERT_FALSE(got.isNull()) << size;
                EXPECT_EQ(got.size(), want.size()) << size << " " << ratio;
                EXPECT_DOUBLE_EQ(got.devicePixelRatio(), want.devicePixelRatio()) << size << " " << ratio;
                EXPECT_TRUE(got.toImage() == want.toImage()) << size << " " << ratio << " " << int(e.mode);
                EXPECT_EQ(icon.actualSize(QSize(size, size), e.mode, e.state),
                          filled.actualSize(QSize(size, size), e.mode, e.state));
            }
    EXPECT_EQ(icon.availableSizes(), filled.availableSizes());

    // Painted into a widget-sized image, both give the same pixels.
    for (const QRect &rect : {QRect(0, 0, 16, 16), QRect(3, 5, 24, 20), QRect(0, 0, 40, 40)}) {
        // The image holds all three rectangles, the largest being 40 by 40. The one of 24 by 20 is
        // not square, so it also tests how the glyph is centred.
        QImage a(48, 48, QImage::Format_ARGB32_Premultiplied), b = a;
        a.fill(Qt::transparent);
        b.fill(Qt::transparent);
        {
            // The inner block ends both painters before the images are compared.
            QPainter pa(&a), pb(&b);
            icon.paint(&pa, rect, Qt::AlignCenter, QIcon::Active, QIcon::Off);
            filled.paint(&pb, rect, Qt::AlignCenter, QIcon::Active, QIcon::Off);
        }
        EXPECT_TRUE(a == b) << rect.width();
    }
    EXPECT_EQ(iconRenderCount(), afterFill) << "drawing reuses the kept renderings";
}

TEST(TintedIcon, AModeIsRenderedWithItsOwnColourOnly)
{
    const QColor normal(0x21, 0x43, 0x65), active(0x56, 0x34, 0x12), on(0x0c, 0xb0, 0x0a);
    const QIcon icon = tintedIcon("flag", normal, active, on);
    const int renders = iconRenderCount();
    const QPixmap shown = icon.pixmap(QSize(20, 20), 2.0, QIcon::Normal, QIcon::Off);
    // The first request for a colour renders it at all five sizes, not just the one asked for. The
    // checked colour then brings the count to 10, and the selected, checked pixmap uses that same
    // colour, so the count stays there.
    EXPECT_EQ(iconRenderCount() - renders, 5) << "the normal colour at the five sizes";
    EXPECT_EQ(solidPixel(shown.toImage()).rgb() & 0xffffff, normal.rgb() & 0xffffff);
    icon.pixmap(QSize(16, 16), 1.0, QIcon::Active, QIcon::On);
    EXPECT_EQ(iconRenderCount() - renders, 10) << "then the checked colour";
    icon.pixmap(QSize(24, 24), 1.0, QIcon::Selected, QIcon::On);
    EXPECT_EQ(iconRenderCount() - renders, 10) << "a mode of a colour already rendered";
}

TEST(TintedIcon, ModesAndStatesTakeTheirColours)
{
    const QColor normal(0x11, 0x88, 0x22), active(0x22, 0x33, 0xcc), on(0xcc, 0x22, 0x99);
    const QIcon icon = tintedIcon("flag", normal, active, on);
    struct Case {
        QIcon::Mode mode;
        QIcon::State state;
        QRgb colour;
    };
    const Case cases[] = {
        {QIcon::Normal, QIcon::Off, normal.rgb()},
        {QIcon::Active, QIcon::Off, active.rgb()},
        {QIcon::Normal, QIcon::On, on.rgb()},
        {QIcon::Active, QIcon::On, on.rgb()},
        {QIcon::Selected, QIcon::Off, active.rgb()},
        {QIcon::Selected, QIcon::On, on.rgb()},
        {QIcon::Disabled, QIcon::Off, qRgb(0x6e, 0x76, 0x7f)},
        {QIcon::Disabled, QIcon::On, qRgb(0x6e, 0x76, 0x7f)},
    };
    for (const Case &c : cases) {
        // 16 at ratio 2 is 32 device pixels, exactly the rendering made for size 16, so the colour
        // is read from a glyph that was not scaled.
        const QColor got = solidPixel(icon.pixmap(QSize(16, 16), 2.0, c.mode, c.state).toImage());
        EXPECT_EQ(got.rgb() & 0xffffff, c.colour & 0xffffff) << int(c.mode) << " " << int(c.state);
    }
}

TEST(TintedIcon, DisabledButtonIsGreyWhateverTheColours)
{
    QPushButton button;
    // Pure green, blue and red are far from the grey, so a trace of any of them in the disabled
    // glyph would show.
    button.setIcon(tintedIcon("send", QColor("#00ff00"), QColor("#0000ff"), QColor("#ff0000")));
    button.setEnabled(false);
    const QPixmap shown = button.icon().pixmap(QSize(18, 18), 2.0, QIcon::Disabled, QIcon::Off);
    EXPECT_EQ(solidPixel(shown.toImage()).rgb() & 0xffffff, 0x6e767fu);
}

TEST(IconNames, EveryGlyphTheShellWidgetsUseResolves)
{
    // The names the kit's widgets ask for, and the check mark the style sheet
    // draws in check boxes.
    const char *names[] = {"account_circle",
                           "add",
                           "apartment",
                           "arrow_drop_down",
                           "check",
                           "check_box",
                           "check_box_outline_blank",
                           "chevron_left",
                           "chevron_right",
                           "close",
                           "crop_square",
                           "delete_sweep",
                           "done_all",
                           "filter_none",
                           "folder_open",
                           "groups",
                           "info",
                           "keyboard_arrow_down",
                           "keyboard_arrow_up",
                           "landscape",
                           "layers",
                           "map",
                           "menu",
                           "minimize",
                           "more_horiz",
                           "notifications",
                           "notifications_active",
                           "send",
                           "settings"};
    // A missing glyph fails its own check without ending the loop, so one run names all that are
    // missing.
    for (const char *name : names)
        EXPECT_FALSE(iconPixmap(QString::fromLatin1(name), 16, Qt::white).isNull()) << name;
}
