#pragma once

#include "map/terrain/TerrainBands.h"

#include <QDateTimeEdit>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>

class QAction;
class QDialog;
class QWidget;

namespace vesk::app::mainwindow {

// What the sun-shade and terrain-band rows need of the window: its three
// actions, the one gate that writes settings (nothing in picture mode), the
// two apply operations, the dialog runner tests replace, and a clock.
struct TerrainTintHooks {
    QWidget *dialogParent = nullptr;
    QAction *sunShade = nullptr;     // "Sun && &Shade"
    QAction *terrainBands = nullptr; // "Custom &Terrain Coloring"
    QAction *metric = nullptr;       // "&Metric (km, m)"
    std::function<void(const QString &key, const QVariant &value)> storeSetting;
    std::function<void()> applySunShade;
    std::function<void()> applyTerrainBands;
    // Runs a modal dialog and answers its result (QDialog::Accepted or not).
    std::function<int(QDialog *dialog)> runDialog;
    // Milliseconds since 1970 (UTC).
    std::function<qint64()> now;
};

// The sun-shade moment and the custom terrain bands: the time row and the
// band row of the layers panel and the band editor. The stored settings
// are their only state ("overlays/sunShadeTime", "overlays/terrainBandsSpec");
// the rows read them when built and when used. GUI thread only.
class TerrainTintRows : public QObject {
    Q_OBJECT
public:
    explicit TerrainTintRows(TerrainTintHooks hooks, QObject *parent = nullptr);

    // The stored moment when above 0, else the current time.
    qint64 sunShadeTime() const;
    // Stores `ms` (0 included), shows it in the time row without echo, and
    // applies the sun shade.
    void setSunShadeMoment(qint64 ms);
    // The stored bands, or the elevation defaults when absent or unreadable.
    vesk::map::terrain::TerrainBands terrainBands() const;
    // Imperial units are shown while Metric is not checked.
    bool feet() const;

    // Each row is made in the parent given (the panel it stays in).
    QWidget *makeSunShadeRow(QWidget *parent = nullptr);
    QWidget *makeTerrainBandsRow(QWidget *parent = nullptr);
    // The modal band editor; Cancel changes nothing.
    void editTerrainBands();

    QDateTimeEdit *timeEditor() const { return m_timeEdit; }

private:
    void storeBands(const vesk::map::terrain::TerrainBands &bands);

    TerrainTintHooks m_hooks;
    QPointer<QDateTimeEdit> m_timeEdit;
};

} // namespace vesk::app::mainwindow
