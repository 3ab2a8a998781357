/*
 * Draws the video picture with its crosshair, telemetry lines and status message, both on screen
 * and into a snapshot image. The setters store what is to be shown and request a repaint;
 * paintEvent and composedImage then run the same paintContent, so a snapshot carries the same
 * elements as the screen. Only the area differs: the widget's rectangle or the image's own size.
 */
#include "uas/ui/VideoView.h"

#include "ui/kit/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vesk::uas::ui {

VideoView::VideoView(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(240, 135);
    // Qt then skips erasing the background, which holds only because paintContent first fills the
    // whole area.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoView::~VideoView() = default;

void VideoView::setImage(const QImage &image)
{
    // A null image takes the crosshair and telemetry away with the picture; only the message is
    // still drawn.
    m_image = image;
    update();
}

void VideoView::setOverlay(const QStringList &topLeft, const QStringList &bottomLeft)
{
    if (topLeft == m_topLeft && bottomLeft == m_bottomLeft)
        return;
    m_topLeft = topLeft;
    m_bottomLeft = bottomLeft;
    update();
}

void VideoView::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    update();
}

// A picture 180 high gives 0.5, raised to 0.8; one 1080 high gives 3, cut to 2.
double VideoView::textScale(double pictureHeight) { return std::clamp(pictureHeight / 360.0, 0.8, 2.0); }

QImage VideoView::composedImage() const
{
    if (m_image.isNull())
        return {};
    // The new image's pixels are undefined until paintContent fills them black.
    QImage out(m_image.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    paintContent(painter, out.rect());
    painter.end();
    return out;
}

void VideoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintContent(painter, rect());
}

void VideoView::paintContent(QPainter &painter, const QRect &area) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.fillRect(area, Qt::black);
    QRectF picture(area);
    const bool hasImage = !m_image.isNull();
    if (hasImage) {
        // A 640x480 image in a 1280x720 area becomes 960x720, with black bars 160 wide left and
        // right.
        const QSizeF size = QSizeF(m_image.size()).scaled(QSizeF(area.size()), Qt::KeepAspectRatio);
        picture = QRectF(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                         size.width(), size.height());
        painter.drawImage(picture, m_image);

        const QPointF c = picture.center();
        // A picture 360 high gives arms of about 25.7 and a centre gap of about 8.6 on each side.
        const double s = std::max(10.0, std::min(picture.width(), picture.height()) / 14);
        const double g = s / 3;
        const QLineF arms[] = {{c.x() - g - s, c.y(), c.x() - g, c.y()},
                               {c.x() + g, c.y(), c.x() + g + s, c.y()},
                               {c.x(), c.y() - g - s, c.x(), c.y() - g},
                               {c.x(), c.y() + g, c.x(), c.y() + g + s}};
        // The wider dark line goes under the white one and leaves a rim of 1 on each side,
        // readable on bright pictures.
        QPen shadow(QColor(0, 0, 0, 200), 4, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
        QPen white(Qt::white, 2, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
        for (const QLineF &arm : arms) {
            painter.setPen(shadow);
            painter.drawLine(arm);
            painter.setPen(white);
            painter.drawLine(arm);
        }
        painter.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::SquareCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(c, 2, 2);
    }

    const double k = textScale(picture.height());
    const double m = 8 * k;
    QFont font = vesk::ui::kit::monoFont(12, 400);
    // Replaces the 12 requested above: 10 px at the smallest scale, 26 px at the largest.
    font.setPixelSize(int(std::lround(13 * k)));
    painter.setFont(font);
    const double lineHeight = QFontMetricsF(font).lineSpacing();
    if (hasImage) {
        const double x = picture.left() + m;
        for (int i = 0; i < m_topLeft.size(); ++i)
            drawOutlinedText(painter, {x, picture.top() + m + 0.8 * lineHeight + i * lineHeight}, m_topLeft[i]);
        // The block is anchored from below: whatever the line count, the last baseline lies 0.2 of
        // a line above the margin.
        const double n = m_bottomLeft.size();
        for (int i = 0; i < m_bottomLeft.size(); ++i)
            drawOutlinedText(painter, {x, picture.bottom() - m - (n - 0.8) * lineHeight + i * lineHeight}, m_bottomLeft[i]);
    }
    if (!m_message.isEmpty()) {
        const QFontMetricsF metrics(font);
        const QString text = metrics.elidedText(m_message, Qt::ElideMiddle, std::max(0.0, area.width() - 2 * m));
        const double width = metrics.horizontalAdvance(text);
        // Over a picture the message sits at the bottom of the whole area, which may be in the
        // black bar.
        const double baseline = hasImage ? area.bottom() - m : area.center().y();
        drawOutlinedText(painter, {area.center().x() - width / 2, baseline}, text);
    }
}

void VideoView::drawOutlinedText(QPainter &painter, const QPointF &point, const QString &text)
{
    // The fill covers the inner half of the stroke, so 1.5 of its width of 3 stays visible around
    // the glyphs.
    QPainterPath path;
    path.addText(point, painter.font(), text);
    painter.strokePath(path, QPen(QColor(0, 0, 0, 200), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(path, Qt::white);
}

} // namespace vesk::uas::ui
