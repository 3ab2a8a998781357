/*
 * Keeps a form of controls and the stored style of one layer in step, in both directions.
 * rebuild() copies the style of the layer named by m_layerId into the controls; apply() reads the
 * controls into a copy of that style and hands it to the document. m_updating is set during the
 * first so that the controls' change signals do not start the second. The layer is looked up by id
 * for each operation rather than kept as a pointer, so a removed layer shows up as null. The
 * legend is drawn from the stored style and follows each write.
 */
#include "app/workbench/panes/PaneColumn.h"
#include "app/workbench/panes/SymbologyPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

#include "ui/kit/ChoiceBox.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "ui/kit/InterfaceFont.h"
#include "app/workbench/panes/ColourButton.h"
#include "gis/measures/ColourRamps.h"
#include "gis/measures/FieldStatistics.h"
#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"

namespace vesk::app::workbench::panes {

namespace {

// Caps the rows built for a layer with many classes: 55 entries give 40 rows and the line "… and
// 15 more".
constexpr std::size_t kLegendRows = 40;

QFormLayout *makeForm(QWidget *owner, int top)
{
    auto *form = new QFormLayout(owner);
    form->setContentsMargins(14, top, 14, 0);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

// Selects an entry by its data, not its position. With no match the first entry is taken, or none
// in an empty box, so the box may then show something other than what the style holds.
void selectByData(QComboBox *box, const QVariant &data)
{
    const int index = box->findData(data);
    box->setCurrentIndex(index >= 0 ? index : (box->count() ? 0 : -1));
}

// Needs at least 48 colours, one for each pixel column.
QIcon rampIcon(const std::vector<QColor> &columns)
{
    QImage image(48, 12, QImage::Format_RGB32);
    for (int x = 0; x < 48; ++x) {
        const QRgb rgb = columns[std::size_t(x)].rgb();
        for (int y = 0; y < 12; ++y)
            image.setPixel(x, y, rgb);
    }
    return QIcon(QPixmap::fromImage(image));
}

QColor toQColor(const vesk::gis::measures::Rgb &c) { return QColor(c.r, c.g, c.b); }

} // namespace

SymbologyPane::SymbologyPane(vesk::gis::document::GisDocument *document, vesk::map::document::GisMap *map, QWidget *parent)
    : QWidget(parent), m_document(document), m_map(map)
{
    QVBoxLayout *column = makePaneColumn(this).column;

    m_title = new QLabel(QStringLiteral("Choose a layer in Contents"));
    m_title->setProperty("role", QStringLiteral("value"));
    m_title->setFont(uiFont(12, 600));
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_title->setWordWrap(true);
    m_title->setContentsMargins(14, 12, 14, 0);
    column->addWidget(m_title);
    column->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Symbology")));

    auto *symbolBox = new QWidget;
    m_symbolForm = makeForm(symbolBox, 0);
    column->addWidget(symbolBox);

    m_renderer = new vesk::ui::kit::ChoiceBox;
    const char *renderers[] = {"Single symbol", "Unique values", "Graduated colors", "Color from a field"};
    // The entry data is the renderer number that the style stores and updateRows() tests: 0 single
    // symbol, 1 unique values, 2 graduated colours, 3 colour from a field.
    for (int i = 0; i < 4; ++i)
        m_renderer->addItem(QString::fromLatin1(renderers[i]), i);
    addFormRow(m_symbolForm, QStringLiteral("Draw with"), m_renderer);
    m_field = new vesk::ui::kit::ChoiceBox;
    addFormRow(m_symbolForm, QStringLiteral("Field"), m_field);
    m_fill = new ColourButton(true);
    addFormRow(m_symbolForm, QStringLiteral("Fill"), m_fill);
    m_fillOpacity = new QSlider(Qt::Horizontal);
    m_fillOpacity->setRange(0, 255);
    addFormRow(m_symbolForm, QStringLiteral("Fill opacity"), m_fillOpacity);
    m_outline = new ColourButton(true);
    addFormRow(m_symbolForm, QStringLiteral("Outline"), m_outline);
    m_width = new QDoubleSpinBox;
    m_width->setRange(0, 20);
    m_width->setSingleStep(0.5);
    m_width->setSuffix(QStringLiteral(" px"));
    addFormRow(m_symbolForm, QStringLiteral("Width"), m_width);
    m_size = new QDoubleSpinBox;
    m_size->setRange(4, 64);
    m_size->setSingleStep(1);
    m_size->setSuffix(QStringLiteral(" px"));
    addFormRow(m_symbolForm, QStringLiteral("Size"), m_size);
    m_shape = new vesk::ui::kit::ChoiceBox;
    const char *shapes[] = {"Circle", "Square", "Triangle", "Diamond", "Star", "Pin", "Cross"};
    // The same number picks the preview marker and is stored as style.shape, so the order of the
    // names must follow the numbering of markerImage().
    for (int i = 0; i < 7; ++i) {
        QImage marker = vesk::map::document::GisMap::markerImage(i, QColor(0xd9, 0x78, 0x24), Qt::white, 14, 2);
        marker.setDevicePixelRatio(2);
        m_shape->addItem(QIcon(QPixmap::fromImage(marker)), QString::fromLatin1(shapes[i]), i);
    }
    addFormRow(m_symbolForm, QStringLiteral("Shape"), m_shape);
    m_ramp = new vesk::ui::kit::ChoiceBox;
    m_ramp->setIconSize(QSize(48, 12));
    {
        // Each swatch has 48 columns. The categorical one shows eight colours of 6 pixels (x / 6
        // runs from 0 to 7), the others 24 ramp steps of 2 pixels (x / 2 runs from 0 to 23).
        std::vector<QColor> columns(48);
        for (int x = 0; x < 48; ++x)
            columns[std::size_t(x)] = toQColor(vesk::gis::measures::categoricalColour(std::size_t(x / 6)));
        m_ramp->addItem(rampIcon(columns), QStringLiteral("Categorical"));
        for (const std::string &name : vesk::gis::measures::colourRampNames()) {
            const auto colours = vesk::gis::measures::colourRamp(name, 24);
            for (int x = 0; x < 48; ++x)
                columns[std::size_t(x)] = toQColor(colours[std::size_t(x / 2)]);
            // Ramp entries carry no data: their text is the name stored in the style, so rewording
            // an entry would change what is saved.
            m_ramp->addItem(rampIcon(columns), QString::fromStdString(name));
        }
    }
    addFormRow(m_symbolForm, QStringLiteral("Colors"), m_ramp);

    m_classification = new QWidget;
    auto *classForm = makeForm(m_classification, 8);
    m_method = new vesk::ui::kit::ChoiceBox;
    m_method->addItem(QStringLiteral("Natural breaks (Jenks)"), 2);
    m_method->addItem(QStringLiteral("Quantile"), 1);
    m_method->addItem(QStringLiteral("Equal interval"), 0);
    m_method->addItem(QStringLiteral("Standard deviation"), 3);
    addFormRow(classForm, QStringLiteral("Method"), m_method);
    m_classes = new QSpinBox;
    m_classes->setRange(2, 12);
    addFormRow(classForm, QStringLiteral("Classes"), m_classes);
    column->addWidget(m_classification);

    auto *legendBox = new QWidget;
    m_legend = new QVBoxLayout(legendBox);
    m_legend->setContentsMargins(14, 8, 14, 0);
    m_legend->setSpacing(3);
    column->addWidget(legendBox);

    column->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Labels")));
    auto *labelBox = new QWidget;
    auto *labelForm = makeForm(labelBox, 0);
    m_labelField = new vesk::ui::kit::ChoiceBox;
    addFormRow(labelForm, QStringLiteral("Label with"), m_labelField);
    m_labelSize = new QSpinBox;
    m_labelSize->setRange(8, 36);
    m_labelSize->setSuffix(QStringLiteral(" px"));
    addFormRow(labelForm, QStringLiteral("Size"), m_labelSize);
    m_labelColour = new ColourButton(false);
    addFormRow(labelForm, QStringLiteral("Color"), m_labelColour);
    m_halo = new QCheckBox(QStringLiteral("Dark halo"));
    m_halo->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("contrast")));
    addFormRow(labelForm, QString(), m_halo);
    column->addWidget(labelBox);

    column->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Display")));
    auto *displayBox = new QWidget;
    auto *displayForm = makeForm(displayBox, 0);
    m_opacity = new QSlider(Qt::Horizontal);
    m_opacity->setRange(0, 100);
    addFormRow(displayForm, QStringLiteral("Layer opacity"), m_opacity);
    column->addWidget(displayBox);
    column->addStretch(1);

    // The first group of controls affects how features are classed or coloured by class, so it
    // forces a reclassification; the second changes only the look or the labels. The connections
    // come after the boxes are filled, so filling them does not call apply().
    const auto reclassifying = [this] { apply(true); };
    const auto plain = [this] { apply(false); };
    connect(m_renderer, &QComboBox::currentIndexChanged, this, reclassifying);
    connect(m_field, &QComboBox::currentIndexChanged, this, reclassifying);
    connect(m_ramp, &QComboBox::currentIndexChanged, this, reclassifying);
    connect(m_method, &QComboBox::currentIndexChanged, this, reclassifying);
    connect(m_classes, &QSpinBox::valueChanged, this, reclassifying);
    connect(m_fillOpacity, &QSlider::sliderReleased, this, plain);
    connect(m_width, &QDoubleSpinBox::valueChanged, this, plain);
    connect(m_size, &QDoubleSpinBox::valueChanged, this, plain);
    connect(m_shape, &QComboBox::currentIndexChanged, this, plain);
    connect(m_labelField, &QComboBox::currentIndexChanged, this, plain);
    connect(m_labelSize, &QSpinBox::valueChanged, this, plain);
    connect(m_halo, &QCheckBox::toggled, this, plain);
    m_fill->changed = plain;
    m_outline->changed = plain;
    m_labelColour->changed = plain;
    // The opacity belongs to the layer and not to its style, so it bypasses apply() and needs its
    // own m_updating guard. The document takes a fraction: 45 becomes 0.45.
    connect(m_opacity, &QSlider::valueChanged, this, [this](int value) {
        if (m_updating || !m_document->layer(m_layerId))
            return;
        m_document->setOpacity(m_layerId, value / 100.0);
    });
    connect(document, &vesk::gis::document::GisDocument::activeChanged, this, [this](uint64_t id) {
        if (isVisible() && id != 0)
            setLayer(id);
    });
    // When the shown layer is gone, its id is dropped first; rebuild() then disables the pane and
    // empties the legend.
    connect(document, &vesk::gis::document::GisDocument::layersChanged, this, [this] {
        if (m_layerId != 0 && !m_document->layer(m_layerId)) {
            m_layerId = 0;
            rebuild();
        }
    });
    rebuild();
}

SymbologyPane::~SymbologyPane() = default;

QWidget *SymbologyPane::addFormRow(QFormLayout *form, const QString &label, QWidget *field)
{
    auto *caption = new QLabel(label);
    caption->setProperty("role", QStringLiteral("caption"));
    caption->setFont(uiFont(12, 400));
    form->addRow(caption, field);
    return field;
}

void SymbologyPane::setLayer(uint64_t id)
{
    m_layerId = id;
    rebuild();
}

void SymbologyPane::rebuild()
{
    // Clearing, filling and setting the controls emits change signals. Without the flag, apply()
    // would write half-filled controls over the style being read.
    m_updating = true;
    const vesk::gis::document::GisLayer *layer = m_document->layer(m_layerId);
    // Raster and service layers are not styled here: the pane is disabled but still shows their
    // name. The flag has to be cleared on this path too, or later edits would be ignored.
    if (!layer || layer->raster || layer->service) {
        setEnabled(false);
        m_title->setText(layer ? layer->name : QStringLiteral("Choose a layer in Contents"));
        m_updating = false;
        rebuildLegend();
        return;
    }
    setEnabled(true);
    m_title->setText(layer->name);
    const vesk::gis::document::LayerStyle &style = layer->style;
    selectByData(m_renderer, style.renderer);
    m_field->clear();
    m_labelField->clear();
    // Comes first so that a label field the layer does not have falls back to no labels instead of
    // to the first field.
    m_labelField->addItem(QStringLiteral("(no labels)"), QString());
    for (const auto &field : layer->features.fields) {
        const QString name = QString::fromStdString(field.name);
        m_field->addItem(name, name);
        m_labelField->addItem(name, name);
    }
    selectByData(m_field, style.field);
    selectByData(m_labelField, style.labelField);
    // The fill is split over two controls, an opaque colour on the button and the alpha on the
    // slider. A fill with alpha 128 shows its opaque colour and a slider at 128; apply() joins
    // them again.
    QColor opaqueFill = style.fill;
    opaqueFill.setAlpha(255);
    m_fill->setColour(opaqueFill);
    m_fillOpacity->setValue(style.fill.alpha());
    m_outline->setColour(style.stroke);
    m_width->setValue(style.width);
    m_size->setValue(style.size);
    selectByData(m_shape, style.shape);
    const int ramp = m_ramp->findText(style.ramp, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_ramp->setCurrentIndex(ramp >= 0 ? ramp : 0);
    selectByData(m_method, style.method);
    m_classes->setValue(style.classes);
    m_labelSize->setValue(style.labelSize);
    m_labelColour->setColour(style.labelColour);
    m_halo->setChecked(style.labelHalo);
    // Rounded because the product can fall just short: 0.29 * 100.0 is slightly below 29, and a
    // plain cast would give 28.
    m_opacity->setValue(int(std::lround(layer->opacity * 100.0)));
    m_updating = false;
    updateRows();
    rebuildLegend();
}

void SymbologyPane::apply(bool forceReclassify)
{
    if (m_updating)
        return;
    const vesk::gis::document::GisLayer *layer = m_document->layer(m_layerId);
    if (!layer)
        return;
    // Starting from a copy keeps the value of any style member that has no control here.
    vesk::gis::document::LayerStyle style = layer->style;
    const int renderer = m_renderer->currentData().toInt();
    const QString field = m_field->currentData().toString();
    const QString ramp = m_ramp->currentText();
    const int method = m_method->currentData().toInt();
    const int classes = m_classes->value();
    // Must be worked out before the copy is overwritten below. It also catches differences the
    // edited control did not cause: a stored class count of 15 is clamped to 12 by the spin box,
    // so even a width edit then reclassifies.
    const bool changed = renderer != style.renderer || field != style.field || ramp != style.ramp || method != style.method ||
                         classes != style.classes;
    style.renderer = renderer;
    style.field = field;
    style.ramp = ramp;
    style.method = method;
    style.classes = classes;
    QColor fill = m_fill->colour();
    fill.setAlpha(m_fillOpacity->value());
    style.fill = fill;
    style.stroke = m_outline->colour();
    style.width = m_width->value();
    style.size = m_size->value();
    style.shape = m_shape->currentData().toInt();
    style.labelField = m_labelField->currentData().toString();
    style.labelSize = m_labelSize->value();
    style.labelColour = m_labelColour->colour();
    style.labelHalo = m_halo->isChecked();
    updateRows();
    // rebuildLegend() reads the layer's stored style, so it has to follow setStyle(); updateRows()
    // needs only the renderer box and the layer kind and can run earlier.
    m_document->setStyle(m_layerId, std::move(style), forceReclassify || changed);
    rebuildLegend();
}

// Here r is the renderer number and k the feature kind, 0 without a layer. With r 2 and k 3 the
// visible rows are Field, Fill opacity, Outline, Width and Colors plus the classification block.
// Hidden controls keep their values, and apply() still writes them.
void SymbologyPane::updateRows()
{
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_layerId);
    const int r = m_renderer->currentData().toInt();
    const int k = layer ? int(layer->features.kind) : 0;
    m_symbolForm->setRowVisible(m_field, r != 0);
    m_symbolForm->setRowVisible(m_fill, r == 0 && k != 2);
    m_symbolForm->setRowVisible(m_fillOpacity, k == 3);
    m_symbolForm->setRowVisible(m_size, k == 1);
    m_symbolForm->setRowVisible(m_shape, k == 1);
    m_symbolForm->setRowVisible(m_width, k != 1);
    m_symbolForm->setRowVisible(m_ramp, r == 1 || r == 2);
    m_classification->setVisible(r == 2);
}

void SymbologyPane::rebuildLegend()
{
    // Deleting a layout item does not delete its widget, so the widget is released separately,
    // through the event loop. Clearing comes before the checks below, so a layer without a legend
    // leaves no old rows behind.
    while (QLayoutItem *item = m_legend->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const vesk::gis::document::GisLayer *layer = m_document->layerConst(m_layerId);
    if (!layer || layer->raster || layer->service || layer->style.renderer == 0 || !m_map)
        return;
    const auto entries = m_map->legendEntries(*layer);
    const std::size_t shown = std::min(entries.size(), kLegendRows);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto &entry = entries[i];
        auto *row = new QWidget;
        auto *box = new QHBoxLayout(row);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        // The colours come from the entry, while width, size and shape are the same for the whole
        // layer.
        const vesk::map::document::SwatchStyle swatch{entry.stroke, layer->style.width, entry.fill, layer->style.size,
                                                      layer->style.shape};
        auto *picture = new QLabel;
        picture->setFixedSize(16, 16);
        picture->setPixmap(QPixmap::fromImage(vesk::map::document::GisMap::legendSwatch(swatch, layer->features.kind, 16)));
        box->addWidget(picture);
        auto *text = new QLabel(entry.label);
        text->setFont(uiFont(12, 400));
        box->addWidget(text, 1);
        m_legend->addWidget(row);
    }
    if (entries.size() > kLegendRows) {
        auto *more = new QLabel(QStringLiteral("… and %1 more").arg(entries.size() - kLegendRows));
        more->setProperty("role", QStringLiteral("hint"));
        more->setFont(uiFont(12, 400));
        more->setWordWrap(true);
        m_legend->addWidget(more);
    }
}

// Walks the layout rather than the child widgets, so rows still waiting for deletion are not
// listed. The hint is itself a QLabel; an entry row is a plain widget holding the picture and then
// the caption, so its last label has the text.
QStringList SymbologyPane::legendTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_legend->count(); ++i) {
        QWidget *row = m_legend->itemAt(i)->widget();
        if (auto *hint = qobject_cast<QLabel *>(row)) {
            texts << hint->text();
            continue;
        }
        const auto labels = row->findChildren<QLabel *>();
        if (!labels.isEmpty())
            texts << labels.back()->text();
    }
    return texts;
}

} // namespace vesk::app::workbench::panes
