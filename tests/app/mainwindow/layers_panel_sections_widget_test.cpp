// The layers panel's sections in their order, the switch rows over the
// window's own actions (grids, 3D features, sky) with their texts,
// tooltips and icons, the rows following their actions, and the old
// overlay settings moved to their current keys once.
#include "app/mainwindow/MainWindow.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/PanelRows.h"

#include "app/kit/LayersPanel.h"
#include "tests/support/EngineServicesFixture.h"
#include "ui/kit/Icons.h"

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

using namespace vesk::app::mainwindow;

namespace {

// The switch row titled `title` in the section headed `section` (as
// shown, upper-cased); null when that section has no such row.
QPushButton *rowIn(QWidget *panel, const QString &section, const QString &title)
{
    QString current;
    for (QWidget *w : panel->findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(w); label && label->property("role").toString() == "section")
            current = label->text();
        auto *button = qobject_cast<QPushButton *>(w);
        if (!button || button->objectName() != QLatin1String("LayerToggle") || current != section)
            continue;
        for (QLabel *label : button->findChildren<QLabel *>(QStringLiteral("LayerTitle")))
            if (label->text() == title)
                return button;
    }
    return nullptr;
}

// The picture of a row's icon, as the panel draws it.
QImage rowIcon(QPushButton *row)
{
    for (QLabel *label : row->findChildren<QLabel *>())
        if (label->objectName().isEmpty() && !label->pixmap().isNull())
            return label->pixmap().toImage();
    return {};
}

} // namespace

TEST_F(MainWindowTest, LayersPanelSectionsComeInTheirOrder)
{
    qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const QStringList titles = vesk::test::panelRowTitles(window.shell().layersPanel);
    const QStringList order = {
        "BASEMAP",   "LAYERS",      "OVERLAYS",         "NAMES",     "BOUNDARIES & PARKS", "POINTS OF INTEREST",
        "ADDRESSES", "3D FEATURES", "TERRAIN ANALYSIS", "ELEVATION", "3D TILES",           "SCENE"};
    qsizetype last = -1;
    for (const QString &section : order) {
        const qsizetype at = titles.indexOf(section);
        EXPECT_GT(at, last) << section.toStdString() << " in " << titles.join(" | ").toStdString();
        last = std::max(last, at);
    }
    // "Scene" is the last section; the sky sits there alone.
    EXPECT_EQ(titles.constLast(), QStringLiteral("Sky"));
    EXPECT_EQ(titles.count(QStringLiteral("Sky")), 1);
}

TEST_F(MainWindowTest, LayersPanelRowsOverTheWindowsActions)
{
    qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const QStringList titles = vesk::test::panelRowTitles(window.shell().layersPanel);
    const struct {
        const char *row;
        const char *section;
        const char *action;
        const char *toolTip;
        const char *icon;
    } rows[] = {
        {"Lat/Lon graticule", "OVERLAYS", "Lat/Lon &Graticule", "Ctrl+G", "grid_on"},
        {"UTM / MGRS grid", "OVERLAYS", "&UTM / MGRS Grid", "Ctrl+U", "grid_4x4"},
        {"Buildings", "3D FEATURES", "3D &Buildings", "OpenFreeMap's buildings at their heights, within 5 km of the camera",
         "apartment"},
        {"Trees", "3D FEATURES", "3D &Trees", "Trees in OpenStreetMap's woods, within about 3 km of the camera", "forest"},
        {"Sky", "SCENE", "S&ky", "An atmosphere, the sun and the stars over a tilted view", "partly_cloudy_day"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        QPushButton *row = rowIn(window.shell().layersPanel, QString::fromUtf8(r.section), QString::fromUtf8(r.row));
        ASSERT_NE(row, nullptr) << titles.join(" | ").toStdString();
        EXPECT_EQ(row->toolTip(), QString::fromUtf8(r.toolTip));
        const QImage wanted =
            vesk::ui::kit::themedIcon(QString::fromLatin1(r.icon)).pixmap(QSize(20, 20), QIcon::Normal, QIcon::Off).toImage();
        EXPECT_EQ(rowIcon(row), wanted) << "icon " << r.icon;
        // The row and the window's action follow each other both ways.
        QAction *action = window.action(QString::fromUtf8(r.action));
        ASSERT_NE(action, nullptr);
        const bool was = action->isChecked();
        EXPECT_EQ(row->isChecked(), was);
        action->toggle();
        EXPECT_EQ(row->isChecked(), !was);
        row->click();
        EXPECT_EQ(action->isChecked(), was);
    }
    // The old wording is gone.
    for (const char *old : {"Lat/Lon Grid", "UTM / MGRS Grid"})
        EXPECT_EQ(vesk::test::panelRowButton(window.shell().layersPanel, QString::fromUtf8(old)), nullptr) << old;
    // The county lines' hint names what they show.
    QPushButton *counties = vesk::test::panelRowButton(window.shell().layersPanel, QStringLiteral("County / Provincial lines"));
    ASSERT_NE(counties, nullptr);
    EXPECT_EQ(counties->toolTip(), QString::fromUtf8("US county and Canadian province boundaries, from US Census TIGER "
                                                     "and Natural Earth \u2014 offline"));
    QPushButton *peaks = vesk::test::panelRowButton(window.shell().layersPanel, QStringLiteral("Mountain peaks & summits"));
    ASSERT_NE(peaks, nullptr);
    EXPECT_EQ(peaks->toolTip(), QStringLiteral("From the QUORVALE POI database, built from OpenStreetMap"));
}

TEST_F(MainWindowTest, OldOverlaySettingsMoveToTheirKeysOnce)
{
    qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    {
        QSettings settings;
        settings.setValue("federal/tnmAirports", true);       // moves to poi/aviation
        settings.setValue("federal/nhdHydro", false);         // removed, nothing set
        settings.setValue("federal/usgs3depHillshade", true); // the new key already on
        settings.setValue("federal/usgsShadedRelief", true);
    }
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.keepSettings = true;
        QCoreApplication::processEvents(); // the stored states come on
        QSettings settings;
        for (const char *old : {"federal/tnmAirports", "federal/nhdHydro", "federal/usgs3depHillshade", "federal/tnmRecSites"})
            EXPECT_FALSE(settings.contains(QString::fromLatin1(old))) << old;
        EXPECT_TRUE(settings.value("poi/aviation").toBool());
        EXPECT_FALSE(settings.contains("federal/usgsHydroCached"));
        EXPECT_FALSE(settings.contains("poi/trailheads"));
        EXPECT_TRUE(settings.value("federal/usgsShadedRelief").toBool());
        QPushButton *aviation = vesk::test::panelRowButton(window.shell().layersPanel, QStringLiteral("Helipads & airstrips"));
        ASSERT_NE(aviation, nullptr);
        EXPECT_TRUE(aviation->isChecked());
        // Switched off by the user: stored off.
        aviation->click();
        EXPECT_FALSE(QSettings().value("poi/aviation").toBool());
    }
    // The next start finds nothing left to move: the user's choice stands.
    MainWindow again{vesk::test::engineServicesWithOverlays()};
    again.keepSettings = true;
    QCoreApplication::processEvents();
    EXPECT_FALSE(QSettings().value("poi/aviation").toBool());
    QPushButton *aviation = vesk::test::panelRowButton(again.shell().layersPanel, QStringLiteral("Helipads & airstrips"));
    ASSERT_NE(aviation, nullptr);
    EXPECT_FALSE(aviation->isChecked());
}
