#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/workbench/panes/AttributeTableSort.h"
#include "app/workbench/panes/DocumentFwd.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QToolButton;

namespace vesk::app::workbench::panes {

// The task pane with the attribute table of one vector layer: a ribbon row
// (layer box, count, WHERE-clause filter, selection and layer commands) over
// a sortable, editable table. The table's row selection and the document's
// selection of the layer follow each other both ways. A change of values
// that keeps the layer's fields and features moves only the rows whose
// sort value changed; other changes reset the model.
//
// While the pane is hidden the table is not kept in order: its rows stand
// in the layer's order, unsorted, with no selection put on them, so that a
// layer of a million features opened behind a closed pane costs no sort.
// Showing the pane (or bringUpToDate) sorts them by the column last chosen,
// puts the document's selection on them and sizes the columns; the table
// then follows every change as above until the pane is hidden again.
class AttributeTable : public QWidget {
    Q_OBJECT
public:
    // The owner's services; each may stay empty, its button then does nothing.
    std::function<void(uint64_t layerId, bool selectedOnly)> zoomToLayer;
    std::function<void(const QString &)> setStatus;
    std::function<void(uint64_t layerId)> exportLayer;
    std::function<void(uint64_t layerId)> showStatistics;
    std::function<void(uint64_t layerId)> calculateField;

    // The questions the pane asks (field name and type, delete), replaceable
    // so that they can be answered without a dialog. An empty optional is a
    // cancelled question.
    struct Questions {
        std::function<std::optional<QString>(QWidget *)> fieldName;
        std::function<std::optional<int>(QWidget *)> fieldType; // 0 Text, 1 Integer, 2 Double, 3 Boolean
        std::function<bool(QWidget *, const QString &text)> confirmDelete;
    };
    Questions questions;

    // The document must outlive the pane.
    explicit AttributeTable(vesk::gis::document::GisDocument *document, QWidget *parent = nullptr);
    ~AttributeTable() override;

    // Shows that layer when the layer box lists it; otherwise nothing happens.
    void showLayer(uint64_t layerId);

    vesk::gis::document::AttributeModel *model() const { return m_model; }
    QSortFilterProxyModel *proxy() const { return m_proxy; }
    QTableView *view() const { return m_view; }
    QComboBox *layerBox() const { return m_layerBox; }
    QLabel *countLabel() const { return m_countLabel; }
    QLineEdit *filterLine() const { return m_filter; }
    QToolButton *selectedOnlyButton() const { return m_selectedOnly; }
    QToolButton *deleteButton() const { return m_delete; }
    // The ribbon button with that tooltip, for the owner's and tests' use.
    QToolButton *button(const QString &tooltip) const;

    // Brings the hidden table up to date as showing the pane does (sorted,
    // selection on its rows, columns sized), for a reader of view() or
    // proxy(); it then stays so until the pane is hidden.
    void bringUpToDate();
    // Whether the table stands sorted and selected as shown.
    bool upToDate() const;

    void applyFilter();
    void invertSelection();
    void addField();
    void deleteSelectedFeatures();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Sizes the columns to their contents now, or when brought up to date.
    void fitColumns();
    void rebuildLayerBox();
    void layerPicked();
    void selectionToView();
    void selectionFromView();
    void updateCountLabel();
    // The layer still has the fields and features the model was last reset
    // with, so its rows stand as they are.
    bool rowsKept() const;

    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::gis::document::AttributeModel *m_model = nullptr;
    AttributeSortProxy *m_proxy = nullptr;
    QComboBox *m_layerBox = nullptr;
    QTableView *m_view = nullptr;
    QLabel *m_countLabel = nullptr;
    QLineEdit *m_filter = nullptr;
    QToolButton *m_selectedOnly = nullptr;
    QToolButton *m_delete = nullptr;
    bool m_busy = false;
    // Left for when the table is brought up to date.
    bool m_selectionPending = false;
    bool m_fitPending = false;
    std::size_t m_shownFields = 0;
    std::size_t m_shownFeatures = 0;
};

} // namespace vesk::app::workbench::panes
