#pragma once

#include <QSortFilterProxyModel>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "app/workbench/panes/DocumentFwd.h"

namespace vesk::app::workbench::panes {

// The attribute table's sorting proxy: a QSortFilterProxyModel on the
// model's Qt::UserRole keys whose comparisons read the layer's values in
// place (the keys the model would give, compared as Qt compares them, with
// Qt's own comparison for anything but whole numbers, finite numbers and
// ASCII text), and which follows a change of values without sorting every
// row again: it remembers a fingerprint of each row's value in the sort
// column, and after a change that kept the rows it moves only the rows
// whose value changed. It can be paused: the rows then stand in the model's
// order and a sort asked for is remembered and done when it resumes (a
// table nobody looks at sorts nothing). A sort it is asked for reads each
// row's key once, before comparing. GUI thread; the document and model
// must outlive it.
class AttributeSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    AttributeSortProxy(vesk::gis::document::GisDocument *document, vesk::gis::document::AttributeModel *model,
                       QObject *parent = nullptr);

    // Remembers the values of the sort column as the rows stand now; called
    // when the rows or the sort column are set anew.
    void noteValues();
    // After the layer's values changed with its rows kept (the same fields,
    // features and row list): a row whose value in the sort column changed
    // alone is moved to its place (by a binary search among the others);
    // when more rows changed, or the column holds number and text keys side
    // by side, every row is sorted again. Returns how many rows changed in
    // the sort column.
    std::size_t followValues();

    // Sorts by that column and order now, or, paused, when it resumes.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Paused, the rows keep the model's order; resumed, they are sorted by
    // the column and order last asked for and the sort column's values are
    // noted (noteValues).
    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    // The column and order the rows are sorted by when not paused.
    int wantedColumn() const { return m_wantedColumn; }
    Qt::SortOrder wantedOrder() const { return m_wantedOrder; }

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    // The rows' sort keys in one column, read before a sort so that the
    // comparisons touch neither the layer nor the model: per model row its
    // kind and, in arrays of their own (a sort reads them at random), the
    // FID, the number or the ASCII text.
    struct Keys {
        enum Kind : std::uint8_t { Number, Ascii, Other };
        int column = -1;
        std::vector<Kind> kinds;
        std::vector<std::int64_t> ids;       // column 0
        std::vector<double> numbers;         // a field column
        std::vector<std::string_view> texts; // a field column holding ASCII text
    };
    Keys keys(int column) const;
    // Runs `run` (a sort of every row by that column) with the keys read
    // first, and makes the base build its rows before they are dropped.
    void sortWithKeys(int column, const std::function<void()> &run);
    void dropKeys();

    // Per model row, a fingerprint of its value in that column; `mixed`
    // (when given) tells whether number keys and text keys both occur.
    std::vector<std::uint64_t> fingerprints(int column, bool *mixed) const;

    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::gis::document::AttributeModel *m_model = nullptr;
    int m_notedColumn = -1;
    std::vector<std::uint64_t> m_noted;
    bool m_paused = false;
    int m_wantedColumn = -1;
    Qt::SortOrder m_wantedOrder = Qt::AscendingOrder;
    // The keys while a sort asked for runs; none otherwise.
    Keys m_keys;
};

} // namespace vesk::app::workbench::panes
