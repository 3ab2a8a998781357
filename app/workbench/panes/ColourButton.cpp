/*
 * Draws a colour swatch and lets the user replace its colour. A click asks `askColour` and hands
 * the answer to pick(), which drops an invalid colour, stores a valid one through setColour() and
 * only then calls `changed`.
 */
#include "app/workbench/panes/ColourButton.h"

#include <QColorDialog>
#include <QPainter>

namespace vesk::app::workbench::panes {

ColourButton::ColourButton(bool withAlpha) : QPushButton(nullptr), m_withAlpha(withAlpha)
{
    setFixedSize(64, 26);
    setCursor(Qt::PointingHandCursor);
    askColour = [](const QColor &current, QWidget *parent, bool alpha) {
        return QColorDialog::getColor(current, parent, QStringLiteral("Color"),
                                      alpha ? QColorDialog::ShowAlphaChannel : QColorDialog::ColorDialogOptions());
    };
    connect(this, &QPushButton::clicked, this, [this] {
        if (askColour)
            pick(askColour(m_colour, this, m_withAlpha));
    });
}

ColourButton::~ColourButton() = default;

// Does not call `changed`, so an owner can load a colour without it counting as the user's choice.
void ColourButton::setColour(const QColor &colour)
{
    m_colour = colour;
    update();
}

void ColourButton::pick(const QColor &colour)
{
    if (!colour.isValid())
        return;
    setColour(colour);
    if (changed)
        changed();
}

void ColourButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(QColor(0x2e, 0x35, 0x3b), 1));
    painter.setBrush(QColor(0x2a, 0x30, 0x36));
    painter.drawRect(outer);
    const QRectF inner = outer.adjusted(4, 4, -4, -4);
    painter.setPen(Qt::NoPen);
    // At the fixed 64 × 26 size `inner` is 54 px wide, so the stripes are 4.5 px wide and start 9
    // px apart. They are painted before the colour, which would otherwise be covered by them.
    for (int i = 0; i < 6; ++i) {
        const QRectF stripe(inner.left() + inner.width() * i / 6.0, inner.top(), inner.width() / 12.0, inner.height());
        painter.fillRect(stripe, QColor(255, 255, 255, 30));
    }
    painter.setBrush(m_colour);
    painter.drawRect(inner);
}

} // namespace vesk::app::workbench::panes
