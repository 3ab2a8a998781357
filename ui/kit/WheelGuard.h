#pragma once

#include <QObject>

class QWidget;

namespace vesk::ui::kit {

// The program-wide rule for value inputs and the mouse wheel: a spin box,
// combo box or slider changes its value on the wheel only while it has
// keyboard focus. Without focus the wheel goes on to the widget under it
// (the pane's scroll area scrolls), and the wheel never gives such an input
// focus. Installed once on the application, before any window is made; it
// holds no state.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    explicit WheelGuard(QObject *parent = nullptr);

    // True for the inputs the rule covers.
    static bool guards(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace vesk::ui::kit
