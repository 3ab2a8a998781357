#pragma once

class QWidget;

namespace vesk::ui::kit {

// A box layout (QHBoxLayout, QVBoxLayout) laid on `owner`, or, without an
// owner, one to add to another layout: no margins, `spacing` px between its
// items.
template <class Layout> Layout *makeBareLayout(QWidget *owner, int spacing)
{
    auto *layout = new Layout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace vesk::ui::kit
