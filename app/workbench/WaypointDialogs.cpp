/*
 * Draws features from two field dialogs. The bearing command runs in steps: pickBearingStart waits
 * for a click, then opens the modal bearingAndDistance, where bearingLine settles the true and
 * magnetic values and a geodesic step gives the end point. averagedWaypoint instead leaves a
 * modeless dialog open, adds a sample weighted by nothing but its count for each receiver fix, and
 * recomputes the mean with averageSamples. Its two handlers share one sample list that lives as
 * long as their connections. Both commands end in addDrawnFeature on the layer the drawing part
 * chooses for that geometry.
 */
#include "app/workbench/WaypointDialogs.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchDrawing.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "app/globe/GlobeView.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Kit.h"
#include "ui/kit/InterfaceFont.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/OwnLocation.h"
#include "geo/MagneticModel.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/tools/ToolHelpers.h"
#include "gnss/GnssLink.h"

namespace vesk::app::workbench {

namespace {

constexpr const char *kBearingKey = "draw/bearing";

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

} // namespace

// Takes the first source available, from the most direct to the fixed default. A fix with no
// accuracy but an HDOP of 1.2 gives 6 m.
double fixSigma(const vesk::gnss::Fix &fix)
{
    if (fix.accuracy)
        return *fix.accuracy;
    if (fix.hdop)
        return 5.0 * *fix.hdop;
    return 5.0;
}

// Each sample counts equally: sigma affects the estimate but not the position. An empty list gives
// zeros, which read as a real position at 0, 0, so callers must check for samples first.
WaypointMean averageSamples(const std::vector<WaypointSample> &samples)
{
    WaypointMean mean;
    if (samples.empty())
        return mean;
    double sigma = 0;
    for (const WaypointSample &s : samples) {
        mean.latitude += s.latitude;
        mean.longitude += s.longitude;
        sigma += s.sigma;
    }
    const double n = double(samples.size());
    mean.latitude /= n;
    mean.longitude /= n;
    // The mean sigma shrinks with the square root of the count: 4 samples of 5 m give 5 / 2 = 2.5
    // m, and 100 of them give 0.5 m.
    mean.estimate = (sigma / n) / std::sqrt(n);
    return mean;
}

BearingLine bearingLine(double typed, bool magnetic, double declination)
{
    BearingLine line;
    // Declination is positive to the east, so true = magnetic + declination. fmod keeps the sign
    // of its first argument, so 360 is added first to stay out of negative values: a magnetic 5°
    // with declination -12° gives 353°, not -7°.
    line.trueBearing = magnetic ? std::fmod(typed + declination + 360.0, 360.0) : typed;
    // Worked out from the true bearing in both cases, so a magnetic entry comes back as typed: 353
    // + 12 + 360 = 725, which wraps to 5°.
    line.magneticBearing = std::fmod(line.trueBearing - declination + 360.0, 360.0);
    // Rounding can reach 360, which the remainder turns into 0: a true bearing of 359.6° is named
    // 0, shown as "000".
    line.named = int(std::lround(line.trueBearing)) % 360;
    return line;
}

void WaypointDialogs::pickBearingStart()
{
    // The click may come long after this call, and the dialog opens one event-loop turn later
    // still, so the pointer is checked at both points.
    QPointer<WaypointDialogs> self(this);
    m_ctx.pickPoint(tr("Bearing and Distance: click the starting point"), [self](const vesk::gis::Coord &start) {
        // The dialog opens once the pick tool has finished its click.
        if (self)
            QTimer::singleShot(0, self->m_ctx.owner, [self, start] {
                if (self)
                    self->bearingAndDistance(start);
            });
    });
}

void WaypointDialogs::bearingAndDistance(const vesk::gis::Coord &start)
{
    const bool metricUnits = metric();
    // Taken at the starting point and used for the whole line, both in the label and in the
    // conversion.
    const double declination = vesk::geo::magneticDeclination(start.lat, start.lon);

    // Lives on the stack and owns its widgets through the layout, so their values can still be
    // read after runDialog returns.
    QDialog dialog(m_ctx.dialogParent);
    dialog.setWindowTitle(tr("Bearing and Distance"));
    auto *form = new QFormLayout(&dialog);
    form->addRow(vesk::ui::kit::makeCaptionLabel(tr("From")),
                 vesk::ui::kit::makeValueLabel(QStringLiteral("%1, %2").arg(fixed(start.lat, 6), fixed(start.lon, 6))));
    auto *bearing = new QDoubleSpinBox;
    bearing->setObjectName(QStringLiteral("bearing"));
    // The range has to be set before the value: a spin box clamps to 99.99 by default, so a
    // remembered 270° would be cut down.
    bearing->setRange(0, 359.9);
    bearing->setDecimals(1);
    bearing->setSuffix(QStringLiteral("°"));
    bearing->setValue(QSettings().value(QLatin1String(kBearingKey), 0.0).toDouble());
    form->addRow(vesk::ui::kit::makeCaptionLabel(tr("Bearing")), bearing);
    auto *reference = new QComboBox;
    reference->setObjectName(QStringLiteral("reference"));
    // The order matters: index 1 is read below as magnetic. The choice starts at true north each
    // time, as only the bearing is remembered.
    reference->addItems({tr("True north"), tr("Magnetic north")});
    form->addRow(vesk::ui::kit::makeCaptionLabel(tr("Reference")), reference);
    // A negative number brings its own sign, so only zero and positive values get a "+".
    auto *declinationLabel = vesk::ui::kit::makeValueLabel(
        QStringLiteral("%1%2°").arg(declination >= 0 ? QStringLiteral("+") : QString(), fixed(declination, 1)));
    declinationLabel->setObjectName(QStringLiteral("declination"));
    form->addRow(vesk::ui::kit::makeCaptionLabel(tr("Declination")), declinationLabel);
    auto *distance = new QDoubleSpinBox;
    distance->setObjectName(QStringLiteral("distance"));
    // The imperial default of half a mile must fit: the smallest distance
    // is a tenth of a unit, the spin box's one decimal.
    distance->setRange(0.1, 10'000'000);
    distance->setDecimals(1);
    distance->setValue(metricUnits ? 1000.0 : 0.5);
    form->addRow(vesk::ui::kit::makeCaptionLabel(tr("Distance")), distance);
    auto *units = new QComboBox;
    units->setObjectName(QStringLiteral("units"));
    // These names are left untranslated because the chosen text itself is passed to metresPerUnit
    // to find the factor.
    const QStringList unitNames{QStringLiteral("Meters"), QStringLiteral("Kilometers"), QStringLiteral("Feet"),
                                QStringLiteral("Miles"), QStringLiteral("Nautical miles")};
    units->addItems(unitNames);
    // Indexes into unitNames: 0 is Meters and 3 is Miles, matching the defaults of 1000 and 0.5
    // set above. Reordering the list means changing these too.
    units->setCurrentIndex(metricUnits ? 0 : 3);
    form->addRow(vesk::ui::kit::makeCaptionLabel(tr("Units")), units);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);

    if (m_ctx.dialogs().runDialog(dialog) != QDialog::Accepted)
        return;
    const double typed = bearing->value();
    // The bearing is saved as typed, before any conversion to true north, so the next dialog shows
    // the same number. The host's store takes precedence when there is one; cancelling saves
    // nothing.
    if (m_ctx.host.storeSetting)
        m_ctx.host.storeSetting(QLatin1String(kBearingKey), typed);
    else
        QSettings().setValue(QLatin1String(kBearingKey), typed);
    const BearingLine line = bearingLine(typed, reference->currentIndex() == 1, declination);
    const double metres = distance->value() * vesk::geoprocessing::tools::metresPerUnit(units->currentText());
    // Longitude comes before latitude in this call. The bearing must be the true one, since the
    // geodesic is reckoned from geographic north.
    const vesk::gis::Coord end = vesk::gis::measures::destinationPoint(start.lon, start.lat, line.trueBearing, metres);
    // The name pads the rounded bearing to three digits, so 7 becomes "007"; the description keeps
    // one decimal for both bearings. The end point is rebuilt from longitude and latitude alone.
    m_ctx.parts.drawing->addDrawnFeature(m_ctx.parts.drawing->drawTargetLayer(vesk::gis::GeometryKind::Line),
                                         vesk::gis::makeLine({start, vesk::gis::Coord{end.lon, end.lat}}),
                                         tr("Bearing %1°").arg(line.named, 3, 10, QLatin1Char('0')),
                                         tr("True %1°, magnetic %2°, %3")
                                             .arg(fixed(line.trueBearing, 1), fixed(line.magneticBearing, 1),
                                                  QString::fromStdString(vesk::geo::formatDistance(metres, metricUnits))),
                                         QStringLiteral("#FACC15"));
}

void WaypointDialogs::averagedWaypoint()
{
    vesk::gnss::GnssLink *link = m_ctx.parts.ownLocation->link();
    if (!link || !link->isActive()) {
        status(tr("Averaged Waypoint: connect a receiver first."));
        return;
    }
    // On the heap because this function returns while the dialog is still open; the
    // delete-on-close attribute frees it.
    auto *dialog = new QDialog(m_ctx.dialogParent);
    dialog->setObjectName(QStringLiteral("AveragedWaypoint"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Averaged Waypoint"));
    auto *layout = new QVBoxLayout(dialog);
    auto *hint = new QLabel(tr("Hold the receiver still over the point. The estimate tightens as fixes accumulate."));
    hint->setProperty("role", QStringLiteral("hint"));
    hint->setFont(uiFont(12, 400));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    QLabel *count = vesk::ui::kit::makeValueLabel(tr("0 fixes"));
    count->setObjectName(QStringLiteral("count"));
    count->setFont(vesk::ui::kit::monoFont(15, 600));
    layout->addWidget(count);
    QLabel *estimate = vesk::ui::kit::makeValueLabel(tr("est. ± —"));
    estimate->setObjectName(QStringLiteral("estimate"));
    layout->addWidget(estimate);
    QLabel *position = vesk::ui::kit::makeValueLabel(tr("Waiting for fixes…"));
    position->setObjectName(QStringLiteral("position"));
    layout->addWidget(position);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QPushButton *save = buttons->button(QDialogButtonBox::Save);
    // Stays off until the first fix arrives, so there is a mean to save.
    save->setEnabled(false);
    layout->addWidget(buttons);

    // Shared by the fix handler and the save handler, and freed when the dialog's connections go.
    auto samples = std::make_shared<std::vector<WaypointSample>>();
    QPointer<vesk::gnss::GnssLink> source(link);
    // The dialog is the connection's context, so closing it ends the collecting before the
    // captured labels are destroyed. Fixes come only from the link that was present when the
    // dialog opened.
    connect(link, &vesk::gnss::GnssLink::positionChanged, dialog, [source, samples, count, estimate, position, save] {
        // The signal may arrive while the link holds no fix; such a signal adds no sample.
        if (!source || !source->fix())
            return;
        const vesk::gnss::Fix &fix = *source->fix();
        samples->push_back({fix.latitude, fix.longitude, fixSigma(fix)});
        // Recomputed over the whole list for each fix, so the labels show just what saving at this
        // moment would store.
        const WaypointMean mean = averageSamples(*samples);
        count->setText(tr("%1 fixes").arg(samples->size()));
        estimate->setText(tr("est. ± %1 m").arg(fixed(mean.estimate, 1)));
        position->setText(QStringLiteral("%1, %2").arg(fixed(mean.latitude, 7), fixed(mean.longitude, 7)));
        save->setEnabled(true);
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QPointer<WaypointDialogs> self(this);
    // Save only reaches this handler, not the dialog's own accept, so the dialog closes after the
    // feature has been added.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [self, dialog, samples] {
        if (!self || samples->empty())
            return;
        const WaypointMean mean = averageSamples(*samples);
        WorkbenchDrawing &drawing = *self->m_ctx.parts.drawing;
        drawing.addDrawnFeature(drawing.drawTargetLayer(vesk::gis::GeometryKind::Point),
                                vesk::gis::makePoint(mean.longitude, mean.latitude), tr("Averaged waypoint"),
                                tr("%1 fixes averaged, est. ± %2 m").arg(samples->size()).arg(fixed(mean.estimate, 1)),
                                WorkbenchDrawing::drawColour());
        dialog->accept();
    });
    dialog->show();
}

} // namespace vesk::app::workbench
