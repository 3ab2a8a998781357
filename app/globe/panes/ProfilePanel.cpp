/*
 * Paints a ground-height profile along a line as a chart, with six figures such as distance and
 * gain beneath it. The show methods and clear() replace the name, status and summary together,
 * then ask for new geometry and a repaint; paintEvent picks its picture from those three alone. An
 * empty name gives the usage hint, a drawable summary gives the chart and figures, and anything
 * else gives the name over the status text. One layout routine both measures and draws the
 * figures, so the room reserved for them matches what is painted.
 */
#include "app/globe/panes/ProfilePanel.h"

#include "ui/kit/InterfaceFont.h"
#include "geo/Durations.h"
#include "geo/UnitText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vesk::app::globe::panes {

namespace {

const QColor kBackground(0x20, 0x25, 0x2a);
const QColor kMessage(0xe6, 0xe9, 0xed);
const QColor kWhite(0xff, 0xff, 0xff);
constexpr int kInset = 14;
constexpr int kCellGap = 12;
constexpr int kRowGap = 10;

QFont titleFont() { return uiFont(12, 700); }
QFont valueFont() { return uiFont(12, 700); }
QFont messageFont() { return uiFont(12, 400); }
QFont labelFont()
{
    QFont font = uiFont(10, 400);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
}

int titleLine() { return QFontMetrics(titleFont()).height(); }
int labelLine() { return QFontMetrics(labelFont()).height(); }

QString fromUtf8(const std::string &text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

} // namespace

// WA_OpaquePaintEvent tells Qt not to clear the widget first, so paintEvent has to cover the whole
// rectangle itself, which its opening fillRect does.
ProfilePanel::ProfilePanel(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

// Total height for a chart of the given height, assuming two rows of unwrapped figures: three bold
// lines (the title and two value rows), two label lines, and 62 of spacing. The 62 is 14 above the
// title, 10 to the chart, 14 to the figures, 10 between the rows and 14 at the bottom.
int ProfilePanel::chartHeight(int height) const { return height + 3 * titleLine() + 2 * labelLine() + 62; }

QSize ProfilePanel::sizeHint() const { return {520, chartHeight(150)}; }

// The width of 124 is one 96-pixel cell plus the two 14-pixel insets. The height depends on
// whether a summary is held, which is why each change of m_summary is followed by
// updateGeometry().
QSize ProfilePanel::minimumSizeHint() const { return m_summary ? QSize(124, chartHeight(60)) : QSize(124, 80); }

// Without a summary the six entries come back default-made, so layoutFigures can always walk a
// full array.
std::array<ProfilePanel::Figure, 6> ProfilePanel::figures() const
{
    if (!m_summary)
        return {};
    const auto &s = *m_summary;
    const double hours = geo::estimatedTravelHours(s.lengthM, s.gainM, s.lossM, 4.0);
    return {{
        {QStringLiteral("Distance"), fromUtf8(geo::formatDistanceBoth(s.lengthM, m_metricFirst)), kWhite},
        {QStringLiteral("Gain"), QStringLiteral("\u2191 ") + fromUtf8(geo::formatHeightBoth(s.gainM, m_metricFirst)),
         QColor(0x7f, 0xa5, 0x8a)},
        {QStringLiteral("Loss"), QStringLiteral("\u2193 ") + fromUtf8(geo::formatHeightBoth(s.lossM, m_metricFirst)),
         QColor(0xb9, 0x6a, 0x6a)},
        {QStringLiteral("Min"), fromUtf8(geo::formatHeightBoth(s.minM, m_metricFirst)), kWhite},
        {QStringLiteral("Max"), fromUtf8(geo::formatHeightBoth(s.maxM, m_metricFirst)), kWhite},
        {QStringLiteral("Est. time"), fromUtf8(geo::formatHoursMinutes(hours)), kWhite},
    }};
}

// The limits keep each cell at least 96 wide with 12-pixel gaps: two need 2 * 96 + 12 = 204, three
// need 3 * 96 + 24 = 312.
int ProfilePanel::figureColumns(int width)
{
    if (width < 204)
        return 1;
    if (width < 312)
        return 2;
    return 3;
}

int ProfilePanel::figuresHeight(int width) const { return layoutFigures(nullptr, 0, 0, width); }

// Lays the figures out in rows; draws them when a painter is given. Returns
// the height taken (no gap after the last row).
int ProfilePanel::layoutFigures(QPainter *painter, int x, int y, int width) const
{
    const auto items = figures();
    const int columns = figureColumns(width);
    const QFont value = valueFont();
    const QFont label = labelFont();
    const QFontMetrics valueMetrics(value);
    const int labelHeight = labelLine();
    int top = y;
    for (int first = 0; first < int(items.size()); first += columns) {
        const int count = std::min(columns, int(items.size()) - first);
        // The gaps come off before dividing: a width of 492 in three columns gives (492 - 24) / 3
        // = 156 per cell.
        const int cell = std::max(0, (width - (count - 1) * kCellGap) / count);
        int rowValueHeight = 0;
        for (int i = 0; i < count; ++i) {
            const Figure &figure = items[size_t(first + i)];
            // The huge height leaves only the cell width to force wrapping. The flags must match
            // those of the drawText below, or the measured and drawn heights would differ.
            const QRect bound = valueMetrics.boundingRect(QRect(0, 0, cell, 100000),
                                                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, figure.value);
            // The tallest value sets the height of the row, so the labels line up even when only
            // one value wraps.
            rowValueHeight = std::max(rowValueHeight, bound.height());
        }
        if (painter) {
            for (int i = 0; i < count; ++i) {
                const Figure &figure = items[size_t(first + i)];
                const int left = x + i * (cell + kCellGap);
                painter->setFont(value);
                painter->setPen(figure.colour);
                painter->drawText(QRect(left, top, cell, rowValueHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                  figure.value);
                painter->setFont(label);
                painter->setPen(kMessage);
                painter->drawText(QRect(left, top + rowValueHeight, cell, labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
                                  figure.label.toUpper());
            }
        }
        top += rowValueHeight + labelHeight;
        if (first + columns < int(items.size()))
            top += kRowGap;
    }
    return top - y;
}

void ProfilePanel::showLoading(const QString &name)
{
    m_name = name;
    m_status = QStringLiteral("Reading the terrain along the line\u2026");
    // Dropping the old summary keeps the previous chart from being painted under the new name.
    m_summary.reset();
    updateGeometry();
    update();
}

void ProfilePanel::showProfile(const QString &name, const globe::ProfileSummary &summary)
{
    m_name = name;
    m_status.clear();
    m_summary = summary;
    updateGeometry();
    update();
}

void ProfilePanel::showReason(const QString &name, const QString &reason)
{
    m_name = name;
    m_status = reason;
    m_summary.reset();
    updateGeometry();
    update();
}

void ProfilePanel::clear()
{
    m_name.clear();
    m_status.clear();
    m_summary.reset();
    updateGeometry();
    update();
}

void ProfilePanel::setMetricFirst(bool on)
{
    m_metricFirst = on;
    // A repaint is enough here, as neither size hint depends on the unit order.
    update();
}

void ProfilePanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int w = std::max(0, width() - 2 * kInset);

    // The name alone decides this case, so a status or summary given with an empty name is not
    // shown.
    if (m_name.isEmpty()) {
        painter.setFont(messageFont());
        painter.setPen(kMessage);
        painter.drawText(rect().adjusted(kInset, kInset, -kInset, -kInset), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("No profile yet. Measure \u25b8 Profile on the ribbon, then click points along "
                                        "a line on the globe and double-click to finish."));
        return;
    }

    const int T = titleLine();
    painter.setFont(titleFont());
    painter.setPen(kWhite);
    painter.drawText(QRect(kInset, kInset, w, T), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_name, Qt::ElideRight, w));

    // A positive length is needed because xAt divides by it, and a line needs two samples. A
    // summary that fails this shows just its name, since showProfile cleared the status.
    if (m_summary && m_summary->lengthM > 0 && m_summary->samples.size() >= 2) {
        const auto &s = *m_summary;
        const int figuresWidth = std::min(w, 524);
        const int needed = figuresHeight(figuresWidth);
        // The 52 is the 38 of spacing above the figures, besides the title, plus the 14 bottom
        // inset. With T = 16 and needed = 70, a height of 200 gives a chart of 62, while 300 gives
        // 162, cut to 150.
        const int chartH = std::clamp(height() - 52 - T - needed, 60, 150);
        const QRectF chart(kInset, T + 24, w, chartH);
        painter.fillRect(chart, QColor(255, 255, 255, 8));
        painter.save();
        painter.setClipRect(chart);

        // A level profile has no height range; using 1 avoids dividing by zero and puts the line
        // on the baseline.
        const double span = s.maxM - s.minM == 0 ? 1.0 : s.maxM - s.minM;
        const double sx = chart.width() / 520.0;
        const double sy = chart.height() / 150.0;
        // Positions are worked out on a 520 by 150 grid and scaled to the chart, leaving 2 units
        // free at each side.
        auto xAt = [&](double d) { return chart.left() + (d / s.lengthM * 516.0 + 2.0) * sx; };
        // Screen y grows downwards, so the fraction is flipped: the maximum lands at 8 and the
        // minimum at 148, level with the baseline. With a range of 100 to 300, a height of 250
        // gives 0.25 * 140 + 8 = 43.
        auto yAt = [&](double h) { return chart.top() + ((1.0 - (h - s.minM) / span) * 140.0 + 8.0) * sy; };
        const double baseline = chart.top() + 148.0 * sy;

        // The filled area and the stroked line are separate paths, so the outline does not run
        // down the sides or along the baseline.
        QPainterPath area;
        area.moveTo(xAt(0.0), baseline);
        QPainterPath line;
        bool first = true;
        for (const auto &[distance, heightM] : s.samples) {
            const QPointF point(xAt(distance), yAt(heightM));
            area.lineTo(point);
            if (first)
                line.moveTo(point);
            else
                line.lineTo(point);
            first = false;
        }
        area.lineTo(xAt(s.lengthM), baseline);
        area.closeSubpath();
        painter.fillPath(area, QColor(0xf9, 0x73, 0x16, 46));
        painter.setPen(QPen(QColor(0xd9, 0x78, 0x24), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(line);
        // Lifts the chart clip; without this the figures below would be cut away.
        painter.restore();

        layoutFigures(&painter, kInset, T + chartH + 38, figuresWidth);
        return;
    }

    painter.setFont(messageFont());
    painter.setPen(kMessage);
    // The box starts at T + 44 and ends 14 above the bottom edge, hence 58; the max stops its
    // height going negative in a short widget.
    painter.drawText(QRect(kInset, T + 44, w, std::max(0, height() - T - 58)), Qt::AlignTop | Qt::AlignHCenter | Qt::TextWordWrap,
                     m_status);
}

} // namespace vesk::app::globe::panes
