/*
 * Draws one series of numbers as a line under a header with its title and latest value. setValues
 * stores the series, turns samples that are not finite into 0 and asks for a repaint; paintEvent
 * then draws from the stored series and takes the header's number from valueText. The drawing does
 * no checks of its own on the samples, so new values have to come in through setValues.
 */
#include "app/server/ui/Sparkline.h"

#include "app/server/ServerValueText.h"
#include "ui/kit/InterfaceFont.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vesk::app::server::ui {
namespace {

double finite(double x) { return std::isfinite(x) ? x : 0.0; }

} // namespace

Sparkline::Sparkline(const QString &title_, const QString &unit_, QWidget *parent) : QWidget(parent), title(title_), unit(unit_)
{
    setMinimumHeight(74);
}

void Sparkline::setValues(std::vector<double> m_values)
{
    values = std::move(m_values);
    for (double &v : values)
        v = finite(v);
    update();
}

QString Sparkline::valueText() const
{
    const double latest = values.empty() ? 0.0 : values.back();
    if (unit == QLatin1String("bytes"))
        return formatBytes(latest);
    if (unit == QLatin1String("%"))
        return QString::number(latest, 'f', 1) + QLatin1Char('%');
    // Whole numbers beyond what a 64-bit count holds are no count anyway.
    const double clamped = std::clamp(latest, -9.0e18, 9.0e18);
    return QString::number(qint64(std::llround(clamped)));
}

void Sparkline::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The half pixels put the 1 px frame on pixel centres, and the top offset keeps it clear of
    // the 16 px header.
    const QRectF graph = QRectF(rect()).adjusted(0.5, 18.5, -0.5, -0.5);
    p.setPen(QPen(QColor(0x2e, 0x35, 0x3b), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(graph);

    p.setPen(QColor(0xe6, 0xe9, 0xed));
    p.setFont(uiFont(11, 400));
    const QRect header(0, 0, width(), 16);
    p.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, title);
    p.drawText(header, Qt::AlignRight | Qt::AlignVCenter, valueText());

    const size_t n = values.size();
    // With a single sample the x step below would divide by zero.
    if (n < 2)
        return;
    // The floor keeps a series of zeros from dividing by zero; its line then lies on the bottom
    // edge.
    const double top = std::max(*std::max_element(values.begin(), values.end()), 1e-9);
    QPainterPath path;
    for (size_t i = 0; i < n; ++i) {
        // For {0, 5, 10} the points lie at 0, 1/2 and 1 of the width, and 5 rises to half of the
        // height less 4 px.
        const QPointF point(graph.left() + graph.width() * double(i) / double(n - 1),
                            graph.bottom() - (graph.height() - 4) * values[i] / top);
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    p.setPen(QPen(QColor(0xd9, 0x78, 0x24), 1.6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.drawPath(path);
}

} // namespace vesk::app::server::ui
