#pragma once

#include "app/globe/Profile.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

namespace vesk::app::globe::panes {

// The elevation profile of the bottom panel: a title, an area chart of
// height against distance and six figures. Painted entirely by itself; it
// holds no link back to the globe, whose profile signals drive its slots.
class ProfilePanel : public QWidget {
    Q_OBJECT
public:
    struct Figure {
        QString label;
        QString value;
        QColor colour;
    };

    explicit ProfilePanel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The six figures of the summary held (distance, gain, loss, lowest,
    // highest, walking time at 4 km/h); empty texts without a summary.
    std::array<Figure, 6> figures() const;
    // Figures per row for a layout width: 1 below 204 px, 2 below 312, else 3.
    static int figureColumns(int width);
    // The height the figures take at a width (the layout run without drawing).
    int figuresHeight(int width) const;

    const QString &title() const { return m_name; }
    const QString &status() const { return m_status; }
    bool hasSummary() const { return m_summary.has_value(); }
    bool metricFirst() const { return m_metricFirst; }

public slots:
    void showLoading(const QString &name);
    void showProfile(const QString &name, const vesk::app::globe::ProfileSummary &summary);
    void showReason(const QString &name, const QString &reason);
    void clear();
    void setMetricFirst(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int chartHeight(int height) const;
    int layoutFigures(QPainter *painter, int x, int y, int width) const;

    QString m_name;
    QString m_status;
    std::optional<vesk::app::globe::ProfileSummary> m_summary;
    bool m_metricFirst = false;
};

} // namespace vesk::app::globe::panes
