/*
 * Provides the clickable frame, plain-text label and time text that notice rows are made of.
 * Labels let the mouse through, so a click on the text ends at the ClickFrame around them.
 */
#include "app/kit/Notices.h"

#include <QLabel>
#include <QMouseEvent>

namespace vesk::app::kit {

ClickFrame::ClickFrame(QWidget *parent) : QFrame(parent, Qt::WindowFlags())
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground, true);
}

ClickFrame::~ClickFrame() = default;

void ClickFrame::setClickAction(std::function<void()> action) { m_action = std::move(action); }

void ClickFrame::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the frame cancels the click, and without an action the event goes on to
    // QFrame.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action) {
        const std::function<void()> action = m_action;
        action();
        // The action may have deleted this frame, so no member or base method is used after it.
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

QLabel *makeNoticeLabel(const QString &text, const QString &objectName, const QFont &font, bool wordWrap)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setObjectName(objectName);
    label->setFont(font);
    label->setWordWrap(wordWrap);
    label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    return label;
}

QString noticeTimeText(const QDateTime &time, const QDate &today)
{
    // At 09:05 on today's date this gives "09:05"; for a Tuesday other than today, "Tue 09:05".
    if (time.date() == today)
        return time.toString(QStringLiteral("HH:mm"));
    return time.toString(QStringLiteral("ddd HH:mm"));
}

} // namespace vesk::app::kit
