// The provider-key dialogs: checking before saving, "Save Anyway" after a
// failed check, removing a key, a late check result after the dialog closed,
// and the provider list.

#include "app/maps/MapKeyDialogs.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/keys/MapKeys.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

// Runs the key dialogs against a loopback server whose status and delay a test can change between
// requests. A click on Save starts a check that ends later in the event loop, so the tests wait
// for the button, the text or the dialog result to change. Keys set directly on the key store skip
// the check. Where a call blocks in a modal dialog, a timer queued beforehand does the clicking
// from inside that dialog's own event loop.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using namespace vesk::app::maps;
using vesk::test::LoopbackHttpServer;

namespace {

// Gives each test cleared settings, its own key store and a server that accepts every key until
// told otherwise. Only two provider hosts are rerouted to it, so tests that use other providers
// must set or remove keys without starting a check.
class MapKeyDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
        QCoreApplication::setApplicationName(QStringLiteral("MapKeyDialogs"));
        QSettings().clear();
        server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &) {
            LoopbackHttpServer::Response response;
            // Read anew for each request, so a test can turn acceptance into refusal halfway
            // through.
            response.status = status.load();
            response.delay = std::chrono::milliseconds(delayMs.load());
            return response;
        });
        std::string root = server->url("");
        while (!root.empty() && root.back() == '/')
            root.pop_back();
        services.hostRoutes.insert(QStringLiteral("api.maptiler.com"), QString::fromStdString(root));
        services.hostRoutes.insert(QStringLiteral("api.os.uk"), QString::fromStdString(root));
        // Shorter than the 30-second waits in the tests, so a check that gets no answer ends
        // before the test gives up.
        services.checkTimeoutMs = 5000;
        keys = std::make_unique<vesk::map::overlays::MapKeys>(services);
    }
    void TearDown() override { server->stop(); }

    // The dialog has no parent, so the caller owns it and must delete it. The provider has to be
    // an id that the help table knows.
    MapKeyDialog *dialogFor(const char *provider)
    {
        const vesk::map::overlays::ProviderKeyHelp *help = vesk::map::overlays::findProviderKeyHelp(provider);
        EXPECT_TRUE(help);
        return new MapKeyDialog(*keys, *help);
    }

    std::atomic<int> status{200};
    std::atomic<int> delayMs{0};
    vesk::map::overlays::ProviderServices services;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<vesk::map::overlays::MapKeys> keys;
};

TEST_F(MapKeyDialogsTest, BlankSaveFailedCheckAndSaveAnyway)
{
    std::unique_ptr<MapKeyDialog> dialog(dialogFor("maptiler"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("MapTiler API key"));
    EXPECT_EQ(dialog->minimumWidth(), 560);
    // The dialog is never shown here, so plain isVisible() would be false for every child;
    // isVisibleTo() tells whether the button would appear with the dialog.
    EXPECT_FALSE(dialog->removeButton()->isVisibleTo(dialog.get()));
    EXPECT_EQ(dialog->keyField()->echoMode(), QLineEdit::PasswordEchoOnEdit);
    EXPECT_EQ(dialog->keyField()->placeholderText(), QStringLiteral("Paste your API key"));
    EXPECT_EQ(dialog->saveButton()->property("role").toString(), QStringLiteral("primary"));

    dialog->keyField()->setText(QStringLiteral("   "));
    dialog->saveButton()->click();
    EXPECT_EQ(dialog->statusLabel()->text(), QStringLiteral("Paste a key first, or choose Remove Key."));
    // A key of spaces alone is turned down locally, before any request goes out.
    EXPECT_EQ(server->requestCount(), 0u);

    status = 401;
    // The spaces around the key are there to be trimmed; the request below must carry it without
    // them. Setting the text also hides the message about the blank key.
    dialog->keyField()->setText(QStringLiteral(" mtKey123 "));
    EXPECT_FALSE(dialog->statusLabel()->isVisibleTo(dialog.get()));
    dialog->saveButton()->click();
    // The click returns while the check is still running, with the field and button locked so the
    // key can't change under it.
    EXPECT_EQ(dialog->statusLabel()->text(), QStringLiteral("Checking with MapTiler…"));
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    EXPECT_FALSE(dialog->keyField()->isEnabled());
    ASSERT_TRUE(vesk::test::waitUntil([&] { return dialog->saveButton()->isEnabled(); }, 30000));
    EXPECT_EQ(dialog->statusLabel()->text(),
              QStringLiteral("MapTiler refused this key (HTTP 401).\n\nSave Anyway keeps the key regardless."));
    EXPECT_EQ(dialog->saveButton()->text(), QStringLiteral("Save Anyway"));
    EXPECT_NE(server->requests()[0].target.find("key=mtKey123"), std::string::npos);

    // An edit returns to the plain Save; the next Save checks again.
    dialog->keyField()->setText(QStringLiteral("mtKey1234"));
    EXPECT_EQ(dialog->saveButton()->text(), QStringLiteral("Save"));
    EXPECT_FALSE(dialog->statusLabel()->isVisibleTo(dialog.get()));
    dialog->saveButton()->click();
    ASSERT_TRUE(vesk::test::waitUntil([&] { return dialog->saveButton()->text() == QStringLiteral("Save Anyway"); }, 30000));
    // One request per checked key so far: the first, and the edited one.
    EXPECT_EQ(server->requestCount(), 2u);
    QSignalSpy changed(keys.get(), &vesk::map::overlays::MapKeys::changed);
    // The second click on an unchanged, refused key stores it without asking the server, so the
    // count stays at 2. The spy was made just before, so it sees this save alone.
    dialog->saveButton()->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(server->requestCount(), 2u);
    EXPECT_EQ(keys->key(QStringLiteral("maptiler")), QStringLiteral("mtKey1234"));
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(MapKeyDialogsTest, AcceptedCheckSavesAndLateResultsAreDropped)
{
    std::unique_ptr<MapKeyDialog> dialog(dialogFor("maptiler"));
    dialog->keyField()->setText(QStringLiteral("good"));
    dialog->saveButton()->click();
    ASSERT_TRUE(vesk::test::waitUntil([&] { return dialog->result() == QDialog::Accepted; }, 30000));
    EXPECT_EQ(keys->key(QStringLiteral("maptiler")), QStringLiteral("good"));

    // The dialog goes while its check is under way: nothing is stored.
    delayMs = 200;
    auto *late = dialogFor("maptiler");
    EXPECT_TRUE(late->removeButton()->isVisibleTo(late));
    EXPECT_EQ(late->keyField()->text(), QStringLiteral("good"));
    late->keyField()->setText(QStringLiteral("replacement"));
    late->saveButton()->click();
    delete late;
    // The first check made one request, so a count of 2 means the replacement key did reach the
    // server.
    ASSERT_TRUE(vesk::test::waitUntil([&] { return server->requestCount() == 2; }, 30000));
    // The condition never holds, so this runs the event loop for the full 400 ms. That outlasts
    // the 200 ms delay, giving a late answer time to arrive and do harm before the stored key is
    // read.
    vesk::test::waitUntil([] { return false; }, 400);
    EXPECT_EQ(keys->key(QStringLiteral("maptiler")), QStringLiteral("good"));
}

TEST_F(MapKeyDialogsTest, AskRemovesAndRefusesUnknownProviders)
{
    // No timer is queued to close a dialog here, so this returns only because an unknown provider
    // opens none.
    EXPECT_FALSE(askMapKey(*keys, QStringLiteral("nobody"), nullptr));
    keys->setKey(QStringLiteral("here"), QStringLiteral("hereKey"));
    bool sawDialog = false;
    // Must be queued before askMapKey, which doesn't return until its dialog closes.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<MapKeyDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        sawDialog = true;
        dialog->removeButton()->click();
    });
    EXPECT_FALSE(askMapKey(*keys, QStringLiteral("here"), nullptr));
    // Without this flag, the false above could also mean that no dialog had opened, as for the
    // unknown provider.
    EXPECT_TRUE(sawDialog);
    EXPECT_TRUE(keys->key(QStringLiteral("here")).isEmpty());

    // A refused key kept with Save Anyway: ask returns true.
    status = 403;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<MapKeyDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialog->keyField()->setText(QStringLiteral("osKey"));
        dialog->saveButton()->click();
        // Once the refusal arrives, keep the key anyway.
        auto *poll = new QTimer(dialog);
        // With the dialog as parent and context, the timer and its connection end with it.
        QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll] {
            if (dialog->saveButton()->text() != QStringLiteral("Save Anyway"))
                return;
            // Stopped before the click, which closes the dialog, so no further tick can click
            // again.
            poll->stop();
            dialog->saveButton()->click();
        });
        poll->start(10);
    });
    const bool saved = askMapKey(*keys, QStringLiteral("os"), nullptr);
    EXPECT_TRUE(saved);
    EXPECT_EQ(keys->key(QStringLiteral("os")), QStringLiteral("osKey"));
}

TEST_F(MapKeyDialogsTest, TheProviderListShowsEveryProviderInOrder)
{
    // Set before the list is built, so exactly one row starts out with a key.
    keys->setKey(QStringLiteral("bing"), QStringLiteral("b"));
    MapProviderKeysDialog dialog(*keys);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Map Provider Keys"));
    const auto &rows = dialog.rows();
    ASSERT_EQ(rows.size(), 11u);
    const QStringList names = {"Google Maps", "Bing Maps", "Azure Maps",  "Cesium ion",    "Mapbox",         "MapTiler",
                               "HERE",        "TomTom",    "Stadia Maps", "Thunderforest", "Ordnance Survey"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name->text(), names[int(i)]);
        // The expected count comes from the catalogue, so adding a basemap doesn't break the loop.
        // Only the Google row is also held to a literal number, after the loop.
        const size_t n = vesk::map::overlays::basemapsForProvider(rows[i].provider.toStdString()).size();
        const bool has = rows[i].provider == QLatin1String("bing");
        EXPECT_EQ(rows[i].status->text(), QStringLiteral("%1 map%2  ·  %3")
                                              .arg(n)
                                              .arg(n == 1 ? QString() : QStringLiteral("s"))
                                              .arg(has ? QStringLiteral("key saved") : QStringLiteral("no key")));
        EXPECT_EQ(rows[i].button->text(), has ? QStringLiteral("Change…") : QStringLiteral("Add Key…"));
    }
    EXPECT_EQ(rows[0].status->text(), QStringLiteral("4 maps  ·  no key"));

    // A row's button opens the key dialog; the row follows what it did.
    QTimer::singleShot(0, [&] {
        auto *key = qobject_cast<MapKeyDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(key);
        key->removeButton()->click();
    });
    // Row 1 is Bing, the one with a key. The click returns only after the key dialog has closed,
    // so the row can be read straight away.
    rows[1].button->click();
    EXPECT_EQ(rows[1].button->text(), QStringLiteral("Add Key…"));
    EXPECT_TRUE(rows[1].status->text().endsWith(QStringLiteral("no key")));
}

} // namespace
