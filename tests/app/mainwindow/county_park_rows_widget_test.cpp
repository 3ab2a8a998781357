// The layers panel's "Boundaries & Parks" section: its rows, the stored
// states they restore once the event loop runs (and only while the window
// keeps settings), what they switch, and the log line of a missing file.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/reference/CountyOverlays.h"
#include "app/reference/ParkOverlays.h"
#include "tests/app/mainwindow/PanelRows.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

#include "app/kit/LayersPanel.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

using namespace vesk::app::mainwindow;

namespace {

QStringList panelTexts(vesk::app::kit::LayersPanel *panel)
{
    QStringList texts;
    for (QLabel *label : panel->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

int linesContaining(const QStringList &lines, const QString &part)
{
    int n = 0;
    for (const QString &line : lines)
        n += line.contains(part) ? 1 : 0;
    return n;
}

} // namespace

TEST_F(MainWindowTest, BoundaryRowsRestoreAfterStartAndSwitchTheCountyLines)
{
    qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    QSettings().setValue("boundaries/counties", true);
    QSettings().setValue("parks/boundaries", true);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.keepSettings = true;
    ReferenceOverlaysWiring *reference = window.referenceOverlays();
    ASSERT_NE(reference, nullptr);

    const QStringList texts = panelTexts(window.shell().layersPanel);
    const qsizetype section = texts.indexOf("BOUNDARIES & PARKS");
    const qsizetype parks = texts.indexOf("National & state parks");
    const qsizetype counties = texts.indexOf("County / Provincial lines");
    const qsizetype poi = texts.indexOf("POINTS OF INTEREST");
    ASSERT_GE(section, 0) << texts.join(" | ").toStdString();
    EXPECT_GT(parks, section);
    EXPECT_GT(counties, parks);
    EXPECT_GT(poi, counties);

    QPushButton *row = vesk::test::panelRowButton(window.shell().layersPanel, "County / Provincial lines");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->toolTip().isEmpty(), false);
    QPushButton *parkRow = vesk::test::panelRowButton(window.shell().layersPanel, "National & state parks");
    ASSERT_NE(parkRow, nullptr);
    EXPECT_EQ(parkRow->toolTip(),
              QString::fromUtf8("Park and protected-area boundaries and names, from USGS PAD-US \u2014 offline"));
    // Restored once the event loop runs, not while the panel is built.
    EXPECT_FALSE(row->isChecked());
    EXPECT_FALSE(parkRow->isChecked());
    QCoreApplication::processEvents();
    EXPECT_TRUE(row->isChecked());
    EXPECT_TRUE(parkRow->isChecked());
    // No park archive ships: said once in the log, and the parks stay off.
    const QString parksMissing = QStringLiteral("Park boundaries are not installed: ");
    EXPECT_EQ(linesContaining(window.statusBarOwner()->logLines(), parksMissing), 1)
        << window.statusBarOwner()->logLines().join("\n").toStdString();
    EXPECT_FALSE(reference->parks()->isEnabled());
    // The name "parks" belongs to the points-of-interest category: the
    // boundaries switch off through their row.
    parkRow->click();
    EXPECT_FALSE(parkRow->isChecked());
    EXPECT_FALSE(QSettings().value("parks/boundaries").toBool());
    parkRow->click();
    EXPECT_EQ(linesContaining(window.statusBarOwner()->logLines(), parksMissing), 1);

    // The boundaries the build makes are read from its data folder (the
    // test program has none beside it); without them, one line in the log.
    const bool built = QFileInfo::exists(QStringLiteral(VESK_BUILD_DIR "/app/data/boundaries.geojson"));
    // While the file is read the overlays are not idle, so a picture waits
    // for the lines.
    bool idleWhileReading = false;
    ASSERT_TRUE(vesk::test::waitUntil(
        [&] {
            idleWhileReading = idleWhileReading || (reference->counties()->isLoading() && reference->idle());
            return !reference->counties()->isLoading();
        },
        20000));
    EXPECT_FALSE(idleWhileReading);
    const QString missing = QStringLiteral("County and provincial lines are not installed: ");
    EXPECT_EQ(linesContaining(window.statusBarOwner()->logLines(), missing), built ? 0 : 1)
        << window.statusBarOwner()->logLines().join("\n").toStdString();
    EXPECT_EQ(reference->counties()->isEnabled(), built);
    if (built)
        EXPECT_GT(reference->counties()->counties().size(), 50u); // areas whose borders all came earlier go

    // The row, the registry and the setting follow each other.
    EXPECT_TRUE(window.setOverlay("countylines", false));
    EXPECT_FALSE(row->isChecked());
    EXPECT_FALSE(QSettings().value("boundaries/counties").toBool());
    row->click();
    EXPECT_TRUE(QSettings().value("boundaries/counties").toBool());
    EXPECT_EQ(linesContaining(window.statusBarOwner()->logLines(), missing), built ? 0 : 1);
    EXPECT_EQ(reference->counties()->isEnabled(), built);
}

TEST_F(MainWindowTest, BoundaryRowsRestoreNothingWithoutKeptSettings)
{
    qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    QSettings().setValue("boundaries/counties", true);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.keepSettings = false;
    QCoreApplication::processEvents();
    QPushButton *row = vesk::test::panelRowButton(window.shell().layersPanel, "County / Provincial lines");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isChecked());
    EXPECT_FALSE(window.referenceOverlays()->counties()->isEnabled());
}
