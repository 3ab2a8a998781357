// The whole window reading a plugin catalogue of 20,000 entries (over 5 MB,
// under its size cap) from a site on 127.0.0.1 that serves it as a static
// web host does, gzip-compressed: Get Plugins, asked for again while the
// first list is still on its way, shows the entries the catalogue keeps
// through a list, the window keeps answering, memory stays within the
// list's bound, and the window closes within 2 s and saves its session
// with the dialogs open and one more catalogue on its way in.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "base/FetchCaps.h"
#include "plugins/catalog/PluginCatalog.h"
#include "plugins/manager/ui/PluginsPane.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowFloods.h"
#include "tests/app/sync/SyncRelay.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QAction>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>

using namespace vesk::app::mainwindow;
using vesk::app::mainwindow::test::floodThenClose;
using vesk::plugins::catalog::kMaxEntries;

namespace {

constexpr int kListed = 20000;
// Get Plugins is asked for this many times, one click right after the other.
constexpr int kDialogs = 3;

QList<QDialog *> catalogueDialogs(MainWindow &window) { return window.findChildren<QDialog *>(QStringLiteral("GetPlugins")); }

// The texts of the buttons on the dialog's card of the chosen entry.
QStringList cardButtons(QDialog *dialog)
{
    QStringList texts;
    for (QFrame *card : dialog->findChildren<QFrame *>(QStringLiteral("pluginCard")))
        if (card->isVisibleTo(dialog))
            for (QPushButton *b : card->findChildren<QPushButton *>())
                texts << b->text();
    return texts;
}

int listRows(QDialog *dialog)
{
    auto *list = dialog->findChild<QListView *>(QStringLiteral("GetPluginsList"));
    return list && list->model() ? list->model()->rowCount() : -1;
}

} // namespace

TEST_F(MainWindowTest, ACatalogueOfTwentyThousandEntriesNeverHoldsTheWindowTheCloseOrTheSession)
{
    VESK_REQUIRE_TOOL(vesk::test::SyncRelay::available(), "node and the tests/reference/links packages");
    if (!vesk::test::inChildRun()) {
        // Each dialog keeps at most kMaxEntries entries, drawn as rows of a
        // list; the document and its parse go once it is read. Three parses
        // at once peaked at 140 MiB.
        vesk::test::expectFloodChild("MainWindowTest.ACatalogueOfTwentyThousandEntriesNeverHoldsTheWindowTheCloseOrTheSession",
                                     std::int64_t(200) << 20, 240);
        return;
    }
    vesk::test::SyncRelay site{"catalogue-site.mjs"};
    ASSERT_TRUE(site.start());
    site.command(QStringLiteral("catalogue %1").arg(kListed));
    ASSERT_TRUE(site.waitFor(QStringLiteral("catalogue"), 1, 60000));
    const qint64 documentBytes = qint64(site.reports(QStringLiteral("catalogue")).first().value("bytes").toDouble());
    ASSERT_GT(documentBytes, 5'000'000);
    ASSERT_LT(documentBytes, vesk::base::fetchCapBytes(vesk::base::FetchKind::PluginCatalogue));
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/plugins/catalog.json").arg(site.port()));
    QList<QDialog *> dialogs;
    MainWindow *window = nullptr;
    floodThenClose(
        [&](MainWindow &shown) {
            window = &shown;
            ASSERT_NE(window->pluginHost(), nullptr);
            vesk::plugins::manager::ui::PluginsPane *pane = window->pluginHost()->pane();
            ASSERT_NE(pane, nullptr);
            pane->services().catalogAddress = [address] { return address; };
            pane->services().fallbackAddress = QUrl(QStringLiteral("http://127.0.0.1:%1/plugins/index.json").arg(site.port()));
            pane->services().allowLoopbackHttp = true;
            ASSERT_NE(window->action(QStringLiteral("&Get Plugins…")), nullptr);
            // The Plugins page is laid out when first shown, once, before the
            // flood is measured: what is measured is the catalogue's.
            ASSERT_TRUE(window->showPane(QStringLiteral("plugins")));
            QTest::qWait(100);
        },
        [&] {
            // One click after the other, each its own turn of the event loop.
            for (int i = 0; i < kDialogs; ++i) {
                window->action(QStringLiteral("&Get Plugins…"))->trigger();
                QTest::qWait(30);
            }
            dialogs = catalogueDialogs(*window);
            if (dialogs.size() != kDialogs)
                return false;
            // Every dialog gets its list and the card of its first entry.
            if (!vesk::test::waitUntil(
                    [&] {
                        for (QDialog *d : dialogs)
                            if (listRows(d) != int(kMaxEntries) || cardButtons(d) != QStringList{QStringLiteral("Install")})
                                return false;
                        return true;
                    },
                    60000))
                return false;
            // The last entry kept is reached at the end of the list and gets
            // its card.
            auto *list = dialogs.first()->findChild<QListView *>(QStringLiteral("GetPluginsList"));
            list->scrollToBottom();
            list->setCurrentIndex(list->model()->index(int(kMaxEntries) - 1, 0));
            return vesk::test::waitUntil(
                [&] {
                    return cardButtons(dialogs.first()) == QStringList{QStringLiteral("Install"), QStringLiteral("Report")};
                },
                10000);
        },
        [&](MainWindow &) {
            int served = 0;
            for (const QJsonObject &r : site.reports(QStringLiteral("served")))
                served +=
                    r.value("path").toString() == QLatin1String("/plugins/catalog.json") && r.value("status").toInt() == 200;
            EXPECT_EQ(served, kDialogs) << "every opening fetches the catalogue again, and never the fallback";
            for (QDialog *d : dialogs) {
                EXPECT_EQ(listRows(d), int(kMaxEntries));
                EXPECT_EQ(d->findChildren<QFrame *>(QStringLiteral("pluginCard")).size(), 1) << "one card, for the chosen entry";
                EXPECT_TRUE(d->findChild<QLabel *>(QStringLiteral("GetPluginsStatus"))
                                ->text()
                                .startsWith(QLatin1String("Official plugins and community plugins")));
            }
            auto *list = dialogs.first()->findChild<QListView *>(QStringLiteral("GetPluginsList"));
            EXPECT_EQ(list->model()->index(int(kMaxEntries) - 1, 0).data().toString(),
                      QStringLiteral("Plugin com.example.p%1 1.0.0").arg(kMaxEntries - 1));
            // The bound is said in the window's log, once a document.
            const QString leftOut = QStringLiteral("The plugin catalogue lists more than %1 plugins: the first %1 are "
                                                   "shown, %2 left out.")
                                        .arg(kMaxEntries)
                                        .arg(kListed - kMaxEntries);
            int said = 0;
            for (const QString &line : window->statusBarOwner()->logLines())
                said += line.endsWith(leftOut);
            EXPECT_EQ(said, kDialogs);
            // One more ask, so the window closes with a catalogue on its way in.
            window->action(QStringLiteral("&Get Plugins…"))->trigger();
        });
}
