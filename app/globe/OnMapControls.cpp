/*
 * Builds and paints the small controls that float over the map. State comes in through setters
 * that keep it and bring the widget up to date, and painting works from what they stored; clicks
 * go out as signals for the owner to act on. The grid labels choose their places afresh at each
 * paint, from the widget's current size. The scale bar instead works out its lengths and texts
 * when it is given a new scale, since its own size depends on them.
 */
#include "app/globe/OnMapControls.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/InterfaceFont.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk::app::globe {

namespace {

const QColor kAccent(0xd9, 0x78, 0x24);
const QColor kSouth(0xe6, 0xe9, 0xed);
const QColor kHalo(0x12, 0x15, 0x18);

// Rounds to the nearest whole number, halves away from zero.
int roundHalfAway(double value) { return int(std::lround(value)); }

// Gives the fewest digits that read back as the same double, so 0.5 becomes "0.5" with no trailing
// zeros.
QString shortestNumber(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

} // namespace

QToolButton *makeMapToolButton(const QString &iconName, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setProperty("role", "tool");
    button->setIcon(vesk::ui::kit::tintedIcon(iconName, Qt::white, Qt::white, kAccent));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(34, 34);
    button->setToolTip(toolTip);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

double niceScaleLength(double x)
{
    // The largest power of ten not above x: for x = 340 the logarithm is about 2.53, its floor 2,
    // and a is 100. The tests then pick 200, since 340 lies between 200 and 500. The logarithm is
    // why x must be above zero.
    const double a = std::pow(10.0, std::floor(std::log10(x)));
    // The largest candidate is tested first; with the test for 2 in front, 700 would give 200
    // instead of 500.
    if (x >= 5.0 * a)
        return 5.0 * a;
    if (x >= 2.0 * a)
        return 2.0 * a;
    return a;
}

// ---- compass ----

CompassButton::CompassButton(QWidget *parent) : QToolButton(parent)
{
    setProperty("role", "tool");
    setFixedSize(34, 34);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("North up"));
}

void CompassButton::setHeading(double degrees)
{
    // The comparison is with the last heading accepted, not the last one passed in, so a slow turn
    // is not lost: of two steps of 0.03 degrees the first is dropped and the second, now 0.06
    // away, is taken.
    if (std::abs(degrees - m_heading) < 0.05)
        return;
    m_heading = degrees;
    // fmod keeps the sign of its input, hence the second round: -90 stays -90, becomes 270 after
    // adding 360, and remains 270. An input of 450 goes to 90, 450 and back to 90.
    const double shown = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
    setToolTip(tr("North up  ·  the view faces %1°").arg(shown, 0, 'f', 0));
    update();
}

void CompassButton::paintEvent(QPaintEvent *event)
{
    // The base class draws the button's face with its hover and pressed looks; the needle must
    // come after it to lie on top.
    QToolButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the origin at the centre the needle turns about its middle. Positive angles turn
    // clockwise in Qt, so the heading is negated: when the view faces east (90), the north half
    // points left.
    painter.translate(QRectF(rect()).center());
    painter.rotate(-m_heading);
    painter.setPen(Qt::NoPen);
    // The needle stays 7 px inside the edge: on the 34 px button r is 10 and the half width w is
    // 3.4.
    const double r = std::min(width(), height()) * 0.5 - 7.0;
    const double w = 0.34 * r;
    painter.setBrush(kAccent);
    painter.drawPolygon(QPolygonF({QPointF(0, -r), QPointF(w, 0), QPointF(-w, 0)}));
    painter.setBrush(kSouth);
    painter.drawPolygon(QPolygonF({QPointF(0, r), QPointF(w, 0), QPointF(-w, 0)}));
}

// ---- the zoom column and the GPS row ----

MapControls::MapControls(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("MapControls"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(2);
    m_compass = new CompassButton(this);
    connect(m_compass, &QToolButton::clicked, this, &MapControls::northUpRequested);
    auto *rule = new QFrame(this);
    rule->setObjectName(QStringLiteral("PaletteRule"));
    rule->setFixedHeight(1);
    QToolButton *zoomIn = makeMapToolButton(QStringLiteral("add"), tr("Zoom in  ·  Ctrl++"), this);
    zoomIn->setObjectName(QStringLiteral("zoomIn"));
    // The sign carries the direction: a positive step zooms in, a negative one out.
    connect(zoomIn, &QToolButton::clicked, this, [this] { emit zoomRequested(1.0); });
    QToolButton *zoomOut = makeMapToolButton(QStringLiteral("remove"), tr("Zoom out  ·  Ctrl+-"), this);
    zoomOut->setObjectName(QStringLiteral("zoomOut"));
    connect(zoomOut, &QToolButton::clicked, this, [this] { emit zoomRequested(-1.0); });
    layout->addWidget(m_compass);
    layout->addWidget(rule);
    layout->addWidget(zoomIn);
    layout->addWidget(zoomOut);
}

void MapControls::setHeading(double degrees) { m_compass->setHeading(degrees); }

GpsControls::GpsControls(QWidget *parent) : QFrame(parent)
{
    // The same object name as the zoom column's, so one style sheet rule for that name matches
    // both frames.
    setObjectName(QStringLiteral("MapControls"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(2);
    m_locate = makeMapToolButton(QStringLiteral("my_location"), tr("My Location"), this);
    m_locate->setCheckable(true);
    // toggled also fires when code changes the checked state, not just on a click, which is why
    // setLocating has to block it.
    connect(m_locate, &QToolButton::toggled, this, &GpsControls::locateToggled);
    m_actions = makeMapToolButton(QStringLiteral("grid_view"), tr("GPS Actions"), this);
    // The anchor is the button's top right corner in global coordinates, worked out at the time of
    // the click because the button may have moved since it was built.
    connect(m_actions, &QToolButton::clicked, this,
            [this] { emit actionsRequested(m_actions->mapToGlobal(QPoint(m_actions->width(), 0))); });
    layout->addWidget(m_locate);
    layout->addWidget(m_actions);
}

void GpsControls::setLocating(bool on)
{
    if (m_locate->isChecked() == on)
        return;
    // Without the blocker setChecked would emit toggled, and locateToggled would report the
    // mirrored state as if the user had asked for it. Signals resume when the blocker goes out of
    // scope.
    const QSignalBlocker quiet(m_locate);
    m_locate->setChecked(on);
}

// ---- grid labels ----

GridLabels::GridLabels(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void GridLabels::setLabels(std::vector<Label> labels, std::vector<QRect> keepClear)
{
    m_labels = std::move(labels);
    m_keepClear = std::move(keepClear);
    setVisible(!m_labels.empty());
    update();
}

// Places labels greedily: each one that fits takes its room, and later ones that come too near are
// dropped, not moved. The returned pointers refer into m_labels, so they hold only until the next
// setLabels.
std::vector<std::pair<QRect, const GridLabels::Label *>> GridLabels::placedBoxes() const
{
    const QFontMetrics metrics(uiFont(11, 600));
    const int lineHeight = metrics.height();
    const int boxHeight = lineHeight + 2;
    // Starting from the keep-clear rectangles lets a single overlap test cover both them and the
    // labels already placed.
    std::vector<QRect> occupied = m_keepClear;
    std::vector<std::pair<QRect, const Label *>> placed;
    // Graticule labels go first and so win the room where the two grids compete.
    for (const bool utmPass : {false, true}) {
        for (const Label &label : m_labels) {
            // Positions that are not finite or lie far outside are dropped before rounding, as
            // they might not fit an int or could overflow in the sums below.
            if (label.utm != utmPass || !std::isfinite(label.x) || !std::isfinite(label.y) || std::abs(label.x) > 1e6 ||
                std::abs(label.y) > 1e6)
                continue;
            const int boxWidth = metrics.horizontalAdvance(label.text) + 8;
            int left = 0;
            int top = 0;
            if (label.alongTop) {
                // Centred on its line and at least 4 px below the top edge. UTM labels sit one row
                // lower: with a line height of 14 a graticule box covers rows 4 to 19, and the UTM
                // box starts at 22, which just passes the overlap test with its 2 px margin.
                left = roundHalfAway(label.x) - boxWidth / 2;
                top = std::max(roundHalfAway(label.y), 4) + (utmPass ? lineHeight + 4 : 0);
            } else {
                left = std::max(roundHalfAway(label.x), 4) + (utmPass ? 2 : 0);
                top = roundHalfAway(label.y) - boxHeight / 2;
            }
            const QRect box(left, top, boxWidth, boxHeight);
            // A box that sticks out even partly is left out, so no label is drawn cut off.
            if (!rect().contains(box))
                continue;
            // Only the candidate is grown, while the plain box is stored below; the margin of 3 px
            // sideways and 2 px up and down is thus counted once per pair.
            const QRect grown = box.adjusted(-3, -2, 3, 2);
            if (std::any_of(occupied.begin(), occupied.end(), [&](const QRect &r) { return r.intersects(grown); }))
                continue;
            occupied.push_back(box);
            placed.emplace_back(box, &label);
        }
    }
    return placed;
}

void GridLabels::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Must be the font placedBoxes measures with, or the texts will not fit their boxes.
    painter.setFont(uiFont(11, 600));
    for (const auto &[box, label] : placedBoxes()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawRect(box);
        painter.setPen(label->utm ? QColor(255, 196, 92) : QColor(Qt::white));
        painter.drawText(box, Qt::AlignCenter, label->text);
    }
}

// ---- scale bar ----

ScaleBar::ScaleBar(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void ScaleBar::setMetresPerPixel(double metresPerPixel, bool metric)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, lands here
    // too.
    if (!(metresPerPixel > 0.0) || !std::isfinite(metresPerPixel)) {
        m_primaryLength = 0.0;
        m_secondaryLength = 0.0;
        hide();
        return;
    }
    // The ground distance across 120 px, the most a bar may take. Rounding down to 1, 2 or 5 keeps
    // more than two fifths of it, so each bar is between 48 and 120 px long. At 10 m per pixel the
    // span is 1200 m: the metric bar is 1 km at 100 px, the imperial one 2000 ft at about 61 px.
    const double span = metresPerPixel * 120.0;
    const double metres = niceScaleLength(span);
    const QString metricText = metres >= 1000.0 ? QStringLiteral("%1 km").arg(shortestNumber(metres / 1000.0))
                                                : QStringLiteral("%1 m").arg(shortestNumber(metres));
    double imperialMetres = 0.0;
    QString imperialText;
    // Miles are used once a whole mile fits the span, so the mile figure does not fall below 1.
    if (span >= 1609.344) {
        const double miles = niceScaleLength(span / 1609.344);
        imperialText = QStringLiteral("%1 mi").arg(shortestNumber(miles));
        imperialMetres = miles * 1609.344;
    } else {
        const double feet = niceScaleLength(span / 0.3048);
        imperialText = QStringLiteral("%1 ft").arg(QLocale(QLocale::English).toString(feet, 'f', 0));
        imperialMetres = feet * 0.3048;
    }
    const double metricPixels = metres / metresPerPixel;
    const double imperialPixels = imperialMetres / metresPerPixel;
    if (metric) {
        m_primaryLength = metricPixels;
        m_primaryText = metricText;
        m_secondaryLength = imperialPixels;
        m_secondaryText = imperialText;
    } else {
        m_primaryLength = imperialPixels;
        m_primaryText = imperialText;
        m_secondaryLength = metricPixels;
        m_secondaryText = metricText;
    }
    // sizeHint reads the lengths and texts, so they have to be stored before this.
    resize(sizeHint());
    show();
    update();
}

QSize ScaleBar::sizeHint() const
{
    const QFontMetrics metrics(vesk::ui::kit::monoFont(11, 400));
    const int longer = int(std::max(m_primaryLength, m_secondaryLength));
    const int text = std::max(metrics.horizontalAdvance(m_primaryText), metrics.horizontalAdvance(m_secondaryText));
    // The 14 px cover the 6 px inset of the bar and 8 px to its right. The height holds a text
    // line above and one below, plus the 19 px paintEvent puts between them and 3 px to spare.
    return QSize(std::max(longer, text) + 14, 2 * metrics.height() + 22);
}

void ScaleBar::paintEvent(QPaintEvent *)
{
    if (!(m_primaryLength > 0.0) || !(m_secondaryLength > 0.0))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = vesk::ui::kit::monoFont(11, 400);
    const QFontMetricsF metrics(font);
    const double y = metrics.height() + 10.0;
    const double longer = std::max(m_primaryLength, m_secondaryLength);
    // One line serves both units: the left tick reaches both ways, the primary length ends in a
    // tick upwards and the secondary in one downwards, each towards its own text.
    QPainterPath bar;
    bar.moveTo(6, y - 6);
    bar.lineTo(6, y + 6);
    bar.moveTo(6, y);
    bar.lineTo(6 + longer, y);
    bar.moveTo(6 + m_primaryLength, y);
    bar.lineTo(6 + m_primaryLength, y - 6);
    bar.moveTo(6 + m_secondaryLength, y);
    bar.lineTo(6 + m_secondaryLength, y + 6);
    painter.setBrush(Qt::NoBrush);
    // The path is stroked twice, wide and dark, then narrow and white, which leaves a dark rim of
    // 1.2 px that keeps the bar readable on bright ground.
    painter.setPen(QPen(kHalo, 4.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawPath(bar);
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawPath(bar);

    // The texts are turned into outlines so that they can have a rim as well. The white fill comes
    // last and covers the inner half of the dark stroke.
    QPainterPath text;
    text.addText(QPointF(9, y - 9), font, m_primaryText);
    text.addText(QPointF(9, y + 9 + metrics.ascent()), font, m_secondaryText);
    painter.setPen(QPen(kHalo, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(text);
    painter.fillPath(text, Qt::white);
}

} // namespace vesk::app::globe
