/*
 * Shows the attributes of one vector layer as a table that can be sorted and filtered, and keeps
 * the table's selection in step with the document's. Rows pass from the document through a source
 * model and a sorting proxy to the view; changes go to the document, whose signals bring the table
 * up to date. m_busy marks selection changes the table itself causes, so that their echoes are
 * ignored. While the pane is hidden the proxy is paused, and column fitting and selection wait as
 * pending flags until it is shown.
 */
#include "app/workbench/panes/AttributeTable.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>
#include <utility>

#include "ui/kit/ChoiceBox.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/InterfaceFont.h"
#include "geoprocessing/engine/AttributeSql.h"
#include "gis/document/AttributeModel.h"
#include "gis/document/GisDocument.h"

namespace vesk::app::workbench::panes {

namespace {

const QColor kErrorRed(0xb9, 0x6a, 0x6a);

QToolButton *makeRibbonToolButton(const QString &iconName, const QString &text, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setProperty("role", QStringLiteral("ribbon"));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(vesk::ui::kit::tintedIcon(iconName, Qt::white, Qt::white, QColor(0xd9, 0x78, 0x24)));
    button->setIconSize(QSize(16, 16));
    button->setText(text);
    button->setToolTip(tooltip);
    button->setFont(uiFont(11, 400));
    // A click leaves the keyboard focus where it was, for instance in the filter or the table.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

AttributeTable::AttributeTable(vesk::gis::document::GisDocument *document, QWidget *parent)
    : QWidget(parent), m_document(document)
{
    // The dialogs are held as replaceable functions. An empty optional means the user cancelled,
    // which differs from an accepted but empty name.
    questions.fieldName = [](QWidget *parent) -> std::optional<QString> {
        bool ok = false;
        const QString name = QInputDialog::getText(parent, QStringLiteral("Add Field"), QStringLiteral("Field name"),
                                                   QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return name;
    };
    questions.fieldType = [](QWidget *parent) -> std::optional<int> {
        // The order matters: addField casts the index of the chosen item to vesk::gis::FieldType,
        // so Double yields 2. A new entry also needs the range check there widened.
        const QStringList items = {QStringLiteral("Text"), QStringLiteral("Integer"), QStringLiteral("Double"),
                                   QStringLiteral("Boolean")};
        bool ok = false;
        const QString item =
            QInputDialog::getItem(parent, QStringLiteral("Add Field"), QStringLiteral("Type"), items, 0, false, &ok);
        if (!ok)
            return std::nullopt;
        return int(items.indexOf(item));
    };
    questions.confirmDelete = [](QWidget *parent, const QString &text) {
        return QMessageBox::question(parent, QStringLiteral("Delete Features"), text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *ribbon = new QWidget;
    ribbon->setObjectName(QStringLiteral("Ribbon"));
    ribbon->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(ribbon);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    m_layerBox = new vesk::ui::kit::ChoiceBox;
    m_layerBox->setMinimumWidth(200);
    m_layerBox->setToolTip(QStringLiteral("The layer whose attributes are shown"));
    row->addWidget(m_layerBox);
    m_countLabel = new QLabel;
    m_countLabel->setFont(vesk::ui::kit::monoFont(11, 400));
    m_countLabel->setProperty("role", QStringLiteral("caption"));
    row->addWidget(m_countLabel);
    row->addSpacing(8);
    m_filter = new QLineEdit;
    m_filter->setPlaceholderText(QStringLiteral("Filter:  population > 1000 AND name LIKE 'A%'"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setFont(vesk::ui::kit::monoFont(11, 400));
    m_filter->setToolTip(QStringLiteral("An OGR SQL WHERE clause; Enter applies it, clearing it shows every row"));
    row->addWidget(m_filter, 1);

    m_selectedOnly = makeRibbonToolButton(QStringLiteral("filter_alt"), QStringLiteral("Selected"),
                                          QStringLiteral("Show only the selected rows"));
    m_selectedOnly->setCheckable(true);
    auto *selectAll = makeRibbonToolButton(QStringLiteral("select_all"), QString(), QStringLiteral("Select every row shown"));
    auto *invert = makeRibbonToolButton(QStringLiteral("swap_vert"), QString(), QStringLiteral("Switch the selection"));
    auto *clear = makeRibbonToolButton(QStringLiteral("deselect"), QString(), QStringLiteral("Clear the selection"));
    auto *zoom = makeRibbonToolButton(QStringLiteral("zoom_out_map"), QStringLiteral("Zoom To"),
                                      QStringLiteral("Zoom to the selected features, or all of them"));
    auto *stats =
        makeRibbonToolButton(QStringLiteral("query_stats"), QStringLiteral("Statistics"), QStringLiteral("Summarize a field"));
    auto *add = makeRibbonToolButton(QStringLiteral("add"), QStringLiteral("Field"), QStringLiteral("Add a field"));
    auto *calc = makeRibbonToolButton(QStringLiteral("calculate"), QStringLiteral("Calculate"),
                                      QStringLiteral("Calculate a field's values"));
    m_delete = makeRibbonToolButton(QStringLiteral("delete"), QString(), QStringLiteral("Delete the selected features"));
    auto *exportButton = makeRibbonToolButton(QStringLiteral("upload_file"), QStringLiteral("Export"),
                                              QStringLiteral("Export the layer to a file"));
    for (QToolButton *b : {m_selectedOnly, selectAll, invert, clear, zoom, stats, add, calc, m_delete, exportButton})
        row->addWidget(b);
    column->addWidget(ribbon);

    m_model = new vesk::gis::document::AttributeModel(document, this);
    // setStatus is tested when an edit is refused, not when this is wired, so it may be assigned
    // after construction.
    m_model->onRefused = [this](const QString &reason) {
        if (setStatus)
            setStatus(reason);
    };
    m_proxy = new AttributeSortProxy(document, m_model, this);
    // What the rows were last set from, and the values the order stands on.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // rowsKept later compares the document with these two counts to tell whether a change
        // needs a reset. A layer that no longer exists counts as zero.
        const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
        m_shownFields = layer ? layer->features.fields.size() : 0;
        m_shownFeatures = layer ? layer->features.features.size() : 0;
        if (!m_proxy->paused())
            m_proxy->noteValues();
    });
    m_view = new QTableView;
    m_view->setModel(m_proxy);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(0, Qt::AscendingOrder);
    // The rebuildLayerBox call that ends the constructor therefore meets a paused proxy, and its
    // column fitting and selection wait for the first showEvent.
    m_proxy->setPaused(true); // until the pane is shown
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(24);
    m_view->horizontalHeader()->setHighlightSections(false);
    m_view->horizontalHeader()->setDefaultSectionSize(120);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setFont(vesk::ui::kit::monoFont(11, 400));
    m_view->setAlternatingRowColors(true);
    m_view->setWordWrap(false);
    // Turns colour components into the text a style sheet takes: 0x20, 0x25, 0x2a becomes #20252a.
    // The third colour serves the grid lines and both header borders, so these change together.
    const auto c = [](int r, int g, int b) { return QColor(r, g, b).name(); };
    m_view->setStyleSheet(
        QStringLiteral("QTableView { background: %1; alternate-background-color: %2; gridline-color: %3; border: none; "
                       "selection-background-color: %4; selection-color: %5; }QHeaderView::section { background: %6; "
                       "color: %7; border: none; border-right: 1px solid %3; border-bottom: 1px solid %3; padding: 4px "
                       "6px; }")
            .arg(c(0x20, 0x25, 0x2a), c(0x17, 0x1b, 0x1f), c(0x2e, 0x35, 0x3b), c(0x38, 0x3f, 0x47), c(0xff, 0xff, 0xff),
                 c(0x17, 0x1b, 0x1f), c(0xe6, 0xe9, 0xed)));
    column->addWidget(m_view, 1);
    // Another sort column or direction makes the values noted for the old order useless, so they
    // are noted again.
    connect(m_view->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this] {
        if (!m_proxy->paused())
            m_proxy->noteValues();
    });

    connect(m_layerBox, &QComboBox::currentIndexChanged, this, [this] { layerPicked(); });
    connect(document, &vesk::gis::document::GisDocument::layersChanged, this, [this] { rebuildLayerBox(); });
    connect(document, &vesk::gis::document::GisDocument::layerChanged, this, [this](uint64_t id) {
        // Changes to other layers do not concern this table, and those made while m_busy is set
        // are its own.
        if (id != m_model->layerId() || m_busy)
            return;
        // A change that kept the layer's fields and features (the echo of a
        // cell edited here, a value or geometry set elsewhere) needs no
        // reset: the rows whose sort value changed move to their places and
        // the rest is drawn again. A reset would sort every row again.
        if (m_model->editKeptShape() || rowsKept()) {
            m_proxy->followValues();
            m_view->viewport()->update();
        } else {
            m_model->refresh();
        }
        // A reset drops the view's selection and a re-sort moves rows, so the selection is written
        // again from the document in both cases.
        selectionToView();
        updateCountLabel();
    });
    connect(document, &vesk::gis::document::GisDocument::selectionChanged, this, [this](uint64_t id) {
        if (id != m_model->layerId() || m_busy)
            return;
        // With Selected on, the selection decides which rows exist. They must be replaced before
        // selectionToView looks up the row of each feature.
        if (m_selectedOnly->isChecked()) {
            const vesk::gis::document::GisLayer *layer = m_document->layerConst(id);
            m_model->setRows(layer ? layer->selection : std::vector<uint64_t>());
        }
        selectionToView();
        updateCountLabel();
    });
    // This selection model came with the setModel call above. Giving the view another model would
    // create a new one and leave this connection on the old.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_busy)
            selectionFromView();
    });
    connect(m_filter, &QLineEdit::returnPressed, this, [this] { applyFilter(); });
    // Emptying the field brings the rows back without Enter. The clear() in layerPicked also
    // arrives here if there was text.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.isEmpty())
            applyFilter();
    });
    // Also runs when layerPicked or applyFilter unchecks a button that was on.
    connect(m_selectedOnly, &QToolButton::toggled, this, [this](bool on) {
        const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
        if (on && layer)
            m_model->setRows(layer->selection);
        else
            m_model->reload();
        selectionToView();
        updateCountLabel();
    });
    connect(selectAll, &QToolButton::clicked, m_view, &QAbstractItemView::selectAll);
    connect(invert, &QToolButton::clicked, this, [this] { invertSelection(); });
    // Only the document is changed here; its selectionChanged signal then clears the view and
    // updates the count.
    connect(clear, &QToolButton::clicked, this, [this] {
        if (m_document->layer(m_model->layerId()))
            m_document->setSelection(m_model->layerId(), {});
    });
    connect(zoom, &QToolButton::clicked, this, [this] {
        const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
        // The flag is true when there is a selection to zoom to and false for the whole layer.
        if (layer && zoomToLayer)
            zoomToLayer(layer->id, !layer->selection.empty());
    });
    // Takes a pointer to the member rather than the function it holds, so the callback is looked
    // up at each click and may be set after construction. Layer id 0 stands for no layer.
    const auto hook = [this](std::function<void(uint64_t)> AttributeTable::*member) {
        return [this, member] {
            if ((this->*member) && m_model->layerId() != 0)
                (this->*member)(m_model->layerId());
        };
    };
    connect(stats, &QToolButton::clicked, this, hook(&AttributeTable::showStatistics));
    connect(calc, &QToolButton::clicked, this, hook(&AttributeTable::calculateField));
    connect(exportButton, &QToolButton::clicked, this, hook(&AttributeTable::exportLayer));
    connect(add, &QToolButton::clicked, this, [this] { addField(); });
    connect(m_delete, &QToolButton::clicked, this, [this] { deleteSelectedFeatures(); });

    // Picks up layers that are already in the document, for which no layersChanged signal will
    // come.
    rebuildLayerBox();
}

AttributeTable::~AttributeTable() = default;

void AttributeTable::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    bringUpToDate();
}

void AttributeTable::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window stays visible: its table stays current.
    if (!isVisible()) {
        // m_busy keeps any selection change that pausing causes in the view from reaching the
        // document as if the user had made it.
        m_busy = true;
        m_proxy->setPaused(true);
        m_busy = false;
    }
}

bool AttributeTable::upToDate() const { return !m_proxy->paused(); }

// Resumes the proxy first and then does the postponed work; in the other order fitColumns and
// selectionToView would find it paused and only set their flags again.
void AttributeTable::bringUpToDate()
{
    if (!m_proxy->paused())
        return;
    m_busy = true;
    m_proxy->setPaused(false);
    m_busy = false;
    // std::exchange clears the flag as it reads it, so several requests made while hidden lead to
    // one fitting.
    if (std::exchange(m_fitPending, false))
        m_view->resizeColumnsToContents();
    if (std::exchange(m_selectionPending, false))
        selectionToView();
}

void AttributeTable::fitColumns()
{
    if (m_proxy->paused())
        m_fitPending = true;
    else
        m_view->resizeColumnsToContents();
}

// The tooltip serves as the key, so rewording one in the constructor breaks lookups by the old
// text. Gives null when no button matches.
QToolButton *AttributeTable::button(const QString &tooltip) const
{
    for (QToolButton *b : findChildren<QToolButton *>()) {
        if (b->toolTip() == tooltip)
            return b;
    }
    return nullptr;
}

// An id that is not in the box, such as that of a raster or service layer, leaves the current
// choice alone.
void AttributeTable::showLayer(uint64_t layerId)
{
    for (int i = 0; i < m_layerBox->count(); ++i) {
        if (m_layerBox->itemData(i, Qt::UserRole).toULongLong() == layerId) {
            m_layerBox->setCurrentIndex(i); // runs layerPicked when it changes
            return;
        }
    }
}

void AttributeTable::layerPicked()
{
    const uint64_t id = m_layerBox->currentData(Qt::UserRole).toULongLong();
    if (id == m_model->layerId())
        return;
    // The model must switch before the filter is cleared: clearing can run applyFilter at once,
    // and that works on the layer the model names.
    m_model->setLayer(id);
    m_filter->clear();
    m_selectedOnly->setChecked(false);
    fitColumns();
    selectionToView();
    updateCountLabel();
}

void AttributeTable::rebuildLayerBox()
{
    // Clearing and refilling the box moves its current index. Without the blocker each move would
    // run layerPicked and switch the table to a layer nobody chose.
    const QSignalBlocker blocker(m_layerBox);
    // The layer is found again by id, so renaming or reordering layers keeps it shown. If layer 7
    // was shown and is gone, the first entry takes its place, or id 0 when the box is empty.
    const uint64_t remembered = m_model->layerId();
    m_layerBox->clear();
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
        // Raster and service layers are left out, as the table shows vector features.
        if (layer->raster || layer->service)
            continue;
        m_layerBox->addItem(vesk::ui::kit::themedIcon(vesk::gis::document::geometryIconName(layer->features.kind)), layer->name,
                            QVariant::fromValue<qulonglong>(layer->id));
    }
    // The value is wrapped in the same type that addItem stored, so the two variants compare as
    // equals.
    const int found = m_layerBox->findData(QVariant::fromValue<qulonglong>(remembered));
    if (found >= 0)
        m_layerBox->setCurrentIndex(found);
    else
        m_layerBox->setCurrentIndex(m_layerBox->count() ? 0 : -1);
    const uint64_t id = m_layerBox->count() ? m_layerBox->currentData().toULongLong() : 0;
    // The ids also match when both are 0; the lookup then fails and setLayer(0) empties the table.
    if (id == remembered && m_document->layerConst(id)) {
        m_model->refresh();
    } else {
        m_model->setLayer(id);
        fitColumns();
    }
    selectionToView();
    updateCountLabel();
}

// Runs the text as a WHERE clause over the layer's features and shows the matches. A clause that
// fails leaves the rows as they were, marks the field red and reports the error.
void AttributeTable::applyFilter()
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
    if (!layer)
        return;
    const QString text = m_filter->text().trimmed();
    if (text.isEmpty()) {
        m_selectedOnly->setChecked(false);
        // Unchecking the button reloads only if it was checked, so the reload is also asked for
        // here.
        m_model->reload();
        selectionToView();
        updateCountLabel();
        return;
    }
    std::vector<int64_t> matches;
    const vesk::geoprocessing::OpResult result = vesk::geoprocessing::selectWhere(layer->features, text.toStdString(), matches);
    if (result.failed()) {
        m_filter->setStyleSheet(QStringLiteral("border: 1px solid %1;").arg(kErrorRed.name()));
        if (setStatus)
            setStatus(QStringLiteral("Filter: %1").arg(QString::fromStdString(result.error())));
        return;
    }
    // Removes the red border an earlier failed clause may have left.
    m_filter->setStyleSheet(QString());
    m_model->setRows(std::vector<uint64_t>(matches.begin(), matches.end()));
    selectionToView();
    updateCountLabel();
}

void AttributeTable::selectionToView()
{
    if (m_proxy->paused()) {
        m_selectionPending = true;
        return;
    }
    // Without this flag the select call below would run selectionFromView, which would write back
    // just the rows shown and drop selected features that a filter hides.
    m_busy = true;
    QItemSelection selection;
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
    if (layer && !layer->selection.empty()) {
        // One pass over the rows instead of a search per selected feature,
        // so selecting many features of a large layer stays linear.
        const std::size_t count = layer->features.features.size();
        // Maps a feature index to its source row, with -1 for features not shown. If a filter
        // shows features 4 and 9 of ten, rowOf[4] is 0 and rowOf[9] is 1; a selection of 2 and 9
        // then selects source row 1 and skips feature 2.
        std::vector<int> rowOf(count, -1);
        for (int r = 0; r < m_model->rowCount(); ++r) {
            const uint64_t index = m_model->featureIndexForRow(r);
            // The model can still hold rows from before a change in the document, so an index past
            // the current features is ignored.
            if (index < count && rowOf[index] < 0)
                rowOf[index] = r;
        }
        const int last = std::max(m_model->columnCount() - 1, 0);
        for (uint64_t index : layer->selection) {
            if (index >= count || rowOf[index] < 0)
                continue;
            const int r = rowOf[index];
            // Each row is mapped on its own because sorting can scatter neighbouring source rows
            // across the view.
            selection.select(m_proxy->mapFromSource(m_model->index(r, 0)), m_proxy->mapFromSource(m_model->index(r, last)));
        }
    }
    // Runs with an empty selection too, which is how the view gets cleared.
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_busy = false;
}

void AttributeTable::selectionFromView()
{
    if (!m_document->layerConst(m_model->layerId()))
        return;
    // The set puts the indexes in ascending order whatever the sort order of the view;
    // invertSelection depends on that.
    std::set<uint64_t> chosen;
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows(0)) {
        const QModelIndex source = m_proxy->mapToSource(index);
        chosen.insert(m_model->featureIndexForRow(source.row()));
    }
    // The selectionChanged handler skips this echo, so the view is not rewritten during the user's
    // own selecting, and the count label has to be updated here.
    m_busy = true;
    m_document->setSelection(m_model->layerId(), std::vector<uint64_t>(chosen.begin(), chosen.end()));
    m_busy = false;
    updateCountLabel();
}

bool AttributeTable::rowsKept() const
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
    if (!layer || layer->features.fields.size() != m_shownFields || layer->features.features.size() != m_shownFeatures)
        return false;
    // A filtered table may hold fewer rows than the layer, so only the counts above can be
    // checked: 12 rows of 100 features pass while the layer still has 100. An unfiltered one must
    // have a row for every feature.
    return m_model->filtered() || std::size_t(m_model->rowCount()) == m_shownFeatures;
}

void AttributeTable::updateCountLabel()
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
    if (!layer) {
        m_countLabel->clear();
        m_delete->setEnabled(false);
        return;
    }
    const QLocale locale;
    // Reads like "12 of 340 · 3 selected": rows shown, features in the layer, and selected
    // features including those not shown. Large numbers get the separators of the user's locale.
    m_countLabel->setText(QStringLiteral("%1 of %2  ·  %3 selected")
                              .arg(locale.toString(m_model->rowCount()),
                                   locale.toString(qulonglong(layer->features.features.size())),
                                   locale.toString(qulonglong(layer->selection.size()))));
    m_delete->setEnabled(!layer->selection.empty());
}

// Walks the feature indexes and the selection side by side, which needs the selection in ascending
// order. With five features and 1 and 3 selected, the result is 0, 2 and 4. It covers the whole
// layer, so features hidden by a filter become selected too.
void AttributeTable::invertSelection()
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_model->layerId());
    if (!layer)
        return;
    std::vector<uint64_t> inverted;
    const uint64_t count = layer->features.features.size();
    std::size_t next = 0;
    for (uint64_t i = 0; i < count; ++i) {
        while (next < layer->selection.size() && layer->selection[next] < i)
            ++next;
        if (next < layer->selection.size() && layer->selection[next] == i)
            continue;
        inverted.push_back(i);
    }
    // m_busy is not set, so the document's signal carries the new selection back into the view.
    m_document->setSelection(layer->id, std::move(inverted));
}

void AttributeTable::addField()
{
    const vesk::gis::document::GisLayer *layer = m_document->layer(m_model->layerId());
    if (!layer || !questions.fieldName || !questions.fieldType)
        return;
    const std::optional<QString> answer = questions.fieldName(this);
    if (!answer || answer->trimmed().isEmpty())
        return;
    const QString name = answer->trimmed();
    const std::optional<int> type = questions.fieldType(this);
    // Also stops the -1 that indexOf gives for an unknown item before the value is cast to a field
    // type.
    if (!type || *type < 0 || *type > 3)
        return;
    layer = m_document->layer(m_model->layerId()); // the dialogs ran the event loop
    if (!layer)
        return;
    // Checked after both dialogs against the layer fetched again, so a field added in the meantime
    // is noticed.
    if (layer->features.fieldIndex(name.toStdString()) >= 0) {
        if (setStatus)
            setStatus(QStringLiteral("The layer already has a field named %1.").arg(name));
        return;
    }
    // The model is reset first: the echo below then refreshes it and puts the
    // view's selection back.
    const uint64_t id = layer->id;
    m_model->setLayer(id);
    m_document->addField(id, name, vesk::gis::FieldType(*type));
}

void AttributeTable::deleteSelectedFeatures()
{
    const vesk::gis::document::GisLayer *layer = m_document->layer(m_model->layerId());
    if (!layer || layer->selection.empty())
        return;
    const uint64_t id = layer->id;
    // Only a layer that is not editable asks first; for an editable one the removal starts at
    // once. A missing confirmDelete counts as a refusal.
    if (!layer->editable) {
        const QString text = QStringLiteral("Delete %1 features from %2? The file on disk is not changed.")
                                 .arg(layer->selection.size())
                                 .arg(layer->name);
        if (!questions.confirmDelete || !questions.confirmDelete(this, text))
            return;
        // The layer may have been removed while the question was open, so the old pointer is not
        // used again. The selection passed on below is the one at this moment.
        layer = m_document->layer(id);
        if (!layer)
            return;
    }
    // As in addField, the model is reset before the document changes.
    m_model->setLayer(id);
    m_document->removeFeatures(id, layer->selection);
}

} // namespace vesk::app::workbench::panes
