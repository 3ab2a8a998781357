#pragma once

#include "app/globe/GlobeView.h"

#include <QWidget>

#include <array>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;

namespace vesk::app::globe::panes {

// The side-panel page of the viewshed: placing the observer, the radius and
// heights, radio line of sight, the result and clearing. Its two buttons
// trigger the window's actions; it edits settings values and shows the
// globe's summary, and calls nothing in the globe itself.
class ViewshedPane : public QWidget {
    Q_OBJECT
public:
    ViewshedPane(QAction *placeAction, QAction *clearAction, QWidget *parent = nullptr);

    // Shows the settings without emitting settingsChanged; a value not among
    // a box's choices selects its first item.
    void setSettings(const GlobeView::ViewshedSettings &settings);
    // The summary, or "No viewshed on the map." for an empty text.
    void setSummary(const QString &text);

    QComboBox *radiusBox() const { return m_choices[0]; }
    QComboBox *observerBox() const { return m_choices[1]; }
    QComboBox *targetBox() const { return m_choices[2]; }
    QCheckBox *radioBox() const { return m_radioBox; }
    QLabel *summaryLabel() const { return m_summaryLabel; }

signals:
    void settingsChanged(const vesk::app::globe::GlobeView::ViewshedSettings &settings);

private:
    void emitSettings();

    // The radius, observer height and target height choices, in that order.
    std::array<QComboBox *, 3> m_choices{};
    QCheckBox *m_radioBox = nullptr;
    QLabel *m_summaryLabel = nullptr;
    bool m_updating = false;
};

} // namespace vesk::app::globe::panes
