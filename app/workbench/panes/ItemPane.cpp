/*
 * Shows one feature of the document as an editable form and writes edits back. showFeature and
 * followSelection set the layer id and feature index, and rebuild then makes the rows anew from
 * the document. Editors save through setField, which holds m_updating so that the document's
 * change signal does not replace the form during the write. Assignments come in two forms:
 * features of layers named "Assignments…", with status fields, and map items whose assignment is
 * JSON kept under their sync id. Steps that affect several rows end with another rebuild, mostly
 * through a zero timer.
 */
#include "app/workbench/panes/ItemPane.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <set>

#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "ui/kit/InterfaceFont.h"
#include "app/workbench/panes/ColourButton.h"
#include "app/workbench/panes/PaneColumn.h"
#include "app/workbench/panes/PhotoFile.h"
#include "app/workbench/panes/PinIcon.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/document/AttributeText.h"
#include "gis/document/GisDocument.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemsLayer.h"
#include "gis/document/PinSymbols.h"

namespace vesk::app::workbench::panes {

namespace {

using vesk::gis::GeometryKind;

// Fallbacks for a colour text that cannot be used: the first for the colour button, the second for
// the pins drawn in the symbol list.
const QColor kItemColour(0xd9, 0x78, 0x24);
const QColor kSymbolColour(0xEF, 0x44, 0x44);

QString fixed6(double value) { return QString::number(value, 'f', 6); }

// Accepts the -1 that a failed field lookup gives, and a feature with fewer values than the layer
// has fields. Both yield empty text, so callers can pass a lookup result straight in.
QString valueTextAt(const vesk::gis::Feature &feature, int column)
{
    if (column < 0 || std::size_t(column) >= feature.values.size())
        return QString();
    return vesk::gis::document::fieldValueText(feature.values[std::size_t(column)]);
}

// Missing keys, values that are not strings and a parent that is not an object all give empty
// text, so callers cannot tell them from a stored empty string. The type is tested first because
// get<std::string> throws on other types.
QString jsonText(const nlohmann::json &object, const char *key)
{
    if (!object.is_object())
        return QString();
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return QString();
    return QString::fromStdString(found->get<std::string>());
}

// A stamp with a zone is shown in the user's local time: "2024-05-01T10:00:00Z" reads "1 May 2024
// 12:00" at two hours ahead of UTC. Text that is not an ISO date, empty text included, comes back
// unchanged.
QString localStamp(const QString &value)
{
    const QDateTime at = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!at.isValid())
        return value;
    return at.toLocalTime().toString(QStringLiteral("d MMM yyyy HH:mm"));
}

QPushButton *actionButton(const QString &icon, const QString &text)
{
    QPushButton *button = vesk::ui::kit::makePointingButton(text);
    button->setIcon(vesk::ui::kit::themedIcon(icon));
    return button;
}

} // namespace

// Known keys are matched in lower case, so "TeamSize" gives "Team size". For other keys,
// underscores turn into spaces and the first letter is raised: "search_area" becomes "Search
// area". An empty key stays empty, which the check before label[0] allows for.
QString ItemPane::fieldLabel(const QString &key)
{
    static const QMap<QString, QString> labels = {
        {QStringLiteral("name"), QStringLiteral("Name")},
        {QStringLiteral("description"), QStringLiteral("Notes")},
        {QStringLiteral("colour"), QStringLiteral("Color")},
        {QStringLiteral("created"), QStringLiteral("Created")},
        {QStringLiteral("teamsize"), QStringLiteral("Team size")},
        {QStringLiteral("freq1"), QStringLiteral("Primary freq.")},
        {QStringLiteral("freq2"), QStringLiteral("Secondary freq.")},
        {QStringLiteral("prevefforts"), QStringLiteral("Previous efforts")},
        {QStringLiteral("podterrain"), QStringLiteral("POD terrain")},
        {QStringLiteral("podveg"), QStringLiteral("POD vegetation")},
        {QStringLiteral("podresp"), QStringLiteral("POD responsive")},
        {QStringLiteral("preparedby"), QStringLiteral("Prepared by")},
        {QStringLiteral("opperiod"), QStringLiteral("Search period")},
        {QStringLiteral("foundby"), QStringLiteral("Found by")},
        {QStringLiteral("assignedto"), QStringLiteral("Assigned to")},
        {QStringLiteral("acknowledgedby"), QStringLiteral("Acknowledged by")},
        {QStringLiteral("acknowledgedat"), QStringLiteral("Acknowledged at")},
    };
    const auto found = labels.constFind(key.toLower());
    if (found != labels.constEnd())
        return *found;
    QString label = key;
    label.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!label.isEmpty())
        label[0] = label.at(0).toUpper();
    return label;
}

ItemPane::ItemPane(vesk::gis::document::GisDocument *document, QWidget *parent) : QWidget(parent), m_document(document)
{
    // The question is held in a replaceable function, so another one can stand in for the message
    // box. deleteFeature treats an unset function as a refusal.
    confirmDelete = [](QWidget *parent) {
        return QMessageBox::question(parent, QStringLiteral("Delete"), QStringLiteral("Delete this feature?"),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    const PaneColumn body = makePaneColumn(this);
    m_scroll = body.scroll;
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QVBoxLayout *column = body.column;

    m_title = new QLabel;
    m_title->setFont(uiFont(12, 600));
    m_title->setContentsMargins(14, 12, 14, 0);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    m_subtitle = vesk::ui::kit::makeHintLabel(QString());
    m_subtitle->setContentsMargins(14, 2, 14, 6);
    column->addWidget(m_subtitle);
    m_message = vesk::ui::kit::makeHintLabel(QString());
    m_message->setContentsMargins(14, 2, 14, 6);
    m_message->setStyleSheet(QStringLiteral("color: #b96a6a;"));
    m_message->hide();
    column->addWidget(m_message);
    auto *empty =
        vesk::ui::kit::makeHintLabel(QStringLiteral("Select one feature, or draw one, to see and edit its properties."));
    empty->setContentsMargins(14, 12, 14, 0);
    m_empty = empty;
    column->addWidget(m_empty);
    m_photo = new QLabel;
    m_photo->setAlignment(Qt::AlignCenter);
    m_photo->setContentsMargins(14, 6, 14, 6);
    m_photo->hide();
    column->addWidget(m_photo);
    m_form = new QWidget;
    column->addWidget(m_form);
    m_buttons = new QWidget;
    auto *buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(14, 12, 14, 0);
    auto *zoom = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("zoom_out_map")), QStringLiteral("Zoom To"));
    auto *vertices = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("edit")), QStringLiteral("Vertices"));
    auto *remove = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("delete")), QStringLiteral("Delete"));
    buttons->addWidget(zoom);
    buttons->addWidget(vertices);
    buttons->addStretch(1);
    buttons->addWidget(remove);
    column->addWidget(m_buttons);
    column->addStretch(1);

    connect(zoom, &QPushButton::clicked, this, [this] {
        if (zoomToFeature)
            zoomToFeature(m_layerId, m_featureIndex);
    });
    connect(vertices, &QPushButton::clicked, this, [this] {
        if (editVertices)
            editVertices();
    });
    connect(remove, &QPushButton::clicked, this, [this] { deleteFeature(); });
    // A hidden pane ignores selection changes and keeps its old feature until followSelection or
    // showFeature is called.
    connect(document, &vesk::gis::document::GisDocument::selectionChanged, this, [this](uint64_t) {
        if (isVisible())
            followSelection();
    });
    // While the pane itself writes, m_updating is set and the signal is ignored. Rebuilding then
    // would replace the editor the user is typing in and lose the cursor.
    connect(document, &vesk::gis::document::GisDocument::layerChanged, this, [this](uint64_t id) {
        if (id == m_layerId && !m_updating)
            rebuild();
    });
    // When the shown layer is gone, the id is set to 0, which stands for no feature here, and the
    // rebuild brings up the empty hint.
    connect(document, &vesk::gis::document::GisDocument::layersChanged, this, [this] {
        if (!currentLayer()) {
            m_layerId = 0;
            rebuild();
        }
    });
    rebuild();
}

ItemPane::~ItemPane() = default;

// The layer is looked up by id on each use instead of being kept as a pointer, since layers can go
// away between events. Callers must test the result for null.
const vesk::gis::document::GisLayer *ItemPane::currentLayer() const { return m_document->layer(m_layerId); }

// Without an identitySource the result is a default Me, so callers need no check of their own.
vesk::gis::document::assignment::Me ItemPane::identity() const
{
    return identitySource ? identitySource() : vesk::gis::document::assignment::Me{};
}

void ItemPane::showFeature(uint64_t layerId, uint64_t featureIndex)
{
    m_layerId = layerId;
    m_featureIndex = featureIndex;
    rebuild();
}

// The form needs exactly one selected feature. The active layer is asked first, then the layers
// from the top down, skipping raster and service layers. If two features are selected in the
// active layer and one in another, the other layer's feature is shown; if no layer has exactly
// one, the form is emptied.
void ItemPane::followSelection()
{
    if (const vesk::gis::document::GisLayer *active = m_document->layerConst(m_document->activeId());
        active && active->selection.size() == 1) {
        showFeature(active->id, active->selection.front());
        return;
    }
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
        if (layer->selection.size() == 1 && !layer->raster && !layer->service) {
            showFeature(layer->id, layer->selection.front());
            return;
        }
    }
    m_layerId = 0;
    rebuild();
}

void ItemPane::showMessage(const QString &text)
{
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

// Rebuilds the whole form from the document. It runs on a new feature, on outside changes and
// after steps that alter several rows, so nothing typed but not yet saved survives it, and neither
// does a message.
void ItemPane::rebuild()
{
    // A widget can have only one layout, so the old one must go before a new QFormLayout is set on
    // m_form. Deleting a layout leaves its widgets alive, which is why they are removed separately
    // below.
    delete m_formLayout;
    m_formLayout = nullptr;
    for (QWidget *child : m_form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // The rebuild can run inside a signal of one of these editors, as when a search period is
        // chosen, so they are not deleted on the spot. Hiding takes them out of view until the
        // event loop deletes them.
        child->hide();
        child->deleteLater();
    }
    showMessage(QString());
    // Set again only by addItemAssignmentSection when the feature is a map item with an
    // assignment. Clearing it here keeps commitItemAssignment from writing to the previously shown
    // item.
    m_syncId.clear();
    const vesk::gis::document::GisLayer *layer = currentLayer();
    // Everything below, including the two assignment sections, relies on this check of layer and
    // index before it reads the feature.
    const bool shown = layer && !layer->raster && !layer->service && m_featureIndex < layer->features.features.size();
    m_empty->setVisible(!shown);
    m_title->setVisible(shown);
    m_subtitle->setVisible(shown);
    m_buttons->setVisible(shown);
    m_photo->hide();
    if (!shown) {
        fitWidth();
        return;
    }
    const vesk::gis::FeatureSet &set = layer->features;
    const vesk::gis::Feature &feature = set.features[m_featureIndex];
    const QString name = valueTextAt(feature, set.fieldIndex("name"));
    m_title->setText(name.isEmpty() ? QStringLiteral("Feature %1").arg(feature.id) : name);

    QString readout;
    switch (set.kind) {
    case GeometryKind::Point:
        if (const auto point = vesk::gis::measures::anchorPoint(feature.geometry))
            readout = QStringLiteral("%1, %2").arg(fixed6(point->lat), fixed6(point->lon));
        break;
    case GeometryKind::Line:
        readout = QString::fromStdString(geo::formatDistance(vesk::gis::measures::lineLength(feature.geometry), metricUnits));
        break;
    case GeometryKind::Polygon:
        readout =
            QStringLiteral("%1  ·  perimeter %2")
                .arg(QString::fromStdString(geo::formatArea(vesk::gis::measures::polygonArea(feature.geometry), metricUnits)),
                     QString::fromStdString(geo::formatDistance(vesk::gis::measures::perimeter(feature.geometry), metricUnits)));
        break;
    default: break;
    }
    m_subtitle->setText(QStringLiteral("%1  ·  %2").arg(layer->name, readout));

    m_formLayout = new QFormLayout(m_form);
    m_formLayout->setContentsMargins(14, 8, 14, 0);
    m_formLayout->setHorizontalSpacing(12);
    m_formLayout->setVerticalSpacing(8);

    // The pin list is offered only for point features of a map items layer. Elsewhere a field
    // called "symbol" gets a plain text line.
    const bool symbolList = set.kind == GeometryKind::Point && vesk::gis::document::isMapItemsLayer(*layer);
    const QColor itemColour = vesk::gis::document::colourFromText(valueTextAt(feature, set.fieldIndex("colour")), kSymbolColour);
    static const std::set<QString> plainTextKeys = {QStringLiteral("description"), QStringLiteral("instructions"),
                                                    QStringLiteral("prevefforts")};
    static const std::set<QString> choiceKeys = {
        QStringLiteral("resource"), QStringLiteral("priority"), QStringLiteral("status"),   QStringLiteral("podterrain"),
        QStringLiteral("podveg"),   QStringLiteral("podresp"),  QStringLiteral("opperiod"), QStringLiteral("assignment")};

    for (std::size_t f = 0; f < set.fields.size(); ++f) {
        const int column = int(f);
        const QString key = QString::fromStdString(set.fields[f].name);
        const QString lower = key.toLower();
        // The sync id links a map item to its extras, so it gets no row and cannot be edited here.
        if (lower == QLatin1String("sync_id"))
            continue;
        const QString value = valueTextAt(feature, column);
        QWidget *editor = nullptr;
        if (lower == QLatin1String("symbol") && symbolList) {
            auto *box = new QComboBox;
            box->setIconSize(QSize(22, 22));
            auto *model = qobject_cast<QStandardItemModel *>(box->model());
            for (const vesk::gis::document::PinGroup &group : vesk::gis::document::pinCatalog()) {
                box->addItem(group.title);
                if (model) {
                    // Group titles are rows of the same list. Without flags they cannot be picked,
                    // and they carry no data, unlike the pins, whose name is their data.
                    QStandardItem *header = model->item(box->count() - 1);
                    header->setFlags(Qt::NoItemFlags);
                    QFont bold = header->font();
                    bold.setWeight(QFont::Bold);
                    header->setFont(bold);
                }
                for (const vesk::gis::document::PinEntry &entry : group.entries)
                    box->addItem(pinIcon(entry.name, itemColour, 28), entry.label, entry.name);
            }
            // An unknown or empty symbol is shown as "pt_dot", but the stored value stays as it is
            // until the user picks a pin, because the signal is connected only after the index is
            // set.
            const QString chosen = vesk::gis::document::isKnownPin(value) ? value : QStringLiteral("pt_dot");
            const int row = box->findData(chosen, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
            box->setCurrentIndex(row >= 0 ? row : 0);
            connect(box, &QComboBox::currentIndexChanged, this, [this, box, column](int index) {
                // A group title has no data and so gives an empty name, which must not be stored
                // as a symbol.
                const QString name = box->itemData(index).toString();
                if (!name.isEmpty())
                    setField(column, name);
            });
            editor = box;
        } else if (lower == QLatin1String("colour")) {
            auto *button = new ColourButton(false);
            button->setColour(vesk::gis::document::colourFromText(value, kItemColour));
            button->changed = [this, button, column] { setField(column, vesk::gis::document::colourToText(button->colour())); };
            editor = button;
        } else if (plainTextKeys.count(lower)) {
            auto *text = new QPlainTextEdit(value);
            text->setFixedHeight(72);
            text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                               "border-radius: 4px; }")
                                    .arg(QStringLiteral("#2a3036"), QStringLiteral("#ffffff"), QStringLiteral("#2e353b")));
            // Saves on every change of the text. That works because setField holds back the
            // rebuild, so the editor and its cursor stay in place.
            connect(text, &QPlainTextEdit::textChanged, this, [this, text, column] { setField(column, text->toPlainText()); });
            editor = text;
        } else if (lower == QLatin1String("acknowledgedby")) {
            // Acknowledgement is shown as a label only; its value is written by the "Your team"
            // button and cleared when the status goes back.
            editor = vesk::ui::kit::makeValueLabel(value.isEmpty() ? QStringLiteral("not yet") : value);
        } else if (lower == QLatin1String("created") || lower == QLatin1String("acknowledgedat")) {
            editor = vesk::ui::kit::makeValueLabel(localStamp(value));
        } else if (lower == QLatin1String("photo")) {
            // A preview appears above the form only if the picture could be read. The button is
            // made either way and shows just the file name, "a.jpg" for "/photos/a.jpg".
            const QImage preview = photoPreview(value, QSize(300, 220));
            if (!preview.isNull()) {
                m_photo->setPixmap(QPixmap::fromImage(preview));
                m_photo->show();
            }
            auto *button = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("image")), QFileInfo(value).fileName());
            connect(button, &QPushButton::clicked, this, [this, value] {
                QString refusal;
                if (!openPhotoFile(value, refusal))
                    showMessage(refusal);
            });
            editor = button;
        } else if (choiceKeys.count(lower)) {
            editor = choiceEditor(column, lower, value);
        } else {
            auto *line = new QLineEdit(value);
            const bool isName = lower == QLatin1String("name");
            // editingFinished comes on Enter and again when the line loses focus, even with
            // nothing typed. The text is therefore compared with the value now in the document,
            // and only a difference is written.
            connect(line, &QLineEdit::editingFinished, this, [this, line, column] {
                const vesk::gis::document::GisLayer *now = currentLayer();
                if (!now || m_featureIndex >= now->features.features.size())
                    return;
                const QString stored = valueTextAt(now->features.features[m_featureIndex], column);
                if (line->text() == stored)
                    return;
                // On a refusal the line goes back to the stored value, while the message from
                // setField stays visible to explain why.
                if (!setField(column, line->text()))
                    line->setText(stored);
            });
            if (isName) {
                // textEdited fires for typing only, not for setText, so the title follows the
                // user's keys before the name is saved.
                connect(line, &QLineEdit::textEdited, this, [this](const QString &text) { m_title->setText(text); });
            }
            editor = line;
        }
        auto *label = new QLabel(fieldLabel(key));
        label->setProperty("role", QStringLiteral("caption"));
        label->setFont(uiFont(12, 400));
        m_formLayout->addRow(label, editor);
    }
    // These come after the field loop: the first inserts its button above all field rows, the
    // second appends its section at the end.
    addLayerAssignmentRow(*layer);
    addItemAssignmentSection(*layer);
    fitWidth();
}

void ItemPane::fitWidth()
{
    // The pane does not scroll sideways: it asks the side column for the
    // width its rows need (the button row, a field with its caption, a
    // photo), so no field or button is cut at the right.
    const int rows = m_scroll->widget()->minimumSizeHint().width();
    // The scroll bar's width is added whether or not the bar is showing, so its appearance does
    // not cover the rows: rows of 300 and a bar of 14 ask for 314.
    m_scroll->setMinimumWidth(rows + m_scroll->verticalScrollBar()->sizeHint().width());
}

// Builds the drop-down for a field with set choices, with a blank first row so that the value can
// be cleared. The choices come from the document's search periods, from the names in its
// assignment layers or from a fixed list by key.
QWidget *ItemPane::choiceEditor(int column, const QString &lower, const QString &value)
{
    auto *box = new QComboBox;
    box->addItem(QString());
    bool editable = false;
    if (lower == QLatin1String("opperiod")) {
        for (const vesk::gis::document::SearchPeriod &period : m_document->periods())
            box->addItem(period.name);
    } else if (lower == QLatin1String("assignment")) {
        // Collects the feature names of every layer whose name starts with "Assignments", topmost
        // layer first. Layers without a name field add nothing.
        for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirstConst()) {
            if (!layer->name.startsWith(QLatin1String("Assignments")))
                continue;
            const int nameColumn = layer->features.fieldIndex("name");
            if (nameColumn < 0)
                continue;
            for (const auto &feature : layer->features.features) {
                if (std::size_t(nameColumn) < feature.values.size())
                    box->addItem(vesk::gis::document::fieldValueText(feature.values[std::size_t(nameColumn)]));
            }
        }
    } else {
        box->addItems(vesk::gis::document::assignmentChoices().value(lower));
        // Lists from the fixed choices also take free text, except the status, since other code
        // compares it with known words.
        editable = lower != QLatin1String("status");
    }
    box->setEditable(editable);
    if (editable) {
        box->setCurrentText(value);
    } else {
        // A stored value that is not in the list, or differs in case, shows as the blank row. It
        // stays in the document until the user picks something.
        const int index = box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
        box->setCurrentIndex(index >= 0 ? index : 0);
    }
    // Connected after the starting value is set; otherwise merely opening the form would write to
    // the document.
    connect(box, &QComboBox::currentTextChanged, this,
            [this, column, lower](const QString &text) { choiceChanged(column, lower, text); });
    return box;
}

// The single way for the form to write a field. It checks layer, feature and column again,
// converts the text to the field's type and returns false with a message if that is refused. A
// column of -1 also gives false, without a message.
bool ItemPane::setField(int column, const QString &text)
{
    const vesk::gis::document::GisLayer *layer = currentLayer();
    if (!layer || m_featureIndex >= layer->features.features.size() || column < 0 ||
        std::size_t(column) >= layer->features.fields.size())
        return false;
    vesk::gis::document::FieldTextValue converted =
        vesk::gis::document::valueFromFieldText(text, layer->features.fields[std::size_t(column)].type);
    if (converted.refused()) {
        showMessage(converted.refusal);
        return false;
    }
    showMessage(QString());
    // The flag is set to false afterwards, not to its former value. A caller that holds m_updating
    // over several steps must therefore not call setField in between, or the guard ends early.
    m_updating = true;
    m_document->setValue(m_layerId, m_featureIndex, column, std::move(converted.value));
    m_updating = false;
    return true;
}

// Saves the choice, then carries out what follows from it: a status changes the acknowledgement
// stamps, a search period the colour.
void ItemPane::choiceChanged(int column, const QString &lowerKey, const QString &text)
{
    setField(column, text);
    const vesk::gis::document::GisLayer *layer = currentLayer();
    if (!layer)
        return;
    if (lowerKey == QLatin1String("status")) {
        // Going back to a status before acknowledgement, such as "Draft", empties both stamps, so
        // the feature does not name someone who acknowledged it. Columns the layer lacks are
        // passed over.
        if (!vesk::gis::document::isAcknowledgedOrLater(text)) {
            for (const char *stamp : {"AcknowledgedBy", "AcknowledgedAt"}) {
                const int stampColumn = layer->features.fieldIndex(stamp);
                if (stampColumn >= 0)
                    setField(stampColumn, QString());
            }
        }
        // The stamps and the "Your team" button depend on the status and must be drawn again. The
        // zero timer waits until the combo box has finished its signal.
        QTimer::singleShot(0, this, [this] { rebuild(); });
    } else if (lowerKey == QLatin1String("opperiod")) {
        const auto colour = m_document->periodColour(text);
        const int colourColumn = layer->features.fieldIndex("colour");
        // The feature takes the colour of its period. The rebuild is needed only if a colour was
        // written, because setField does not refresh the colour button.
        if (colour && colourColumn >= 0) {
            setField(colourColumn, vesk::gis::document::colourToText(*colour));
            rebuild();
        }
    }
}

// Adds a button for the next step of a feature in an "Assignments" layer, if the status, the
// assignee and the user's identity allow one. It reads the feature without checking the index, so
// it must be called from rebuild after its check.
void ItemPane::addLayerAssignmentRow(const vesk::gis::document::GisLayer &layer)
{
    if (!layer.name.startsWith(QLatin1String("Assignments")))
        return;
    const auto &set = layer.features;
    const auto &feature = set.features[m_featureIndex];
    const int statusColumn = set.fieldIndex("Status");
    const QString status = valueTextAt(feature, statusColumn);
    const QString assignee = valueTextAt(feature, set.fieldIndex("AssignedTo"));
    const auto action = vesk::gis::document::nextAssignmentAction(status, assignee, identity());
    // Without a status field there is nowhere to store the next step, so no button is offered even
    // if an action was found.
    if (statusColumn < 0 || !action)
        return;
    auto *button = actionButton(QStringLiteral("check"), action->buttonText);
    const QString next = action->nextStatus;
    connect(button, &QPushButton::clicked, this, [this, statusColumn, next] { advanceLayerAssignment(statusColumn, next); });
    m_formLayout->insertRow(0, vesk::ui::kit::makeCaptionLabel(QStringLiteral("Your team")), button);
}

void ItemPane::advanceLayerAssignment(int statusColumn, const QString &nextStatus)
{
    if (!currentLayer())
        return;
    if (nextStatus == QLatin1String("Acknowledged")) {
        // The pane rebuilds once below, not for each new field.
        m_updating = true;
        // The stamp fields go in before any value is written, because setField accepts only
        // existing columns. The returned indices are the columns to fill.
        const int by = m_document->addField(m_layerId, QStringLiteral("AcknowledgedBy"), vesk::gis::FieldType::Text);
        const int at = m_document->addField(m_layerId, QStringLiteral("AcknowledgedAt"), vesk::gis::FieldType::Text);
        m_updating = false;
        setField(by, vesk::gis::document::acknowledgerName(identity()));
        setField(at, vesk::gis::document::assignmentTimestampNow());
    }
    setField(statusColumn, nextStatus);
    // Deferred because this runs inside the click of a button that the rebuild removes.
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

// Adds the assignment rows for a map item. Its assignment is not in the layer's fields but in the
// "sar" object of the extras, found by sync id; an item without an id, or of another type, gets no
// section.
void ItemPane::addItemAssignmentSection(const vesk::gis::document::GisLayer &layer)
{
    if (!vesk::gis::document::isMapItemsLayer(layer))
        return;
    const auto &feature = layer.features.features[m_featureIndex];
    const QString syncId = valueTextAt(feature, layer.features.fieldIndex("sync_id"));
    if (syncId.isEmpty())
        return;
    const nlohmann::json extras = vesk::gis::document::mapItemExtras(syncId.toStdString());
    const QString type = jsonText(extras, "type");
    // "assignment" has ten letters, so that word alone passes, as does any longer type that begins
    // with it.
    if (type.size() < 10 || !type.startsWith(QLatin1String("assignment")))
        return;
    m_syncId = syncId;
    // Missing or malformed data becomes an empty object, so the rows start blank and the first
    // commit creates "sar".
    nlohmann::json sar = nlohmann::json::object();
    if (const auto found = extras.find("sar"); found != extras.end() && found->is_object())
        sar = *found;

    m_formLayout->addRow(vesk::ui::kit::makeSectionRow(QStringLiteral("Search assignment")));
    auto *status = new QComboBox;
    status->addItems(vesk::gis::document::assignmentStatuses());
    const QString current = jsonText(sar, "Status");
    // No status counts as "Draft". An unknown one gives index -1, which the maximum raises to 0,
    // the first status in the list.
    status->setCurrentIndex(std::max<int>(
        0, int(vesk::gis::document::assignmentStatuses().indexOf(current.isEmpty() ? QStringLiteral("Draft") : current))));
    // Each handler owns a copy of the assignment as it was when the form was built. The rebuild
    // after each commit gives all of them fresh copies, so that one does not write back old values
    // over another's change.
    connect(status, &QComboBox::currentTextChanged, this, [this, sar](const QString &text) mutable {
        sar["Status"] = text.toStdString();
        commitItemAssignment(sar);
    });
    m_formLayout->addRow(vesk::ui::kit::makeCaptionLabel(QStringLiteral("Status")), status);

    auto *assigned = new QLineEdit(jsonText(sar, "AssignedTo"));
    assigned->setPlaceholderText(QStringLiteral("Team callsign, e.g. Team 3"));
    connect(assigned, &QLineEdit::editingFinished, this, [this, sar, assigned]() mutable {
        // Spaces at the ends do not count as an edit: " Team 3 " equals a stored "Team 3". The
        // handler's own copy is updated before the commit, so a second editingFinished before the
        // rebuild writes nothing.
        const QString text = assigned->text().trimmed();
        if (text == jsonText(sar, "AssignedTo"))
            return;
        sar["AssignedTo"] = text.toStdString();
        commitItemAssignment(sar);
    });
    m_formLayout->addRow(vesk::ui::kit::makeCaptionLabel(QStringLiteral("Assigned to")), assigned);

    const QString line = vesk::gis::document::assignmentStatusText(
        jsonText(sar, "Status"), jsonText(sar, "AssignedTo"), jsonText(sar, "AcknowledgedBy"), jsonText(sar, "AcknowledgedAt"));
    if (!line.isEmpty())
        m_formLayout->addRow(vesk::ui::kit::makeHintLabel(line));
    if (const auto action =
            vesk::gis::document::nextAssignmentAction(jsonText(sar, "Status"), jsonText(sar, "AssignedTo"), identity())) {
        auto *button = actionButton(QStringLiteral("check"), action->buttonText);
        const QString next = action->nextStatus;
        connect(button, &QPushButton::clicked, this, [this, sar, next] { advanceItemAssignment(sar, next); });
        m_formLayout->addRow(vesk::ui::kit::makeCaptionLabel(QStringLiteral("Your team")), button);
    }
}

// Takes the assignment by value and changes the copy. The name and time are stamped only on the
// step to "Acknowledged"; later steps carry the existing stamps along.
void ItemPane::advanceItemAssignment(nlohmann::json sar, const QString &nextStatus)
{
    sar["Status"] = nextStatus.toStdString();
    if (nextStatus == QLatin1String("Acknowledged")) {
        sar["AcknowledgedBy"] = vesk::gis::document::acknowledgerName(identity()).toStdString();
        sar["AcknowledgedAt"] = vesk::gis::document::assignmentTimestampNow().toStdString();
    }
    commitItemAssignment(std::move(sar));
}

// Stores the edited assignment of the shown map item. It does nothing without m_syncId, which is
// set only while an assignment section is on the form.
void ItemPane::commitItemAssignment(nlohmann::json sar)
{
    if (m_syncId.isEmpty())
        return;
    // The extras are read afresh and only "sar" is replaced, so the item's other keys keep their
    // current values.
    nlohmann::json extras = vesk::gis::document::mapItemExtras(m_syncId.toStdString());
    // The same rule as for layer assignments: a status before acknowledgement keeps no stamps.
    // Here the keys are removed instead of being emptied.
    if (!vesk::gis::document::isAcknowledgedOrLater(jsonText(sar, "Status"))) {
        sar.erase("AcknowledgedBy");
        sar.erase("AcknowledgedAt");
    }
    extras["sar"] = std::move(sar);
    m_updating = true;
    m_document->setItemExtras(m_layerId, m_syncId.toStdString(), extras);
    m_updating = false;
    // One rebuild after the write replaces the one held back by m_updating, and it runs once the
    // sending editor's signal is over.
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

// Deletes the shown feature after asking. Layer and index are checked before the question, so that
// it is not asked for nothing, and again after it, since the document may have changed while the
// box was open.
void ItemPane::deleteFeature()
{
    const vesk::gis::document::GisLayer *layer = currentLayer();
    if (!layer || m_featureIndex >= layer->features.features.size())
        return;
    if (!confirmDelete || !confirmDelete(this))
        return;
    layer = currentLayer(); // the question ran the event loop
    if (!layer || m_featureIndex >= layer->features.features.size())
        return;
    m_document->removeFeatures(m_layerId, {m_featureIndex});
    // After the removal the old index would name the following feature, or none. Dropping the
    // layer id empties the form, so a further click on Delete cannot hit that neighbour.
    m_layerId = 0;
    rebuild();
}

} // namespace vesk::app::workbench::panes
