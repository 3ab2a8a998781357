// The contents list's layer menu and the layer commands behind it, and the
// tool actions following the globe's own tools.
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "app/workbench/WorkbenchContext.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisLayerList.h"
#include "gis/document/GisDocument.h"

namespace vesk::app::workbench {

namespace {

// The opacity steps the menu offers, in percent.
constexpr int kOpacitySteps[] = {100, 75, 50, 25};

// True for layers that hold their own features. The menu uses it to leave out the selection,
// table, label and export entries for raster and service layers.
bool isFeatureLayer(const vesk::gis::document::GisLayer &layer) { return !layer.raster && !layer.service; }

} // namespace

// Frames the raster's extent, the selected features or all features. An unknown id does nothing.
void WorkbenchStyling::zoomToLayer(std::uint64_t layerId, bool selectedOnly)
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(layerId);
    if (!layer)
        return;
    vesk::gis::Bounds box;
    // With selectedOnly set, even a raster layer goes to the selection branch, so its extent is
    // framed only when the whole layer is asked for.
    if (layer->raster && !selectedOnly) {
        box.unite(vesk::gis::Bounds{layer->raster->west, layer->raster->south, layer->raster->east, layer->raster->north});
    } else if (selectedOnly) {
        // Selected indices past the end of the features are skipped: with five features and the
        // selection {2, 9}, only feature 2 counts.
        for (uint64_t index : layer->selection)
            if (index < layer->features.features.size())
                box.unite(vesk::gis::boundsOf(layer->features.features[std::size_t(index)].geometry));
    } else {
        box = layer->features.bounds();
    }
    // With nothing to unite, such as an empty selection, the view stays where it is. The box holds
    // x as longitude and y as latitude, and frameBox takes south, west, north, east, so each y
    // goes before its x.
    if (box.isValid())
        m_ctx.frameBox(box.minY, box.minX, box.maxY, box.maxX);
}

void WorkbenchStyling::selectAll(std::uint64_t layerId)
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(layerId);
    if (!layer)
        return;
    // A selection is a list of feature positions, so three features give {0, 1, 2} and a layer
    // without features gives an empty selection.
    std::vector<uint64_t> all(layer->features.features.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    m_document->setSelection(layerId, std::move(all));
}

// The common path of showLayerTable and showLayerSymbology, which differ in the pane, its member
// function and the host callback. The pane is given its layer before it is placed, so it does not
// come up showing another one. Without a place callback the pane still switches to the layer.
template <class Pane>
void WorkbenchStyling::showLayerPane(Pane *pane, void (Pane::*showLayer)(std::uint64_t), std::uint64_t layerId,
                                     const std::function<void(QWidget *)> &place, const QString &missing)
{
    if (!pane) {
        status(missing);
        return;
    }
    (pane->*showLayer)(layerId);
    if (place)
        place(pane);
}

void WorkbenchStyling::showLayerTable(std::uint64_t layerId)
{
    // data() yields the plain pointer, from which the template deduces the pane's class; the
    // holder itself would not match the Pane * parameter.
    showLayerPane(m_ctx.panes.attributeTable.data(), &panes::AttributeTable::showLayer, layerId, m_host.showTaskPane,
                  QStringLiteral("The attribute table is not available."));
}

void WorkbenchStyling::showLayerSymbology(std::uint64_t layerId)
{
    showLayerPane(m_ctx.panes.symbologyPane.data(), &panes::SymbologyPane::setLayer, layerId, m_host.showSidePane,
                  QStringLiteral("The symbology pane is not available."));
}

void WorkbenchStyling::setLabelField(std::uint64_t layerId, const QString &field)
{
    const vesk::gis::document::GisLayer *layer = m_document->layer(layerId);
    if (!layer)
        return;
    // The change is made on a copy of the whole style, so colours, widths and the rest stay as
    // they are. An empty field turns the labels off.
    vesk::gis::document::LayerStyle style = layer->style;
    style.labelField = field;
    m_document->setStyle(layerId, std::move(style));
}

void WorkbenchStyling::renameLayer(std::uint64_t layerId)
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(layerId);
    if (!layer)
        return;
    const QString name =
        m_ctx.dialogs().askText(m_dialogParent, QStringLiteral("Rename Layer"), QStringLiteral("Name"), layer->name);
    // Only a null answer stops the renaming; an empty name that is not null is passed on to the
    // document.
    if (name.isNull())
        return;
    // The document looks the id up again: the dialog may have let the layer go.
    m_document->renameLayer(layerId, name);
}

// Builds the menu for one layer, or returns null for an unknown id. The entries hold the layer's
// id and not its pointer, because the layer can be removed while the menu is open. Ticks and
// enabled states are taken from the layer now and do not follow later changes.
QMenu *WorkbenchStyling::makeLayerMenu(std::uint64_t layerId, QWidget *parent)
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(layerId);
    if (!layer)
        return nullptr;
    const bool features = isFeatureLayer(*layer);
    auto *menu = new QMenu(parent);
    // Adds an entry and returns its action so that the caller can set its tick or enabled state.
    // Having this object as the connection's context means that the handler is cut off when the
    // object is destroyed.
    auto add = [this, menu](QMenu *to, const QString &text, std::function<void()> handler) {
        QAction *action = to->addAction(text);
        connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
        return action;
    };
    const std::uint64_t id = layerId;

    // Service layers get no zoom entry, as they bring neither features nor a raster extent to
    // frame.
    if (features || layer->raster)
        add(menu, QStringLiteral("Zoom to Layer"), [this, id] { zoomToLayer(id, false); });
    if (features) {
        add(menu, QStringLiteral("Zoom to Selection"), [this, id] {
            zoomToLayer(id, true);
        })->setEnabled(!layer->selection.empty());
        add(menu, QStringLiteral("Attribute Table"), [this, id] { showLayerTable(id); });
    }
    add(menu, QStringLiteral("Symbology…"), [this, id] { showLayerSymbology(id); });
    if (features) {
        QMenu *labels = menu->addMenu(QStringLiteral("Label Features"));
        // An action group is exclusive by default, so one label entry at most is ticked. It
        // belongs to the submenu and goes with it.
        auto *group = new QActionGroup(labels);
        QAction *none = add(labels, QStringLiteral("No labels"), [this, id] { setLabelField(id, QString()); });
        none->setCheckable(true);
        none->setChecked(layer->style.labelField.isEmpty());
        group->addAction(none);
        labels->addSeparator();
        for (const vesk::gis::Field &field : layer->features.fields) {
            // The handler keeps its own copy of the name, since the layer's field list may change
            // before the entry is chosen.
            const QString name = QString::fromStdString(field.name);
            QAction *entry = add(labels, name, [this, id, name] { setLabelField(id, name); });
            entry->setCheckable(true);
            entry->setChecked(layer->style.labelField == name);
            group->addAction(entry);
        }
        menu->addSeparator();
        add(menu, QStringLiteral("Select All"), [this, id] { selectAll(id); });
        add(menu, QStringLiteral("Export…"), [this, id] { m_ctx.parts.results->exportLayer(id); });
    }
    menu->addSeparator();
    QMenu *opacity = menu->addMenu(QStringLiteral("Opacity"));
    for (int percent : kOpacitySteps) {
        QAction *entry = add(opacity, QStringLiteral("%1%").arg(percent),
                             [this, id, percent] { m_document->setOpacity(id, static_cast<double>(percent) / 100.0); });
        entry->setCheckable(true);
        // Rounding absorbs floating-point noise: an opacity of 0.75 ticks the 75 entry, while 0.6
        // gives 60 and ticks none.
        entry->setChecked(qRound(layer->opacity * 100.0) == percent);
    }
    // A step of +1 goes towards the top of the layer order and -1 towards the bottom.
    add(menu, QStringLiteral("Move Up"), [this, id] { m_document->moveLayer(id, +1); });
    add(menu, QStringLiteral("Move Down"), [this, id] { m_document->moveLayer(id, -1); });
    menu->addSeparator();
    add(menu, QStringLiteral("Rename…"), [this, id] { renameLayer(id); });
    add(menu, QStringLiteral("Remove"), [this, id] { m_document->removeLayer(id); });
    return menu;
}

void WorkbenchStyling::showLayerMenu(std::uint64_t layerId, const QPoint &globalPos)
{
    QMenu *menu = makeLayerMenu(layerId);
    if (!menu)
        return;
    // popup returns at once, while the menu is still open, so the menu has to delete itself when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A menu still open when the workbench goes must not call into it.
    connect(m_ctx.owner, &QObject::destroyed, menu, &QObject::deleteLater);
    menu->popup(globalPos);
}

// Begins vertex editing anew for the feature shown now, even if editing was already on. Without an
// action there is no checked state to keep in step, and the drawing part is called directly.
void WorkbenchStyling::restartEditVertices()
{
    QAction *action = m_ctx.actions.editVerticesAction;
    if (!action) {
        m_ctx.parts.drawing->editVertices();
        return;
    }
    // Switching off and on only changes the checked state; the handler runs
    // once, for the feature shown now.
    if (action->isChecked())
        action->setChecked(false);
    // The action ends checked in either case, so the button shows that editing is on. setChecked
    // emits toggled but not triggered, hence the direct call that follows.
    action->setChecked(true);
    m_ctx.parts.drawing->editVertices();
}

} // namespace vesk::app::workbench
