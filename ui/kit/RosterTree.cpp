/*
 * Builds a flat tree widget and shapes tree views; labels go in before shaping, which sets resize
 * modes on existing columns only.
 */
#include "ui/kit/RosterTree.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace vesk::ui::kit {

QTreeWidget *makeRosterTree(const QStringList &headers)
{
    auto *tree = new QTreeWidget;
    tree->setHeaderLabels(headers);
    shapeRosterView(tree);
    return tree;
}

void shapeRosterView(QTreeView *view)
{
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->header()->setResizeContentsPrecision(0);
    view->setMinimumHeight(120);
    view->setMaximumHeight(220);
    // Tree headers stretch their last section by default, which would compete with column 0 for
    // the spare width.
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < view->header()->count(); ++column)
        view->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

} // namespace vesk::ui::kit
