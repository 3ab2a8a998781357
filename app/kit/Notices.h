#pragma once

#include <QDate>
#include <QDateTime>
#include <QFont>
#include <QFrame>
#include <QString>

#include <functional>

class QLabel;

namespace vesk::app::kit {

// A frame that runs its click action when the left button is released inside
// it. The action is copied before the call, so it may delete the frame.
class ClickFrame : public QFrame {
public:
    explicit ClickFrame(QWidget *parent = nullptr);
    ~ClickFrame() override;

    void setClickAction(std::function<void()> action);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_action;
};

// A label of a notice row or toast: plain text only (texts come from the
// network), transparent for the mouse so clicks reach the row under it.
QLabel *makeNoticeLabel(const QString &text, const QString &objectName, const QFont &font, bool wordWrap);

// "HH:mm" for a time on `today`, else "ddd HH:mm" with English day names.
QString noticeTimeText(const QDateTime &time, const QDate &today = QDate::currentDate());

} // namespace vesk::app::kit
