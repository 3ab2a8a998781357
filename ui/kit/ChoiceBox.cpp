#include "ui/kit/ChoiceBox.h"

#include <QEvent>
#include <QFrame>

namespace vesk::ui::kit {

QSize ChoiceBox::sizeHint() const
{
    m_measured = true;
    return QComboBox::sizeHint();
}

QSize ChoiceBox::minimumSizeHint() const
{
    m_measured = true;
    return QComboBox::minimumSizeHint();
}

bool ChoiceBox::listMade() const
{
    // The list lives in a frame the box makes as its child.
    return !findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
}

void ChoiceBox::changeEvent(QEvent *event)
{
    // Nothing of the box depends on the style yet: no size was computed
    // from it, no list was made with it and the box was not styled.
    if (event->type() == QEvent::StyleChange && !m_measured && !isEditable() && !testAttribute(Qt::WA_WState_Polished) &&
        !listMade()) {
        QWidget::changeEvent(event);
        return;
    }
    QComboBox::changeEvent(event);
}

} // namespace vesk::ui::kit
