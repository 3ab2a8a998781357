/*
 * Runs a small JavaScript plugin in a PluginRuntime and checks the QActions that its ui.button
 * calls hand to the host. The tests write main.js and its pictures to a temporary folder, start
 * the runtime with hooks that record what they are given, and then look at the recorded actions.
 * Script callbacks are reached by triggering an action or delivering a map event, and their
 * effects are read straight afterwards. The runtime gets a pointer to the hooks, so they are
 * declared before it and outlive it.
 */
#include "plugins/PluginRuntime.h"
#include "tests/plugins/SpecialFiles.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

using namespace vesk::plugins;

TEST(PluginButtons, ButtonsLiveInThePluginsRibbonGroupAndGoAtTeardown)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("p"));
    QFile main(dir.filePath("p/main.js"));
    ASSERT_TRUE(main.open(QIODevice::WriteOnly));
    main.write(R"(
    export function activate(vesk) {
      const b = vesk.ui.button({ label: 'Scan', tooltip: '', onClick: () => console.log('clicked') });
      vesk.ui.button({ icon: 'radar' });
      vesk.map.on('click', () => { b.setLabel('Scanning'); b.setEnabled(false); b.setChecked(true); });
      vesk.map.on('longpress', () => b.remove());
    })");
    main.close();

    QWidget ribbon;
    auto *group = new QWidget(&ribbon);
    QStringList groupsAsked;
    // QPointers turn null when their action is destroyed, which is how the test sees that a button
    // is gone without touching freed memory.
    std::vector<QPointer<QAction>> actions;
    QPointer<QWidget> removed;
    PluginHostHooks hooks;
    hooks.ribbonGroup = [&](const QString &name) {
        groupsAsked << name;
        return group;
    };
    hooks.addRibbonAction = [&](QWidget *g, QAction *a) {
        EXPECT_EQ(g, group);
        actions.emplace_back(a);
    };
    hooks.removeRibbonWidget = [&](QWidget *w) { removed = w; };

    PluginManifest m;
    m.id = "com.example.buttons";
    m.name = "Buttons";
    m.version = "1";
    PluginRuntime rt(m, dir.filePath("p"), dir.filePath("data"), &hooks, nullptr);
    ASSERT_TRUE(rt.start()) << rt.lastError().toStdString();
    EXPECT_EQ(groupsAsked, QStringList{"Buttons"}); // one group, asked once
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]->text(), "Scan");
    EXPECT_EQ(actions[0]->toolTip(), "Scan"); // an empty tooltip gives the label
    EXPECT_EQ(actions[1]->text(), "Buttons"); // an empty label gives the plugin's name
    actions[0]->trigger();
    // Only the text after the first nine characters of the log line is compared.
    EXPECT_EQ(rt.logLines().back().mid(9), "INFO clicked");

    // The handler has run by the time this returns, so the checks below need no event loop.
    rt.deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
    EXPECT_EQ(actions[0]->text(), "Scanning");
    EXPECT_EQ(actions[0]->iconText(), "Scanning");
    EXPECT_FALSE(actions[0]->isEnabled());
    // The script never asked for a checkable button, so setChecked(true) alone has to make the
    // action checkable as well as checked.
    EXPECT_TRUE(actions[0]->isCheckable() && actions[0]->isChecked());
    rt.deliverMapEvent("longpress", QJsonObject{{"lat", 0}, {"lon", 0}});
    // An object given to deleteLater dies only when its DeferredDelete event is delivered. No
    // event loop runs here, so the test sends those events itself.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(actions[0].isNull());

    // Without a place for buttons the call fails with the host's message.
    hooks.addRibbonAction = nullptr;
    // The runtime sees the hook cleared above because it holds the address of hooks, not a copy.
    // The refusal comes back as a JSON array of false and the message.
    EXPECT_EQ(rt.hostCall("ui.button", "{}"), "[false,\"this app has no place for plugin buttons\"]");

    rt.stop();
    // This is compared before the deferred deletions are sent, since the QPointer would read null
    // once its widget was destroyed.
    EXPECT_EQ(removed, group);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(actions[1].isNull());
}

TEST(PluginButtons, IconsAreReadOnlyFromRegularFiles)
{
    // A FIFO named like the button's icon file: the button gets no picture,
    // and drawing it never opens the FIFO (which would block the window).
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("p"));
    QFile main(dir.filePath("p/main.js"));
    ASSERT_TRUE(main.open(QIODevice::WriteOnly));
    main.write(R"(
    export function activate(vesk) {
      vesk.ui.button({ label: 'Pipe', icon: 'pipe.svg' });
      vesk.ui.button({ label: 'Picture', icon: 'icon.png' });
      vesk.ui.button({ label: 'Drawing', icon: 'img/vector.svg' });
    })");
    main.close();
    const QString pipe = dir.filePath("p/pipe.svg");
    ASSERT_TRUE(vesk::test::makeFifo(pipe));
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.filePath("p/icon.png")));
    QDir().mkpath(dir.filePath("p/img"));
    QFile svg(dir.filePath("p/img/vector.svg"));
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"><rect width="24" height="12" fill="blue"/></svg>)");
    svg.close();
    const vesk::test::FifoUnblocker unblocker({pipe}, std::chrono::seconds(3));

    QWidget ribbon;
    auto *group = new QWidget(&ribbon);
    std::vector<QPointer<QAction>> actions;
    PluginHostHooks hooks;
    hooks.ribbonGroup = [&](const QString &) { return group; };
    hooks.addRibbonAction = [&](QWidget *, QAction *a) { actions.emplace_back(a); };
    PluginManifest m;
    m.id = "com.example.icons";
    m.name = "Icons";
    m.version = "1";
    PluginRuntime rt(m, dir.filePath("p"), dir.filePath("data"), &hooks, nullptr);
    // The clock covers start() and the pixmap calls below, so a file opened late, when the icon is
    // first drawn, is timed too.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(rt.start()) << rt.lastError().toStdString();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_TRUE(actions[0]->icon().pixmap(16, 16).isNull());
    // Pixel (4, 4) lies inside the picture whether it comes back at its own 8 by 8 or enlarged to
    // 16 by 16.
    EXPECT_EQ(actions[1]->icon().pixmap(16, 16).toImage().pixelColor(4, 4), QColor(Qt::red));
    const QImage drawing = actions[2]->icon().pixmap(32, 32).toImage();
    ASSERT_FALSE(drawing.isNull());
    // The file is 24 by 12, so fitting it into the 32 by 32 asked for gives 32 by 16, not a
    // stretched square.
    EXPECT_EQ(drawing.width(), 2 * drawing.height()) << "drawn in its own proportions";
    EXPECT_EQ(drawing.pixelColor(drawing.width() / 2, drawing.height() / 2), QColor(Qt::blue));
    // The limit is below the three seconds given to the unblocker, so a read that hung that long
    // would fail here.
    EXPECT_LT(clock.elapsed(), 2000);
}
