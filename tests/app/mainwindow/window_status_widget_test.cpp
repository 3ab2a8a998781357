// The main window's status bar and notices: distance texts, the cursor and
// centre read-outs, tile loading, the status line clearing itself, and
// notifications listed while the window is in the background.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/StatusWords.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "app/globe/GlobeView.h"
#include "app/kit/NotificationCenter.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

using namespace vesk::app::mainwindow;
using vesk::test::logTexts;

TEST_F(MainWindowTest, StatusLineAndReadouts)
{
    struct Distance {
        double metres;
        const char *text;
    };
    for (const Distance &d : {Distance{999.6, "1000 m"}, Distance{1000, "1.0 km"}, Distance{99999, "100.0 km"},
                              Distance{100000, "100 km"}, Distance{12, "12 m"}})
        EXPECT_EQ(distanceText(d.metres), QString::fromLatin1(d.text)) << d.metres;

    // Without 3D buildings and trees the globe asks no outside service,
    // whose refusal would reach the status line while this test waits.
    QSettings().setValue(QStringLiteral("overlays/buildings"), false);
    QSettings().setValue(QStringLiteral("overlays/trees"), false);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    auto *bar = window.statusBar();
    const auto labelWith = [bar](const QString &text) {
        for (QLabel *label : bar->findChildren<QLabel *>())
            if (label->text() == text)
                return label;
        return static_cast<QLabel *>(nullptr);
    };
    window.statusBarOwner()->onCursorMoved(44.428, -110.5885);
    EXPECT_NE(labelWith(QStringLiteral("CURSOR")), nullptr);
    EXPECT_NE(labelWith(QString::fromUtf8("44.42800°, -110.58850°")), nullptr);
    // While the pointer is on the map, camera moves leave the read-out alone.
    window.globe()->setView(10.0, 20.0, 5000.0, 0.0, -90.0);
    // The status bar and the 3D View action both follow the globe's signal.
    Q_EMIT window.globe()->viewChanged();
    EXPECT_NE(labelWith(QString::fromUtf8("44.42800°, -110.58850°")), nullptr);
    EXPECT_NE(labelWith(QStringLiteral("Range 5.0 km")), nullptr);
    EXPECT_FALSE(window.action(QStringLiteral("&3D View"))->isChecked()) << "straight down is not 3D";
    window.statusBarOwner()->onCursorLeft();
    EXPECT_NE(labelWith(QStringLiteral("CENTER")), nullptr);
    EXPECT_NE(labelWith(QString::fromUtf8("10.00000°, 20.00000°")), nullptr);

    window.statusBarOwner()->onTileActivity(7);
    EXPECT_NE(labelWith(QStringLiteral("Loading 7")), nullptr);
    window.statusBarOwner()->onTileActivity(0);
    EXPECT_EQ(labelWith(QStringLiteral("Loading 7")), nullptr);

    // The status line clears itself 8 s after the last message.
    window.setStatus(QStringLiteral("first"));
    EXPECT_EQ(window.statusBarOwner()->statusText(), QStringLiteral("first"));
    EXPECT_EQ(logTexts(window).last(), QStringLiteral("first"));
    QTimer *clearing = nullptr;
    for (QTimer *t : window.findChildren<QTimer *>())
        if (t->isSingleShot() && t->interval() == 8000 && t->isActive())
            clearing = t;
    ASSERT_NE(clearing, nullptr);
    clearing->setInterval(1);
    clearing->start();
    QTest::qWait(30);
    EXPECT_TRUE(window.statusBarOwner()->statusText().isEmpty());
}

TEST_F(MainWindowTest, NotificationsAreListedAndShownOnce)
{
    MainWindow window{
        vesk::test::engineServicesWithOverlays()}; // not active: a background notification goes to the list (no tray here)
    window.notify(QStringLiteral("Chat"), QStringLiteral("<b>Team 2</b> at the trailhead"), {});
    EXPECT_EQ(window.notifications()->unreadCount(), 1);
    EXPECT_TRUE(window.globe()->findChildren<QWidget *>(QStringLiteral("Toast")).isEmpty());
}
