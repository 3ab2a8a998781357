#pragma once

// A combo box that builds its popup list only when the list is first
// needed. A plain combo box builds its list on every style change it is
// sent, and moving a built tree into another parent sends one to every
// widget in it: each box of a pane put together before it is placed would
// build its list while the window is made. Until the box has a list, has
// been measured and has been styled, a style change leaves it as a box
// just made in its place; the list takes the box's style when it is made.
// Boxes that can be edited keep the plain behaviour.

#include <QComboBox>

namespace vesk::ui::kit {

class ChoiceBox : public QComboBox {
public:
    explicit ChoiceBox(QWidget *parent = nullptr) : QComboBox(parent) {}

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Whether the popup list was built.
    bool listMade() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    mutable bool m_measured = false;
};

} // namespace vesk::ui::kit
