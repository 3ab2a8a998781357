/*
 * Reads a typed or picked coordinate and shows it in five fixed notations and in one coordinate
 * system of the user's choice. Typed text goes straight to convert(); a point picked on the map is
 * first written into the input line by showPoint(), so both take the same path through the parser.
 * convert() keeps the result in m_current, which convertToSystem() and the Go To and Add Point
 * buttons read; until a first coordinate has been read, those buttons do nothing. The chosen
 * system is kept in QSettings between sessions.
 */
#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/panes/PaneColumn.h"
#include "ui/kit/RowAction.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "ui/kit/PickButton.h"
#include "ui/kit/InterfaceFont.h"
#include "geo/CoordinateFormat.h"
#include "geo/CoordinateParser.h"
#include "geo/Utm.h"
#include "geoprocessing/engine/CoordinateSystems.h"

namespace vesk::app::workbench::panes {

namespace {

// The constructor reads this key and the system line's edit handler writes it; under another key a
// system saved earlier would no longer be found and the line would start with EPSG:3857.
const char *const kSystemKey = "tools/crs";

} // namespace

// The label is the connection's context object, so the connection ends when the label is destroyed
// and the captured pointer is not used after that. The text is read at the click, so the button
// copies what the label shows then.
QToolButton *makeCopyButton(QLabel *label)
{
    QToolButton *button = vesk::ui::kit::makeRowActionButton(QStringLiteral("content_copy"), QStringLiteral("Copy"));
    QObject::connect(button, &QToolButton::clicked, label, [label] {
        if (QClipboard *clipboard = QApplication::clipboard())
            clipboard->setText(label->text());
    });
    return button;
}

namespace {

// A section of the pane below its heading row: a box in the column, inset
// 14 px on the left and 8 px on the right, laid out by a new `Layout`.
template <class Layout>
Layout *addSection(QVBoxLayout *column, const QString &heading)
{
    column->addWidget(vesk::ui::kit::makeSectionRow(heading));
    // Created without a parent: adding it to a column already installed on the pane makes the pane
    // its parent and owner.
    auto *box = new QWidget;
    auto *layout = new Layout(box);
    layout->setContentsMargins(14, 0, 8, 0);
    column->addWidget(box);
    return layout;
}

} // namespace

CoordinatePane::CoordinatePane(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);
    column->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Input")));
    auto *inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(14, 0, 14, 0);
    inputRow->setSpacing(6);
    m_input = new QLineEdit;
    m_input->setFont(vesk::ui::kit::monoFont(12, 400));
    m_input->setPlaceholderText(QStringLiteral("44.428, -110.588 · 12T 514739 4949332 · 12TVR…"));
    m_input->setClearButtonEnabled(true);
    inputRow->addWidget(m_input, 1);
    QToolButton *pick = vesk::ui::kit::makePickButton(QStringLiteral("Pick a point on the map"));
    inputRow->addWidget(pick);
    column->addLayout(inputRow);
    m_status = vesk::ui::kit::makeHintLabel(QStringLiteral("Type a coordinate in any format, or pick one on the map."));
    m_status->setContentsMargins(14, 6, 14, 0);
    column->addWidget(m_status);

    auto *grid = addSection<QGridLayout>(column, QStringLiteral("Formats"));
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    // The value column takes the spare width, which keeps the copy buttons at the right edge.
    grid->setColumnStretch(1, 1);
    // The order is tied to convert(), which fills m_values by fixed index: 0 is DD, 3 is UTM, 4 is
    // MGRS. Moving a caption here means moving its index there.
    const char *captions[] = {"DD", "DMS", "DDM", "UTM", "MGRS"};
    for (int row = 0; row < 5; ++row) {
        auto *caption = new QLabel(QString::fromLatin1(captions[row]));
        caption->setProperty("role", QStringLiteral("caption"));
        caption->setFont(uiFont(12, 400));
        grid->addWidget(caption, row, 0);
        m_values[row] = vesk::ui::kit::makeValueLabel(QStringLiteral("—"));
        grid->addWidget(m_values[row], row, 1);
        grid->addWidget(makeCopyButton(m_values[row]), row, 2);
    }

    auto *systemColumn = addSection<QVBoxLayout>(column, QStringLiteral("Any coordinate system"));
    systemColumn->setSpacing(6);
    auto *systemRow = new QHBoxLayout;
    m_system = new QLineEdit(QSettings().value(QLatin1String(kSystemKey), QStringLiteral("EPSG:3857")).toString());
    m_system->setFont(vesk::ui::kit::monoFont(12, 400));
    m_system->setToolTip(QStringLiteral("An EPSG code, a PROJ string or WKT"));
    systemRow->addWidget(m_system, 1);
    systemColumn->addLayout(systemRow);
    // Stays empty until convertToSystem() first runs, after an edit of the system line or a
    // coordinate that was read.
    m_systemName = vesk::ui::kit::makeHintLabel(QString());
    systemColumn->addWidget(m_systemName);
    auto *resultRow = new QHBoxLayout;
    m_systemResult = vesk::ui::kit::makeValueLabel(QStringLiteral("—"));
    resultRow->addWidget(m_systemResult, 1);
    resultRow->addWidget(makeCopyButton(m_systemResult));
    systemColumn->addLayout(resultRow);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(14, 14, 14, 0);
    auto *goButton = new QPushButton(QStringLiteral("Go To"));
    auto *addButton = new QPushButton(QStringLiteral("Add Point"));
    addButton->setProperty("role", QStringLiteral("primary"));
    buttonRow->addWidget(goButton);
    buttonRow->addWidget(addButton);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    column->addStretch(1);

    connect(m_input, &QLineEdit::returnPressed, this, [this] { convert(); });
    connect(m_input, &QLineEdit::editingFinished, this, [this] { convert(); });
    // Only the system row is redone, from the point already held in m_current; the input line is
    // not parsed again.
    connect(m_system, &QLineEdit::editingFinished, this, [this] {
        QSettings().setValue(QLatin1String(kSystemKey), m_system->text().trimmed());
        convertToSystem();
    });
    connect(pick, &QToolButton::clicked, this, [this] {
        if (!pickPoint)
            return;
        // The map click comes back through a callback that may run after the pane is gone; the
        // QPointer is then null and the answer is dropped.
        QPointer<CoordinatePane> self(this);
        pickPoint(QStringLiteral("Convert Coordinates: click the map"), [self](const vesk::gis::Coord &at) {
            if (self)
                self->showPoint(at.lat, at.lon);
        });
    });
    connect(goButton, &QPushButton::clicked, this, [this] {
        if (m_current && goTo)
            goTo(m_current->lat, m_current->lon);
    });
    connect(addButton, &QPushButton::clicked, this, [this] {
        // The third argument is the decimal degrees text as the DD row shows it.
        if (m_current && addPoint)
            addPoint(m_current->lat, m_current->lon, m_values[0]->text());
    });
}

CoordinatePane::~CoordinatePane() = default;

void CoordinatePane::showPoint(double lat, double lon)
{
    // Latitude goes first, with six decimals, about 0.1 m on the ground. The point kept is the one
    // parsed back from this text: a latitude of 44.42812345 becomes 44.428123.
    m_input->setText(QStringLiteral("%1, %2").arg(QString::number(lat, 'f', 6), QString::number(lon, 'f', 6)));
    convert();
}

// Empty text changes nothing, and text that cannot be parsed changes only the status line:
// m_current and the values shown stay those of the last coordinate read.
void CoordinatePane::convert()
{
    const QString text = m_input->text().trimmed();
    if (text.isEmpty())
        return;
    const std::string utf8 = text.toStdString();
    const auto parsed = geo::parseCoordinate(utf8);
    if (!parsed) {
        m_status->setText(QStringLiteral("<span style='color:%1'>Not a coordinate VESK Dididovevov can read.</span>")
                              .arg(QColor(0xb9, 0x6a, 0x6a).name()));
        return;
    }
    vesk::gis::Coord coord;
    coord.lon = parsed->lon;
    coord.lat = parsed->lat;
    // NaN says that no altitude is known, where 0 would pass for a real height.
    coord.alt = std::nan("");
    m_current = coord;
    // The format name is passed with its length, so it need not end in a zero byte. The note on
    // longitude first lets the user see which way round a pair of numbers was taken.
    m_status->setText(QStringLiteral("Read as %1%2")
                          .arg(QString::fromLatin1(geo::coordFormatName(parsed->format).data(),
                                                   qsizetype(geo::coordFormatName(parsed->format).size())),
                               parsed->lonFirst ? QStringLiteral(" (longitude first)") : QString()));
    const auto q = [](const std::string &s) { return QString::fromStdString(s); };
    m_values[0]->setText(q(geo::formatDecimalDegrees(coord.lat, coord.lon)));
    m_values[1]->setText(q(geo::formatDegreesMinutesSeconds(coord.lat, coord.lon)));
    m_values[2]->setText(q(geo::formatDegreesMinutes(coord.lat, coord.lon)));
    // One latitude test decides both rows, since MGRS is built on the UTM grid here; near the
    // poles both show a text instead of a value.
    if (geo::utmCovers(coord.lat)) {
        m_values[3]->setText(q(geo::formatUtm(coord.lat, coord.lon)));
        m_values[4]->setText(q(geo::formatMgrs(coord.lat, coord.lon)));
    } else {
        m_values[3]->setText(QStringLiteral("outside UTM"));
        m_values[4]->setText(QStringLiteral("outside MGRS"));
    }
    // Must come after m_current is set, as the system row is computed from it and not from the
    // input line.
    convertToSystem();
}

// The system's name is looked up before the check for a point, so a user who edits the system
// first still learns whether it is known.
void CoordinatePane::convertToSystem()
{
    const std::string definition = m_system->text().trimmed().toStdString();
    const QString name = QString::fromStdString(vesk::geoprocessing::coordinateSystemName(definition));
    m_systemName->setText(name.isEmpty() ? QStringLiteral("Unknown coordinate system") : name);
    if (!m_current)
        return;
    // Takes longitude before latitude, the reverse of the formatting calls in convert(); the pair
    // that comes back is shown in the order first, second.
    const auto converted = vesk::geoprocessing::transformPoint(m_current->lon, m_current->lat, definition);
    if (const auto &xy = converted.value()) {
        m_systemResult->setText(
            QStringLiteral("%1  %2").arg(QString::number(xy->first, 'f', 3), QString::number(xy->second, 'f', 3)));
    } else {
        // A failed conversion puts its error text where the result would stand, so no result of an
        // earlier point or system remains.
        m_systemResult->setText(QString::fromStdString(converted.error()));
    }
}

} // namespace vesk::app::workbench::panes
