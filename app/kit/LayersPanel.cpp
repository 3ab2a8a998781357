/*
 * Builds a page of rows from top to bottom, in the order the owner calls the add methods.
 * addBasemapPicker, addTerrainRow and addTilesetGroup also create the empty columns that
 * addArchive and addTilesetRow fill later, so they have to run first. Rows that can be removed are
 * kept in m_rowsByKey under their path or URL, which blocks duplicates and lets removeArchive find
 * them. A remove button only emits a signal; the row stays until the owner answers with
 * removeArchive.
 */
#include "app/kit/LayersPanel.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "ui/kit/RowAction.h"
#include "ui/kit/InterfaceFont.h"

#include <QAction>
#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk::app::kit {
namespace {

const QColor kRowIcon(0xe6, 0xe9, 0xed);

QLabel *makeIconLabel(const char *name, int size, const QColor &colour)
{
    auto *label = new QLabel;
    label->setPixmap(vesk::ui::kit::iconPixmap(QString::fromLatin1(name), size, colour));
    label->setFixedSize(size, size);
    return label;
}

// The labels come back empty through the references, and the column has no parent yet. They get
// their parent widget when the caller adds the column to a layout installed on one.
QVBoxLayout *makeTextColumn(QLabel *&title, QLabel *&detail)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    title = new QLabel;
    // Without PlainText a QLabel guesses the format, and a name containing tags would be rendered
    // as markup.
    title->setTextFormat(Qt::PlainText);
    title->setFont(uiFont(12, 400));
    detail = new QLabel;
    detail->setTextFormat(Qt::PlainText);
    detail->setFont(uiFont(11, 400));
    detail->setProperty("role", QStringLiteral("caption"));
    detail->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(detail);
    return column;
}

// Lays out a row of the archive and tileset lists: an 18-pixel icon, then
// the title over a detail line taking the rest of the width. Whatever
// follows goes into the returned layout.
QHBoxLayout *layOutItemRow(QWidget *row, const QMargins &margins, const char *icon, const QString &titleText,
                           const QString &detailText)
{
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(margins);
    layout->setSpacing(10);
    layout->addWidget(makeIconLabel(icon, 18, kRowIcon));
    QLabel *title = nullptr;
    QLabel *detail = nullptr;
    // The stretch of 1 gives the text the spare width, so a button appended by the caller ends up
    // at the right edge.
    layout->addLayout(makeTextColumn(title, detail), 1);
    title->setText(titleText);
    detail->setText(detailText);
    return layout;
}

// The group starts empty and marks a fixed place in the page, so rows added much later still
// appear under the right header.
QWidget *makeRowGroup(QVBoxLayout *&group)
{
    auto *widget = new QWidget;
    group = vesk::ui::kit::makeColumn(widget, {6, 0, 6, 0}, 0);
    return widget;
}

QToolButton *makeRemoveButton(QHBoxLayout *row, const QString &tip)
{
    QToolButton *button = vesk::ui::kit::makeRowActionButton(QStringLiteral("close"), tip);
    button->setObjectName(QStringLiteral("RowRemove"));
    row->addWidget(button, 0, Qt::AlignTop);
    return button;
}

void showCheckGlyph(QLabel *label, bool checked)
{
    const QColor accent(0xd9, 0x78, 0x24);
    const QColor white(0xff, 0xff, 0xff);
    const QIcon icon = checked ? vesk::ui::kit::tintedIcon(QStringLiteral("check_box"), accent, accent, accent)
                               : vesk::ui::kit::tintedIcon(QStringLiteral("check_box_outline_blank"), white, white, white);
    label->setPixmap(icon.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off));
    // A pixmap does not tell which glyph it holds, so the name is kept as a property too.
    label->setProperty("checkGlyph", checked ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"));
}

// The root layout has no margins per row, so a row that needs its own insets gets them from this
// holder.
QWidget *wrapRow(QWidget *inner, int left, int right, int bottom)
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(left, 0, right, bottom);
    layout->addWidget(inner);
    return holder;
}

} // namespace

// The stretch goes in first and stays last, which packs the rows against the top when the panel is
// taller than its content.
LayersPanel::LayersPanel(QWidget *parent) : QWidget(parent)
{
    m_rootLayout = vesk::ui::kit::makeColumn(this, {0, 0, 0, 12}, 0);
    m_rootLayout->addStretch(1);
}

LayersPanel::~LayersPanel() = default;

// Inserts just above the closing stretch: with only the stretch the count is 1 and the row goes to
// index 0; with three rows it is 4 and the row goes to index 3. This relies on nothing else being
// appended to the root layout.
void LayersPanel::addRow(QWidget *row) { m_rootLayout->insertWidget(m_rootLayout->count() - 1, row); }

void LayersPanel::addSection(const QString &title, QAction *action)
{
    QToolButton *add = nullptr;
    if (action) {
        // The tool tip is read once here; a later change to the action's tool tip is not followed.
        add = vesk::ui::kit::makeRowActionButton(QStringLiteral("add"), action->toolTip());
        add->setObjectName(QStringLiteral("SectionAdd"));
        connect(add, &QToolButton::clicked, action, &QAction::trigger);
    }
    addRow(vesk::ui::kit::makeSectionRow(title, add));
}

void LayersPanel::addBasemapPicker(std::function<void()> onClick)
{
    auto *picker = new vesk::ui::kit::kit::ClickRow(QStringLiteral("Picker"));
    picker->setToolTip(tr("Change the basemap"));
    auto *layout = vesk::ui::kit::makeRow(picker, {10, 7, 8, 7}, 10);
    layout->addWidget(makeIconLabel("map", 20, kRowIcon));
    layout->addLayout(makeTextColumn(m_pickerTitle, m_pickerDetail), 1);
    layout->addWidget(makeIconLabel("arrow_drop_down", 22, kRowIcon));
    picker->onClick = std::move(onClick);
    auto *holder = new QWidget;
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(10, 0, 10, 2);
    holderLayout->addWidget(picker);
    addRow(holder);
    // The offline map archives get their column directly below the picker.
    addRow(makeRowGroup(m_mapArchiveGroup));
}

void LayersPanel::setBasemapCaption(const QString &title, const QString &detail)
{
    // The two labels exist only after addBasemapPicker, so an earlier caption is dropped, not
    // stored.
    if (!m_pickerTitle)
        return;
    m_pickerTitle->setText(title);
    m_pickerTitle->setFont(uiFont(12, 600));
    m_pickerDetail->setText(detail);
    // An empty detail line would still take up height, so it is hidden and shown again once there
    // is text.
    m_pickerDetail->setVisible(!detail.isEmpty());
}

void LayersPanel::addArchive(const QString &path, const QString &id, const QString &name, const QString &details)
{
    const bool map = !id.isEmpty();
    // The id picks both the column and the behaviour: with an id the row goes under the picker and
    // a click emits basemapChosen, without one it goes under the terrain row and its body does not
    // react to clicks.
    QVBoxLayout *group = map ? m_mapArchiveGroup : m_terrainArchiveGroup;
    if (!group || m_rowsByKey.contains(path))
        return;
    auto *row = new vesk::ui::kit::kit::ClickRow(QStringLiteral("ArchiveRow"));
    // The arg overload with three strings fills all markers in one pass, so a path that itself
    // contains "%2" is not altered by the details.
    row->setToolTip(QStringLiteral("%1\n%2%3")
                        .arg(QDir::toNativeSeparators(path), details, map ? tr("\nClick to use it as the basemap.") : QString()));
    if (map) {
        // onClick is a plain std::function, not a connection, so Qt does not drop it when the
        // panel is destroyed. The QPointer turns a late call into nothing.
        QPointer<LayersPanel> self(this);
        row->onClick = [self, id] {
            if (self)
                emit self->basemapChosen(id);
        };
    } else {
        row->setCursor(Qt::ArrowCursor);
    }
    // With details "12 MB" a map row reads "Offline map", a middle dot, then "12 MB".
    const QString detail = (map ? tr("Offline map  \u00b7  %1") : tr("Terrain archive  \u00b7  %1")).arg(details);
    QHBoxLayout *layout = layOutItemRow(row, QMargins(10, 5, 4, 5), map ? "folder_open" : "landscape", name, detail);
    QToolButton *remove = makeRemoveButton(layout, tr("Remove from the list \u2014 the file stays where it is"));
    connect(remove, &QToolButton::clicked, this, [this, path] { emit archiveRemoveRequested(path); });
    group->addWidget(row);
    m_rowsByKey.insert(path, row);
}

void LayersPanel::removeArchive(const QString &key)
{
    const auto found = m_rowsByKey.find(key);
    if (found == m_rowsByKey.end())
        return;
    // The call may come from the row's own remove button through archiveRemoveRequested. Deleting
    // at once would destroy the button while its click is still being handled, so the row is
    // hidden now and deleted from the event loop. The erase comes last because it invalidates the
    // iterator, and it frees the key for adding the same path again.
    found.value()->hide();
    found.value()->deleteLater();
    m_rowsByKey.erase(found);
}

void LayersPanel::addTerrainRow(const QString &titleText, const QString &detailText)
{
    auto *row = new QWidget;
    layOutItemRow(row, QMargins(16, 4, 14, 4), "landscape", titleText, detailText);
    addRow(row);
    // Terrain archives are listed below this row; addArchive ignores them until this column
    // exists.
    addRow(makeRowGroup(m_terrainArchiveGroup));
}

void LayersPanel::addToggleRow(const QString &titleText, QAction *action, const QString &toolTip, const QString &iconName)
{
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("LayerToggle"));
    button->setProperty("role", QStringLiteral("layer"));
    button->setCheckable(true);
    button->setChecked(action && action->isChecked());
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    // QPushButton takes its size hint from its own text and icon, both empty here, and not from
    // the layout inside it. The minimum makes room for the 20-pixel icon.
    button->setMinimumHeight(30);
    auto *layout = vesk::ui::kit::makeRow(button, {8, 0, 8, 0}, 8);
    auto *check = new QLabel;
    check->setObjectName(QStringLiteral("LayerCheck"));
    auto *icon = new QLabel;
    icon->setPixmap(vesk::ui::kit::themedIcon(iconName.isEmpty() ? QStringLiteral("layers") : iconName)
                        .pixmap(QSize(20, 20), QIcon::Normal, QIcon::Off));
    QString text = titleText;
    // Titles may use the doubled ampersand of menu texts, which a plain label would show as it is:
    // "Roads && Rails" becomes "Roads & Rails".
    text.replace(QLatin1String("&&"), QLatin1String("&"));
    auto *title = new QLabel;
    title->setObjectName(QStringLiteral("LayerTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setText(text);
    title->setFont(uiFont(12, 400));
    // The labels cover most of the button, so they let the mouse through for clicks and hover to
    // reach it.
    for (QLabel *label : {check, icon, title})
        label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    layout->addWidget(check);
    layout->addWidget(icon);
    layout->addWidget(title, 1);
    // The initial state was set before toggled was connected, so the first glyph has to be drawn
    // by hand.
    showCheckGlyph(check, button->isChecked());
    connect(button, &QPushButton::toggled, check, [check](bool on) { showCheckGlyph(check, on); });
    if (action) {
        // Button and action drive each other. This does not loop, because setChecked emits toggled
        // only when the state changes. Without an action the button just toggles by itself.
        connect(button, &QPushButton::toggled, action, &QAction::setChecked);
        connect(action, &QAction::toggled, button, &QPushButton::setChecked);
    }
    addRow(wrapRow(button, 6, 6, 0));
}

void LayersPanel::addOpacityRow(QAction *action, int value, std::function<void(int)> onChange)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("OpacityRow"));
    auto *layout = vesk::ui::kit::makeRow(row, {44, 0, 14, 6}, 10);
    auto *caption = new QLabel(tr("Opacity"));
    caption->setProperty("role", QStringLiteral("caption"));
    caption->setFont(uiFont(12, 400));
    auto *slider = new QSlider(Qt::Horizontal);
    // The range must come before the value: a new slider ends at 99, so a value of 100 set first
    // would be cut to 99.
    slider->setRange(0, 100);
    slider->setValue(value);
    slider->setToolTip(tr("How much of the layer is drawn over the ground"));
    // Reads the value back from the slider, which clamps it: a value of 130 shows as "100%".
    auto *readout = new QLabel(QStringLiteral("%1%").arg(slider->value()));
    readout->setObjectName(QStringLiteral("OpacityReadout"));
    readout->setProperty("role", QStringLiteral("caption"));
    readout->setFont(vesk::ui::kit::monoFont(11, 400));
    // Reserves the width of the longest text, so the slider does not change length as the number
    // goes from 5 to 100.
    readout->setMinimumWidth(QFontMetrics(readout->font()).horizontalAdvance(QStringLiteral("100%")));
    readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(caption);
    layout->addWidget(slider, 1);
    layout->addWidget(readout);
    // Connected after setValue, so building the row does not call onChange; it runs only for later
    // changes.
    connect(slider, &QSlider::valueChanged, readout, [readout, onChange = std::move(onChange)](int v) {
        readout->setText(QStringLiteral("%1%").arg(v));
        if (onChange)
            onChange(v);
    });
    if (action) {
        row->setVisible(action->isChecked());
        connect(action, &QAction::toggled, row, &QWidget::setVisible);
    }
    addRow(row);
}

void LayersPanel::addTilesetGroup() { addRow(makeRowGroup(m_tilesetGroup)); }

void LayersPanel::addTilesetRow(const QString &url, const QString &name)
{
    // A tileset needs addTilesetGroup first, and a URL already listed is ignored.
    if (!m_tilesetGroup || m_rowsByKey.contains(url))
        return;
    auto *row = new vesk::ui::kit::kit::ClickRow(QStringLiteral("ArchiveRow"));
    row->setToolTip(url);
    row->setCursor(Qt::ArrowCursor);
    QHBoxLayout *layout = layOutItemRow(row, QMargins(10, 5, 4, 5), "apartment", name, tr("3D Tiles"));
    QToolButton *remove = makeRemoveButton(layout, tr("Take this tileset off the globe"));
    // Uses the same signal as the archives with the URL as its argument, so the owner removes this
    // row through removeArchive(url).
    connect(remove, &QToolButton::clicked, this, [this, url] { emit archiveRemoveRequested(url); });
    m_tilesetGroup->addWidget(row);
    m_rowsByKey.insert(url, row);
}

} // namespace vesk::app::kit
