// A point on the map from the main window: the point menu that copies,
// adds and centres, and sharing a point as a QR code.
#include "app/mainwindow/MainWindow.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

#include "ui/kit/Kit.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>

using namespace vesk::app::mainwindow;

// The runner set through setMenuRunner takes the place of a user: it is handed the built menu and
// returns the entry that counts as chosen. Each showMapContextMenu call can therefore be checked
// as soon as it returns. The first runner chooses the copy entry, the second the add entry.
TEST_F(MainWindowTest, PointMenuCopiesSharesAndCentres)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QStringList entries;
    QString heading;
    // This runner refers to the test's local variables. The second one, which captures nothing,
    // replaces it before they go out of scope.
    vesk::ui::kit::setMenuRunner([&](QMenu &menu, const QPoint &) -> QAction * {
        entries.clear();
        QAction *copy = nullptr;
        for (QAction *a : menu.actions()) {
            if (auto *label = menu.findChild<QLabel *>(); label && heading.isEmpty())
                heading = label->text();
            // Separators and disabled entries are left out, so the expected list holds what can be
            // chosen at this point, in menu order.
            if (!a->isSeparator() && a->isEnabled())
                entries << a->text();
            if (a->text() == QLatin1String("Copy Coordinates"))
                copy = a;
        }
        return copy;
    });
    // 44.4280012 must come out as 44.42800: rounded to five decimals, with the trailing zeros
    // kept.
    window.showMapContextMenu(44.4280012, -110.58851, QPoint(10, 10));
    EXPECT_EQ(heading, QStringLiteral("44.42800, -110.58851"));
    EXPECT_EQ(entries, (QStringList{"Point Info Here", "Copy Coordinates", "Share This Point as a QR Code", "Center Map Here",
                                    "Measure From Here", "Viewshed From Here", "Add Point Here", "Convert Coordinates Here"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("44.42800, -110.58851"));

    // "Add Point Here" names the new point with the same five-decimal text.
    vesk::ui::kit::setMenuRunner([](QMenu &menu, const QPoint &) -> QAction * {
        for (QAction *a : menu.actions())
            if (a->text() == QLatin1String("Add Point Here"))
                return a;
        return nullptr;
    });
    window.showMapContextMenu(44.4280012, -110.58851, QPoint(10, 10));
    auto *points = window.workbench()->document()->itemsLayer(vesk::gis::GeometryKind::Point, false);
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->features.features.size(), 1u);
    // The index is checked before it is cast, because a negative one would become a huge
    // std::size_t.
    const int nameColumn = points->features.fieldIndex("name");
    ASSERT_GE(nameColumn, 0);
    EXPECT_EQ(std::get<vesk::gis::Text>(points->features.features[0].values[std::size_t(nameColumn)]), "44.42800, -110.58851");
}

TEST_F(MainWindowTest, SharingAPointShowsItsLinkAsAQrCode)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const auto dialogs = [] {
        QStringList titles;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QDialog") && !w->isHidden())
                titles << w->windowTitle();
        return titles;
    };
    // The refused point comes first, while no dialog is open yet; after the second call the list
    // could no longer be empty.
    window.sharePointAsQr(0.0, 0.0);
    EXPECT_TRUE(dialogs().isEmpty()) << "the link format rejects 0, 0";
    window.sharePointAsQr(44.428, -110.5885);
    // The dialog is still open when sharePointAsQr returns, so the test has to close it itself.
    EXPECT_EQ(dialogs(), QStringList{QStringLiteral("Share Point")});
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QDialog"))
            w->close();
}
