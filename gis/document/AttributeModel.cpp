/*
 * Answers a table view's calls from the live features of one layer. Each call looks the layer up
 * again and turns the row into a feature index through featureIndexForRow, so no layer pointer is
 * kept between calls and an index can be checked against the present feature count. Edits run from
 * setData through valueFromFieldText into GisDocument::setValue, whose signals reach listeners
 * before it returns; a listener may reset this model in the middle of an edit. The row list
 * changes in setLayer, setRows and refresh, inside a model reset.
 */
#include "gis/document/AttributeModel.h"

#include <QColor>

#include <limits>

#include "gis/document/AttributeText.h"
#include "gis/document/GisDocument.h"

namespace vesk::gis::document {

namespace {

const QColor kMutedText(0xA9, 0xB1, 0xBA);
// The largest 64-bit value, so the ordinary "index >= feature count" checks in data and setData
// turn it away without a case of their own.
constexpr uint64_t kNoFeature = std::numeric_limits<uint64_t>::max();

} // namespace

AttributeModel::AttributeModel(GisDocument *document, QObject *parent) : QAbstractTableModel(parent), m_document(document) {}

AttributeModel::~AttributeModel() = default;

int AttributeModel::rowCount(const QModelIndex &parent) const
{
    // Qt asks for the children of cells too; a flat table must answer 0 or views would take it for
    // a tree.
    if (parent.isValid())
        return 0;
    // Unfiltered, this is the count taken by the last setLayer, not the layer's present one: views
    // may not see the number of rows change outside a reset.
    return int(m_filtered ? m_rows.size() : m_allRows);
}

int AttributeModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    const GisLayer *layer = m_document->layerConst(m_layerId);
    if (!layer)
        return 0;
    return int(layer->features.fields.size()) + 1;
}

QVariant AttributeModel::data(const QModelIndex &index, int role) const
{
    const GisLayer *layer = m_document->layerConst(m_layerId);
    if (!layer || !index.isValid() || index.row() < 0 || index.column() < 0)
        return {};
    const uint64_t featureIndex = featureIndexForRow(index.row());
    // Catches kNoFeature as well as rows whose feature has gone from the layer since the rows were
    // set.
    if (featureIndex >= layer->features.features.size())
        return {};
    const vesk::gis::Feature &feature = layer->features.features[featureIndex];
    if (index.column() == 0) {
        if (role == Qt::DisplayRole || role == Qt::UserRole)
            return QVariant::fromValue<qint64>(feature.id);
        if (role == Qt::ForegroundRole)
            return kMutedText;
        return {};
    }
    const std::size_t valueIndex = std::size_t(index.column() - 1);
    // A feature may hold fewer values than the layer has fields. A missing one reads as null, and
    // the static gives the reference below something lasting to bind to.
    static const vesk::gis::Value nullValue;
    const vesk::gis::Value &value = valueIndex < feature.values.size() ? feature.values[valueIndex] : nullValue;
    const bool isNull = vesk::gis::isNull(value);
    switch (role) {
    case Qt::DisplayRole: return isNull ? QStringLiteral("<null>") : fieldValueText(value);
    // Empty for null, unlike the display text, so committing an untouched null cell stores null
    // again and not the text "<null>".
    case Qt::EditRole: return fieldValueText(value);
    case Qt::TextAlignmentRole: {
        const bool numeric = std::holds_alternative<int64_t>(value) || std::holds_alternative<double>(value);
        return QVariant::fromValue(int((numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    case Qt::ForegroundRole: return isNull ? QVariant(kMutedText) : QVariant();
    case Qt::UserRole: {
        // Text skips the number conversion, so a text such as "10" keeps a text key. Null yields
        // no number and falls through to the empty text.
        if (!std::holds_alternative<vesk::gis::Text>(value)) {
            if (const auto number = vesk::gis::toNumber(value))
                return *number;
        }
        return fieldValueText(value);
    }
    default: return {};
    }
}

bool AttributeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const GisLayer *layer = m_document->layer(m_layerId);
    if (!layer || role != Qt::EditRole || !index.isValid() || index.column() < 1)
        return false;
    const uint64_t featureIndex = featureIndexForRow(index.row());
    if (featureIndex >= layer->features.features.size())
        return false;
    const std::size_t fieldCount = layer->features.fields.size();
    const std::size_t column = std::size_t(index.column() - 1);
    if (column >= fieldCount)
        return false;
    // Converted before anything is written, so a refusal leaves the document untouched and sends
    // no signals.
    FieldTextValue converted = valueFromFieldText(value.toString(), layer->features.fields[column].type);
    if (converted.refused()) {
        if (onRefused)
            onRefused(converted.refusal);
        return false;
    }
    // Taken before setValue because its listeners run inside that call; editKeptShape compares the
    // layer with these two counts.
    m_fieldsAtEdit = fieldCount;
    m_featuresAtEdit = layer->features.features.size();
    m_announcingEdit = true;
    // Kept aside because a listener may call setLayer during setValue; the check after it compares
    // the two ids.
    const uint64_t layerId = m_layerId;
    m_document->setValue(layerId, featureIndex, int(column), std::move(converted.value));
    m_announcingEdit = false;
    // Announced after the value is stored, so that a sorting proxy reads the
    // new one; a listener may have reset the model meanwhile.
    if (m_layerId == layerId && index.row() < rowCount() && index.column() < columnCount())
        emit dataChanged(index, index, {});
    return true;
}

QVariant AttributeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const GisLayer *layer = m_document->layerConst(m_layerId);
    if (!layer || orientation != Qt::Horizontal || section < 0)
        return {};
    const auto &fields = layer->features.fields;
    // Section 0 is the FID and has no field; section 3 reads fields[2].
    if (section > 0 && std::size_t(section - 1) >= fields.size())
        return {};
    if (role == Qt::DisplayRole) {
        if (section == 0)
            return QStringLiteral("FID");
        return QString::fromStdString(fields[std::size_t(section - 1)].name);
    }
    if (role == Qt::ToolTipRole && section > 0) {
        const auto &field = fields[std::size_t(section - 1)];
        return QStringLiteral("%1  ·  %2")
            .arg(QString::fromStdString(field.name), QString::fromLatin1(vesk::gis::fieldTypeName(field.type)));
    }
    return {};
}

Qt::ItemFlags AttributeModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    // Matches setData, which turns down column 0: feature ids are shown but not edited.
    if (index.isValid() && index.column() >= 1)
        result |= Qt::ItemIsEditable;
    return result;
}

// Also ends any filter. An id without a layer leaves an empty table.
void AttributeModel::setLayer(uint64_t id)
{
    beginResetModel();
    m_layerId = id;
    m_filtered = false;
    m_rows = {};
    m_allRows = 0;
    if (const GisLayer *layer = m_document->layerConst(id))
        m_allRows = layer->features.features.size();
    endResetModel();
}

void AttributeModel::setRows(std::vector<uint64_t> indices)
{
    beginResetModel();
    // Indices past the layer's end still count as rows; data returns nothing for them and setData
    // refuses them.
    m_rows = std::move(indices);
    m_allRows = 0;
    m_filtered = true;
    endResetModel();
}

void AttributeModel::reload() { setLayer(m_layerId); }

void AttributeModel::refresh()
{
    if (!m_filtered) {
        setLayer(m_layerId);
        return;
    }
    beginResetModel();
    if (const GisLayer *layer = m_document->layerConst(m_layerId)) {
        const uint64_t count = layer->features.features.size();
        // Only the count is compared: over 3 features the rows {0, 4, 2} become {0, 2}, in the
        // same order, and the indices left are not renumbered.
        std::erase_if(m_rows, [count](uint64_t index) { return index >= count; });
    } else {
        m_rows.clear();
    }
    endResetModel();
}

bool AttributeModel::editKeptShape() const
{
    const GisLayer *layer = m_document->layerConst(m_layerId);
    // False outside an announcement. Only the counts are compared, not the fields or features
    // themselves.
    return m_announcingEdit && layer && layer->features.fields.size() == m_fieldsAtEdit &&
           layer->features.features.size() == m_featuresAtEdit;
}

uint64_t AttributeModel::featureIndexForRow(int row) const
{
    if (!m_filtered)
        return row >= 0 && std::size_t(row) < m_allRows ? uint64_t(row) : kNoFeature;
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return kNoFeature;
    return m_rows[std::size_t(row)];
}

int AttributeModel::rowOfFeature(uint64_t index) const
{
    if (!m_filtered)
        return index < m_allRows ? int(index) : -1;
    // A filtered list has no order to rely on, so this walks it from the start, and an index
    // listed twice gives its first row.
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r] == index)
            return int(r);
    }
    return -1;
}

} // namespace vesk::gis::document
