/*
 * Turns three choice boxes and a check box into one viewshed settings value, and back. The
 * kChoices table drives both directions: the constructor fills a box from each row, emitSettings
 * reads the boxes through the rows' member pointers, and setSettings selects the matching items.
 * User edits leave through settingsChanged, while values set from outside arrive under m_updating,
 * which keeps them from being emitted again. The result label stands apart from this and is filled
 * by setSummary.
 */
#include "app/globe/panes/ViewshedPane.h"
#include "app/globe/panes/PaneButtons.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/CaptionRow.h"
#include "ui/kit/Kit.h"
#include "ui/kit/PaneColumn.h"
#include "ui/kit/InterfaceFont.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <tuple>
#include <utility>

namespace vesk::app::globe::panes {

namespace {

// Made in its final parent: a combo box moved in later builds its popup list
// at once when it is styled again.
QComboBox *choiceBox(std::initializer_list<std::pair<const char *, double>> items, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    // The number travels as item data beside the translated text, so reading a choice back needs
    // no parsing: "4 km" carries 4000.
    for (const auto &[text, value] : items)
        box->addItem(QIcon(), QObject::tr(text), value);
    return box;
}

// The pane's choices, top down: each edits one setting with its values.
struct Choice {
    const char *caption;
    // Selects the field a row edits, so one loop can serve all the rows; in the first row
    // settings.*setting is radiusM.
    double GlobeView::ViewshedSettings::*setting;
    std::initializer_list<std::pair<const char *, double>> items;
};

// Row order matters: row i fills m_choices[i], and radiusBox, observerBox and targetBox return
// indices 0, 1 and 2.
const Choice kChoices[] = {
    {"Radius", &GlobeView::ViewshedSettings::radiusM, {{"2 km", 2000}, {"4 km", 4000}, {"8 km", 8000}, {"16 km", 16000}}},
    {"Observer height",
     &GlobeView::ViewshedSettings::observerM,
     {{"Ground (0 m)", 0}, {"Person (2 m)", 2}, {"Vehicle / mast (10 m)", 10}, {"Tower (30 m)", 30}}},
    {"Target height", &GlobeView::ViewshedSettings::targetM, {{"Ground (0 m)", 0}, {"Person (2 m)", 2}, {"Antenna (10 m)", 10}}},
};

// Exact comparison works for whole numbers like these, which a double holds without rounding.
// Without a match the index stays 0: a radius of 5000 shows "2 km", and a later edit of another
// control then emits 2000.
void selectValue(QComboBox *box, double value)
{
    int index = 0;
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i).toDouble() == value) {
            index = i;
            break;
        }
    box->setCurrentIndex(index);
}

} // namespace

ViewshedPane::ViewshedPane(QAction *placeAction, QAction *clearAction, QWidget *parent) : QWidget(parent)
{
    QVBoxLayout *layout = vesk::ui::kit::makePaneColumn(this);

    vesk::ui::kit::addHintedSection(
        layout, tr("Observer"), tr("What can be seen from a point: ground in the observer's line of sight is shaded green."), 10);
    auto *place = makeActionButton(tr("Place Observer on the Map"), placeAction);
    place->setObjectName(QStringLiteral("placeObserver"));
    layout->addWidget(vesk::ui::kit::makePadded(place));

    layout->addWidget(vesk::ui::kit::makeSectionRow(tr("Parameters")));
    auto *grid = new QWidget(this);
    QGridLayout *gridLayout = vesk::ui::kit::makePaneGrid(grid, 12, 8);
    // The loops here, in emitSettings and in setSettings index both arrays with one counter, so
    // their sizes must agree.
    static_assert(std::size(kChoices) == std::tuple_size_v<decltype(m_choices)>);
    for (std::size_t i = 0; i < m_choices.size(); ++i) {
        m_choices[i] = choiceBox(kChoices[i].items, grid);
        vesk::ui::kit::addCaptionRow(gridLayout, int(i), tr(kChoices[i].caption), m_choices[i]);
        // Connected only after the box is filled: adding the first item moves the index from -1 to
        // 0, and emitSettings would then run while later boxes and m_radioBox are still null.
        connect(m_choices[i], &QComboBox::currentIndexChanged, this, &ViewshedPane::emitSettings);
    }
    m_radioBox = new QCheckBox(tr("Radio line of sight (4/3 earth)"));
    m_radioBox->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("cell_tower")));
    // Row 3 comes right after choice rows 0 to 2 and spans both columns; another row in kChoices
    // would need this number raised.
    gridLayout->addWidget(m_radioBox, 3, 0, 1, 2);
    layout->addWidget(grid);
    connect(m_radioBox, &QCheckBox::toggled, this, &ViewshedPane::emitSettings);

    layout->addWidget(vesk::ui::kit::makeSectionRow(tr("Result")));
    m_summaryLabel = new QLabel;
    m_summaryLabel->setProperty("role", "value");
    m_summaryLabel->setFont(vesk::ui::kit::monoFont(12, 400));
    m_summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summaryLabel->setWordWrap(true);
    layout->addWidget(vesk::ui::kit::makePadded(m_summaryLabel));
    layout->addSpacing(10);
    QPushButton *clear = vesk::ui::kit::makeActionButton(clearAction, tr("Clear Viewshed"), false);
    clear->setObjectName(QStringLiteral("clearViewshed"));
    layout->addWidget(vesk::ui::kit::makePadded(clear));
    layout->addStretch(1);
    // Puts the label into its empty state, replacing the role and font given above, so it has to
    // follow the label's creation.
    setSummary(QString());
}

void ViewshedPane::emitSettings()
{
    if (m_updating)
        return;
    GlobeView::ViewshedSettings settings;
    for (std::size_t i = 0; i < m_choices.size(); ++i)
        settings.*kChoices[i].setting = m_choices[i]->currentData().toDouble();
    settings.radio = m_radioBox->isChecked();
    emit settingsChanged(settings);
}

void ViewshedPane::setSettings(const GlobeView::ViewshedSettings &settings)
{
    // Selecting items and setting the check mark emit change signals at once. Without the flag a
    // single call could emit up to four times, the first ones mixing new values with old.
    m_updating = true;
    for (std::size_t i = 0; i < m_choices.size(); ++i)
        selectValue(m_choices[i], settings.*kChoices[i].setting);
    m_radioBox->setChecked(settings.radio);
    m_updating = false;
}

void ViewshedPane::setSummary(const QString &text)
{
    if (text.isEmpty()) {
        m_summaryLabel->setText(tr("No viewshed on the map."));
        m_summaryLabel->setProperty("role", "hint");
        m_summaryLabel->setFont(uiFont(12, 400));
    } else {
        m_summaryLabel->setText(text);
        m_summaryLabel->setProperty("role", "value");
        m_summaryLabel->setFont(vesk::ui::kit::monoFont(12, 400));
    }
    // A style sheet rule that selects on a property is not applied again when the property
    // changes; taking the style off and putting it back makes the new role show.
    m_summaryLabel->style()->unpolish(m_summaryLabel);
    m_summaryLabel->style()->polish(m_summaryLabel);
}

} // namespace vesk::app::globe::panes
