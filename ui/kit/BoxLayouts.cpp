/*
 * Builds columns and rows through one shared template, so both treat margins and spacing alike;
 * without an owner, the caller must nest the returned layout or delete it.
 */
#include "ui/kit/BoxLayouts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk::ui::kit {
namespace {

template <class Box>
Box *makeBox(QWidget *owner, const QMargins &margins, int spacing)
{
    auto *box = new Box(owner);
    box->setContentsMargins(margins);
    box->setSpacing(spacing);
    return box;
}

} // namespace

QVBoxLayout *makeColumn(QWidget *owner, const QMargins &margins, int spacing)
{
    return makeBox<QVBoxLayout>(owner, margins, spacing);
}

QHBoxLayout *makeRow(QWidget *owner, const QMargins &margins, int spacing)
{
    return makeBox<QHBoxLayout>(owner, margins, spacing);
}

} // namespace vesk::ui::kit
