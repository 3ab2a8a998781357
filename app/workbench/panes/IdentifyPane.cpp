/*
 * Lists the features found under a click as a tree, one top row per feature with its attributes
 * and measures beneath. The owner calls showHits with layer ids and feature indices; the pane
 * looks each one up in the document at that moment and copies its texts into the rows, so later
 * edits appear only after another call. Each top row also stores its layer id and index, which a
 * double-click hands back through onZoomTo.
 */
#include "app/workbench/panes/IdentifyPane.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/kit/Fonts.h"
#include "ui/kit/Kit.h"
#include "ui/kit/Icons.h"
#include "ui/kit/InterfaceFont.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/document/AttributeText.h"
#include "gis/document/GisDocument.h"

namespace vesk::app::workbench::panes {

namespace {

// Both roles are set on column 0 of the top rows only. Code that starts from an attribute row must
// climb to its top row before it reads them.
constexpr int kLayerRole = Qt::UserRole;
constexpr int kIndexRole = Qt::UserRole + 1;

// Latitude comes first, and short values are padded: 48.1 and 11.5 give "48.100000, 11.500000".
QString position(double lat, double lon)
{
    return QStringLiteral("%1, %2").arg(QString::number(lat, 'f', 6), QString::number(lon, 'f', 6));
}

} // namespace

IdentifyPane::IdentifyPane(vesk::gis::document::GisDocument *document, QWidget *parent) : QWidget(parent), m_document(document)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = vesk::ui::kit::makeValueLabel(QStringLiteral("Click a feature with Identify."));
    m_header->setContentsMargins(14, 12, 14, 8);
    column->addWidget(m_header, 0);
    m_tree = new QTreeWidget;
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
    m_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_tree->header()->setStretchLastSection(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setFont(uiFont(12, 400));
    m_tree->setWordWrap(true);
    column->addWidget(m_tree, 1);
    // A double-click may land on an attribute or measure row, so the loop climbs to the row
    // without a parent, which holds the ids.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        while (item && item->parent())
            item = item->parent();
        if (!item)
            return;
        const uint64_t layerId = item->data(0, kLayerRole).toULongLong();
        const uint64_t index = item->data(0, kIndexRole).toULongLong();
        // A role that was not set reads as 0, so layer id 0 counts as no layer. The index is not
        // tested that way because 0 is the first feature.
        if (onZoomTo && layerId != 0)
            onZoomTo(layerId, index);
    });
}

IdentifyPane::~IdentifyPane() = default;

void IdentifyPane::showHits(const vesk::map::engine::GeoPoint &point, std::vector<Hit> hits, bool metric)
{
    m_tree->clear();
    const QString where = position(point.lat, point.lon);
    m_header->setText(hits.empty() ? QStringLiteral("Nothing here  ·  %1").arg(where)
                                   : QStringLiteral("%1 found  ·  %2").arg(hits.size()).arg(where));
    const QColor nameColour(0xE6, 0xE9, 0xED);
    const QFont mono = vesk::ui::kit::monoFont(12, 400);
    for (const Hit &hit : hits) {
        const vesk::gis::document::GisLayer *layer = m_document->layerConst(hit.layerId);
        // Hits name features by position, so each is checked against the layer as it is now. With
        // three features, index 2 is the last one accepted; anything beyond is left out.
        if (!layer || hit.featureIndex >= layer->features.features.size())
            continue;
        const vesk::gis::FeatureSet &set = layer->features;
        const vesk::gis::Feature &feature = set.features[hit.featureIndex];
        QString title = layer->name;
        // The title starts as the layer's name. When there is a "name" field with a non-null
        // value, that value goes in front, as in "Hut  ·  Shelters".
        const int nameColumn = set.fieldIndex("name");
        if (nameColumn >= 0 && std::size_t(nameColumn) < feature.values.size() &&
            !vesk::gis::isNull(feature.values[std::size_t(nameColumn)]))
            title = vesk::gis::document::fieldValueText(feature.values[std::size_t(nameColumn)]) + QStringLiteral("  ·  ") +
                    layer->name;
        auto *top = new QTreeWidgetItem(m_tree);
        top->setText(0, title);
        top->setFirstColumnSpanned(true);
        top->setIcon(0, vesk::ui::kit::themedIcon(vesk::gis::document::geometryIconName(set.kind)));
        top->setFont(0, uiFont(12, 600));
        top->setToolTip(0, QStringLiteral("Double-click to zoom to it"));
        // Stored as qulonglong so that toULongLong in the double-click handler reads the full 64
        // bits back.
        top->setData(0, kLayerRole, QVariant::fromValue<qulonglong>(hit.layerId));
        top->setData(0, kIndexRole, QVariant::fromValue<qulonglong>(hit.featureIndex));
        const auto addRow = [&](const QString &name, const QString &value, bool monospace) {
            auto *child = new QTreeWidgetItem(top);
            child->setText(0, name);
            child->setText(1, value);
            child->setForeground(0, nameColour);
            if (monospace)
                child->setFont(1, mono);
        };
        addRow(QStringLiteral("FID"), QString::number(feature.id), true);
        for (std::size_t f = 0; f < set.fields.size(); ++f) {
            const QString name = QString::fromStdString(set.fields[f].name);
            // A feature may hold fewer values than the layer has fields. With three fields and two
            // values, the third row reads "<null>", just like a stored null, and every field still
            // gets a row.
            if (f >= feature.values.size() || vesk::gis::isNull(feature.values[f])) {
                addRow(name, QStringLiteral("<null>"), true);
                continue;
            }
            const auto &value = feature.values[f];
            addRow(name, vesk::gis::document::fieldValueText(value), !std::holds_alternative<vesk::gis::Text>(value));
        }
        const auto text = [](const std::string &s) { return QString::fromStdString(s); };
        // Measures are worked out from the geometry here and are not attributes. A point without
        // an anchor gets no row, and neither do other geometry kinds.
        switch (set.kind) {
        case vesk::gis::GeometryKind::Point:
            if (const auto anchor = vesk::gis::measures::anchorPoint(feature.geometry))
                addRow(QStringLiteral("Position"), position(anchor->lat, anchor->lon), true);
            break;
        case vesk::gis::GeometryKind::Line:
            addRow(QStringLiteral("Length"), text(geo::formatDistance(vesk::gis::measures::lineLength(feature.geometry), metric)),
                   true);
            break;
        case vesk::gis::GeometryKind::Polygon:
            addRow(QStringLiteral("Area"), text(geo::formatArea(vesk::gis::measures::polygonArea(feature.geometry), metric)),
                   true);
            addRow(QStringLiteral("Perimeter"),
                   text(geo::formatDistance(vesk::gis::measures::perimeter(feature.geometry), metric)), true);
            break;
        default: break;
        }
        top->setExpanded(true);
    }
}

} // namespace vesk::app::workbench::panes
