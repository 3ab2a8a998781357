/*
 * Checks a strip of labelled read-outs that hides fields when its width runs short and brings them
 * back when it grows. The tests add fields, give them texts, resize the strip and then read hidden
 * flags, positions and label widths. Order matters where widths are measured: texts go in first, a
 * resize or show lets the labels settle, and only then are box widths taken as the basis for the
 * next resize.
 */
#include "app/kit/CoordinateStrip.h"

#include <QFontMetrics>
#include <QLabel>
#include <gtest/gtest.h>

using namespace vesk::app::kit;

namespace {

// One field as it is handed to addField(). The texts hold degree signs in UTF-8, so they must go
// through fromUtf8().
struct Spec {
    const char *tag;
    const char *tip;
    const char *sample;
    // The field with the lowest number is hidden first. The numbers do not follow the order of the
    // rows, so hiding by position would fail the test.
    int priority;
};

// The five read-outs the main window shows, with widest texts.
const Spec kFields[] = {
    {"DD", "Decimal degrees (DD)", "-79.88888°, -178.88888°", 4},
    {"DMS", "Degrees, minutes, seconds (DMS)", "79°53'20.0\"S 178°53'20.0\"W", 2},
    {"DDM", "Degrees, decimal minutes (DDM)", "79°53.333'S 178°53.333'W", 1},
    {"UTM", "Universal Transverse Mercator (UTM)", "1C 507854 1130832", 3},
    {"MGRS", "Military Grid Reference System (MGRS)", "1C EJ 07854 30832", 5},
};

// values[i] stays parallel to kFields[i]; box(), width() and shown() rely on that. The labels live
// inside the strip, so the pointers hold only as long as this object.
struct Strip {
    CoordinateStrip strip;
    std::vector<QLabel *> values;
    Strip()
    {
        for (const Spec &s : kFields)
            values.push_back(
                strip.addField(QString::fromUtf8(s.tag), QString::fromUtf8(s.tip), QString::fromUtf8(s.sample), s.priority));
        strip.show(); // a hidden widget gets its resize events only when shown
    }
    // addField() returns the value label; its parent is the box that is shown or hidden as a
    // whole.
    QWidget *box(int i) { return values[std::size_t(i)]->parentWidget(); }
    QStringList shown()
    {
        QStringList tags;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!box(int(i))->isHidden())
                tags << QString::fromUtf8(kFields[i].tag);
        return tags;
    }
    // The room one field takes: its box and the 10 px before it. No gap follows the last box, so
    // the sum over the shown fields is exactly the width they need.
    int width(int i) { return box(i)->sizeHint().width() + 10; }
};

} // namespace

TEST(CoordinateStripTest, FieldStructure)
{
    Strip s;
    EXPECT_EQ(s.strip.objectName(), QStringLiteral("CoordinateStrip"));
    for (int i = 0; i < 5; ++i) {
        QWidget *box = s.box(i);
        EXPECT_EQ(box->objectName(), QStringLiteral("CoordFormat"));
        EXPECT_EQ(box->toolTip(), QString::fromUtf8(kFields[i].tip));
        auto labels = box->findChildren<QLabel *>();
        ASSERT_EQ(labels.size(), 2);
        // The order of the two labels is not relied on: the one that is not the value must be the
        // tag.
        QLabel *tag = labels[0] == s.values[std::size_t(i)] ? labels[1] : labels[0];
        EXPECT_EQ(tag->text(), QString::fromUtf8(kFields[i].tag));
        EXPECT_EQ(tag->property("role").toString(), QStringLiteral("tag"));
        EXPECT_EQ(tag->font().pixelSize(), 10);
        QLabel *value = s.values[std::size_t(i)];
        EXPECT_EQ(value->property("role").toString(), QStringLiteral("value"));
        EXPECT_EQ(value->font().pixelSize(), 11);
        EXPECT_EQ(value->textInteractionFlags(), Qt::TextSelectableByMouse);
        // No text has been set yet, so the label still has the wider allowance of 20 px over its
        // sample.
        EXPECT_EQ(value->width(), QFontMetrics(value->font()).horizontalAdvance(QString::fromUtf8(kFields[i].sample)) + 20);
    }
}

TEST(CoordinateStripTest, HidesLowestPriorityFirstAndNeverTheLast)
{
    Strip s;
    for (std::size_t i = 0; i < 5; ++i)
        s.values[i]->setText(QString::fromUtf8(kFields[i].sample));
    // Wide enough for all five, and needed before measuring: with texts present this pass narrows
    // the labels from 20 px to 2 px over their samples. Widths taken earlier would be too large.
    s.strip.resize(3000, 24);
    int all = 0;
    for (int i = 0; i < 5; ++i)
        all += s.width(i);
    struct Case {
        int width;
        QStringList shown;
    };
    // Each limit is tried at the exact fit and one pixel below. At all - 1 the field with priority
    // 1 (DDM) goes; without it, one pixel less again costs DMS, priority 2. At 5 px nothing fits,
    // yet MGRS stays. The last row shows that hidden fields return, and leaves all five visible
    // for the geometry checks below.
    const Case cases[] = {
        {all, {"DD", "DMS", "DDM", "UTM", "MGRS"}},       {all - 1, {"DD", "DMS", "UTM", "MGRS"}},
        {all - s.width(2) - 1, {"DD", "UTM", "MGRS"}},    {s.width(0) + s.width(4), {"DD", "MGRS"}},
        {s.width(0) + s.width(4) - 1, {"MGRS"}},          {5, {"MGRS"}},
        {all + 400, {"DD", "DMS", "DDM", "UTM", "MGRS"}},
    };
    for (const Case &c : cases) {
        s.strip.resize(c.width, 24);
        EXPECT_EQ(s.shown(), c.shown) << c.width;
    }
    // Shown boxes start 10 px in and stand 10 px apart, as tall as the strip.
    EXPECT_EQ(s.box(0)->geometry(), QRect(10, 0, s.box(0)->sizeHint().width(), 24));
    EXPECT_EQ(s.box(1)->x(), 10 + s.box(0)->sizeHint().width() + 10);
    // The strip may shrink to the one field it never hides, the highest priority, with its 10 px
    // in front.
    EXPECT_EQ(s.strip.minimumSizeHint(), QSize(s.width(4), s.box(4)->sizeHint().height()));
}

TEST(CoordinateStripTest, EqualPrioritiesHideTheFirstAdded)
{
    CoordinateStrip strip;
    QLabel *a = strip.addField("A", "a", "000000", 1);
    QLabel *b = strip.addField("B", "b", "000000", 1);
    QLabel *c = strip.addField("C", "c", "000000", 9);
    for (QLabel *l : {a, b, c})
        l->setText("123");
    strip.show();
    // Measured after show(), when the labels already hold their texts. The strip is then given
    // room for exactly two fields, so one of the two with priority 1 has to go.
    const int wb = b->parentWidget()->sizeHint().width() + 10;
    const int wc = c->parentWidget()->sizeHint().width() + 10;
    strip.resize(wb + wc, 20);
    EXPECT_TRUE(a->parentWidget()->isHidden());
    EXPECT_FALSE(b->parentWidget()->isHidden());
    EXPECT_FALSE(c->parentWidget()->isHidden());
}

TEST(CoordinateStripTest, WidthsFixFromTheSampleAndStayPut)
{
    CoordinateStrip strip;
    QLabel *a = strip.addField("A", "a", "-179.12345", 1);
    QLabel *b = strip.addField("B", "b", "-79.12345", 2);
    strip.show();
    const QFontMetrics m(a->font());
    EXPECT_EQ(a->minimumWidth(), m.horizontalAdvance("-179.12345") + 20);
    EXPECT_EQ(b->minimumWidth(), m.horizontalAdvance("-79.12345") + 20);
    // The settled width comes from the sample, not from the much shorter "1.0" that is set next.
    const int wanted = m.horizontalAdvance("-179.12345") + 2;
    a->setText("1.0");
    // Passes while a value is still empty never widen a label step by step.
    for (int w : {600, 601, 602}) {
        strip.resize(w, 20);
        EXPECT_EQ(a->minimumWidth(), wanted) << w;
        EXPECT_EQ(a->maximumWidth(), wanted) << w;
        EXPECT_EQ(b->minimumWidth(), m.horizontalAdvance("-79.12345") + 20) << w;
    }
    // The first text narrows b on the next pass, independently of a, which settled earlier.
    b->setText("2.0");
    strip.resize(603, 20);
    EXPECT_EQ(b->minimumWidth(), m.horizontalAdvance("-79.12345") + 2);
    // A text longer than the sample must not widen the label, or the neighbours would shift as
    // values change.
    a->setText("-179.12345 and far more text than the sample");
    strip.resize(604, 20);
    EXPECT_EQ(a->minimumWidth(), wanted);
}

TEST(CoordinateStripTest, EmptyStrip)
{
    CoordinateStrip strip;
    // With no fields only the 10 px left margin remains, and there is no field to keep, so the
    // minimum size is invalid.
    EXPECT_EQ(strip.sizeHint(), QSize(10, 0));
    EXPECT_FALSE(strip.minimumSizeHint().isValid());
    strip.show();
    strip.resize(100, 20);
    EXPECT_TRUE(strip.findChildren<QWidget *>().isEmpty());
}
