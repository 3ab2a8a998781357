// The time row under "Sun & shade", the band row under "Custom terrain
// coloring" and the band editor. Everything they change goes through the
// window's setting gate and its two apply operations.
#include "app/mainwindow/TerrainTintRows.h"

#include "ui/kit/BoxLayouts.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>

namespace vesk::app::mainwindow {

namespace {

// Builds two option rows and a modal editor that keep no values of their own: a click reads the
// stored moment or bands, works out the new value, stores it and then calls an apply hook. The
// apply hooks take no arguments, so storing has to come first. The time row funnels into
// setSunShadeMoment(), and the band row and the editor into storeBands(). The one widget
// remembered is the time editor, so that steps made by the buttons show in it.
constexpr qint64 kHourMs = 3600000;
constexpr qint64 kDayMs = 86400000;

QPushButton *fixedButton(const QString &text, int width)
{
    auto *button = new QPushButton(text);
    button->setFixedWidth(width);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// An option row under a layer switch, indented to the switch's text.
QHBoxLayout *indentedRow(QWidget *row, const QString &name)
{
    row->setObjectName(name);
    auto *layout = vesk::ui::kit::makeRow(row, {34, 2, 10, 6}, 4);
    return layout;
}

} // namespace

// The clock and the dialog runner get defaults because they are called without a test; the store
// and apply hooks may stay empty and are tested at each use.
TerrainTintRows::TerrainTintRows(TerrainTintHooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks))
{
    if (!m_hooks.now)
        m_hooks.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!m_hooks.runDialog)
        m_hooks.runDialog = [](QDialog *dialog) { return dialog->exec(); };
}

// Zero means "follow the clock", and a stored value that is no number also reads as 0. With
// 3,600,000 stored, one step back stores 0, and the next read gives the current time.
qint64 TerrainTintRows::sunShadeTime() const
{
    const qint64 stored = QSettings().value(QStringLiteral("overlays/sunShadeTime"), 0).toLongLong();
    return stored > 0 ? stored : m_hooks.now();
}

void TerrainTintRows::setSunShadeMoment(qint64 ms)
{
    if (m_hooks.storeSetting)
        m_hooks.storeSetting(QStringLiteral("overlays/sunShadeTime"), ms);
    if (m_timeEdit) {
        // Without the blocker, setDateTime() would emit dateTimeChanged and call this method again
        // with the time shown. After "Now" that would replace the stored 0 by a fixed moment.
        const QSignalBlocker quiet(m_timeEdit);
        m_timeEdit->setDateTime(QDateTime::fromMSecsSinceEpoch(ms < 1 ? m_hooks.now() : ms));
    }
    if (m_hooks.applySunShade)
        m_hooks.applySunShade();
}

vesk::map::terrain::TerrainBands TerrainTintRows::terrainBands() const
{
    const QVariant stored = QSettings().value(QStringLiteral("overlays/terrainBandsSpec"));
    if (stored.isValid())
        if (auto bands = vesk::map::terrain::parseEncodedBands(stored.toString().toStdString()))
            return *bands;
    return vesk::map::terrain::defaultBands(vesk::map::terrain::kElevation);
}

// Without a metric action the answer is false, so the band texts are in metric units.
bool TerrainTintRows::feet() const { return m_hooks.metric && !m_hooks.metric->isChecked(); }

// Shared end of choosing a kind and of accepting edited text.
void TerrainTintRows::storeBands(const vesk::map::terrain::TerrainBands &bands)
{
    if (m_hooks.storeSetting)
        m_hooks.storeSetting(QStringLiteral("overlays/terrainBandsSpec"),
                             QString::fromStdString(vesk::map::terrain::encodeBands(bands)));
    if (m_hooks.applyTerrainBands)
        m_hooks.applyTerrainBands();
}

QWidget *TerrainTintRows::makeSunShadeRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    QHBoxLayout *layout = indentedRow(row, QStringLiteral("SunShadeRow"));
    QPushButton *back = fixedButton(QStringLiteral("\u22121 h"), 38);
    auto *editor = new QDateTimeEdit;
    editor->setObjectName(QStringLiteral("SunShadeTime"));
    editor->setDisplayFormat(QStringLiteral("d MMM yyyy HH:mm"));
    editor->setTimeSpec(Qt::LocalTime);
    editor->setToolTip(tr("The moment to light the terrain for, in local time"));
    // Set before the signal is connected further down; the other way round, merely building the
    // row would store the current time as a chosen moment.
    editor->setDateTime(QDateTime::fromMSecsSinceEpoch(sunShadeTime()));
    QPushButton *hour = fixedButton(QStringLiteral("+1 h"), 38);
    QPushButton *day = fixedButton(QStringLiteral("+1 d"), 38);
    QPushButton *now = fixedButton(tr("Now"), 44);
    layout->addWidget(back);
    layout->addWidget(editor, 1);
    layout->addWidget(hour);
    layout->addWidget(day);
    layout->addWidget(now);
    // The row owns the editor through its layout. The guarded pointer turns null when the row is
    // deleted, and a second row built later takes its place here.
    m_timeEdit = editor;
    // The steps start from the stored moment, not from the editor. With nothing stored at 12:00,
    // "+1 h" stores 13:00 of today.
    connect(back, &QPushButton::clicked, this, [this] { setSunShadeMoment(sunShadeTime() - kHourMs); });
    connect(hour, &QPushButton::clicked, this, [this] { setSunShadeMoment(sunShadeTime() + kHourMs); });
    // A day is a fixed 24 hours, so across a daylight-saving change the local time shown moves by
    // an hour.
    connect(day, &QPushButton::clicked, this, [this] { setSunShadeMoment(sunShadeTime() + kDayMs); });
    connect(now, &QPushButton::clicked, this, [this] { setSunShadeMoment(0); });
    connect(editor, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime &moment) { setSunShadeMoment(moment.toMSecsSinceEpoch()); });
    return row;
}

QWidget *TerrainTintRows::makeTerrainBandsRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    QHBoxLayout *layout = indentedRow(row, QStringLiteral("TerrainBandsRow"));
    // Made in the row, which is already in its panel: a combo box moved in
    // later builds its popup list at once when it is styled again.
    auto *kinds = new QComboBox(row);
    kinds->setObjectName(QStringLiteral("TerrainBandKind"));
    kinds->addItem(tr("Elevation bands"), vesk::map::terrain::kElevation);
    kinds->addItem(tr("Slope bands"), vesk::map::terrain::kSlope);
    kinds->addItem(tr("Aspect (N / E / S / W)"), vesk::map::terrain::kAspect);
    // findData() answers -1 for a kind not in the list; the first entry is then selected instead
    // of leaving the box blank.
    kinds->setCurrentIndex(std::max(0, kinds->findData(terrainBands().kind)));
    auto *edit = new QPushButton(tr("Edit bands\u2026"));
    edit->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(kinds, 1);
    layout->addWidget(edit);
    // activated comes only from the user, so selecting the entry above does not overwrite edited
    // bands. Choosing the kind already shown does fire it and brings that kind's defaults back.
    connect(kinds, &QComboBox::activated, this,
            [this, kinds](int index) { storeBands(vesk::map::terrain::defaultBands(kinds->itemData(index).toInt())); });
    connect(edit, &QPushButton::clicked, this, &TerrainTintRows::editTerrainBands);
    return row;
}

void TerrainTintRows::editTerrainBands()
{
    const vesk::map::terrain::TerrainBands current = terrainBands();
    // Read once, so that the label, the text offered and the parsing of the answer agree on the
    // unit.
    const bool inFeet = feet();
    QInputDialog dialog(m_hooks.dialogParent);
    dialog.setObjectName(QStringLiteral("TerrainBandEditor"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput, true);
    dialog.setWindowTitle(tr("Terrain coloring bands"));
    dialog.setLabelText(tr("Bands separated by ; as from-to color (%1), e.g. 0-1000 #1a9850; 1000-2000 #fee08b")
                            .arg(QString::fromStdString(vesk::map::terrain::bandUnit(current.kind, inFeet))));
    dialog.setTextValue(QString::fromStdString(vesk::map::terrain::bandsText(current, inFeet)));
    if (m_hooks.runDialog(&dialog) != QDialog::Accepted)
        return;
    // The kind is passed in because the text holds only ranges and colors. If nothing can be read,
    // the stored bands stay as they were.
    const auto read = vesk::map::terrain::parseBandText(dialog.textValue().toStdString(), current.kind, inFeet);
    if (read) {
        storeBands(*read);
        return;
    }
    QMessageBox box(QMessageBox::Information, tr("Terrain coloring"),
                    tr("No bands understood \u2014 use lines like 0-1000 #1a9850"), QMessageBox::Ok, m_hooks.dialogParent);
    box.setObjectName(QStringLiteral("TerrainBandRefusal"));
    m_hooks.runDialog(&box);
}

} // namespace vesk::app::mainwindow
