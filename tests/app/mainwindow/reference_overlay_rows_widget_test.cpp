// The layers panel's switches for the reference overlays: the address
// points row under "Overlays", one row per points-of-interest category
// under "Points of interest", their stored states, and what they switch.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/reference/AddressOverlays.h"
#include "app/reference/PoiOverlays.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

#include "app/kit/LayersPanel.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

using namespace vesk::app;

namespace {

// The panel's texts in order: section titles and row titles.
QStringList rowTitles(LayersPanel *panel)
{
    QStringList titles;
    for (QLabel *label : panel->findChildren<QLabel *>())
        if (label->objectName() == QLatin1String("LayerTitle"))
            titles << label->text();
    return titles;
}

QPushButton *rowButton(LayersPanel *panel, const QString &title)
{
    for (QPushButton *button : panel->findChildren<QPushButton *>(QStringLiteral("LayerToggle")))
        for (QLabel *label : button->findChildren<QLabel *>(QStringLiteral("LayerTitle")))
            if (label->text() == title)
                return button;
    return nullptr;
}

} // namespace

TEST_F(MainWindowTest, ReferenceOverlayRowsFollowTheirStoredStatesAndSwitchTheOverlays)
{
    // The archives at a closed local port: nothing leaves this machine.
    qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    QSettings().setValue("poi/caves", true);
    MainWindow window;
    window.keepSettings = true;
    ReferenceOverlaysWiring *reference = window.referenceOverlays();
    ASSERT_NE(reference, nullptr);
    const QStringList titles = rowTitles(window.layersPanel());
    const qsizetype addresses = titles.indexOf("Address points");
    ASSERT_GE(addresses, 0) << titles.join(" | ").toStdString();
    qsizetype previous = addresses;
    for (const PoiCategory &category : PoiOverlays::categories()) {
        // Searched after the row before it: "National & state parks" is also the
        // park boundaries' row above.
        const qsizetype at = titles.indexOf(category.label, previous + 1);
        EXPECT_GT(at, previous) << "categories in table order: " << category.label.toStdString();
        previous = at;
        QPushButton *button = rowButton(window.layersPanel(), category.label);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->isChecked(), category.key == "caves") << category.label.toStdString();
    }

    QPushButton *addressRow = rowButton(window.layersPanel(), "Address points");
    ASSERT_NE(addressRow, nullptr);
    EXPECT_FALSE(addressRow->isChecked());
    EXPECT_FALSE(reference->addresses()->isEnabled());
    addressRow->click();
    EXPECT_TRUE(reference->addresses()->isEnabled());
    EXPECT_TRUE(QSettings().value("overlays/addresses").toBool());
    EXPECT_TRUE(window.setOverlay("addresses", false));
    EXPECT_FALSE(reference->addresses()->isEnabled());
    EXPECT_FALSE(addressRow->isChecked());

    rowButton(window.layersPanel(), "Power lines")->click();
    EXPECT_TRUE(QSettings().value("poi/powerlines").toBool());
    // Without an address point near, the window finds none.
    ASSERT_TRUE(window.nearestAddress);
    EXPECT_FALSE(window.nearestAddress(10, 10, 40));
}
