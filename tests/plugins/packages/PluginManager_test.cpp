// The plugin manager with a fake runtime: scanning, ids, states, settings,
// consent, reloading on save, removal, take-downs and catalogue updates.

#include "plugins/manager/PluginManager.h"
#include "tests/plugins/packages/PluginFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk::plugins;
using namespace vesk::plugins::manager;
using namespace vesk::test;

namespace {

// Unlike a fixture that starts a manager for every test, this one only prepares the path. What a
// manager does at load depends on the folders, settings, planned failures and consent answer it
// finds, so each test sets these first, then builds a ManagerRig and mostly calls loadAll() on it.
// The rig's factory counts and keeps the fake runtimes, and its question list records the consent
// dialogs. Settings are cleared before and after, because they are shared by all the tests.
class PluginManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        plugins = root.filePath("plugins");
    }
    void TearDown() override { clearSettings(); }

    // Looks up by absolute folder and not by id, because two folders can claim the same id and a
    // broken manifest may have no usable one. The result refers to the manager's own record, so a
    // later state change shows through it.
    const InstalledPlugin &record(const ManagerRig &rig, const QString &folderName)
    {
        const QString folder = QDir(QDir(plugins).filePath(folderName)).absolutePath();
        for (const InstalledPlugin &p : rig.manager->plugins())
            if (p.folder == folder)
                return p;
        ADD_FAILURE() << "no record for " << folderName.toStdString();
        // A reference has to be returned even when nothing matches. The static empty record
        // outlives the call, and ADD_FAILURE has already marked the test as failed.
        static InstalledPlugin none;
        return none;
    }

    QTemporaryDir root;
    QString plugins;
};

} // namespace

TEST_F(PluginManagerTest, ScanCreatesTheFolderAndListsPluginFoldersByName)
{
    ManagerRig empty(plugins);
    QSignalSpy changed(empty.manager.get(), &PluginManager::changed);
    empty.manager->loadAll();
    EXPECT_TRUE(QDir(plugins).exists());
    EXPECT_TRUE(empty.manager->plugins().empty());
    // A load reports `changed` even when it finds no plugins.
    EXPECT_EQ(changed.count(), 1);

    // Two folders claim one id, to see which of them wins. The other folders each test one reason
    // for being listed with an error or for not being listed.
    writePluginFolder(QDir(plugins).filePath("Zeta"), "com.example.weather");
    writePluginFolder(QDir(plugins).filePath("alpha"), "com.example.weather");
    writePluginFolder(QDir(plugins).filePath("beta"), "com.example.beta");
    writeFiles(QDir(plugins).filePath("broken"), {{"plugin.json", "{\"id\": \"X\", \"apiLevel\": 9}"}});
    writeFiles(QDir(plugins).filePath("no-manifest"), {{"main.js", "x"}});
    writeFiles(QDir(plugins).filePath(".hidden"), {{"plugin.json", manifestJson("com.example.hidden")}});
    // 10 << 20 is 10 MiB in the id alone, well over the 1 MiB limit for a manifest. The folder is
    // still listed, with the reason it cannot load.
    writeFiles(QDir(plugins).filePath("huge"), {{"plugin.json", "{\"id\": \"" + QByteArray(10 << 20, 'a') + "\"}"}});
    // A thousand nested arrays are valid JSON and only 2000 bytes long, so the depth limit of 128
    // has to catch them, not the size limit.
    writeFiles(QDir(plugins).filePath("deep"), {{"plugin.json", QByteArray(1000, '[') + QByteArray(1000, ']')}});
    writeFiles(QDir(plugins).filePath(".install-abc123"), {{"plugin.json", manifestJson("com.example.left")}});

    ManagerRig rig(plugins);
    rig.manager->loadAll();
    QStringList folders;
    for (const InstalledPlugin &p : rig.manager->plugins())
        folders.append(QFileInfo(p.folder).fileName());
    // Case-sensitive name order: capitals first.
    EXPECT_EQ(folders, (QStringList{"Zeta", "alpha", "beta", "broken", "deep", "huge"}));
    EXPECT_EQ(rig.manager->stateText(record(rig, "huge")),
              "Cannot load: plugin.json is not valid JSON: the file is larger than 1 MiB");
    EXPECT_EQ(rig.manager->stateText(record(rig, "deep")),
              "Cannot load: plugin.json is not valid JSON: it nests deeper than 128 levels");
    // Both dot folders are absent from the list, but only the one with the .install- prefix is
    // deleted by the scan. Another hidden folder is left on disk.
    EXPECT_FALSE(QFileInfo::exists(QDir(plugins).filePath(".install-abc123")));
    EXPECT_TRUE(QFileInfo::exists(QDir(plugins).filePath(".hidden")));

    const InstalledPlugin &zeta = record(rig, "Zeta");
    const InstalledPlugin &alpha = record(rig, "alpha");
    // The first folder in scan order keeps the id. "Zeta" sorts before "alpha" because capitals
    // come before small letters, so alpha is the one that cannot load.
    EXPECT_EQ(rig.manager->state(zeta), PluginState::Running);
    EXPECT_EQ(rig.manager->state(alpha), PluginState::CannotLoad);
    EXPECT_EQ(rig.manager->stateText(alpha), "Cannot load: Another installed plugin already uses the id com.example.weather");
    // The addresses are compared: find() must give the record that owns the id, not the later one
    // with the same id.
    EXPECT_EQ(rig.manager->find("com.example.weather"), &zeta);
    // All faults are reported together, joined by "; ". "X" is too short and a capital, the name
    // is missing, and level 9 is above the app's 5.
    EXPECT_EQ(rig.manager->stateText(record(rig, "broken")),
              "Cannot load: \"id\" must be 2 to 64 characters of a-z, 0-9, '.', '-' or '_', starting with a letter "
              "or digit, for example \"com.example.weather\"; \"name\" is required; This plugin needs plugin API "
              "level 9; this app has level 5. Update the app to use it.");
    EXPECT_EQ(rig.factory->created("com.example.weather"), 1); // the second folder never starts
    FakeRuntime *runtime = rig.factory->latest("com.example.beta");
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->folder, QDir(QDir(plugins).filePath("beta")).absolutePath());
    // The data folder lies beside the plugins folder, not in it, so replacing or removing a
    // plugin's own folder does not touch its data. The text is compared with its ".." unresolved,
    // just as the manager passes it on.
    EXPECT_EQ(runtime->dataFolder, QDir(plugins).filePath("../plugin-data") + "/com.example.beta");
}

TEST_F(PluginManagerTest, TurningOnAndOffAndFailedStarts)
{
    writePluginFolder(QDir(plugins).filePath("one"), "com.example.one");
    writePluginFolder(QDir(plugins).filePath("two"), "com.example.two");
    // Written before the load, so the plugin is off from the start and never gets a runtime, as
    // the null check below shows.
    QSettings().setValue(pluginSettingKey("enabled", "com.example.two"), false);
    ManagerRig rig(plugins);
    // The fake runtime for this id fails to start with the given message, which must come back
    // word for word after "Stopped: ".
    rig.factory->failures["com.example.one"] = "activate() failed: boom";
    rig.manager->loadAll();

    const InstalledPlugin &one = record(rig, "one");
    const InstalledPlugin &two = record(rig, "two");
    EXPECT_EQ(rig.manager->stateText(one), "Stopped: activate() failed: boom");
    EXPECT_EQ(rig.manager->state(two), PluginState::Off);
    EXPECT_EQ(two.runtime, nullptr);

    // Turned off after an error it stays Stopped with the message.
    EXPECT_TRUE(rig.manager->setEnabled("com.example.one", false));
    EXPECT_EQ(rig.manager->state(one), PluginState::Stopped);

    EXPECT_TRUE(rig.manager->setEnabled("com.example.two", true));
    EXPECT_EQ(rig.manager->stateText(two), "Running");
    FakeRuntime *runtime = rig.factory->latest("com.example.two");
    // Turning on a plugin that already runs succeeds and does nothing: one runtime created, one
    // start.
    EXPECT_TRUE(rig.manager->setEnabled("com.example.two", true));
    EXPECT_EQ(rig.factory->created("com.example.two"), 1);
    EXPECT_EQ(runtime->starts, 1);

    EXPECT_TRUE(rig.manager->setEnabled("com.example.two", false));
    EXPECT_EQ(rig.manager->stateText(two), "Off");
    EXPECT_EQ(runtime->stops, 1);
    EXPECT_FALSE(rig.manager->isEnabled("com.example.two"));
    // Ids that are not installed are answered with false by all three calls.
    EXPECT_FALSE(rig.manager->setEnabled("com.example.none", true));
    EXPECT_FALSE(rig.manager->reload("com.example.none"));
    EXPECT_FALSE(rig.manager->remove("com.example.none"));
}

TEST_F(PluginManagerTest, ConsentIsAskedOncePerKey)
{
    const QString folder = QDir(plugins).filePath("weather");
    // The manifest names hosts but no permission. Hosts alone imply network access, which shows in
    // the question and in the stored key. The author's name holds markup characters to show that
    // they are escaped.
    writePluginFolder(folder, "com.example.weather",
                      R"("author": "A <b> & Co", "hosts": ["tiles.example.com", "api.example.com"])");
    ManagerRig rig(plugins);
    *rig.answer = false;
    // The answer is set to no before this line because the load itself asks.
    rig.manager->loadAll();
    ASSERT_EQ(rig.questions->size(), 1u);
    // The recorded question starts with the id, followed by the HTML shown to the user. Hosts
    // appear in the manifest's order here, while the stored key sorts them.
    EXPECT_EQ(rig.questions->at(0),
              "com.example.weather\n<b>Plugin com.example.weather</b> 1.0.0 by A &lt;b&gt; &amp; Co<br><br>This plugin "
              "asks to:<ul><li>Reach the internet and other computers (only tiles.example.com, "
              "api.example.com)</li></ul>Plugins come from their authors, not from QUORVALE. Allow it only if you "
              "trust where it came from.");
    const InstalledPlugin &p = record(rig, "weather");
    EXPECT_EQ(rig.manager->stateText(p), "Waiting for you to allow it");
    // No runtime is even created before consent, so none of the plugin's code can run while it
    // waits.
    EXPECT_EQ(rig.factory->created("com.example.weather"), 0);
    EXPECT_FALSE(QSettings().contains(pluginSettingKey("consent", "com.example.weather")));

    // "Not now" is not remembered: turning on asks again; "Allow" is.
    *rig.answer = true;
    EXPECT_TRUE(rig.manager->setEnabled("com.example.weather", true));
    EXPECT_EQ(rig.questions->size(), 2u);
    // The key has three parts split by "|": the id, the permissions and the hosts, with a comma
    // after each item. The manifest lists tiles before api, and the key holds them sorted as api,
    // tiles.
    EXPECT_EQ(QSettings().value(pluginSettingKey("consent", "com.example.weather")).toString(),
              "com.example.weather|network,|api.example.com,tiles.example.com,");
    // The stored key still matches, so a reload goes ahead without a dialog.
    EXPECT_TRUE(rig.manager->reload("com.example.weather"));
    EXPECT_EQ(rig.questions->size(), 2u);

    // Reordered and re-cased hosts keep the key; a new permission does not.
    writePluginFolder(folder, "com.example.weather", R"("hosts": ["API.example.com", "tiles.example.com"])");
    EXPECT_TRUE(rig.manager->reload("com.example.weather"));
    EXPECT_EQ(rig.questions->size(), 2u);
    // Location makes the key differ from the stored one, so the earlier consent no longer counts.
    // The question comes again as the third, and the refusal makes reload() return false.
    writePluginFolder(folder, "com.example.weather",
                      R"("hosts": ["api.example.com", "tiles.example.com"], "permissions": ["location"])");
    *rig.answer = false;
    EXPECT_FALSE(rig.manager->reload("com.example.weather"));
    EXPECT_EQ(rig.questions->size(), 3u);
    EXPECT_EQ(rig.manager->state(record(rig, "weather")), PluginState::WaitingForConsent);

    // Without dialogs nothing is asked.
    rig.manager->promptsAllowed = false;
    // With prompts off, a plugin that lacks consent is neither started nor asked about. It keeps
    // waiting, and the count stays at 3.
    EXPECT_FALSE(rig.manager->setEnabled("com.example.weather", true));
    EXPECT_EQ(rig.questions->size(), 3u);
    EXPECT_EQ(rig.manager->stateText(record(rig, "weather")), "Waiting for you to allow it");
}

TEST_F(PluginManagerTest, ConsentTexts)
{
    // The lambda returns a copy of the manifest, so it does not depend on the parse result, which
    // is gone once the lambda returns.
    const auto manifest = [](const char *text) { return *parsePluginManifest(text).value(); };
    // Network without a host list reads "any address". Without an author the " by ..." part is
    // left out of the heading.
    PluginManifest open = manifest(R"({"id":"ab","name":"N","version":"2","permissions":["network","items"]})");
    EXPECT_EQ(consentMessage(open),
              "<b>N</b> 2<br><br>This plugin asks to:<ul><li>Reach the internet and other computers (any "
              "address)</li><li>Read, add, change and delete your map items (markers, lines and areas)</li></ul>Plugins "
              "come from their authors, not from QUORVALE. Allow it only if you trust where it came from.");
    PluginManifest none = manifest(R"({"id":"ab","name":"N"})");
    // loadAll() is not called: the consent calls work on the manifest they are given and need no
    // installed plugin.
    ManagerRig rig(plugins);
    // A plugin that asks for nothing has consent from the start. askConsent() returns true without
    // a dialog and stores no key.
    EXPECT_TRUE(rig.manager->hasConsent(none));
    EXPECT_TRUE(rig.manager->askConsent(none));
    EXPECT_TRUE(rig.questions->empty());
    EXPECT_FALSE(QSettings().contains(pluginSettingKey("consent", "ab")));
    EXPECT_FALSE(rig.manager->hasConsent(open));
    // This key covers network only, while the manifest also wants items. Consent to fewer
    // permissions does not carry over to more.
    QSettings().setValue(pluginSettingKey("consent", "ab"), "ab|network,|");
    EXPECT_FALSE(rig.manager->hasConsent(open));
    rig.manager->grantConsent(open);
    EXPECT_TRUE(rig.manager->hasConsent(open));
}

TEST_F(PluginManagerTest, SavingAFileReloadsARunningPluginOnce)
{
    const QString folder = QDir(plugins).filePath("live");
    writePluginFolder(folder, "com.example.live");
    writePluginFolder(QDir(plugins).filePath("off"), "com.example.off");
    QSettings().setValue(pluginSettingKey("enabled", "com.example.off"), false);
    ManagerRig rig(plugins);
    rig.manager->loadAll();
    ASSERT_EQ(rig.factory->created("com.example.live"), 1);

    // Three saves 50 ms apart stand for an editor that writes in bursts. They must end in one
    // restart, so the count goes from 1 to 2 and not to 4.
    for (int i = 0; i < 3; ++i) {
        writeFiles(folder, {{"main.js", QByteArray("export function activate() {} // ") + QByteArray::number(i)}});
        QTest::qWait(50);
    }
    // A change in the folder of a plugin that is off must not start it.
    writeFiles(QDir(plugins).filePath("off"), {{"main.js", "changed"}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.factory->created("com.example.live"), 2, 5000);
    // The wait above ends as soon as the count reaches 2. These 800 ms more give a second,
    // unwanted reload time to show itself.
    QTest::qWait(800);
    EXPECT_EQ(rig.factory->created("com.example.live"), 2);
    EXPECT_EQ(rig.factory->created("com.example.off"), 0);
    FakeRuntime *fresh = rig.factory->latest("com.example.live");
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->running);
    // A reload makes a new runtime, so its log holds this one line and nothing from the runtime
    // before it.
    EXPECT_EQ(fresh->log, std::vector<QString>{"info: Reloaded"});

    // A folder deleted from outside goes at the next change timeout.
    QSignalSpy changed(rig.manager.get(), &PluginManager::changed);
    ASSERT_TRUE(QDir(QDir(plugins).filePath("off")).removeRecursively());
    // The size is compared with a std::size_t so that both sides of the Qt macro have the same
    // type.
    QTRY_COMPARE_WITH_TIMEOUT(rig.manager->plugins().size(), std::size_t(1), 5000);
    EXPECT_EQ(changed.count(), 1);

    // A new folder dropped in is picked up too.
    writePluginFolder(QDir(plugins).filePath("new"), "com.example.new");
    QTRY_COMPARE_WITH_TIMEOUT(rig.factory->created("com.example.new"), 1, 5000);
}

TEST_F(PluginManagerTest, RemoveDeletesFolderAndSettingsButNotData)
{
    const QString folder = QDir(plugins).filePath("gone");
    writePluginFolder(folder, "com.example.gone");
    ManagerRig rig(plugins);
    rig.manager->loadAll();
    QSettings settings;
    // The keys are written after the load on purpose: a "revoked" value present earlier could have
    // kept the plugin from starting, and the test needs a running one to see it stopped.
    for (const char *key : {"enabled", "consent", "origin", "revoked"})
        settings.setValue(pluginSettingKey(key, "com.example.gone"), "x");
    // The path comes from the manager's dataRoot(), so the file lies where the plugin's data
    // really is and not in its install folder.
    const QString data = QDir(rig.manager->dataRoot()).filePath("com.example.gone");
    writeFiles(data, {{"kept.txt", "data"}});
    FakeRuntime *runtime = rig.factory->latest("com.example.gone");

    EXPECT_TRUE(rig.manager->remove("com.example.gone"));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(QDir(data).filePath("kept.txt")));
    EXPECT_TRUE(rig.manager->plugins().empty());
    EXPECT_EQ(runtime->stops, 1);
    // QSettings objects in one process share their values, so this one sees at once what the
    // manager removed through its own.
    for (const char *key : {"enabled", "consent", "origin", "revoked"})
        EXPECT_FALSE(settings.contains(pluginSettingKey(key, "com.example.gone"))) << key;
}

TEST_F(PluginManagerTest, TakeDownsReachOnlyInstalledPlugins)
{
    writePluginFolder(QDir(plugins).filePath("a"), "com.example.installed");
    writePluginFolder(QDir(plugins).filePath("b"), "com.example.byhand");
    // Only the first plugin has a catalogue origin. The second has no origin record at all, like a
    // folder copied in by hand, and a take-down must not reach it.
    QSettings().setValue(pluginSettingKey("origin", "com.example.installed"), "{\"catalog\":true,\"community\":true}");
    ManagerRig rig(plugins);
    rig.manager->loadAll();
    ASSERT_EQ(rig.factory->created("com.example.installed"), 1);

    QSignalSpy changed(rig.manager.get(), &PluginManager::changed);
    // Both ids are on the list, but only the plugin from the catalogue is turned off. The result
    // holds display names for a message to the user, not ids.
    EXPECT_EQ(rig.manager->applyRevocations({"com.example.installed", "com.example.byhand"}),
              QStringList{"Plugin com.example.installed"});
    // At least one signal is required. The exact number is not part of what is promised.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(rig.manager->stateText(record(rig, "a")), "Turned off: taken down from the community list");
    EXPECT_EQ(rig.manager->state(record(rig, "b")), PluginState::Running);
    EXPECT_TRUE(rig.manager->isCommunity("com.example.installed"));
    // A plugin that was taken down cannot be turned on by hand while it is still listed.
    EXPECT_FALSE(rig.manager->setEnabled("com.example.installed", true));
    // A second identical list changes nothing.
    EXPECT_TRUE(rig.manager->applyRevocations({"com.example.installed"}).isEmpty());

    // No longer listed: running again without a question.
    EXPECT_TRUE(rig.manager->applyRevocations({}).isEmpty());
    EXPECT_EQ(rig.manager->state(record(rig, "a")), PluginState::Running);
    EXPECT_FALSE(rig.manager->isRevoked("com.example.installed"));
    EXPECT_TRUE(rig.questions->empty());
}

TEST_F(PluginManagerTest, CatalogueUpdatesOnlyWhatTheCatalogueMayReplace)
{
    writePluginFolder(QDir(plugins).filePath("a"), "com.example.fromcatalog");
    writePluginFolder(QDir(plugins).filePath("b"), "com.example.byhand");
    writePluginFolder(QDir(plugins).filePath("c"), "com.quorvale.official");
    writePluginFolder(QDir(plugins).filePath("d"), "com.example.manual");
    writePluginFolder(QDir(plugins).filePath("e"), "com.example.revoked");
    QSettings s;
    // The five plugins differ in id, origin and take-down mark, and all are at version 1.0.0. The
    // settings are in place before the load, so the manager sees the take-down from the start.
    s.setValue(pluginSettingKey("origin", "com.example.fromcatalog"), "{\"catalog\":true}");
    s.setValue(pluginSettingKey("origin", "com.example.manual"), "{\"catalog\":false}");
    s.setValue(pluginSettingKey("origin", "com.example.revoked"), "{\"catalog\":true}");
    s.setValue(pluginSettingKey("revoked", "com.example.revoked"), true);
    ManagerRig rig(plugins);
    rig.manager->loadAll();

    // Only the fields the update choice depends on here are set; the others keep their defaults,
    // as nothing is downloaded.
    const auto entry = [](const char *id, const char *version, bool community) {
        vesk::plugins::catalog::Entry e;
        e.id = id;
        e.version = version;
        e.community = community;
        return e;
    };
    // Each entry is judged by itself against the installed plugin, so one id can appear several
    // times: com.example.fromcatalog is accepted at 1.0.1 and refused at 1.0.0 and with an empty
    // version.
    const QList<vesk::plugins::catalog::Entry> entries = {
        entry("com.example.fromcatalog", "1.0.1", true), // newer, from the catalogue: yes
        entry("com.example.byhand", "2.0", false),       // no origin: no
        entry("com.quorvale.official", "1.1", false),    // official id, copied in by hand: no
        entry("com.quorvale.official", "1.1", true),     // the same listed as community: no
        entry("com.example.manual", "9", false),         // installed by the user: no
        entry("com.example.revoked", "9", false),        // taken down: no
        entry("com.example.fromcatalog", "1.0.0", true), // same version: no
        entry("com.example.fromcatalog", "", true),      // no version: no
        entry("com.example.missing", "9", false),        // not installed: no
    };
    const QList<vesk::plugins::catalog::Entry> updates = rig.manager->catalogUpdates(entries);
    // ASSERT stops the test here, so the index below is not used on an empty list.
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].id, "com.example.fromcatalog");
    EXPECT_EQ(updates[0].version, "1.0.1");
}
