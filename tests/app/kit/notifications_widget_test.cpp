/*
 * Follows a notification from its posting to its display. NotificationCenter holds the list,
 * newest first, with a read state and an optional action per entry, and emits changed;
 * NotificationPanel lists a center's entries in a popup under an anchor widget and acts on them
 * through its buttons and rows. ToastStack is tested apart from both, as a short pile of timed
 * messages in the corner of a host widget. The widget tests find rows by object name and fetch
 * them again after a change, because a rebuild may replace them.
 */
#include "app/kit/NotificationCenter.h"
#include "app/kit/NotificationPanel.h"
#include "app/kit/Notices.h"
#include "app/kit/ToastStack.h"
#include "tests/app/kit/SentClicks.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vesk::app::kit;

namespace {

using vesk::test::sendClick;

// Runs pending events first, so that queued rebuilds and layout passes are done. Widgets that are
// hidden but not yet deleted are left out. isHidden() reports the widget's own state, so a row
// still counts when its window is not on screen.
QList<QWidget *> liveRows(QWidget *panel, const char *name)
{
    QApplication::processEvents();
    QList<QWidget *> rows;
    for (QWidget *w : panel->findChildren<QWidget *>(QString::fromLatin1(name)))
        if (!w->isHidden())
            rows.append(w);
    return rows;
}

} // namespace

TEST(NotificationCenterTest, KeepsNewestHundredAndCountsUnread)
{
    NotificationCenter center(nullptr);
    QSignalSpy changed(&center, &NotificationCenter::changed);
    // Titles run from 0 to 100. The 101st post pushes out "0", which leaves "100" at the front and
    // "1" at the back, and that post still emits changed just once.
    for (int i = 0; i < 101; ++i)
        center.post(QString::number(i), {}, {});
    EXPECT_EQ(changed.count(), 101);
    ASSERT_EQ(center.notifications().size(), 100u);
    EXPECT_EQ(center.notifications().front().title, QStringLiteral("100"));
    EXPECT_EQ(center.notifications().back().title, QStringLiteral("1"));
    EXPECT_EQ(center.unreadCount(), 100);
    center.markAllRead();
    EXPECT_EQ(center.unreadCount(), 0);
    center.post("new", {}, {});
    EXPECT_EQ(center.unreadCount(), 1); // the dropped oldest was read
    EXPECT_EQ(center.notifications().size(), 100u);
}

TEST(NotificationCenterTest, PostsAreStampedByTheGivenClock)
{
    vesk::base::ManualClock clock(1'767'225'600'000); // 2026-01-01T00:00:00Z
    NotificationCenter center(nullptr, clock);
    center.post("first", {}, {});
    // 90 000 ms later gives 1'767'225'690'000 for the second post. Newest comes first, so it is at
    // index 0 and the first post at index 1.
    clock.advanceMs(90'000);
    center.post("second", {}, {});
    ASSERT_EQ(center.notifications().size(), 2u);
    EXPECT_EQ(center.notifications()[1].time.toMSecsSinceEpoch(), 1'767'225'600'000);
    EXPECT_EQ(center.notifications()[0].time.toMSecsSinceEpoch(), 1'767'225'690'000);
    EXPECT_EQ(center.notifications()[0].time.timeSpec(), Qt::LocalTime) << "shown in local time";
}

TEST(NotificationCenterTest, OperationsAndSignals)
{
    // Expected results of one operation on a fresh center with three unread entries: emitted
    // counts the changed signals, unread and size describe the state afterwards.
    struct Case {
        const char *what;
        std::function<void(NotificationCenter &)> run;
        int emitted;
        int unread;
        std::size_t size;
    };
    // Marking read emits only if something was unread, so twice gives one signal, while clear
    // emits even on an empty list, so twice gives two. Removing an unread entry also lowers the
    // unread count, from 3 to 2. Index 3 equals the size and is the first one out of range; it is
    // ignored without a signal.
    const Case cases[] = {
        {"mark read twice",
         [](NotificationCenter &c) {
             c.markAllRead();
             c.markAllRead();
         },
         1, 0, 3},
        {"remove unread", [](NotificationCenter &c) { c.remove(1); }, 1, 2, 2},
        {"remove read",
         [](NotificationCenter &c) {
             c.markAllRead();
             c.remove(0);
         },
         2, 0, 2},
        {"remove past end",
         [](NotificationCenter &c) {
             c.remove(3);
             c.remove(1000);
         },
         0, 3, 3},
        {"activate past end", [](NotificationCenter &c) { c.activate(3); }, 0, 3, 3},
        {"clear twice",
         [](NotificationCenter &c) {
             c.clear();
             c.clear();
         },
         2, 0, 0},
    };
    for (const Case &c : cases) {
        NotificationCenter center(nullptr);
        for (const char *t : {"a", "b", "c"})
            center.post(QString::fromLatin1(t), {}, {});
        // Attached after the three posts, so that their signals are not counted.
        QSignalSpy changed(&center, &NotificationCenter::changed);
        c.run(center);
        EXPECT_EQ(changed.count(), c.emitted) << c.what;
        EXPECT_EQ(center.unreadCount(), c.unread) << c.what;
        EXPECT_EQ(center.notifications().size(), c.size) << c.what;
    }
}

TEST(NotificationCenterTest, ActivateRunsACopyThatMayClear)
{
    NotificationCenter center(nullptr);
    int runs = 0;
    // The action empties the list that holds it. If activate() ran the stored callable in place,
    // its captures would be destroyed in the middle of the call.
    center.post("x", "y", [&] {
        ++runs;
        center.clear(); // destroys the stored action while it runs
    });
    center.activate(0);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(center.notifications().empty());
}

TEST(NoticeTime, TodayAndOtherDays)
{
    const QDate today(2026, 3, 17); // a Tuesday
    struct Case {
        QDateTime time;
        const char *text;
    };
    // The time stands alone only when the date is today; other days get the weekday in front. The
    // entry seven days back is a Tuesday as well and still reads "Tue 14:05", so dates are
    // compared, not weekday names.
    const Case cases[] = {
        {QDateTime(today, QTime(14, 5)), "14:05"},
        {QDateTime(today.addDays(-7), QTime(14, 5)), "Tue 14:05"},
        {QDateTime(today.addDays(-1), QTime(0, 0)), "Mon 00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noticeTimeText(c.time, today), QString::fromLatin1(c.text));
}

TEST(NotificationPanelTest, EmptyPanelShowsTheEmptyTextAndMinimumHeight)
{
    QWidget anchor;
    anchor.resize(40, 30);
    anchor.show();
    NotificationCenter center(nullptr);
    NotificationPanel panel(&center, &anchor);
    // Constructing the panel does not show it; popUp() does.
    EXPECT_FALSE(panel.isVisible());
    panel.popUp(&anchor);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.objectName(), QStringLiteral("NotificationPanel"));
    EXPECT_EQ(panel.width(), 360);
    EXPECT_GE(panel.height(), 96);
    const auto empty = liveRows(&panel, "NoticeEmpty");
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(static_cast<QLabel *>(empty[0])->text(),
              QStringLiteral("No notifications yet. Messages, people connecting and shared map items show up here."));
    EXPECT_TRUE(liveRows(&panel, "NoticeRow").isEmpty());
    auto *heading = panel.findChild<QLabel *>("NotificationHeading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("Notifications"));
    EXPECT_EQ(panel.findChild<QToolButton *>("NoticeMarkAllRead")->toolTip(), QStringLiteral("Mark all as read"));
    EXPECT_EQ(panel.findChild<QToolButton *>("NoticeClearAll")->toolTip(), QStringLiteral("Clear all"));
    EXPECT_FALSE(panel.findChild<QToolButton *>("NoticeClearAll")->icon().isNull());
}

TEST(NotificationPanelTest, RowsShowPlainTextAndFollowTheCenter)
{
    QWidget anchor;
    anchor.resize(40, 30);
    anchor.show();
    NotificationCenter center(nullptr);
    NotificationPanel panel(&center, &anchor);
    int runs = 0;
    // The empty text matters below: this row must have no NoticeText label at all, not an empty
    // one.
    center.post("<b>Alpha</b>", "", [&] { ++runs; });
    center.post("Bravo", "<img src=x>position shared", {});
    panel.popUp(&anchor);
    auto rows = liveRows(&panel, "NoticeRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLabel *>("NoticeTitle")->text(), QStringLiteral("Bravo"));
    auto *text = rows[0]->findChild<QLabel *>("NoticeText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), QStringLiteral("<img src=x>position shared"));
    EXPECT_EQ(rows[1]->findChild<QLabel *>("NoticeText"), nullptr);
    EXPECT_EQ(rows[1]->findChild<QLabel *>("NoticeTitle")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(rows[0]->property("unread").toBool());

    // A new post while open shows at the top at once; marking read clears the flags.
    center.post("Charlie", {}, {});
    rows = liveRows(&panel, "NoticeRow");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->findChild<QLabel *>("NoticeTitle")->text(), QStringLiteral("Charlie"));
    panel.findChild<QToolButton *>("NoticeMarkAllRead")->click();
    // Fetched again because the panel may have rebuilt its rows, which would leave the earlier
    // pointers dangling.
    rows = liveRows(&panel, "NoticeRow");
    for (QWidget *row : rows)
        EXPECT_FALSE(row->property("unread").toBool());

    // Delete leaves the panel open and rebuilt, without running the row's action.
    rows[2]->findChild<QToolButton *>("NoticeDelete")->click();
    // The deleted row was Alpha, the oldest and so the last. Its action counts runs, so zero shows
    // that the click on the button did not also activate the row.
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(panel.isVisible());
    rows = liveRows(&panel, "NoticeRow");
    ASSERT_EQ(rows.size(), 2);

    // Right click and a drag out run nothing; a left click hides and runs.
    center.post("Delta", {}, [&] { ++runs; });
    rows = liveRows(&panel, "NoticeRow");
    // With a known size of 300 by 40, (5, 5) is inside the row and the point (5, 400) of the drag
    // is well below it.
    rows[0]->resize(300, 40);
    sendClick(rows[0], QPoint(5, 5), Qt::RightButton);
    sendClick(rows[0], QPoint(5, 5), Qt::LeftButton, QPoint(5, 400));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(panel.isVisible());
    sendClick(rows[0]);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(panel.isVisible());

    // Hidden, the panel does not rebuild; clear then reopen shows the empty text.
    center.clear();
    panel.popUp(&anchor);
    EXPECT_TRUE(liveRows(&panel, "NoticeRow").isEmpty());
    EXPECT_EQ(liveRows(&panel, "NoticeEmpty").size(), 1);
}

TEST(NotificationPanelTest, ManyRowsCapHeightAndScrollVerticallyOnly)
{
    QWidget anchor;
    anchor.resize(40, 30);
    anchor.show();
    NotificationCenter center(nullptr);
    // Forty entries are more than the panel can show, and 600 letters without a space cannot wrap
    // between words, so the text would push the content sideways if the panel let it.
    for (int i = 0; i < 40; ++i)
        center.post(QStringLiteral("Notice %1").arg(i), QString(600, QLatin1Char('w')), {});
    NotificationPanel panel(&center, &anchor);
    panel.popUp(&anchor);
    QApplication::processEvents();
    EXPECT_EQ(panel.height(), 460);
    auto *scroll = panel.findChild<QScrollArea *>("NotificationScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // A maximum above zero means that the content is taller than the viewport, so the capped
    // height of 460 still lets the user reach the remaining rows.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

TEST(NotificationPanelTest, StaysInsideTheScreen)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    struct Case {
        int anchorX;
        int expectedX;
    };
    // The panel is 360 wide and aligns its right edge with that of the 40 wide anchor. At the left
    // screen edge that would put it 320 pixels outside, so it is moved to the edge; at the right
    // it is pulled back inside. The third anchor leaves room on both sides: 600 + 40 - 360 puts
    // the panel 280 from the left.
    const Case cases[] = {
        {area.left(), area.left()},
        {area.right() - 20, area.right() - 360},
        {area.left() + 600, area.left() + 600 + 40 - 360},
    };
    for (const Case &c : cases) {
        QWidget anchor;
        anchor.setGeometry(c.anchorX, area.top() + 10, 40, 30);
        anchor.show();
        NotificationCenter center(nullptr);
        NotificationPanel panel(&center, &anchor);
        panel.popUp(&anchor);
        const QPoint corner = anchor.mapToGlobal(QPoint(40, 30));
        // The offscreen platform puts a 2 px frame around every top-level window.
        constexpr int frame = 2;
        EXPECT_NEAR(panel.pos().y(), corner.y() + 2, frame);
        // Where nothing is clamped, the anchor's real corner is the reference, since the window
        // frame may have shifted the anchor from its requested place.
        if (c.anchorX == area.left() + 600)
            EXPECT_NEAR(panel.pos().x(), corner.x() - 360, frame);
        else
            EXPECT_NEAR(panel.pos().x(), c.expectedX, frame) << c.anchorX;
    }
}

TEST(ToastStackTest, KeepsThreeNewestAtTheBottomInTheCorner)
{
    QWidget host;
    host.resize(900, 600);
    host.show();
    ToastStack stack(&host);
    EXPECT_TRUE(stack.isHidden());
    for (const char *t : {"one", "two", "three", "four"})
        stack.push(QString::fromLatin1(t), {}, {});
    auto toasts = liveRows(&stack, "Toast");
    ASSERT_EQ(toasts.size(), 3);
    QStringList titles;
    for (QWidget *t : toasts)
        titles << t->findChild<QLabel *>("ToastTitle")->text();
    // The order of findChildren says nothing about the place on screen, so the toasts are sorted
    // by their y before the lowest one is read.
    std::sort(toasts.begin(), toasts.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    EXPECT_EQ(toasts.back()->findChild<QLabel *>("ToastTitle")->text(), QStringLiteral("four"));
    EXPECT_TRUE(titles.contains("two") && titles.contains("three") && !titles.contains("one"));
    EXPECT_EQ(toasts[0]->width(), 320);
    // QRect::right() is the last column inside, one less than left plus width: with a margin of 12
    // in a 900 wide host that is 887.
    EXPECT_EQ(stack.geometry().right(), 900 - 12 - 1);
    EXPECT_EQ(stack.y(), 12);
    // The stack must follow its host: at a width of 1200 the last column moves to 1187, with no
    // further push.
    host.resize(1200, 600);
    EXPECT_EQ(stack.geometry().right(), 1200 - 12 - 1);
    EXPECT_EQ(toasts[0]->findChild<QLabel *>("ToastText"), nullptr);
    EXPECT_FALSE(toasts[0]->findChild<QLabel *>("ToastIcon")->pixmap().isNull());
}

TEST(ToastStackTest, CloseClickAndTimer)
{
    QWidget host;
    host.resize(800, 600);
    host.show();
    ToastStack stack(&host);
    int runs = 0;
    // Ten lines of text against a limit of three: the label's maximum height may be at most three
    // line spacings plus 2 pixels.
    stack.push("Message from <i>Eve</i>", "line\nline\nline\nline\nline\nline\nline\nline\nline\nline", [&] { ++runs; });
    auto toasts = liveRows(&stack, "Toast");
    ASSERT_EQ(toasts.size(), 1);
    auto *text = toasts[0]->findChild<QLabel *>("ToastText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_LE(text->maximumHeight(), 3 * QFontMetrics(text->font()).lineSpacing() + 2);
    EXPECT_EQ(toasts[0]->findChild<QLabel *>("ToastTitle")->textFormat(), Qt::PlainText);
    auto *close = toasts[0]->findChild<QToolButton *>("ToastClose");
    EXPECT_EQ(close->toolTip(), QStringLiteral("Dismiss"));
    close->click();
    // Closing dismisses the toast without running its action, and the stack hides with its last
    // toast.
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(stack.isHidden());

    stack.push("Second", {}, [&] { ++runs; });
    EXPECT_FALSE(stack.isHidden());
    toasts = liveRows(&stack, "Toast");
    ASSERT_EQ(toasts.size(), 1);
    toasts[0]->resize(320, 40);
    sendClick(toasts[0]);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(stack.isHidden());

    // Set before the push, so that the next toast gets the short lifetime. The wait below ends as
    // soon as the stack hides; its 10 seconds are only an upper limit for slow machines.
    stack.setLifetime(50);
    stack.push("Third", {}, {});
    EXPECT_FALSE(stack.isHidden());
    // Gone when its lifetime is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stack.isHidden(); }, 10000));
    EXPECT_TRUE(liveRows(&stack, "Toast").isEmpty());
}

TEST(ToastStackTest, ToastOutlivingItsStackIsLeftAlone)
{
    // Created on the heap so that the test can destroy the host while the toast's lifetime is
    // still running.
    auto *host = new QWidget;
    host->resize(400, 300);
    auto *stack = new ToastStack(host);
    stack->setLifetime(20);
    stack->push("a", "b", {});
    const QList<QWidget *> toasts = liveRows(stack, "Toast");
    ASSERT_EQ(toasts.size(), 1);
    // These turn null on destruction, which lets the test check the stack and the toast after the
    // delete without using dangling pointers.
    const QPointer<ToastStack> stackLeft(stack);
    const QPointer<QWidget> toastLeft(toasts[0]);
    delete host; // takes the stack and the toast with it
    EXPECT_TRUE(stackLeft.isNull());
    EXPECT_TRUE(toastLeft.isNull());

    // The toast's lifetime passes (a timer started after its own, three
    // times as long, has fired) and nothing of it comes back.
    bool lifetimeOver = false;
    QTimer::singleShot(60, [&] { lifetimeOver = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return lifetimeOver; }, 10000));
    // allWidgets() also covers widgets without a parent, so a toast that had been detached from
    // its stack and survived would be found here.
    for (QWidget *w : QApplication::allWidgets()) {
        EXPECT_NE(w->objectName(), QStringLiteral("Toast"));
        EXPECT_NE(w->objectName(), QStringLiteral("ToastStack"));
    }
}
