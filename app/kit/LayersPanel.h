#pragma once

#include <QMap>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QVBoxLayout;

namespace vesk::app::kit {

// The layers page: section headers, the basemap picker with its offline map
// archives, the terrain row with its terrain archives, 3D Tiles rows, layer
// toggles bound to checkable actions and their opacity rows. It keeps no
// layer state: the owner's actions and callbacks do, and clicks come back
// through the signals. Names and paths are shown as plain text.
class LayersPanel : public QWidget {
    Q_OBJECT
public:
    explicit LayersPanel(QWidget *parent = nullptr);
    ~LayersPanel() override;

    void addRow(QWidget *row);
    void addSection(const QString &title, QAction *action = nullptr);
    void addBasemapPicker(std::function<void()> onClick);
    void setBasemapCaption(const QString &title, const QString &detail);
    // An empty id marks a terrain archive. Ignored before its group exists
    // and for a path already listed.
    void addArchive(const QString &path, const QString &id, const QString &name, const QString &details);
    // Archive paths and tileset URLs share one key space.
    void removeArchive(const QString &key);
    void addTerrainRow(const QString &title, const QString &detail);
    void addToggleRow(const QString &title, QAction *action, const QString &toolTip, const QString &iconName);
    void addOpacityRow(QAction *action, int value, std::function<void(int)> onChange);
    void addTilesetGroup();
    void addTilesetRow(const QString &url, const QString &name);

signals:
    void basemapChosen(const QString &id);
    void archiveRemoveRequested(const QString &path);

private:
    QVBoxLayout *m_rootLayout;
    QLabel *m_pickerTitle = nullptr;
    QLabel *m_pickerDetail = nullptr;
    QVBoxLayout *m_mapArchiveGroup = nullptr;
    QVBoxLayout *m_terrainArchiveGroup = nullptr;
    QVBoxLayout *m_tilesetGroup = nullptr;
    QMap<QString, QWidget *> m_rowsByKey;
};

} // namespace vesk::app::kit
