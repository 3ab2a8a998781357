#pragma once

// A small line graph of one series with its title and latest value in a
// header strip: the scale runs from 0 at the bottom edge to the largest
// value 4 px below the top edge, the first and last samples on the left
// and right edges. Values that are not finite count as 0.

#include <QString>
#include <QWidget>

#include <vector>

namespace vesk::app::server::ui {

class Sparkline : public QWidget {
    Q_OBJECT
public:
    // `unit` is "%" (one decimal and "%"), "bytes" (formatBytes) or empty
    // (a whole number, halves away from zero).
    Sparkline(const QString &title, const QString &unit, QWidget *parent = nullptr);

    // Replaces the series whole (oldest first) and repaints.
    void setValues(std::vector<double> values);
    const std::vector<double> &series() const { return values; }
    // The latest value as the header shows it.
    QString valueText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString title;
    QString unit;
    std::vector<double> values;
};

} // namespace vesk::app::server::ui
