/*
 * Puts a newly made caption label and the caller's field into the same grid row, one row high.
 */
#include "ui/kit/CaptionRow.h"

#include "ui/kit/Kit.h"

#include <QGridLayout>
#include <QLabel>

namespace vesk::ui::kit {

void addCaptionRow(QGridLayout *grid, int row, const QString &caption, QWidget *field, int columnSpan)
{
    grid->addWidget(makeCaptionLabel(caption), row, 0);
    grid->addWidget(field, row, 1, 1, columnSpan);
}

} // namespace vesk::ui::kit
