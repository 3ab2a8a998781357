#pragma once

// The picture area of the UAS video: the last frame scaled to fit, a
// crosshair at its centre, the telemetry lines in its two left corners and
// a status message. GUI thread only.

#include <QImage>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace vesk::uas::ui {

class VideoView : public QWidget {
    Q_OBJECT
public:
    explicit VideoView(QWidget *parent = nullptr);
    ~VideoView() override;

    void setImage(const QImage &image);
    // Repaints only when either list differs from the ones shown.
    void setOverlay(const QStringList &topLeft, const QStringList &bottomLeft);
    void setMessage(const QString &message);

    const QImage &image() const { return m_image; }
    const QString &message() const { return m_message; }
    const QStringList &topLeft() const { return m_topLeft; }
    const QStringList &bottomLeft() const { return m_bottomLeft; }
    bool hasPicture() const { return !m_image.isNull(); }

    // The picture at its own size with everything drawn over it; null
    // without a picture.
    QImage composedImage() const;

    // The text scale for a picture area of that height: height / 360 in [0.8, 2].
    static double textScale(double pictureHeight);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintContent(QPainter &painter, const QRect &area) const;
    static void drawOutlinedText(QPainter &painter, const QPointF &point, const QString &text);

    QImage m_image;
    QStringList m_topLeft;
    QStringList m_bottomLeft;
    QString m_message;
};

} // namespace vesk::uas::ui
