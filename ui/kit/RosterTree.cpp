/*
 * Builds a flat tree whose settings limit how much is measured when rows change.
 */
#include "ui/kit/RosterTree.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace vesk::ui::kit {

QTreeWidget *makeRosterTree(const QStringList &headers)
{
    auto *tree = new QTreeWidget;
    tree->setHeaderLabels(headers);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->header()->setResizeContentsPrecision(0);
    tree->setMinimumHeight(120);
    tree->setMaximumHeight(220);
    // Otherwise the last column would stretch too and share the spare width with column 0. With
    // one header the loop below does nothing.
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < headers.size(); ++column)
        tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    return tree;
}

} // namespace vesk::ui::kit
