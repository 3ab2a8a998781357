// The bearing-and-distance line and the averaged waypoint: the dialogs'
// rows and defaults, the numbers and texts of what they add, the remembered
// bearing, and the waypoint's estimate from replayed receiver fixes.
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include <cmath>
#include <fstream>

#include "WorkbenchFixture.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/WaypointDialogs.h"
#include "geo/MagneticModel.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/Value.h"
#include "gnss/GnssLink.h"
#include "gnss/NmeaParser.h"
#include "gnss/SystemLocation.h"
#include "tests/gnss/NmeaSentences.h"
#include "tests/support/EventLoopWait.h"

using namespace vesk::app::workbench;
using vesk::gnss::test::sentenceLine;
using vesk::test::workbench::WorkbenchTest;

namespace {

struct WaypointTest : WorkbenchTest {
    void SetUp() override
    {
        WorkbenchTest::SetUp();
        // The bearing dialog starts from a stored value, so a leftover from another test would
        // change the default of 0 that is expected below.
        QSettings().clear();
        bench->buildActions();
    }
    void TearDown() override { QSettings().clear(); }

    // The form's rows as "caption: value" texts (spin boxes by value and
    // suffix, boxes by their current text).
    static QStringList rows(QDialog &dialog)
    {
        QStringList out;
        // Takes the first form layout found in the dialog and lists its rows from top to bottom,
        // so the order of the rows is compared too.
        auto *form = dialog.findChild<QFormLayout *>();
        for (int r = 0; r < form->rowCount(); ++r) {
            auto *labelItem = form->itemAt(r, QFormLayout::LabelRole);
            auto *fieldItem = form->itemAt(r, QFormLayout::FieldRole);
            // A widget that spans a whole row has no label item, so such a row is left out of the
            // list.
            if (!labelItem || !fieldItem)
                continue;
            // A row that has both items must have a QLabel as its caption, as the cast is used
            // without a check.
            const QString caption = qobject_cast<QLabel *>(labelItem->widget())->text();
            QWidget *field = fieldItem->widget();
            QString value;
            // A field that is none of the three kinds leaves the value empty, so its row still
            // appears, as the caption alone.
            if (auto *label = qobject_cast<QLabel *>(field))
                value = label->text();
            else if (auto *spin = qobject_cast<QDoubleSpinBox *>(field))
                value = QStringLiteral("%1%2 [%3..%4]")
                            .arg(spin->value())
                            .arg(spin->suffix())
                            .arg(spin->minimum())
                            .arg(spin->maximum());
            else if (auto *box = qobject_cast<QComboBox *>(field)) {
                // The choices are listed in their order after the current one, as in "True north
                // of True north|Magnetic north", because the tests also pick by index.
                QStringList items;
                for (int i = 0; i < box->count(); ++i)
                    items << box->itemText(i);
                value = box->currentText() + " of " + items.join('|');
            }
            out << caption + ": " + value;
        }
        return out;
    }
};

} // namespace

TEST_F(WaypointTest, TheBearingDialogShowsItsRowsInTheGlobesUnits)
{
    const vesk::gis::Coord start{7.4474, 46.948, 540.0};
    const double declination = vesk::geo::magneticDeclination(start.lat, start.lon);
    // A negative number brings its own minus sign, so only zero and above need the plus added.
    const QString declinationText =
        QStringLiteral("%1%2°").arg(declination >= 0 ? "+" : "").arg(QString::number(declination, 'f', 1));
    for (const bool metric : {true, false}) {
        SCOPED_TRACE(metric);
        globe.setMetric(metric);
        QStringList seen;
        QString title;
        // The hook stands in for the user: it reads the dialog while it is open, and its return
        // value is the dialog's result.
        dialogs->onDialog = [&](QDialog &dialog) {
            seen = rows(dialog);
            title = dialog.windowTitle();
            return int(QDialog::Rejected);
        };
        bench->bearingAndDistance(start);
        EXPECT_EQ(title, "Bearing and Distance");
        // The upper distance limit is 10,000,000, which arg() writes as 1e+07. Only the last two
        // rows depend on the globe's units.
        const QStringList expected{
            "From: 46.948000, 7.447400",
            "Bearing: 0° [0..359.9]",
            "Reference: True north of True north|Magnetic north",
            "Declination: " + declinationText,
            metric ? "Distance: 1000 [0.1..1e+07]" : "Distance: 0.5 [0.1..1e+07]",
            (metric ? QString("Units: Meters") : QString("Units: Miles")) + " of Meters|Kilometers|Feet|Miles|Nautical miles",
        };
        EXPECT_EQ(seen.join('\n').toStdString(), expected.join('\n').toStdString());
    }
    EXPECT_TRUE(doc().layers().empty()) << "cancelled: nothing is added";
    EXPECT_FALSE(QSettings().contains("draw/bearing"));
}

TEST_F(WaypointTest, BearingNamesAndTrueAndMagneticBearings)
{
    struct Case {
        double typed;
        bool magnetic;
        double declination;
        double trueBearing, magneticBearing;
        int named;
    };
    // A true bearing is the magnetic one plus the declination, brought into 0 to 360: 350 + 12.5 =
    // 362.5 gives 2.5, and 10 - 20 = -10 gives 350. The other way, 45 - (-3.2) = 48.2. The name is
    // the true bearing rounded to whole degrees, so 2.5 is named 3, and 359.6 rounds to 360 and is
    // named 0.
    const Case cases[] = {
        {350.0, true, 12.5, 2.5, 350.0, 3},    {359.6, false, 0.0, 359.6, 359.6, 0}, {45.0, false, -3.2, 45.0, 48.2, 45},
        {10.0, true, -20.0, 350.0, 10.0, 350}, {0.0, false, 0.0, 0.0, 0.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const BearingLine line = bearingLine(c.typed, c.magnetic, c.declination);
        EXPECT_NEAR(line.trueBearing, c.trueBearing, 1e-9);
        EXPECT_NEAR(line.magneticBearing, c.magneticBearing, 1e-9);
        EXPECT_EQ(line.named, c.named);
    }
}

TEST_F(WaypointTest, AnAcceptedBearingDrawsTheLineAndIsRemembered)
{
    const vesk::gis::Coord start{-122.5, 47.25, 120.0};
    const double declination = vesk::geo::magneticDeclination(start.lat, start.lon);
    dialogs->onDialog = [](QDialog &dialog) {
        dialog.findChild<QDoubleSpinBox *>("bearing")->setValue(350.0);
        // Index 1 is magnetic north, so the 350 typed above has to be turned into a true bearing
        // before the line is drawn.
        dialog.findChild<QComboBox *>("reference")->setCurrentIndex(1);
        // The distance is entered before the unit. The line is expected to be 1,000 m long, so
        // changing the unit must keep the number 1 and not convert it.
        dialog.findChild<QDoubleSpinBox *>("distance")->setValue(1.0);
        dialog.findChild<QComboBox *>("units")->setCurrentText("Kilometers");
        return int(QDialog::Accepted);
    };
    bench->bearingAndDistance(start);
    const vesk::gis::document::GisLayer *lines = named("Map Items · Lines");
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->features.features.size(), 1u);
    // The declination comes from the magnetic model, so the expected bearings are worked out with
    // bearingLine(), which has its own test with fixed numbers.
    const BearingLine line = bearingLine(350.0, true, declination);
    // The name is padded to three digits, so a bearing of 7 would read 007.
    EXPECT_EQ(text(*lines, 0, "name"), QStringLiteral("Bearing %1°").arg(line.named, 3, 10, QLatin1Char('0')).toStdString());
    EXPECT_EQ(text(*lines, 0, "description"),
              QStringLiteral("True %1°, magnetic 350.0°, 1.00 km").arg(QString::number(line.trueBearing, 'f', 1)).toStdString());
    EXPECT_EQ(text(*lines, 0, "colour"), "#FACC15");
    const auto &part = lines->features.features[0].geometry.parts.at(0);
    ASSERT_EQ(part.size(), 2u);
    EXPECT_DOUBLE_EQ(part[0].alt, 120.0) << "the start keeps its height";
    EXPECT_TRUE(std::isnan(part[1].alt)) << "the end has none";
    // The end follows from the unrounded true bearing, not from the whole degrees in the name.
    const vesk::gis::Coord end = vesk::gis::measures::destinationPoint(start.lon, start.lat, line.trueBearing, 1000.0);
    EXPECT_DOUBLE_EQ(part[1].lon, end.lon);
    EXPECT_DOUBLE_EQ(part[1].lat, end.lat);
    EXPECT_DOUBLE_EQ(QSettings().value("draw/bearing").toDouble(), 350.0) << "as typed, magnetic";

    // The next dialog, even in a new workbench, starts with it.
    bench.reset();
    // SetUp() clears the settings, so the 350 stored above is lost and a value is put in by hand.
    // 127.5 is neither the default nor the earlier bearing, so it can only come from the settings.
    SetUp();
    QSettings().setValue("draw/bearing", 127.5);
    // -1 is outside the dialog's range, so a dialog that never opens fails the check.
    double shown = -1;
    dialogs->onDialog = [&](QDialog &dialog) {
        shown = dialog.findChild<QDoubleSpinBox *>("bearing")->value();
        return int(QDialog::Rejected);
    };
    bench->bearingAndDistance(start);
    EXPECT_DOUBLE_EQ(shown, 127.5);
}

TEST_F(WaypointTest, TheBearingActionPicksTheStartFirst)
{
    // Triggering the action opens no dialog yet; it asks for a click on the globe to give the
    // start.
    bench->parts().fieldTools->bearingDistanceAction()->trigger();
    EXPECT_EQ(lastStatus(), "Bearing and Distance: click the starting point");
}

TEST_F(WaypointTest, TheEstimateIsTheMeanSigmaOverTheRootOfTheCount)
{
    vesk::gnss::Fix withHdop;
    withHdop.hdop = 1.2;
    vesk::gnss::Fix withAccuracy;
    withAccuracy.hdop = 3.0;
    withAccuracy.accuracy = 2.5;
    // HDOP counts 5 m per unit, so 1.2 gives 6.0 m. A stated accuracy of 2.5 m wins over the 15 m
    // that an HDOP of 3.0 would give, and a fix with neither counts as 5 m.
    EXPECT_DOUBLE_EQ(fixSigma(withHdop), 6.0);
    EXPECT_DOUBLE_EQ(fixSigma(withAccuracy), 2.5) << "the accuracy goes first";
    EXPECT_DOUBLE_EQ(fixSigma(vesk::gnss::Fix{}), 5.0);

    // Each sample is latitude, longitude and sigma. Four sigmas of 4 give 4 / sqrt(4) = 2, and the
    // latitudes 1, 3, 5 and 7 average to 4.
    const WaypointMean four = averageSamples({{1, 2, 4}, {3, 4, 4}, {5, 6, 4}, {7, 8, 4}});
    EXPECT_DOUBLE_EQ(four.estimate, 2.0);
    EXPECT_DOUBLE_EQ(four.latitude, 4.0);
    EXPECT_DOUBLE_EQ(four.longitude, 5.0);
    // Unequal sigmas are averaged plainly, (3 + 5) / 2 = 4, and not through their squares, before
    // dividing by the root of the count.
    EXPECT_DOUBLE_EQ(averageSamples({{1, 2, 3}, {1, 2, 5}}).estimate, 4.0 / std::sqrt(2.0));
}

TEST_F(WaypointTest, TheAveragedWaypointCollectsReplayedFixesAndSavesTheirMean)
{
    bench->averagedWaypoint();
    EXPECT_EQ(lastStatus(), "Averaged Waypoint: connect a receiver first.");

    vesk::gnss::GnssLink link;
    bench->connectReceiver(&link, new vesk::gnss::SystemLocation(nullptr, nullptr));
    bench->averagedWaypoint();
    EXPECT_EQ(lastStatus(), "Averaged Waypoint: connect a receiver first.") << "a link that is not running";

    // Each replay plays its one epoch at once.
    const auto replay = [&](const std::string &lat, const std::string &hdop, const std::string &time) {
        const std::string file = (folder / ("fix" + time + ".nmea")).string();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the link opens it.
        std::ofstream(file, std::ios::binary)
            << sentenceLine("GPGGA," + time + "," + lat + ",N,00730.000,E,1,08," + hdop + ",545.4,M,46.9,M,,")
            << sentenceLine("GPRMC," + time + ",A," + lat + ",N,00730.000,E,,,230394,,,A");
        const vesk::base::Status replayed = link.replayLog(QString::fromStdString(file));
        ASSERT_TRUE(replayed.ok()) << replayed.error();
    };
    // This replay gets the link running, which the dialog requires. Its fix arrives before the
    // dialog opens and must not be counted, hence the 0 fixes below.
    replay("4630.000", "1.2", "120000");
    // Emptied so that the check after the next call shows that no refusal was reported.
    statuses.clear();
    bench->averagedWaypoint();
    EXPECT_TRUE(statuses.isEmpty());
    auto *dialog = dialogParent.findChild<QDialog *>("AveragedWaypoint");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Averaged Waypoint");
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(dialog->isModal());
    // The dialog pointer is captured by reference, so after it is reassigned below the same helper
    // reads the second dialog.
    const auto label = [&](const char *name) { return dialog->findChild<QLabel *>(name)->text(); };
    QPushButton *save = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
    EXPECT_EQ(label("count"), "0 fixes");
    EXPECT_EQ(label("estimate"), "est. ± —");
    EXPECT_EQ(label("position"), "Waiting for fixes…");
    EXPECT_FALSE(save->isEnabled());

    // One fix of HDOP 1.2 gives 5 * 1.2 / sqrt(1) = 6.0 m, and a single fix is enough to enable
    // Save.
    replay("4630.000", "1.2", "120001");
    EXPECT_EQ(label("count"), "1 fixes");
    EXPECT_EQ(label("estimate"), "est. ± 6.0 m");
    EXPECT_EQ(label("position"), "46.5000000, 7.5000000");
    EXPECT_TRUE(save->isEnabled());

    // Cancel drops the samples; later fixes reach no dialog.
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    replay("4631.000", "1.0", "120002");
    EXPECT_EQ(named("Map Items · Points"), nullptr);
    // The dialog is deleted later by the event loop, so the test has to wait. It must be gone
    // before the next one opens, or the search by name could find the old one.
    EXPECT_TRUE(vesk::test::waitUntil([&] { return !dialogParent.findChild<QDialog *>("AveragedWaypoint"); }, 5000));

    // Four fixes of HDOP 0.8 (4 m each): 4 / sqrt(4).
    bench->averagedWaypoint();
    dialog = dialogParent.findChild<QDialog *>("AveragedWaypoint");
    ASSERT_NE(dialog, nullptr);
    // Unlike the label helper, this is a plain pointer into the first dialog and has to be fetched
    // again.
    save = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
    replay("4630.000", "0.8", "120003");
    // 30.120 minutes is 0.502°, so two fixes at 46.500 and two at 46.502 average to 46.501.
    replay("4630.120", "0.8", "120004");
    replay("4630.000", "0.8", "120005");
    replay("4630.120", "0.8", "120006");
    EXPECT_EQ(label("count"), "4 fixes");
    EXPECT_EQ(label("estimate"), "est. ± 2.0 m");
    EXPECT_EQ(label("position"), "46.5010000, 7.5000000");

    save->click();
    // The point is looked up straight after the click, so saving must add it without waiting for
    // the event loop.
    const vesk::gis::document::GisLayer *points = named("Map Items · Points");
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->features.features.size(), 1u);
    EXPECT_EQ(text(*points, 0, "name"), "Averaged waypoint");
    EXPECT_EQ(text(*points, 0, "description"), "4 fixes averaged, est. ± 2.0 m");
    EXPECT_EQ(text(*points, 0, "colour"), "#EF4444");
    EXPECT_NEAR(points->features.features[0].geometry.parts[0][0].lat, 46.501, 1e-9);
    EXPECT_TRUE(vesk::test::waitUntil([&] { return !dialogParent.findChild<QDialog *>("AveragedWaypoint"); }, 5000))
        << "closed and deleted";
}
