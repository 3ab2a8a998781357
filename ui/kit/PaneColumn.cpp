/*
 * Lays out side-panel pages from top to bottom; the column has zero spacing, so the gap after each
 * hinted section comes only from the fixed space added last.
 */
#include "ui/kit/PaneColumn.h"

#include "ui/kit/Kit.h"

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace vesk::ui::kit {

QVBoxLayout *makePaneColumn(QWidget *page)
{
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 14);
    column->setSpacing(0);
    return column;
}

void addHintedSection(QVBoxLayout *column, const QString &title, const QString &hint, int spaceAfter)
{
    column->addWidget(makeSectionRow(title));
    column->addWidget(makePadded(makeHintLabel(hint)));
    column->addSpacing(spaceAfter);
}

} // namespace vesk::ui::kit
