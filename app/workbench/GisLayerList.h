#pragma once

#include <QFrame>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "app/workbench/panes/DocumentFwd.h"

class QLabel;
class QVBoxLayout;

namespace vesk::app::workbench {

// The 18-pixel picture at the head of a layer's row.
QPixmap layerSwatch(vesk::map::document::GisMap *map, const vesk::gis::document::GisLayer &layer);

// The contents list: one row per listed layer of the document, top layer
// first, with visibility, swatch, name, a one-line summary and an options
// button, and under classified layers their first 12 legend classes. The
// list rebuilds itself whenever the document's layers, content, style,
// active layer or selection change.
class GisLayerList : public QWidget {
    Q_OBJECT
public:
    // Document and map are not owned and must outlive the list.
    GisLayerList(vesk::gis::document::GisDocument *document, vesk::map::document::GisMap *map, QWidget *parent = nullptr);

    // Shows the layer menu at a global position; set by the workbench.
    std::function<void(uint64_t layerId, const QPoint &globalPos)> onLayerMenu;
    // Opens the layer's symbology; set by the workbench.
    std::function<void(uint64_t layerId)> onLayerStyle;

    void rebuild();

private:
    vesk::gis::document::GisDocument *m_document;
    vesk::map::document::GisMap *m_map;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_hint = nullptr;
};

namespace detail {

// One row of the list: reports presses, double-clicks and context menus.
class LayerRow : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
    ~LayerRow() override;

    std::function<void()> onPress;
    std::function<void()> onDoubleClick;
    std::function<void(const QPoint &)> onContextMenu;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};

} // namespace detail

} // namespace vesk::app::workbench
