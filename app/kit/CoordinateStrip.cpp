/*
 * Places the read-outs by hand instead of through a layout, so that whole fields can drop out by
 * priority. addField builds a box per field and relayout, run on each resize, picks the boxes that
 * fit and lines them up. Value widths start as an estimate and are corrected by fixValueWidths
 * once the labels have text.
 */
#include "app/kit/CoordinateStrip.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/InterfaceFont.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

namespace vesk::app::kit {

CoordinateStrip::CoordinateStrip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CoordinateStrip"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

CoordinateStrip::~CoordinateStrip() = default;

// Fields appear left to right in call order. The label returned belongs to its box, so the caller
// writes to it but must not delete it.
QLabel *CoordinateStrip::addField(const QString &tag, const QString &tooltip, const QString &sample, int priority)
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("CoordFormat"));
    box->setToolTip(tooltip);
    auto *layout = vesk::ui::kit::makeRow(box, {0, 0, 0, 0}, 5);
    auto *tagLabel = new QLabel(tag);
    tagLabel->setProperty("role", QStringLiteral("tag"));
    tagLabel->setFont(uiFont(10, 600));
    layout->addWidget(tagLabel);
    auto *value = new QLabel;
    value->setTextFormat(Qt::PlainText);
    value->setProperty("role", QStringLiteral("value"));
    value->setFont(vesk::ui::kit::monoFont(11, 400));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A generous first width, replaced once the label has text.
    value->setFixedWidth(QFontMetrics(value->font()).horizontalAdvance(sample) + 20);
    layout->addWidget(value, 0, Qt::AlignVCenter);
    m_fields.push_back(Field{box, value, sample, priority});
    updateGeometry();
    return value;
}

void CoordinateStrip::fixValueWidths()
{
    bool complete = true;
    bool changed = false;
    for (const Field &field : m_fields) {
        // A label without text keeps its first width and leaves the flag unset, so the next
        // relayout tries again.
        if (field.value->text().isEmpty()) {
            complete = false;
            continue;
        }
        // The width the label needs to show its sample, plus 2 px. Measured
        // from the text itself: a label's size hint already grows to the
        // fixed width it was given, and adding to it would widen the label
        // again at every pass.
        const QFontMetrics metrics(field.value->font());
        const QMargins margins = field.value->contentsMargins();
        const int wanted =
            metrics.horizontalAdvance(field.sample) + margins.left() + margins.right() + 2 * field.value->margin() + 2;
        if (field.value->minimumWidth() != wanted) {
            field.value->setFixedWidth(wanted);
            changed = true;
        }
    }
    m_widthsFixed = complete;
    // Telling the parent only about real changes avoids a needless round of layout.
    if (changed)
        updateGeometry();
}

// Each field costs its box width plus a 10 px gap. Boxes of 120, 100 and 80 with priorities 3, 1
// and 2 need 330; at 250 px the middle one goes, leaving 220, and the others start at x = 10 and x
// = 140.
void CoordinateStrip::relayout()
{
    if (!m_widthsFixed)
        fixValueWidths();
    std::vector<bool> shown(m_fields.size(), true);
    for (;;) {
        int needed = 0;
        int count = 0;
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            if (shown[i]) {
                needed += m_fields[i].box->sizeHint().width() + 10;
                ++count;
            }
        // The last field stays even if it is cut off; an empty strip also stops here.
        if (width() >= needed || count <= 1)
            break;
        std::size_t lowest = m_fields.size();
        // The size of the list stands for "none found yet". On equal priority the earlier field
        // goes first.
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            if (shown[i] && (lowest == m_fields.size() || m_fields[i].priority < m_fields[lowest].priority))
                lowest = i;
        shown[lowest] = false;
    }
    int x = 0;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        QWidget *box = m_fields[i].box;
        box->setVisible(shown[i]);
        if (!shown[i])
            continue;
        const int w = box->sizeHint().width();
        box->setGeometry(x + 10, 0, w, height());
        x += w + 10;
    }
}

void CoordinateStrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// Counts hidden fields too, so the strip keeps asking for the room to show them again.
QSize CoordinateStrip::sizeHint() const
{
    int s = 0;
    int h = 0;
    for (const Field &field : m_fields) {
        if (s > 0)
            s += 10;
        const QSize hint = field.box->sizeHint();
        s += hint.width();
        h = std::max(h, hint.height());
    }
    return {s + 10, h};
}

// Asks for the most important field alone, which lets the window shrink until the others have been
// hidden.
QSize CoordinateStrip::minimumSizeHint() const
{
    if (m_fields.empty())
        return {};
    const Field *best = &m_fields.front();
    for (const Field &field : m_fields)
        if (field.priority > best->priority)
            best = &field;
    const QSize hint = best->box->sizeHint();
    return {hint.width() + 10, hint.height()};
}

} // namespace vesk::app::kit
