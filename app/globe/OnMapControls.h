#pragma once

// The small widgets that float over the globe: the compass with the zoom
// buttons, the GPS buttons, the scale bar and the grid's edge labels. The
// globe view creates, places and feeds them; none of them talks to the
// engine.

#include <QFrame>
#include <QRect>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <vector>

namespace vesk::app::globe {

// A tool button of the on-map palettes: role "tool", a 20 px tinted glyph
// on a 34 x 34 button that never takes the keyboard focus.
QToolButton *makeMapToolButton(const QString &iconName, const QString &toolTip, QWidget *parent);

// 1, 2 or 5 times a power of ten, at most x (x > 0).
double niceScaleLength(double x);

// The compass face; doubles as the north-up button. The heading is in
// degrees clockwise from north, as the camera reports it.
class CompassButton : public QToolButton {
    Q_OBJECT
public:
    explicit CompassButton(QWidget *parent = nullptr);
    // Changes below 0.05 degrees are ignored.
    void setHeading(double degrees);
    double heading() const { return m_heading; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_heading = 0.0;
};

// The column of compass, zoom in and zoom out.
class MapControls : public QFrame {
    Q_OBJECT
public:
    explicit MapControls(QWidget *parent = nullptr);
    void setHeading(double degrees);
    CompassButton *compass() const { return m_compass; }

signals:
    void northUpRequested();
    void zoomRequested(double steps);

private:
    CompassButton *m_compass = nullptr;
};

// The row of the locate button and the GPS actions button.
class GpsControls : public QFrame {
    Q_OBJECT
public:
    explicit GpsControls(QWidget *parent = nullptr);
    // Mirrors the follow state without emitting locateToggled.
    void setLocating(bool on);
    QToolButton *locateButton() const { return m_locate; }
    QToolButton *actionsButton() const { return m_actions; }

signals:
    void locateToggled(bool on);
    void actionsRequested(QPoint globalAnchor);

private:
    QToolButton *m_locate = nullptr;
    QToolButton *m_actions = nullptr;
};

// The edge labels of the graticule and of the UTM grid, drawn over the map
// where they neither leave the widget nor come near each other or a
// keep-clear rectangle. Transparent to the mouse.
class GridLabels : public QWidget {
    Q_OBJECT
public:
    struct Label {
        QString text;
        double x = 0.0;
        double y = 0.0;
        bool alongTop = false; // a north-south line labelled at its topmost point
        bool utm = false;      // a UTM grid line; false: a graticule line
    };
    explicit GridLabels(QWidget *parent = nullptr);
    // Shows itself while `labels` is not empty.
    void setLabels(std::vector<Label> labels, std::vector<QRect> keepClear);
    const std::vector<Label> &labels() const { return m_labels; }
    const std::vector<QRect> &keepClear() const { return m_keepClear; }
    // The boxes that the next paint draws, in drawing order (graticule first).
    std::vector<std::pair<QRect, const Label *>> placedBoxes() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<Label> m_labels;
    std::vector<QRect> m_keepClear;
};

// A scale bar of two unit systems, the asked-for one above the bar.
class ScaleBar : public QWidget {
    Q_OBJECT
public:
    explicit ScaleBar(QWidget *parent = nullptr);
    // Zero or below (or not a number) hides the bar and zeroes its lengths.
    void setMetresPerPixel(double metresPerPixel, bool metric);
    QSize sizeHint() const override;

    double primaryLength() const { return m_primaryLength; }
    QString primaryText() const { return m_primaryText; }
    double secondaryLength() const { return m_secondaryLength; }
    QString secondaryText() const { return m_secondaryText; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_primaryLength = 0.0;
    QString m_primaryText;
    double m_secondaryLength = 0.0;
    QString m_secondaryText;
};

} // namespace vesk::app::globe
