// Discarding layout items: widgets are hidden at once and deleted only once
// the event loop runs, so a widget whose own click rebuilds its layout
// survives the handler.

#include "app/kit/LayoutItems.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using vesk::app::kit::clearLayout;
using vesk::app::kit::discardLayoutItem;

TEST(LayoutItems, ClearingHidesWidgetsNowAndDeletesThemLater)
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    // A QPointer turns null when its widget is destroyed, so the test can tell hidden from deleted
    // without touching freed memory.
    QPointer<QLabel> first = new QLabel(QStringLiteral("one"));
    QPointer<QLabel> second = new QLabel(QStringLiteral("two"));
    layout->addWidget(first);
    layout->addSpacing(4);
    layout->addWidget(second);
    host.show();

    // The layout holds three items, two labels and a spacing without a widget, and all must go.
    clearLayout(layout);
    EXPECT_EQ(layout->count(), 0);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isHidden());
    EXPECT_TRUE(second->isHidden());

    // No event loop runs in the test, so the deferred deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    clearLayout(layout); // an empty layout is left as it is
    EXPECT_EQ(layout->count(), 0);
}

TEST(LayoutItems, AButtonThatClearsItsOwnLayoutOutlivesItsHandler)
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    QPointer<QPushButton> button = new QPushButton(QStringLiteral("rebuild"));
    layout->addWidget(button);
    bool usable = false;
    // The handler runs inside click(), which still uses the button afterwards. Deleting it at once
    // would leave click() working on a destroyed object; reading its text after the clearing shows
    // that it is still alive.
    QObject::connect(button, &QPushButton::clicked, &host, [&] {
        clearLayout(layout);
        usable = button && button->text() == QStringLiteral("rebuild");
    });
    button->click();
    EXPECT_TRUE(usable);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(button);
}

TEST(LayoutItems, DiscardingOneItemLeavesTheRestInOrder)
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    for (const char *text : {"a", "b", "c"})
        layout->addWidget(new QLabel(QString::fromLatin1(text)));
    // takeAt() unlinks the item and hands its ownership to the caller, so the discard must dispose
    // of both item and label.
    discardLayoutItem(layout->takeAt(0));
    // Null is accepted because takeAt() returns it for an index that does not exist.
    discardLayoutItem(nullptr);
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(qobject_cast<QLabel *>(layout->itemAt(0)->widget())->text(), QStringLiteral("b"));
    EXPECT_EQ(qobject_cast<QLabel *>(layout->itemAt(1)->widget())->text(), QStringLiteral("c"));
}
