#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::gis::document {

class GisDocument;

// The attribute values of one vector layer of the GIS document as a table:
// column 0 the feature id ("FID"), column c the field c − 1. The model keeps
// no copy of the features: every call looks the layer up by id and reads or
// writes the feature in place. Its own state is the list of rows, each the
// index of a feature in the layer's feature list (all features, the matches
// of a filter or the selection). It does not listen to the document: its
// owner calls setLayer, setRows, reload and refresh when things change, and
// every change of the rows is a full model reset.
class AttributeModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The document must outlive the model.
    AttributeModel(GisDocument *document, QObject *parent = nullptr);
    ~AttributeModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // Display text ("<null>" for null), edit text, alignment, the grey of
    // FIDs and nulls, and under Qt::UserRole the sort key: a double for
    // numbers and bools, the text for text values (empty for null).
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Qt::EditRole on a field column: the text read by valueFromFieldText
    // into the field's type. Text that is no number for a numeric field is
    // refused (false, onRefused told) and the value stays as it was.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // All features of the layer in storage order (none for an absent layer).
    void setLayer(uint64_t id);
    // Exactly these feature indices, in this order, unchecked.
    void setRows(std::vector<uint64_t> indices);
    // setLayer with the current layer: all features again.
    void reload();
    // All features again when unfiltered; otherwise drops rows past the
    // layer's features (new features do not join a filtered list).
    void refresh();

    uint64_t layerId() const { return m_layerId; }
    bool filtered() const { return m_filtered; }
    // The feature index of a model row; all bits set for no row.
    uint64_t featureIndexForRow(int row) const;
    // The model row showing that feature index; -1 when it is not shown.
    int rowOfFeature(uint64_t index) const;

    // True while setData announces its own edit (GisDocument::setValue), so that an
    // owner can tell the echo of a cell edit from other changes of the layer.
    bool announcingEdit() const { return m_announcingEdit; }
    // During that announcement: whether the layer still has the fields and
    // features it had when the edit began (a listener may add either).
    bool editKeptShape() const;

    // Told the reason when an edit is refused; may be empty.
    std::function<void(const QString &)> onRefused;

private:
    GisDocument *m_document = nullptr;
    uint64_t m_layerId = 0;
    // The rows of a filtered list; unfiltered, row r shows feature r of the
    // first m_allRows (no list kept: a layer may hold a million features).
    std::vector<uint64_t> m_rows;
    std::size_t m_allRows = 0;
    bool m_filtered = false;
    bool m_announcingEdit = false;
    std::size_t m_fieldsAtEdit = 0;
    std::size_t m_featuresAtEdit = 0;
};

} // namespace vesk::gis::document
