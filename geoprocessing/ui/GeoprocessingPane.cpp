/*
 * Builds a two-page panel, a searchable tool browser and a form generated from the chosen tool's
 * parameter list, and runs that tool off the GUI thread. Opening a tool sets m_current, rebuilds
 * the inputs held in m_inputs, and then fills the layer lists and the field lists that depend on
 * them. A run copies what it needs from the form and the document, works on a pool thread, and
 * sends its output back through the application object to finishRun, which updates the labels and
 * hands the output to the host. Between start and finish, m_running blocks a second run and
 * m_changedDuringRun collects edited layers. The engine must stay alive until releaseEngine has
 * returned, because a run that was given it may still be using it.
 */
#include "geoprocessing/ui/GeoprocessingPane.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "ui/kit/PickButton.h"
#include "ui/kit/InterfaceFont.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "gis/document/GisDocument.h"

namespace vesk::geoprocessing::ui {

namespace {

// Item data role that holds the tool id. Category headers carry no value under it, which is how
// the click handler tells a header from a tool.
const int kIdRole = Qt::UserRole + 1;
// Fixes both the set and the order of the browser's headers. A tool whose category is not spelled
// exactly like one of these is left out of the list, though openTool can still open it by id.
const char *const kCategories[] = {"Overlay", "Geometry", "Create", "Terrain", "Density", "Selection"};

// Reads a clock that never goes backwards, so the difference of two readings is a valid duration.
// The value itself is no time of day.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Tells whether a layer parameter may offer a layer of this kind. An empty kind list means no
// restriction, not that nothing fits.
bool accepts(const vesk::geoprocessing::tools::ToolParam &param, vesk::gis::GeometryKind kind)
{
    if (param.geometryKinds.empty())
        return true;
    for (const auto k : param.geometryKinds) {
        if (k == kind)
            return true;
    }
    return false;
}

} // namespace

// What the pane and the worker of one run share: whether the runner has
// returned, so that the pane can wait for a run that uses the engine.
struct GeoprocessingPane::RunState {
    std::mutex mutex;
    std::condition_variable finished;
    // Guarded by the mutex, and set once, after the run has released its copies.
    bool done = false;
    // Written before the worker is started and only read afterwards, so it needs no lock.
    bool usesEngine = false;
};

// The host callbacks and the engine stay empty here and may be assigned later, since each is
// looked up at the moment of use. The clock has no such public member, so this way of building
// always uses steadyMs.
GeoprocessingPane::GeoprocessingPane(vesk::gis::document::GisDocument *document, QWidget *parent)
    : QWidget(parent), m_document(document), m_clock(steadyMs)
{
    build();
}

GeoprocessingPane::GeoprocessingPane(const GeoprocessingPaneServices &services, QWidget *parent)
    : QWidget(parent), viewExtent(services.viewExtent), pickPoint(services.pickPoint), addOutput(services.addOutput),
      engine(services.engine), m_document(services.document), m_clock(services.clockMs ? services.clockMs : steadyMs)
{
    build();
}

GeoprocessingPane::~GeoprocessingPane() { releaseEngine(); }

void GeoprocessingPane::releaseEngine()
{
    // m_inflight stays set until finishRun has handled the result, so this also meets runs that
    // have ended but are not yet delivered. For those the predicate is already true and the wait
    // returns at once. The worker needs nothing from the GUI thread before it sets done, so
    // blocking that thread here cannot deadlock.
    if (const std::shared_ptr<RunState> run = m_inflight; run && run->usesEngine) {
        std::unique_lock lock(run->mutex);
        run->finished.wait(lock, [&] { return run->done; });
    }
    // Dropped only after the wait. A run started later copies the null pointer and so holds no
    // engine.
    engine = nullptr;
}

void GeoprocessingPane::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    // The browser.
    auto *browser = new QWidget;
    // Widgets created without a parent in this method get one when a laid-out page, the scroll
    // area or the stack takes them, so Qt deletes them with the pane.
    auto *bl = new QVBoxLayout(browser);
    bl->setContentsMargins(10, 10, 10, 10);
    bl->setSpacing(8);
    m_search = new QLineEdit;
    m_search->setPlaceholderText(QStringLiteral("Find a tool"));
    m_search->setClearButtonEnabled(true);
    const QColor searchColour(QStringLiteral("#E6E9ED"));
    m_search->addAction(vesk::ui::kit::tintedIcon(QStringLiteral("search"), searchColour, searchColour, searchColour),
                        QLineEdit::LeadingPosition);
    bl->addWidget(m_search);
    m_list = new QTreeWidget;
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setIndentation(8);
    m_list->setIconSize(QSize(16, 16));
    m_list->setFont(uiFont(12, 400));
    bl->addWidget(m_list, 1);
    // The order of the two addWidget calls on the stack fixes the page numbers: the browser is 0
    // and the form is 1, as openTool, showBrowser and currentPage assume.
    m_stack->addWidget(browser);

    // The form.
    auto *formPage = new QWidget;
    auto *fl = new QVBoxLayout(formPage);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->setSpacing(0);
    auto *backRow = new QHBoxLayout;
    backRow->setContentsMargins(8, 8, 8, 0);
    m_back = new QToolButton;
    m_back->setProperty("role", QStringLiteral("ribbon"));
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_back->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("chevron_left")));
    m_back->setText(QStringLiteral("All tools"));
    m_back->setFont(uiFont(12, 400));
    m_back->setCursor(Qt::PointingHandCursor);
    backRow->addWidget(m_back);
    backRow->addStretch();
    fl->addLayout(backRow);
    m_title = new QLabel;
    m_title->setFont(uiFont(12, 600));
    m_title->setContentsMargins(14, 6, 14, 2);
    fl->addWidget(m_title);
    m_description = new QLabel;
    m_description->setProperty("role", QStringLiteral("hint"));
    m_description->setFont(uiFont(12, 400));
    m_description->setWordWrap(true);
    m_description->setContentsMargins(14, 0, 14, 8);
    fl->addWidget(m_description);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // This host lives as long as the pane. buildForm replaces only its layout and child widgets,
    // so the scroll area never needs a new widget.
    m_formHost = new QWidget;
    scroll->setWidget(m_formHost);
    fl->addWidget(scroll, 1);
    auto *runRow = new QHBoxLayout;
    runRow->setContentsMargins(14, 8, 14, 6);
    m_status = vesk::ui::kit::makeCaptionLabel(QString());
    m_status->setWordWrap(true);
    runRow->addWidget(m_status, 1);
    m_run = new QPushButton(QStringLiteral("Run"));
    m_run->setProperty("role", QStringLiteral("primary"));
    const QColor dark(QStringLiteral("#111111"));
    m_run->setIcon(vesk::ui::kit::tintedIcon(QStringLiteral("check"), dark, dark, dark));
    m_run->setCursor(Qt::PointingHandCursor);
    runRow->addWidget(m_run);
    fl->addLayout(runRow);
    m_notes = new QPlainTextEdit;
    m_notes->setReadOnly(true);
    m_notes->setFont(vesk::ui::kit::monoFont(11, 400));
    m_notes->setMaximumHeight(120);
    m_notes->hide();
    fl->addWidget(m_notes);
    m_stack->addWidget(formPage);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { fillToolList(text); });
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item, int) {
        const QString id = item ? item->data(0, kIdRole).toString() : QString();
        if (!id.isEmpty())
            openTool(id);
    });
    // Return opens the first tool still listed, taking the headers in kCategories order. With no
    // match the loop falls through and nothing opens.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
            QTreeWidgetItem *header = m_list->topLevelItem(i);
            if (header->childCount() > 0) {
                openTool(header->child(0)->data(0, kIdRole).toString());
                return;
            }
        }
    });
    connect(m_back, &QToolButton::clicked, this, [this] { showBrowser(); });
    connect(m_run, &QPushButton::clicked, this, [this] { runTool(); });
    if (m_document) {
        connect(m_document.data(), &vesk::gis::document::GisDocument::layersChanged, this, [this] { refreshLayerChoices(); });
        // Edits count only while a run is under way. finishRun uses the ids to reject selections
        // whose feature indices may no longer fit the layer.
        connect(m_document.data(), &vesk::gis::document::GisDocument::layerChanged, this, [this](uint64_t id) {
            if (m_running)
                m_changedDuringRun.insert(id);
        });
    }
    fillToolList(QString());
    m_stack->setCurrentIndex(0);
}

int GeoprocessingPane::currentPage() const { return m_stack->currentIndex(); }

QWidget *GeoprocessingPane::inputWidget(const QString &key) const
{
    const auto it = m_inputs.find(key);
    return it == m_inputs.end() ? nullptr : it->second;
}

// Rebuilds the whole tree for each change of the search text. The filter is matched against title,
// description and category, so typing "terr" lists every tool of the Terrain category whatever its
// title says.
void GeoprocessingPane::fillToolList(const QString &filter)
{
    m_list->clear();
    std::map<QString, QTreeWidgetItem *> headers;
    QFont headerFont = uiFont(11, 600);
    headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    for (const char *category : kCategories) {
        auto *header = new QTreeWidgetItem(m_list);
        header->setText(0, QString::fromLatin1(category).toUpper());
        // Enabled but not selectable, so a header cannot become the selected row.
        header->setFlags(Qt::ItemIsEnabled);
        header->setFont(0, headerFont);
        header->setForeground(0, QColor(QStringLiteral("#E6E9ED")));
        // Keyed by the untranslated category spelling rather than the upper-case text on show,
        // because the registry's category is looked up in this map.
        headers[QString::fromLatin1(category)] = header;
    }
    for (const vesk::geoprocessing::tools::ToolSpec &tool : vesk::geoprocessing::tools::toolRegistry()) {
        const bool listed = filter.isEmpty() || tool.title.contains(filter, Qt::CaseInsensitive) ||
                            tool.description.contains(filter, Qt::CaseInsensitive) ||
                            tool.category.contains(filter, Qt::CaseInsensitive);
        const auto header = headers.find(tool.category);
        if (!listed || header == headers.end())
            continue;
        auto *item = new QTreeWidgetItem(header->second);
        item->setText(0, tool.title);
        item->setIcon(0, vesk::ui::kit::themedIcon(tool.icon));
        item->setData(0, kIdRole, tool.id);
        item->setToolTip(0, tool.description);
    }
    // Has to follow the loop over the tools, since a header is hidden by its final child count.
    for (auto &[name, header] : headers) {
        header->setHidden(header->childCount() == 0);
        header->setExpanded(true);
    }
}

void GeoprocessingPane::openTool(const QString &id)
{
    const vesk::geoprocessing::tools::ToolSpec *tool = vesk::geoprocessing::tools::findTool(id);
    if (!tool)
        return;
    // Must be set before buildForm, which ends in refreshLayerChoices, and that reads the
    // parameters from m_current. A run in progress is not disturbed, as it keeps its own pointer
    // to its tool.
    m_current = tool;
    buildForm(*tool);
    m_stack->setCurrentIndex(1);
}

void GeoprocessingPane::showBrowser()
{
    m_stack->setCurrentIndex(0);
    m_search->setFocus(Qt::OtherFocusReason);
}

// Turns each parameter into one input widget, stores it in m_inputs under the parameter's key, and
// fills the layer and field boxes last, when all of them exist. The widget class chosen for each
// kind must match the cast in runTool, or the value is left out of the run.
void GeoprocessingPane::buildForm(const vesk::geoprocessing::tools::ToolSpec &tool)
{
    m_title->setText(tool.title);
    QString description = tool.description;
    if (tool.usesTerrain)
        description += QStringLiteral("  Heights come from the terrain the globe stands on.");
    m_description->setText(description);
    m_status->clear();
    m_notes->clear();
    m_notes->hide();

    // Emptied first so that inputWidget cannot return a widget that is about to be deleted.
    m_inputs.clear();
    // A widget can hold only one layout, so the old one must go before the new form layout is
    // installed. Deleting it leaves the input widgets alone, as they are children of the host
    // widget.
    delete m_formHost->layout();
    // Direct children are enough, since nested ones die with their parent. They are hidden at once
    // because deleteLater takes effect only when control returns to the event loop, and until then
    // they would show behind the new form.
    for (QWidget *child : m_formHost->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    m_form = new QFormLayout(m_formHost);
    m_form->setContentsMargins(14, 4, 14, 8);
    m_form->setHorizontalSpacing(12);
    m_form->setVerticalSpacing(10);
    m_form->setRowWrapPolicy(QFormLayout::WrapLongRows);

    for (const vesk::geoprocessing::tools::ToolParam &param : tool.params) {
        QWidget *input = nullptr;
        switch (param.kind) {
        case vesk::geoprocessing::tools::ToolParamKind::Layer: {
            auto *box = new QComboBox(m_formHost);
            const QString key = param.key;
            // Captures the key, not the box, so the handler looks up whichever widget currently
            // stands for that parameter.
            connect(box, &QComboBox::currentIndexChanged, this, [this, key] { refreshFieldChoices(key); });
            input = box;
            break;
        }
        case vesk::geoprocessing::tools::ToolParamKind::Field: input = new QComboBox(m_formHost); break;
        case vesk::geoprocessing::tools::ToolParamKind::Real: {
            auto *spin = new QDoubleSpinBox(m_formHost);
            spin->setRange(param.minimum, param.maximum);
            spin->setDecimals(param.decimals);
            spin->setValue(param.defaultValue);
            spin->setSuffix(param.unit);
            spin->setAccelerated(true);
            input = spin;
            break;
        }
        case vesk::geoprocessing::tools::ToolParamKind::Integer: {
            auto *spin = new QSpinBox(m_formHost);
            // The limits and the default are converted to int, which cuts off any fraction: 2.7
            // becomes 2.
            spin->setRange(int(param.minimum), int(param.maximum));
            spin->setValue(int(param.defaultValue));
            input = spin;
            break;
        }
        case vesk::geoprocessing::tools::ToolParamKind::Choice: {
            auto *box = new QComboBox(m_formHost);
            box->addItems(param.choices);
            box->setCurrentIndex(int(param.defaultValue));
            input = box;
            break;
        }
        case vesk::geoprocessing::tools::ToolParamKind::Bool: {
            auto *check = new QCheckBox(param.label, m_formHost);
            check->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("tune")));
            check->setChecked(param.defaultChecked);
            input = check;
            break;
        }
        case vesk::geoprocessing::tools::ToolParamKind::Text: {
            auto *edit = new QLineEdit(m_formHost);
            edit->setText(param.defaultText);
            edit->setPlaceholderText(param.hint);
            input = edit;
            break;
        }
        case vesk::geoprocessing::tools::ToolParamKind::Point: {
            auto *holder = new QWidget(m_formHost);
            auto *row = new QHBoxLayout(holder);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(4);
            auto *edit = new QLineEdit;
            // runTool finds the text inside the holder by this object name, because m_inputs
            // stores the holder and not the edit.
            edit->setObjectName(QStringLiteral("value"));
            edit->setPlaceholderText(QStringLiteral("lat, lon · UTM · MGRS"));
            edit->setFont(vesk::ui::kit::monoFont(12, 400));
            row->addWidget(edit, 1);
            QToolButton *pick = vesk::ui::kit::makePickButton(QStringLiteral("Pick the point on the map"));
            row->addWidget(pick, 0);
            const QString label = param.label;
            // The user may open another tool before clicking the map, which deletes this edit. The
            // guarded pointer then turns null and the picked point is dropped.
            QPointer<QLineEdit> target(edit);
            connect(pick, &QToolButton::clicked, this, [this, label, target] {
                if (!pickPoint)
                    return;
                pickPoint(QStringLiteral("%1: click the map").arg(label), [target](const vesk::gis::Coord &c) {
                    // Writes latitude first, in degrees with six decimals: latitude 48.1 and
                    // longitude 11.5 give "48.100000, 11.500000". The tool receives this text
                    // unparsed.
                    if (target)
                        target->setText(QStringLiteral("%1, %2").arg(c.lat, 0, 'f', 6).arg(c.lon, 0, 'f', 6));
                });
            });
            input = holder;
            break;
        }
        }
        input->setToolTip(param.hint);
        m_inputs[param.key] = input;
        // A check box carries its own label, so it spans the row instead of getting a caption.
        if (param.kind == vesk::geoprocessing::tools::ToolParamKind::Bool) {
            m_form->addRow(input);
        } else {
            auto *caption = new QLabel(param.label, m_formHost);
            caption->setProperty("role", QStringLiteral("caption"));
            caption->setFont(uiFont(12, 400));
            m_form->addRow(caption, input);
        }
    }
    refreshLayerChoices();
}

// Refills each layer box from the document, keeps the user's choice where it still exists, and
// then sets the Run button. It runs when a form is built, when the document's layers change and
// when a run ends.
void GeoprocessingPane::refreshLayerChoices()
{
    if (!m_current)
        return;
    bool ready = true;
    for (const vesk::geoprocessing::tools::ToolParam &param : m_current->params) {
        if (param.kind != vesk::geoprocessing::tools::ToolParamKind::Layer)
            continue;
        auto *box = qobject_cast<QComboBox *>(inputWidget(param.key));
        if (!box) {
            if (!param.optional)
                ready = false;
            continue;
        }
        // Zero stands for no layer, both here and as the data of the row for an optional parameter
        // left unset.
        const quint64 remembered = box->currentIndex() >= 0 ? box->currentData(Qt::UserRole).toULongLong() : 0;
        // Clearing and refilling changes the current index several times. Each signal would
        // rebuild the field boxes for a passing layer and lose the remembered field name, so the
        // fields are refreshed once, after all layer boxes are settled.
        const bool blocked = box->blockSignals(true);
        box->clear();
        if (param.optional)
            box->addItem(param.noneText.isEmpty() ? QStringLiteral("(none)") : param.noneText, quint64(0));
        if (m_document) {
            for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
                if (layer->raster || layer->service || !accepts(param, layer->features.kind))
                    continue;
                QString text = layer->name;
                if (!layer->selection.empty())
                    text += QStringLiteral("  (%1 selected)").arg(layer->selection.size());
                box->addItem(vesk::ui::kit::themedIcon(vesk::gis::document::geometryIconName(layer->features.kind)), text,
                             quint64(layer->id));
            }
        }
        // The choice falls back in steps. If layer 7 was chosen and has been removed, findData
        // gives -1; a required parameter then tries the document's active layer, which may itself
        // be filtered out, and then takes the first row. An optional parameter goes straight to
        // row 0, its "none" entry.
        int index = remembered != 0 ? box->findData(remembered, Qt::UserRole) : -1;
        if (index < 0 && !param.optional && m_document && m_document->activeId() != 0)
            index = box->findData(quint64(m_document->activeId()), Qt::UserRole);
        if (index < 0 && box->count() > 0)
            index = 0;
        box->setCurrentIndex(index);
        box->blockSignals(blocked);
        // An optional box always has its "none" row, so only a required one can be empty and block
        // the run.
        if (!param.optional && box->count() == 0)
            ready = false;
    }
    for (const vesk::geoprocessing::tools::ToolParam &param : m_current->params) {
        if (param.kind == vesk::geoprocessing::tools::ToolParamKind::Layer)
            refreshFieldChoices(param.key);
    }
    if (!ready || m_running)
        m_run->setEnabled(false);
    else
        m_run->setEnabled(true);
    if (!ready)
        m_status->setText(QStringLiteral("Add a layer of the kind this tool needs first."));
}

// Refills the field boxes tied to one layer parameter. With no layer chosen, a required field box
// ends up empty and an optional one keeps only "(none)".
void GeoprocessingPane::refreshFieldChoices(const QString &layerKey)
{
    if (!m_current)
        return;
    const vesk::gis::document::GisLayer *layer = nullptr;
    if (auto *chooser = qobject_cast<QComboBox *>(inputWidget(layerKey)); chooser && m_document) {
        const quint64 id = chooser->currentIndex() >= 0 ? chooser->currentData(Qt::UserRole).toULongLong() : 0;
        if (id != 0)
            layer = m_document->layerConst(id);
    }
    for (const vesk::geoprocessing::tools::ToolParam &param : m_current->params) {
        if (param.kind != vesk::geoprocessing::tools::ToolParamKind::Field || param.layerKey != layerKey)
            continue;
        auto *box = qobject_cast<QComboBox *>(inputWidget(param.key));
        if (!box)
            continue;
        const QString remembered = box->currentText();
        box->clear();
        if (param.optional)
            box->addItem(QStringLiteral("(none)"), QString());
        if (layer) {
            for (const auto &field : layer->features.fields) {
                if (param.numericOnly && field.type != vesk::gis::FieldType::Integer &&
                    field.type != vesk::gis::FieldType::Double)
                    continue;
                const QString name = QString::fromStdString(field.name);
                box->addItem(name, name);
            }
        }
        // The field is carried over by name, so switching between two layers that both have the
        // same field keeps it selected. The match is case-sensitive; without one the first row is
        // taken, or -1 in an empty box.
        const int index = box->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        box->setCurrentIndex(index >= 0 ? index : (box->count() > 0 ? 0 : -1));
    }
}

// Takes a snapshot of the form and the document on the GUI thread, so the worker touches neither.
// A missing required layer or field returns with a prompt before m_running is set, so there is
// nothing to undo.
void GeoprocessingPane::runTool()
{
    if (!m_current || m_running)
        return;
    auto input = std::make_shared<vesk::geoprocessing::tools::ToolInput>();
    // The input refers to these copies by raw pointer. Holding each one by unique_ptr keeps its
    // address fixed while the vector grows, and the shared_ptr around the vector lets the job be
    // copied, which the move-only elements would prevent.
    auto copies = std::make_shared<std::vector<std::unique_ptr<vesk::gis::FeatureSet>>>();
    for (const vesk::geoprocessing::tools::ToolParam &param : m_current->params) {
        QWidget *widget = inputWidget(param.key);
        const QString prompt = QStringLiteral("Choose the %1.").arg(param.label.toLower());
        switch (param.kind) {
        case vesk::geoprocessing::tools::ToolParamKind::Layer: {
            auto *box = qobject_cast<QComboBox *>(widget);
            const quint64 id = box && box->currentIndex() >= 0 ? box->currentData(Qt::UserRole).toULongLong() : 0;
            const vesk::gis::document::GisLayer *layer = id != 0 && m_document ? m_document->layerConst(id) : nullptr;
            if (!layer) {
                // An unset optional layer gets no entry in any of the maps, so a tool sees a
                // missing key and not a null pointer.
                if (param.optional)
                    break;
                m_status->setText(prompt);
                return;
            }
            copies->push_back(std::make_unique<vesk::gis::FeatureSet>(layer->features));
            input->layers[param.key] = copies->back().get();
            input->layerIds[param.key] = layer->id;
            input->selections[param.key] = std::vector<std::size_t>(layer->selection.begin(), layer->selection.end());
            break;
        }
        case vesk::geoprocessing::tools::ToolParamKind::Field: {
            auto *box = qobject_cast<QComboBox *>(widget);
            const QString name = box && box->currentIndex() >= 0 ? box->currentData(Qt::UserRole).toString() : QString();
            if (name.isEmpty() && !param.optional) {
                m_status->setText(prompt);
                return;
            }
            // An optional field left at "(none)" is still passed, as an empty name, unlike an
            // unset layer.
            input->values[param.key] = name;
            break;
        }
        case vesk::geoprocessing::tools::ToolParamKind::Real:
            if (auto *spin = qobject_cast<QDoubleSpinBox *>(widget))
                input->values[param.key] = spin->value();
            break;
        case vesk::geoprocessing::tools::ToolParamKind::Integer:
            if (auto *spin = qobject_cast<QSpinBox *>(widget))
                input->values[param.key] = spin->value();
            break;
        case vesk::geoprocessing::tools::ToolParamKind::Choice:
            if (auto *box = qobject_cast<QComboBox *>(widget))
                input->values[param.key] = box->currentIndex();
            break;
        case vesk::geoprocessing::tools::ToolParamKind::Bool:
            if (auto *check = qobject_cast<QCheckBox *>(widget))
                input->values[param.key] = check->isChecked();
            break;
        case vesk::geoprocessing::tools::ToolParamKind::Text:
            if (auto *edit = qobject_cast<QLineEdit *>(widget))
                input->values[param.key] = edit->text();
            break;
        case vesk::geoprocessing::tools::ToolParamKind::Point:
            if (widget) {
                if (auto *edit = widget->findChild<QLineEdit *>(QStringLiteral("value")))
                    input->values[param.key] = edit->text();
            }
            break;
        }
    }
    if (viewExtent)
        input->viewExtent = viewExtent();
    input->engine = engine;

    m_running = true;
    m_changedDuringRun.clear();
    m_run->setEnabled(false);
    m_status->setText(QStringLiteral("Running %1…").arg(m_current->title));

    auto state = std::make_shared<RunState>();
    state->usesEngine = input->engine != nullptr;
    // Published before the job is started, so that releaseEngine can find and wait for the run
    // from its first moment.
    m_inflight = state;
    QPointer<GeoprocessingPane> guard(this);
    // Captured separately because the user may open another tool during the run. The tool
    // description must stay valid until the result has been delivered.
    const vesk::geoprocessing::tools::ToolSpec *tool = m_current;
    std::function<qint64()> clock = m_clock;
    QThreadPool::globalInstance()->start(
        [guard, tool, input = std::move(input), copies = std::move(copies), state, clock]() mutable {
            const qint64 start = clock();
            vesk::geoprocessing::tools::ToolOutput output;
            // Any exception is turned into an error output. If one escaped, no result would be
            // delivered and m_running would stay true, blocking later runs.
            try {
                output = tool->run(*input);
            } catch (const std::exception &e) {
                output = vesk::geoprocessing::tools::toolError(QString::fromUtf8(e.what()));
            } catch (...) {
                output = vesk::geoprocessing::tools::toolError(QStringLiteral("the tool failed unexpectedly"));
            }
            // Must be copied before the input is released; finishRun needs it to map a parameter
            // key back to a document layer.
            output.layerIds = input->layerIds;
            const qint64 elapsed = clock() - start;
            // The run's copies go before the pane hears of the end, so that
            // nothing of the run outlives a pane that waited for it.
            input.reset();
            copies.reset();
            {
                // Setting the flag under the lock means a waiter cannot test it and then miss the
                // notification. The job's own reference keeps the state alive for the call that
                // follows, even if the pane is already gone.
                std::lock_guard lock(state->mutex);
                state->done = true;
            }
            state->finished.notify_all();
            QCoreApplication *app = QCoreApplication::instance();
            if (!app)
                return; // the program is ending: nobody is left to tell
            // Posted to the application object because the pane may be destroyed at any time on
            // the GUI thread. The guard is tested only in deliver, which runs on the application's
            // thread, where the pane cannot vanish between the test and the call.
            QMetaObject::invokeMethod(
                app,
                [guard, tool, output = std::move(output), elapsed]() mutable {
                    deliver(guard, tool, std::move(output), elapsed);
                },
                Qt::QueuedConnection);
        },
        0);
}

void GeoprocessingPane::deliver(QPointer<GeoprocessingPane> pane, const vesk::geoprocessing::tools::ToolSpec *tool,
                                vesk::geoprocessing::tools::ToolOutput output, qint64 elapsedMs)
{
    if (pane)
        pane->finishRun(tool, std::move(output), elapsedMs);
}

// Ends a run on the GUI thread: unlocks the form, drops selections that no longer apply, reports
// the outcome and passes the rest to the host. A failed run stops after showing its error, so
// addOutput is not called for it.
void GeoprocessingPane::finishRun(const vesk::geoprocessing::tools::ToolSpec *tool, vesk::geoprocessing::tools::ToolOutput output,
                                  qint64 elapsedMs)
{
    // Cleared before refreshLayerChoices, which would otherwise keep the Run button disabled.
    m_running = false;
    m_inflight.reset();
    m_run->setEnabled(true);
    // A form opened during the run may still lack a required layer.
    refreshLayerChoices();
    if (!output.error.isEmpty()) {
        // The label text is built as rich text, so the message is escaped to keep characters such
        // as "<" from being read as markup.
        m_status->setText(QStringLiteral("<span style='color:%1'>%2</span>")
                              .arg(QColor(QStringLiteral("#b96a6a")).name(), output.error.toHtmlEscaped()));
        m_changedDuringRun.clear();
        return;
    }
    // A selection was computed on the copy taken at the start; it is not
    // applied to a layer whose features changed since.
    for (auto it = output.selections.begin(); it != output.selections.end();) {
        const auto id = output.layerIds.find(it->first);
        // Only the selection is dropped; output layers are kept. A selection whose key has no
        // recorded layer id is passed on unchanged.
        if (id != output.layerIds.end() && m_changedDuringRun.count(id->second) != 0) {
            const vesk::gis::document::GisLayer *layer = m_document ? m_document->layerConst(id->second) : nullptr;
            // The layer may have been removed during the run, in which case there is no name to
            // show and a general wording is used.
            output.message += QStringLiteral("\nThe selection was not applied: %1 changed during the run.")
                                  .arg(layer ? layer->name : QStringLiteral("the layer"));
            it = output.selections.erase(it);
        } else {
            ++it;
        }
    }
    m_changedDuringRun.clear();

    // Milliseconds are shown as seconds with one decimal, so 1540 reads "1.5 s".
    QString status = QStringLiteral("Done in %1 s").arg(double(elapsedMs) / 1000.0, 0, 'f', 1);
    if (!output.layers.empty()) {
        std::size_t features = 0;
        for (const auto &layer : output.layers)
            features += layer.features.size();
        status += QStringLiteral("  ·  %1 features").arg(features);
    }
    m_status->setText(status);
    // Trimming removes the leading line break that the message about a skipped selection adds when
    // the tool gave no message of its own.
    const QString notes = output.message.trimmed();
    if (!notes.isEmpty()) {
        m_notes->setPlainText(notes);
        m_notes->show();
    }
    if (addOutput)
        addOutput(*tool, std::move(output));
}

} // namespace vesk::geoprocessing::ui
