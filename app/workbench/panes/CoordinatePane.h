#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "gis/Geometry.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace vesk::app::workbench::panes {

// The side pane that converts coordinates: a position typed in any notation
// the coordinate parser reads (or picked on the map) shown as DD, DMS, DDM,
// UTM and MGRS and in one coordinate system of the user's choice (EPSG code,
// PROJ string or WKT, read with file and network access off; setting
// "tools/crs"). It knows neither the map nor the document: the owner's hooks
// pick a point, go to a position and add a named point.
class CoordinatePane : public QWidget {
    Q_OBJECT
public:
    std::function<void(const QString &hint, std::function<void(const vesk::gis::Coord &)> done)> pickPoint;
    std::function<void(double lat, double lon)> goTo;
    std::function<void(double lat, double lon, const QString &name)> addPoint;

    explicit CoordinatePane(QWidget *parent = nullptr);
    ~CoordinatePane() override;

    // Writes "lat, lon" (6 decimals each) into the input line and converts it.
    void showPoint(double lat, double lon);

    QLineEdit *inputLine() const { return m_input; }
    QLineEdit *systemLine() const { return m_system; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *valueLabel(int row) const { return m_values[row]; } // 0 DD … 4 MGRS
    QLabel *systemNameLabel() const { return m_systemName; }
    QLabel *systemResultLabel() const { return m_systemResult; }
    const std::optional<vesk::gis::Coord> &current() const { return m_current; }

private:
    void convert();
    void convertToSystem();

    QLineEdit *m_input = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_values[5] = {};
    QLineEdit *m_system = nullptr;
    QLabel *m_systemName = nullptr;
    QLabel *m_systemResult = nullptr;
    std::optional<vesk::gis::Coord> m_current;
};

// A copy button for a read-out label: copies the label's current text.
QToolButton *makeCopyButton(QLabel *label);

} // namespace vesk::app::workbench::panes
