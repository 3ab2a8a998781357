/*
 * Turns the document's listed layers into a column of row widgets and passes the user's clicks
 * back. Five document signals lead to rebuild(), which drops the old rows and makes new ones from
 * the document, so a row keeps no state of its own. Input goes the other way: a check box or a
 * press changes the document by layer id, and the document's signal then brings the new rows.
 * Because a rebuild can start inside a row's own handler, old rows have to outlive that handler.
 */
#include "app/workbench/GisLayerList.h"
#include "ui/kit/RowAction.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "ui/kit/InterfaceFont.h"
#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk::app::workbench {

namespace {

constexpr int kMaxLegendRows = 12;
const QColor kIconColour(0xe6, 0xe9, 0xed);

// Carries the image's pixel ratio over, so a picture of 36 pixels at ratio 2 still takes 18
// logical pixels in its row.
QPixmap swatchPixmap(const QImage &image)
{
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(image.devicePixelRatio());
    return pixmap;
}

// The values go in by position, so their order must match SwatchStyle's.
vesk::map::document::SwatchStyle swatchStyleOf(const vesk::gis::document::LayerStyle &style)
{
    return {style.stroke, style.width, style.fill, style.size, style.shape};
}

// The first match wins: service, then raster, then features; only feature layers report a
// selection or editing. In an English locale 1234 features with 3 selected give "1,234 features  ·
// 3 selected" after the kind's name.
QString detailText(const vesk::gis::document::GisLayer &layer)
{
    if (layer.service)
        return QStringLiteral("%1 tile service").arg(layer.service->service.toUpper());
    if (layer.raster)
        return QStringLiteral("Raster  ·  %1 × %2").arg(layer.raster->width).arg(layer.raster->height);
    QString text = QStringLiteral("%1  ·  %2 features")
                       .arg(QString::fromUtf8(vesk::gis::geometryKindName(layer.features.kind)),
                            QLocale().toString(qulonglong(layer.features.features.size())));
    if (!layer.selection.empty())
        text += QStringLiteral("  ·  %1 selected").arg(layer.selection.size());
    if (layer.editable)
        text += QStringLiteral("  ·  editable");
    return text;
}

} // namespace

QPixmap layerSwatch(vesk::map::document::GisMap *map, const vesk::gis::document::GisLayer &layer)
{
    if (layer.service)
        return vesk::ui::kit::iconPixmap(QStringLiteral("language"), 18, kIconColour);
    if (layer.raster)
        return vesk::ui::kit::iconPixmap(QStringLiteral("gradient"), 18, kIconColour);
    if (layer.features.kind == vesk::gis::GeometryKind::None)
        return vesk::ui::kit::iconPixmap(QStringLiteral("table"), 18, kIconColour);
    vesk::map::document::SwatchStyle style = swatchStyleOf(layer.style);
    // A classified layer is drawn in its classes' colours, so the swatch borrows the first class's
    // stroke and fill. Without a map or any entries the layer's own style stands.
    if (map && layer.style.renderer != 0) {
        const auto entries = map->legendEntries(layer);
        if (!entries.empty()) {
            style.stroke = entries.front().stroke;
            style.fill = entries.front().fill;
        }
    }
    return swatchPixmap(vesk::map::document::GisMap::legendSwatch(style, layer.features.kind, 18));
}

GisLayerList::GisLayerList(vesk::gis::document::GisDocument *document, vesk::map::document::GisMap *map, QWidget *parent)
    : QWidget(parent), m_document(document), m_map(map)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 0, 6, 0);
    outer->setSpacing(0);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(1);
    outer->addLayout(m_rows);
    m_hint = vesk::ui::kit::makeHintLabel(QStringLiteral("Add data from the Map or Data tab, or draw on the map."));
    m_hint->setContentsMargins(8, 2, 8, 6);
    outer->addWidget(m_hint);

    connect(document, &vesk::gis::document::GisDocument::layersChanged, this, [this] { rebuild(); });
    connect(document, &vesk::gis::document::GisDocument::layerChanged, this, [this] { rebuild(); });
    connect(document, &vesk::gis::document::GisDocument::styleChanged, this, [this] { rebuild(); });
    connect(document, &vesk::gis::document::GisDocument::activeChanged, this, [this] { rebuild(); });
    connect(document, &vesk::gis::document::GisDocument::selectionChanged, this, [this] { rebuild(); });
    // The first fill runs before the owner can set onLayerMenu and onLayerStyle. That works
    // because the row handlers look the callbacks up when they are clicked.
    rebuild();
}

void GisLayerList::rebuild()
{
    // takeAt hands over the layout item but not its widget, so the item is deleted at once and the
    // widget separately. Until that happens the widget is still a child of the list, and unhidden
    // it would show among the new rows.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // A row may be rebuilt from inside its own handler: it goes later.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }

    std::vector<const vesk::gis::document::GisLayer *> listed;
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst())
        if (layer->listed)
            listed.push_back(layer);
    m_hint->setVisible(listed.empty());

    // The row callbacks are plain functions, not Qt connections, so nothing cuts them off when the
    // list is destroyed; they test this pointer instead.
    QPointer<GisLayerList> self(this);
    for (const vesk::gis::document::GisLayer *layer : listed) {
        // Handlers keep the id, not the layer pointer, which is used only during this loop because
        // the layer may be gone by the time of a click.
        const uint64_t id = layer->id;
        const bool active = id == m_document->activeId();
        auto *row = new detail::LayerRow;
        row->setObjectName(QStringLiteral("ArchiveRow"));
        row->setAttribute(Qt::WA_Hover);
        row->setCursor(Qt::PointingHandCursor);
        // QLabel is a QFrame too, so the rule selects by object name; otherwise the labels inside
        // the row would get the background and border as well.
        if (active)
            row->setStyleSheet(QStringLiteral("QFrame#ArchiveRow { background: %1; border-left: 2px solid %2; }")
                                   .arg(QStringLiteral("#2a3036"), QStringLiteral("#d97824")));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(6, 5, 4, 5);
        h->setSpacing(8);

        auto *check = new QCheckBox;
        // Set before the signal is connected, so filling in a row does not call setVisible on the
        // document.
        check->setChecked(layer->visible);
        check->setFocusPolicy(Qt::NoFocus);
        check->setToolTip(QStringLiteral("Draw this layer"));
        connect(check, &QCheckBox::toggled, this, [this, id](bool on) { m_document->setVisible(id, on); });
        h->addWidget(check);

        auto *swatch = new QLabel;
        swatch->setFixedSize(18, 18);
        swatch->setPixmap(layerSwatch(m_map, *layer));
        h->addWidget(swatch);

        auto *column = new QVBoxLayout;
        column->setSpacing(1);
        auto *name = new QLabel(layer->name);
        name->setFont(uiFont(12, active ? 600 : 400));
        name->setToolTip(layer->source.isEmpty() ? layer->name : layer->source);
        column->addWidget(name);
        auto *detail = new QLabel(detailText(*layer));
        detail->setProperty("role", QStringLiteral("caption"));
        detail->setFont(uiFont(11, 400));
        column->addWidget(detail);
        h->addLayout(column, 1);

        QToolButton *options = vesk::ui::kit::makeRowActionButton(QStringLiteral("tune"), QStringLiteral("Layer options"));
        // The layer becomes active before its menu opens. The button may be hidden by then, but it
        // still has its parent and position, so the corner can be computed.
        connect(options, &QToolButton::clicked, this, [this, id, options] {
            m_document->setActive(id); // rebuilds the list; the button lives until later
            if (onLayerMenu)
                onLayerMenu(id, options->mapToGlobal(options->rect().bottomLeft()));
        });
        h->addWidget(options);

        row->onPress = [self, id] {
            if (self)
                self->m_document->setActive(id);
        };
        row->onDoubleClick = [self, id] {
            if (self && self->onLayerStyle)
                self->onLayerStyle(id);
        };
        row->onContextMenu = [self, id](const QPoint &pos) {
            if (self && self->onLayerMenu)
                self->onLayerMenu(id, pos);
        };
        m_rows->addWidget(row);

        if (layer->style.renderer == 0 || layer->raster || layer->service || !m_map)
            continue;
        const auto entries = m_map->legendEntries(*layer);
        for (std::size_t i = 0; i < entries.size() && i < std::size_t(kMaxLegendRows); ++i) {
            auto *sub = new QWidget;
            auto *sh = new QHBoxLayout(sub);
            sh->setContentsMargins(58, 0, 8, 0);
            sh->setSpacing(6);
            auto *icon = new QLabel;
            icon->setFixedSize(14, 14);
            // Classes differ in stroke and fill only; width, size and shape stay the layer's.
            vesk::map::document::SwatchStyle style = swatchStyleOf(layer->style);
            style.stroke = entries[i].stroke;
            style.fill = entries[i].fill;
            icon->setPixmap(swatchPixmap(vesk::map::document::GisMap::legendSwatch(style, layer->features.kind, 14)));
            sh->addWidget(icon);
            auto *text = new QLabel(entries[i].label);
            text->setProperty("role", QStringLiteral("caption"));
            text->setFont(uiFont(11, 400));
            sh->addWidget(text, 1);
            m_rows->addWidget(sub);
        }
        // With 15 classes there are 12 rows and then "… 3 more"; with exactly 12 this line is left
        // out.
        if (entries.size() > std::size_t(kMaxLegendRows)) {
            auto *more = new QLabel(QStringLiteral("… %1 more").arg(entries.size() - kMaxLegendRows));
            more->setProperty("role", QStringLiteral("hint"));
            more->setFont(uiFont(12, 400));
            more->setWordWrap(true);
            more->setContentsMargins(58, 0, 0, 2);
            m_rows->addWidget(more);
        }
    }
}

namespace detail {

LayerRow::~LayerRow() = default;

void LayerRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && onPress)
        onPress();
    // onPress may have rebuilt the list, but this row is only marked for later deletion, so the
    // base call still has a live object.
    QFrame::mousePressEvent(event);
}

// The base handler is left out on purpose: QWidget's passes a double-click on to mousePressEvent,
// which would run onPress again.
void LayerRow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && onDoubleClick)
        onDoubleClick();
}

void LayerRow::contextMenuEvent(QContextMenuEvent *event)
{
    // Activates the layer first, so the menu opens on the active layer.
    if (onPress)
        onPress();
    if (onContextMenu)
        onContextMenu(event->globalPos());
}

} // namespace detail

} // namespace vesk::app::workbench
