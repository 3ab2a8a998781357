// The interface font and touch scrolling.
#include "ui/kit/InterfaceFont.h"
#include "app/shell/TouchScrolling.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScroller>

TEST(InterfaceFont, FamiliesSizeAndWeight)
{
    const QFont font = uiFont(12, 400);
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_EQ(font.weight(), QFont::Normal);
    EXPECT_EQ(font.styleHint(), QFont::SansSerif);
    EXPECT_EQ(font.families(), (QStringList{"Atkinson Hyperlegible", "Segoe UI Variable Text", "Segoe UI", "SF Pro Text", "Inter",
                                            "Noto Sans", "DejaVu Sans"}));
    EXPECT_EQ(uiFont(20, 700).weight(), QFont::Bold);
    EXPECT_EQ(uiFont(9, 600).pixelSize(), 9);
}

TEST(TouchScrolling, ScrollAreasGetTheGestureOnce)
{
    vesk::app::shell::TouchScrolling filter;
    qApp->installEventFilter(&filter);
    QListWidget list;
    list.show(); // polished on show
    EXPECT_TRUE(list.property("veskTouchScroll").toBool());
    EXPECT_TRUE(QScroller::hasScroller(list.viewport()));
    // A later style change polishes again but must not grab a second time
    // (the gesture is taken away here: a new grab would register a new
    // gesture type); the filter never consumes the event either way.
    QEvent polish(QEvent::Polish);
    const Qt::GestureType first = QScroller::grabbedGesture(list.viewport());
    ASSERT_NE(first, Qt::GestureType(0));
    QScroller::ungrabGesture(list.viewport());
    EXPECT_FALSE(filter.eventFilter(&list, &polish));
    EXPECT_TRUE(list.property("veskTouchScroll").toBool());
    EXPECT_EQ(QScroller::grabbedGesture(list.viewport()), first) << "grabbed a second time";
    // A scroll area made after start-up gets it when first shown.
    QPlainTextEdit later;
    EXPECT_FALSE(later.property("veskTouchScroll").isValid());
    later.show();
    EXPECT_TRUE(later.property("veskTouchScroll").toBool());
    EXPECT_NE(QScroller::grabbedGesture(later.viewport()), Qt::GestureType(0));
    QWidget plain;
    EXPECT_FALSE(filter.eventFilter(&plain, &polish));
    EXPECT_FALSE(plain.property("veskTouchScroll").isValid());
    qApp->removeEventFilter(&filter);
}
