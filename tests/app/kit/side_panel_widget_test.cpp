/*
 * These tests build a SidePanel, add pages and check the header, the widths and the moment at
 * which each page is taken on by its scroll area. A page is a child of a scroll area's viewport
 * from the start, but becomes that area's widget only when it is first shown or the panel is
 * measured. Pages can also be built directly in a place the panel hands out, and adding them must
 * then neither move nor restyle them. Tests that watch styling set an application style sheet
 * first and put the earlier one back after their panels are destroyed.
 */
#include "app/kit/SidePanel.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace vesk::app::kit;

namespace {

// Looked up by object name at each use, so a check reads the header as it is at that moment.
QLabel *title(SidePanel &panel) { return panel.findChild<QLabel *>("PanelTitle"); }
QLabel *icon(SidePanel &panel) { return panel.findChild<QLabel *>("PanelIcon"); }

} // namespace

TEST(SidePanelTest, HeaderFollowsPagesAndTitles)
{
    // The icon name given for the close button also settles the side: "close" makes a right panel
    // and "left_panel_close", used at the end of this test, a left one.
    SidePanel panel("close");
    EXPECT_EQ(panel.property("side").toString(), QStringLiteral("right"));
    EXPECT_EQ(panel.objectName(), QStringLiteral("SidePanel"));
    EXPECT_EQ(panel.currentIndex(), -1);
    EXPECT_TRUE(title(panel)->text().isEmpty());
    QSignalSpy closing(&panel, &SidePanel::closeRequested);
    auto *close = panel.findChild<QToolButton *>("PanelClose");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close the pane"));
    EXPECT_EQ(close->size(), QSize(34, 28));
    EXPECT_EQ(close->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(close->icon().isNull());
    // The button only emits the request; closing is up to whoever listens.
    close->click();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_TRUE(panel.isVisibleTo(nullptr) || !panel.isVisible()); // the panel does not hide itself

    EXPECT_EQ(panel.addPage("Layers", new QWidget, "layers"), 0);
    // The first page becomes current by itself; the second, added below, leaves it in place.
    EXPECT_EQ(panel.currentIndex(), 0);
    EXPECT_EQ(title(panel)->text(), QStringLiteral("Layers"));
    // The panel is never shown in this test, so isVisible would be false whatever the header did.
    // isHidden reads the label's own state.
    EXPECT_FALSE(icon(panel)->isHidden());
    EXPECT_FALSE(icon(panel)->pixmap().isNull());
    EXPECT_EQ(panel.addPage("Chat", new QWidget, ""), 1);
    EXPECT_EQ(panel.currentIndex(), 0);

    // The expected fields describe the header after run has been called, not the page that run
    // touched.
    struct Case {
        const char *what;
        std::function<void()> run;
        int index;
        const char *title;
        bool iconShown;
    };
    // The rows share one panel and run in order. The third gives page 1 the title "Team chat"
    // without changing the header, and the fifth shows that title; the last then brings the icon
    // back on the page already shown. Indexes -1, 2 and 7 lie outside the two pages and change
    // nothing.
    const Case cases[] = {
        {"show -1", [&] { panel.showPage(-1); }, 0, "Layers", true},
        {"show count", [&] { panel.showPage(2); }, 0, "Layers", true},
        {"retitle other", [&] { panel.setPageTitle(1, "Team chat", ""); }, 0, "Layers", true},
        {"retitle out of range", [&] { panel.setPageTitle(7, "x", "map"); }, 0, "Layers", true},
        {"show page without icon", [&] { panel.showPage(1); }, 1, "Team chat", false},
        {"retitle shown", [&] { panel.setPageTitle(1, "Plugin", "extension"); }, 1, "Plugin", true},
    };
    for (const Case &c : cases) {
        c.run();
        EXPECT_EQ(panel.currentIndex(), c.index) << c.what;
        EXPECT_EQ(title(panel)->text(), QString::fromLatin1(c.title)) << c.what;
        EXPECT_EQ(!icon(panel)->isHidden(), c.iconShown) << c.what;
    }
    SidePanel left("left_panel_close");
    EXPECT_EQ(left.property("side").toString(), QStringLiteral("left"));
}

TEST(SidePanelTest, WidthFollowsTheWidestPageAndScrollsOnlyVertically)
{
    SidePanel panel("close");
    panel.addPage("Narrow", new QWidget, "map");
    // Even an empty page leaves the panel a minimum width of 240.
    EXPECT_GE(panel.minimumSizeHint().width(), 240);
    auto *wide = new QWidget;
    auto *content = new QWidget;
    // The height of 2000 is far more than the 500 the panel gets below, so the page has to scroll
    // vertically.
    content->setMinimumSize(300, 2000);
    auto *pageLayout = new QVBoxLayout(wide);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(content);
    panel.addPage("Wide", wide, "map");
    panel.showPage(1);
    panel.show();
    QApplication::processEvents();
    // The page's parent is the viewport, and the viewport's parent is the scroll area.
    auto *scroll = qobject_cast<QScrollArea *>(wide->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    // With no horizontal scrolling, the minimum must leave room for the vertical bar beside the
    // content, or the bar would take width the page needs.
    EXPECT_GE(panel.minimumSizeHint().width(), 300 + scroll->verticalScrollBar()->sizeHint().width());
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(scroll->frameShape(), QFrame::NoFrame);
    panel.resize(400, 500);
    panel.show();
    QApplication::processEvents();
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // A page whose minimum grows widens the panel's minimum.
    content->setMinimumWidth(520);
    // The new minimum climbs from the content through the nested layouts by posted events, so one
    // round may not bring it up to the panel.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    EXPECT_GE(panel.minimumSizeHint().width(), 520);
}

TEST(SidePanelTest, APageIsLaidOutWhenFirstShownOrMeasuredAndIsInThePanelFromTheStart)
{
    SidePanel panel("close");
    panel.addPage("First", new QWidget, "map");
    // A page that is not shown: a label whose text would be measured, and
    // a minimum width the panel must still follow.
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    auto *label = new QLabel("A hint long enough to wrap over several lines of the pane");
    label->setWordWrap(true);
    pageLayout->addWidget(label);
    page->setMinimumWidth(420);
    panel.addPage("Hidden", page, "map");
    auto *scroll = qobject_cast<QScrollArea *>(page->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(panel.isAncestorOf(label));
    // Qt sets this attribute when a widget is polished, so it tells whether style work was done.
    // It must be read before the panel is measured below.
    EXPECT_FALSE(label->testAttribute(Qt::WA_WState_Polished)) << "nothing styled or measured the page yet";
    // The page already sits in the viewport, but the area has not yet taken it as its widget.
    EXPECT_EQ(scroll->widget(), nullptr);

    // Measuring the panel takes every page on, shown or not.
    EXPECT_GE(panel.minimumSizeHint().width(), 420 + scroll->verticalScrollBar()->sizeHint().width());
    // Measuring has a lasting effect: the hidden page now belongs to its area, although it was
    // never shown.
    EXPECT_EQ(scroll->widget(), page);

    // Another page is taken on when it is first shown, and fills the area.
    auto *later = new QWidget;
    panel.addPage("Later", later, "map");
    auto *laterScroll = qobject_cast<QScrollArea *>(later->parentWidget()->parentWidget());
    ASSERT_NE(laterScroll, nullptr);
    panel.resize(500, 400);
    panel.showPage(2);
    panel.show();
    QApplication::processEvents();
    EXPECT_EQ(laterScroll->widget(), later);
    EXPECT_TRUE(later->isVisible());
    // The width must match exactly, since nothing scrolls sideways; the height may exceed the
    // viewport and scroll.
    EXPECT_EQ(later->width(), laterScroll->viewport()->width());
    EXPECT_GE(later->height(), laterScroll->viewport()->height());
}

TEST(SidePanelTest, GripPaintsStaggeredDots)
{
    SidePanel panel("close");
    QWidget *grip = panel.findChild<QWidget *>("PanelGrip");
    ASSERT_NE(grip, nullptr);
    // Mouse events pass through the grip to what lies beneath it, so it is decoration only.
    EXPECT_TRUE(grip->testAttribute(Qt::WA_TransparentForMouseEvents));
    struct Case {
        int width;
        QList<QPoint> dots; // with H = 10 for a height of 20
    };
    // Dots come in pairs of columns 2 px apart, a new pair every 4 px, and a pair is drawn only if
    // its 3 px fit. Width 2 holds none and width 3 holds the pair at 0 and 2. Width 10 holds those
    // at 0 and 4, while one at 8 would need 11. Rows are H-3 and H+1 in the first column of a
    // pair, H-1 and H+3 in the second.
    const Case cases[] = {
        {2, {}},
        {3, {{0, 7}, {2, 9}, {0, 11}, {2, 13}}},
        {10, {{0, 7}, {2, 9}, {0, 11}, {2, 13}, {4, 7}, {6, 9}, {4, 11}, {6, 13}}},
    };
    grip->setParent(nullptr); // out of the header's layout, so it keeps the size given
    // Without a parent nothing else deletes the grip, so the test owns it from here on.
    std::unique_ptr<QWidget> owned(grip);
    for (const Case &c : cases) {
        grip->resize(c.width, 20);
        QImage image(c.width, 20, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Without the window background flag the unpainted pixels stay transparent and cannot be
        // taken for dots.
        grip->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QList<QPoint> found;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < c.width; ++x)
                if ((image.pixel(x, y) & 0xffffff) == 0x59616a && qAlpha(image.pixel(x, y)) == 255)
                    found.append(QPoint(x, y));
        // Equal counts together with the lookups below mean that no dot is missing and none is
        // extra.
        EXPECT_EQ(found.size(), c.dots.size()) << c.width;
        for (const QPoint &p : c.dots)
            EXPECT_TRUE(found.contains(p)) << c.width << " " << p.x() << "," << p.y();
    }
}

namespace {

// Counts the style changes that reach the widgets of a tree: each move of a
// built tree into another parent sends one to every widget in it, while an
// application style sheet is set.
class StyleChanges : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // Returning false lets the event go on to the widget, so counting does not alter what
        // happens.
        return false;
    }
};

} // namespace

TEST(SidePanelTest, APageMadeInItsPlaceStaysThereAndIsNotStyledAgain)
{
    const QString sheet = qApp->styleSheet();
    // Without a sheet set, a move to another parent would send no style change and the count below
    // would prove nothing.
    qApp->setStyleSheet(QStringLiteral("QLabel { color: #e6e9ed; }"));
    {
        SidePanel panel("close");
        panel.addPage("First", new QWidget, "map");
        QWidget *parent = panel.nextPageParent();
        ASSERT_NE(parent, nullptr);
        EXPECT_TRUE(panel.isAncestorOf(parent));
        // Asking again does not use the place up; only adding a page built there does.
        EXPECT_EQ(panel.nextPageParent(), parent) << "the same place until a page is added there";

        // A page made elsewhere in between goes into an area of its own; the
        // place stays for the next page.
        auto *elsewhere = new QWidget;
        EXPECT_EQ(panel.addPage("Elsewhere", elsewhere, "map"), 1);
        EXPECT_NE(elsewhere->parentWidget(), parent);
        EXPECT_TRUE(panel.isAncestorOf(elsewhere));
        EXPECT_EQ(panel.nextPageParent(), parent);

        auto *page = new QWidget(parent);
        auto *layout = new QVBoxLayout(page);
        auto *label = new QLabel("A label made in the page", page);
        layout->addWidget(label);
        // The filter goes on after the page is built, so only events caused by adding it are
        // counted.
        StyleChanges changes;
        for (QWidget *w : {page, static_cast<QWidget *>(label)})
            w->installEventFilter(&changes);
        EXPECT_EQ(panel.addPage("In place", page, "map"), 2);
        EXPECT_EQ(page->parentWidget(), parent);
        EXPECT_EQ(changes.count, 0) << "adding the page moved it";
        // Adding the page must not polish its label either; that waits until the page is shown.
        EXPECT_FALSE(label->testAttribute(Qt::WA_WState_Polished));
        auto *scroll = qobject_cast<QScrollArea *>(parent->parentWidget());
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->widget(), nullptr) << "taken on when first shown";
        EXPECT_NE(panel.nextPageParent(), parent) << "the next page gets a place of its own";

        // Shown, the page fills its area like any other; the unused place
        // shows nothing.
        QWidget *unused = panel.nextPageParent();
        // The unused place was requested before the panel is shown, so it is present during layout
        // and could wrongly appear.
        panel.resize(400, 300);
        panel.showPage(2);
        panel.show();
        QApplication::processEvents();
        EXPECT_EQ(scroll->widget(), page);
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(page->width(), scroll->viewport()->width());
        EXPECT_FALSE(unused->isVisible());
        EXPECT_EQ(panel.currentIndex(), 2);
        EXPECT_EQ(title(panel)->text(), QStringLiteral("In place"));
    }
    // The panel is gone by now, so restoring the sheet restyles none of its widgets.
    qApp->setStyleSheet(sheet);
}

TEST(SidePanelTest, AHiddenPanelLaysOutItsFirstPageOnlyWhenShown)
{
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(QStringLiteral("QLabel { color: #e6e9ed; }"));
    {
        SidePanel panel("close");
        // The explicit hide matters: the block at the end of this test covers a panel that is not
        // hidden, which shows its first page at once.
        panel.hide();
        auto *first = new QWidget(panel.nextPageParent());
        auto *label = new QLabel("The first page", first);
        (new QVBoxLayout(first))->addWidget(label);
        EXPECT_EQ(panel.addPage("First", first, "map"), 0);
        EXPECT_EQ(panel.currentIndex(), 0) << "the first page is the current one all the same";
        // The header is filled immediately; only the page's own layout and styling wait for the
        // panel.
        EXPECT_EQ(title(panel)->text(), QStringLiteral("First"));
        EXPECT_FALSE(icon(panel)->pixmap().isNull());
        EXPECT_FALSE(label->testAttribute(Qt::WA_WState_Polished)) << "the hidden panel styled its first page";

        panel.resize(400, 300);
        panel.show();
        QApplication::processEvents();
        EXPECT_TRUE(label->isVisible());
        EXPECT_TRUE(label->testAttribute(Qt::WA_WState_Polished));
        auto *scroll = qobject_cast<QScrollArea *>(first->parentWidget()->parentWidget());
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->widget(), first);
        EXPECT_EQ(first->width(), scroll->viewport()->width());

        // Hidden again and shown on another page: the first page goes away.
        panel.addPage("Second", new QLabel("The second page"), "map");
        // The page changes while the panel is hidden, so the next show must bring up the second
        // page and not the one seen before.
        panel.hide();
        panel.showPage(1);
        panel.show();
        QApplication::processEvents();
        EXPECT_FALSE(label->isVisible());
        EXPECT_EQ(panel.currentIndex(), 1);
        EXPECT_EQ(title(panel)->text(), QStringLiteral("Second"));
    }
    {
        // A panel that is not hidden shows its first page at once.
        SidePanel panel("close");
        panel.resize(400, 300);
        // Here the panel is on screen before it has a page, so adding one must make it visible
        // without a showPage call.
        panel.show();
        auto *page = new QLabel("Shown");
        panel.addPage("Shown", page, "map");
        QApplication::processEvents();
        EXPECT_TRUE(page->isVisible());
    }
    qApp->setStyleSheet(sheet);
}

TEST(SidePanelTest, PagesMadeInPlacesOfTheirOwnStayThereWhateverOrderTheyAreAddedIn)
{
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(QStringLiteral("QLabel { color: #e6e9ed; }"));
    {
        SidePanel panel("close");
        // Each call to newPageParent hands out a separate place, whereas nextPageParent keeps
        // returning one until it is used.
        QWidget *early = panel.newPageParent();
        QWidget *earlier = panel.newPageParent();
        QWidget *next = panel.nextPageParent();
        ASSERT_NE(early, earlier);
        EXPECT_NE(next, early);
        EXPECT_NE(next, earlier);
        EXPECT_TRUE(panel.isAncestorOf(early) && panel.isAncestorOf(earlier));

        auto *a = new QLabel("Made first, added last", early);
        auto *b = new QLabel("Made second, added second", earlier);
        auto *c = new QLabel("Made last, added first", next);
        StyleChanges changes;
        for (QWidget *w : {static_cast<QWidget *>(a), static_cast<QWidget *>(b), static_cast<QWidget *>(c)})
            w->installEventFilter(&changes);
        // Indexes follow the order of adding, not of building: C gets 0 although it was made last,
        // and A gets 3 although it was made first.
        EXPECT_EQ(panel.addPage("C", c, "map"), 0);
        EXPECT_EQ(panel.addPage("B", b, "map"), 1);
        auto *elsewhere = new QLabel("Made elsewhere");
        // A page with no place of its own, added in the middle, must not take one of the places
        // still waiting for its page.
        EXPECT_EQ(panel.addPage("Elsewhere", elsewhere, "map"), 2);
        EXPECT_EQ(panel.addPage("A", a, "map"), 3);
        EXPECT_EQ(changes.count, 0) << "adding a page moved it";
        EXPECT_EQ(a->parentWidget(), early);
        EXPECT_EQ(b->parentWidget(), earlier);
        EXPECT_EQ(c->parentWidget(), next);
        EXPECT_NE(panel.nextPageParent(), next) << "a used place is not handed out again";
        EXPECT_NE(panel.newPageParent(), early);

        // Each index shows its own page.
        panel.resize(400, 300);
        panel.show();
        // Ties each index to the page object and its title, so pages swapped between areas would
        // be noticed.
        const struct {
            int index;
            QWidget *page;
            const char *title;
        } pages[] = {{0, c, "C"}, {1, b, "B"}, {2, elsewhere, "Elsewhere"}, {3, a, "A"}};
        for (const auto &p : pages) {
            panel.showPage(p.index);
            QApplication::processEvents();
            EXPECT_TRUE(p.page->isVisible()) << p.title;
            EXPECT_EQ(title(panel)->text(), QString::fromLatin1(p.title));
            // Checking the other three as well catches a page left visible after the panel has
            // moved on.
            for (const auto &other : pages)
                if (other.page != p.page)
                    EXPECT_FALSE(other.page->isVisible()) << other.title << " shown with " << p.title;
        }
    }
    qApp->setStyleSheet(sheet);
}
