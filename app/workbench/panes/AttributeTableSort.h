#pragma once

#include <QSortFilterProxyModel>

#include <cstdint>
#include <vector>

namespace vesk::gis::document { class AttributeModel; }
namespace vesk::gis::document { class GisDocument; }
namespace vesk::app::workbench::panes {


// The attribute table's sorting proxy: a QSortFilterProxyModel on the
// model's Qt::UserRole keys whose comparisons read the layer's values in
// place (the keys the model would give, compared as Qt compares them, with
// Qt's own comparison for anything but whole numbers, finite numbers and
// ASCII text), and which follows a change of values without sorting every
// row again: it remembers a fingerprint of each row's value in the sort
// column, and after a change that kept the rows it moves only the rows
// whose value changed. GUI thread; the document and model must outlive it.
class AttributeSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    AttributeSortProxy(vesk::gis::document::GisDocument *document, vesk::gis::document::AttributeModel *model, QObject *parent = nullptr);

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

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    // Per model row, a fingerprint of its value in that column; `mixed`
    // (when given) tells whether number keys and text keys both occur.
    std::vector<std::uint64_t> fingerprints(int column, bool *mixed) const;

    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::gis::document::AttributeModel *m_model = nullptr;
    int m_notedColumn = -1;
    std::vector<std::uint64_t> m_noted;
};

} // namespace vesk::app::workbench::panes
