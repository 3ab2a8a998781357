#pragma once

#include <QFrame>

class QVBoxLayout;

namespace vesk::app::kit {

class NotificationCenter;

// The popup list the bell opens: a head with "Mark all as read" and "Clear
// all", then one row per notification, newest first. While shown it follows
// every change of the center.
class NotificationPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    NotificationPanel(NotificationCenter *center, QWidget *parent);
    ~NotificationPanel() override;

    // Rebuilds, sizes (96..460 px high) and shows the panel under the
    // anchor's bottom-right corner, kept inside the anchor's screen.
    void popUp(QWidget *anchor);

private:
    void rebuild();

    NotificationCenter *m_center;
    QVBoxLayout *m_bodyLayout = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_head = nullptr;
};

} // namespace vesk::app::kit
