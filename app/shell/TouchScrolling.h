#pragma once

#include <QObject>

namespace vesk::app::shell {

// Application-wide event filter: every scroll area gets kinetic touch
// scrolling on its viewport the first time it is polished.
class TouchScrolling : public QObject {
public:
    explicit TouchScrolling(QObject *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace vesk::app::shell
