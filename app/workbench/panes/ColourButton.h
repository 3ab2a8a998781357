#pragma once

#include <QColor>
#include <QPushButton>

#include <functional>

namespace vesk::app::workbench::panes {

// A colour swatch (64 × 26 px) that opens the colour dialog when clicked.
// Stripes under the swatch show translucent colours as such.
class ColourButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColourButton(bool withAlpha);
    ~ColourButton() override;

    // Called after the user picked a new colour; may be empty.
    std::function<void()> changed;

    QColor colour() const { return m_colour; }
    void setColour(const QColor &colour);
    bool withAlpha() const { return m_withAlpha; }
    // Stores a colour as if the user had picked it in the dialog: repaints
    // and calls `changed`. An invalid colour (a cancelled dialog) changes nothing.
    void pick(const QColor &colour);

    // The dialog the button asks; replaceable so the choice can be scripted.
    std::function<QColor(const QColor &current, QWidget *parent, bool withAlpha)> askColour;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
    bool m_withAlpha = false;
};

} // namespace vesk::app::workbench::panes
