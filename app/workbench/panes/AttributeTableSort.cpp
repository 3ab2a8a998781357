#include "app/workbench/panes/AttributeTableSort.h"

#include <cstring>
#include <functional>
#include <string>
#include <variant>

#include "gis/document/AttributeModel.h"
#include "gis/document/GisDocument.h"

namespace vesk::app::workbench::panes {

namespace {

// The number a value sorts by when it is not text: bools, whole numbers
// and finite numbers (the model's key is then that double).
bool numberKey(const vesk::gis::Value &value, double &out)
{
    if (std::holds_alternative<vesk::gis::Text>(value))
        return false;
    const std::optional<double> number = vesk::gis::toNumber(value);
    if (!number)
        return false;
    out = *number;
    return true;
}

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// A fingerprint of one value: its kind and content.
std::uint64_t valueFingerprint(const vesk::gis::Value &value)
{
    std::uint64_t h = mix(0xcbf29ce484222325ull, value.index());
    if (const auto *text = std::get_if<vesk::gis::Text>(&value)) {
        std::uint64_t f = 14695981039346656037ull;
        for (const unsigned char c : *text) {
            f ^= c;
            f *= 1099511628211ull;
        }
        return mix(h, f);
    }
    if (const auto *number = std::get_if<double>(&value)) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, number, sizeof bits);
        return mix(h, bits);
    }
    if (const auto *whole = std::get_if<int64_t>(&value))
        return mix(h, std::uint64_t(*whole));
    if (const auto *flag = std::get_if<bool>(&value))
        return mix(h, *flag ? 1 : 0);
    return h;
}

} // namespace

AttributeSortProxy::AttributeSortProxy(vesk::gis::document::GisDocument *document, vesk::gis::document::AttributeModel *model,
                                       QObject *parent)
    : QSortFilterProxyModel(parent), m_document(document), m_model(model)
{
    setSortRole(Qt::UserRole);
    // A reset sorts every row in the base's own reset handler: the keys are
    // read by a handler connected before it (the model's rows are then the
    // new ones) and dropped by one connected after it, which first makes the
    // base build its rows while they are there.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_paused && sortColumn() >= 0)
            m_keys = keys(sortColumn());
    });
    setSourceModel(model);
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        if (m_keys.column >= 0)
            rowCount();
        dropKeys();
    });
}

void AttributeSortProxy::dropKeys() { m_keys = Keys(); }

void AttributeSortProxy::sortWithKeys(int column, const std::function<void()> &run)
{
    if (column >= 0)
        m_keys = keys(column);
    run();
    if (column >= 0)
        rowCount(); // the rows are built now, while the keys are there
    dropKeys();
}

void AttributeSortProxy::sort(int column, Qt::SortOrder order)
{
    m_wantedColumn = column;
    m_wantedOrder = order;
    if (m_paused)
        return;
    sortWithKeys(column, [&] { QSortFilterProxyModel::sort(column, order); });
}

void AttributeSortProxy::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (paused) {
        // The model's order: no sort column, ascending (descending would
        // reverse the rows).
        QSortFilterProxyModel::sort(-1, Qt::AscendingOrder);
        noteValues();
        return;
    }
    sortWithKeys(m_wantedColumn, [&] { QSortFilterProxyModel::sort(m_wantedColumn, m_wantedOrder); });
    noteValues();
}

AttributeSortProxy::Keys AttributeSortProxy::keys(int column) const
{
    Keys out;
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
    if (!layer || column < 0 || sortRole() != Qt::UserRole)
        return out;
    out.column = column;
    const auto &features = layer->features.features;
    const std::size_t rows = std::size_t(m_model->rowCount());
    out.kinds.assign(rows, Keys::Other);
    if (column == 0)
        out.ids.assign(rows, 0);
    else
        out.numbers.assign(rows, 0.0);
    const std::size_t field = std::size_t(column - 1);
    for (std::size_t r = 0; r < rows; ++r) {
        const uint64_t index = m_model->featureIndexForRow(int(r));
        if (index >= features.size())
            continue;
        const vesk::gis::Feature &feature = features[index];
        if (column == 0) {
            out.kinds[r] = Keys::Number;
            out.ids[r] = feature.id;
            continue;
        }
        if (field >= feature.values.size())
            continue;
        const vesk::gis::Value &value = feature.values[field];
        if (numberKey(value, out.numbers[r])) {
            out.kinds[r] = Keys::Number;
        } else if (const auto *text = std::get_if<vesk::gis::Text>(&value); text && !text->empty() && isAscii(*text)) {
            if (out.texts.empty())
                out.texts.resize(rows);
            out.kinds[r] = Keys::Ascii;
            out.texts[r] = text->view();
        }
    }
    return out;
}

bool AttributeSortProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const int column = left.column();
    if (column == m_keys.column && right.column() == column && left.model() == m_model && right.model() == m_model) {
        const std::size_t l = std::size_t(left.row());
        const std::size_t r = std::size_t(right.row());
        if (l < m_keys.kinds.size() && r < m_keys.kinds.size()) {
            const Keys::Kind a = m_keys.kinds[l];
            const Keys::Kind b = m_keys.kinds[r];
            if (a == Keys::Number && b == Keys::Number)
                return column == 0 ? m_keys.ids[l] < m_keys.ids[r] : m_keys.numbers[l] < m_keys.numbers[r];
            if (a == Keys::Ascii && b == Keys::Ascii)
                return m_keys.texts[l] < m_keys.texts[r];
            return QSortFilterProxyModel::lessThan(left, right);
        }
    }
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
    if (layer && sortRole() == Qt::UserRole && column == right.column() && column >= 0) {
        const auto &features = layer->features.features;
        const uint64_t a = m_model->featureIndexForRow(left.row());
        const uint64_t b = m_model->featureIndexForRow(right.row());
        if (a < features.size() && b < features.size()) {
            const vesk::gis::Feature &fa = features[a];
            const vesk::gis::Feature &fb = features[b];
            if (column == 0)
                return fa.id < fb.id;
            const std::size_t field = std::size_t(column - 1);
            if (field < fa.values.size() && field < fb.values.size()) {
                const vesk::gis::Value &va = fa.values[field];
                const vesk::gis::Value &vb = fb.values[field];
                double na = 0, nb = 0;
                if (numberKey(va, na) && numberKey(vb, nb))
                    return na < nb;
                const auto *ta = std::get_if<vesk::gis::Text>(&va);
                const auto *tb = std::get_if<vesk::gis::Text>(&vb);
                // Non-empty ASCII text compares in UTF-16 as in bytes.
                if (ta && tb && !ta->empty() && !tb->empty() && isAscii(*ta) && isAscii(*tb))
                    return ta->compare(*tb) < 0;
            }
        }
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

std::vector<std::uint64_t> AttributeSortProxy::fingerprints(int column, bool *mixed) const
{
    std::vector<std::uint64_t> out;
    bool numbers = false;
    bool texts = false;
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
    if (!layer || column < 0)
        return out;
    const auto &features = layer->features.features;
    const int rows = m_model->rowCount();
    out.resize(std::size_t(rows), 0);
    for (int r = 0; r < rows; ++r) {
        const uint64_t index = m_model->featureIndexForRow(r);
        if (index >= features.size())
            continue;
        const vesk::gis::Feature &feature = features[index];
        if (column == 0) {
            out[std::size_t(r)] = mix(1, std::uint64_t(feature.id));
            continue;
        }
        const std::size_t field = std::size_t(column - 1);
        static const vesk::gis::Value null;
        const vesk::gis::Value &value = field < feature.values.size() ? feature.values[field] : null;
        out[std::size_t(r)] = valueFingerprint(value);
        double number = 0;
        (numberKey(value, number) ? numbers : texts) = true;
    }
    if (mixed)
        *mixed = numbers && texts;
    return out;
}

void AttributeSortProxy::noteValues()
{
    m_notedColumn = sortColumn();
    m_noted = fingerprints(m_notedColumn, nullptr);
}

std::size_t AttributeSortProxy::followValues()
{
    if (m_paused)
        return 0; // nothing stands in an order to keep
    const int column = sortColumn();
    bool mixed = false;
    std::vector<std::uint64_t> now = fingerprints(column, &mixed);
    // Numbers beside texts (a null or NaN among numbers) compare by Qt's
    // rules for unlike keys, which are no strict order: only a whole sort
    // gives the order a reset would.
    if (column != m_notedColumn || now.size() != m_noted.size() || mixed) {
        // Nothing to compare with: sort every row once.
        sortWithKeys(column, [this] { invalidate(); });
        m_notedColumn = column;
        m_noted = std::move(now);
        return std::size_t(m_model->rowCount());
    }
    std::vector<int> changed;
    for (std::size_t r = 0; r < now.size(); ++r)
        if (now[r] != m_noted[r])
            changed.push_back(int(r));
    m_noted = std::move(now);
    if (changed.size() > 1) {
        // The proxy puts an announced row back by a binary search among the
        // others, which must be in order: with two rows changed, the one
        // not yet moved would spoil the search for the other.
        sortWithKeys(column, [this] { invalidate(); });
        return changed.size();
    }
    if (changed.size() == 1) {
        const QModelIndex cell = m_model->index(changed.front(), column);
        emit m_model->dataChanged(cell, cell, {});
    }
    return changed.size();
}

} // namespace vesk::app::workbench::panes
