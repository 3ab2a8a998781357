/*
 * Checks that a BasemapPane shows the entries of a QMenu as a column of headings and choice
 * buttons, and that both stay in step. The tests build a menu, hand it to the pane and read the
 * pane's child widgets back as text. Choices travel both ways through the shared actions. Changes
 * to an action's text or enabled state reach the existing button at once or after event
 * processing, whereas added or removed actions cause a deferred rebuild, so the tests run the
 * event loop before looking at the result.
 */
#include "app/kit/BasemapPane.h"

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWidgetAction>
#include <gtest/gtest.h>

using namespace vesk::app::kit;

namespace {

// What the pane shows, top to bottom: "S:" section rows, "C:" captions, and
// choice buttons by text.
QStringList shown(BasemapPane &pane)
{
    // Only direct children are visited; otherwise the label inside a section row would turn up a
    // second time as a caption.
    QStringList items;
    for (QWidget *w : pane.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->property("role").toString() == QLatin1String("sectionRow"))
            items << "S:" + w->findChild<QLabel *>()->text();
        else if (auto *l = qobject_cast<QLabel *>(w))
            items << "C:" + l->text();
        else if (auto *b = qobject_cast<QPushButton *>(w))
            items << b->text();
    }
    return items;
}

QPushButton *buttonFor(BasemapPane &pane, const QString &text)
{
    // The text must match exactly and the first hit wins. The result is null when no button has
    // that text.
    for (QPushButton *b : pane.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

TEST(BasemapPaneTest, MirrorsTheMenuShape)
{
    QMenu menu;
    auto *header = new QWidgetAction(&menu);
    header->setDefaultWidget(new QLabel("Online"));
    menu.addAction(header);
    QActionGroup group(&menu);
    group.setExclusive(true);
    QAction *streets = menu.addAction("Streets");
    QAction *imagery = menu.addAction("Imagery");
    imagery->setToolTip("Satellite and aerial imagery");
    menu.addSeparator();
    // Neither the hidden action nor a widget action holding something other than a label may
    // appear in the pane; the separator above leaves no row either.
    QAction *hidden = menu.addAction("Hidden");
    hidden->setVisible(false);
    auto *odd = new QWidgetAction(&menu);
    odd->setDefaultWidget(new QPushButton("not a label"));
    menu.addAction(odd);
    QMenu *offline = menu.addMenu("&Offline archives");
    QAction *archive = offline->addAction("Valley.pmtiles");
    // The archive sits in the submenu but joins the same exclusive group, so choosing it has to
    // uncheck the entries of the main menu.
    for (QAction *a : {streets, imagery, archive}) {
        a->setCheckable(true);
        group.addAction(a);
    }
    // Checked before the pane exists, so the pane has to read the current state when it is built
    // and not only follow later changes.
    streets->setChecked(true);

    BasemapPane pane(&menu);
    EXPECT_EQ(shown(pane), (QStringList{"S:ONLINE", "Streets", "Imagery", "C:Offline archives", "Valley.pmtiles"}));
    QPushButton *s = buttonFor(pane, "Streets");
    QPushButton *i = buttonFor(pane, "Imagery");
    ASSERT_TRUE(s && i);
    EXPECT_EQ(s->property("role").toString(), QStringLiteral("layer"));
    EXPECT_TRUE(s->property("choice").toBool());
    EXPECT_TRUE(s->isChecked());
    // QAction::toolTip falls back to the action's text when none is set, so the pane must not pass
    // that repeat on.
    EXPECT_TRUE(s->toolTip().isEmpty());
    EXPECT_EQ(i->toolTip(), QStringLiteral("Satellite and aerial imagery"));

    // Choosing in the menu and in the pane are one thing.
    imagery->trigger();
    EXPECT_TRUE(i->isChecked());
    EXPECT_FALSE(s->isChecked());
    buttonFor(pane, "Valley.pmtiles")->click();
    EXPECT_TRUE(archive->isChecked());
    EXPECT_FALSE(i->isChecked());
    // A second click on the current choice must not clear it, though a checkable button on its own
    // would toggle off.
    buttonFor(pane, "Valley.pmtiles")->click();
    EXPECT_TRUE(buttonFor(pane, "Valley.pmtiles")->isChecked());

    // Changes follow without a rebuild.
    const int rebuilds = pane.rebuildCount();
    imagery->setEnabled(false);
    imagery->setText("Aerial");
    // Gives a queued rebuild the chance to run, without which the equal count below would prove
    // nothing.
    QApplication::processEvents();
    EXPECT_EQ(pane.rebuildCount(), rebuilds);
    EXPECT_FALSE(i->isEnabled());
    EXPECT_EQ(i->text(), QStringLiteral("Aerial"));
}

TEST(BasemapPaneTest, ActionsComingAndGoingRebuildOncePerBurst)
{
    QMenu menu;
    menu.addAction("Streets");
    QMenu *offline = menu.addMenu("Offline");
    BasemapPane pane(&menu);
    const int start = pane.rebuildCount();
    // The actions go into the submenu, so the pane has to watch nested menus as well as the one it
    // was given.
    for (int n = 0; n < 5; ++n)
        offline->addAction(QStringLiteral("Archive %1").arg(n));
    EXPECT_EQ(pane.rebuildCount(), start); // not inside the event that caused it
    QApplication::processEvents();
    EXPECT_EQ(pane.rebuildCount(), start + 1);
    // Streets, the Offline caption and five archives make seven.
    EXPECT_EQ(shown(pane).size(), 7);
    // Deleting a QAction also takes it out of its menu. This and the removal of Streets touch two
    // menus in one burst, and still count as one rebuild.
    delete offline->actions().value(2);
    menu.removeAction(menu.actions().value(0));
    QApplication::processEvents();
    EXPECT_EQ(pane.rebuildCount(), start + 2);
    EXPECT_EQ(shown(pane), (QStringList{"C:Offline", "Archive 0", "Archive 1", "Archive 3", "Archive 4"}));
    QMenu empty;
    BasemapPane nothing(&empty);
    EXPECT_TRUE(shown(nothing).isEmpty());
}
