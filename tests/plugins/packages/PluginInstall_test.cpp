// Installing plugins from packages, folders and plugin.json files: layouts,
// replacement, settings, and hostile packages that must leave the plugins
// folder and the settings as they were.

#include "plugins/catalog/PluginCatalog.h"
#include "plugins/manager/PluginManager.h"
#include "tests/plugins/packages/PluginFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

using namespace vesk::plugins::manager;
using namespace vesk::test;

namespace {

// Each test gets its own temporary root with a plugins folder in it, and a ManagerRig already
// loaded over that folder. Tests build a source package or folder beside the plugins folder, pass
// it to install(), then look at three things: the files on disk, the manager's record and state,
// and the keys in QSettings. Settings outlive a single test, so they are cleared on both sides of
// it. Tests that need another starting state build a second rig and load that one.
class PluginInstallTest : public ::testing::Test {
protected:
    // The order matters: settings are cleared before the manager exists, because loadAll() acts on
    // stored enabled and consent values. loadAll() also creates the plugins folder, which later
    // tests list and snapshot.
    void SetUp() override
    {
        clearSettings();
        plugins = root.filePath("plugins");
        rig = std::make_unique<ManagerRig>(plugins);
        rig->manager->loadAll();
    }
    void TearDown() override { clearSettings(); }

    // With `keep` true an existing "off" setting survives the install; with false the plugin ends
    // up enabled. An empty `origin` is stored as {"catalog":false}, the mark of an install made by
    // the user.
    vesk::base::Status install(const QString &path, const QJsonObject &origin = {}, bool keep = false)
    {
        return rig->manager->install(path, origin, keep);
    }
    // The installed folder is named after the plugin's id, whatever the source folder or the
    // package was called.
    QString pluginFile(const QString &id, const QString &name) const { return QDir(QDir(plugins).filePath(id)).filePath(name); }
    // A file that cannot be opened reads as empty, so comparing with non-empty text also proves
    // that the file exists.
    QByteArray read(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Members are destroyed in reverse order, so the rig and its manager are gone before
    // QTemporaryDir deletes the folder they work on.
    QTemporaryDir root;
    QString plugins;
    std::unique_ptr<ManagerRig> rig;
};

} // namespace

TEST_F(PluginInstallTest, PackageLayouts)
{
    // Files at the root.
    const QString rootZip = root.filePath("root.veskplugin");
    ASSERT_TRUE(writeZip(rootZip, {{"plugin.json", manifestJson("com.example.root")}, {"main.js", "root main"}}));
    // Comparing the whole error list, instead of only ok(), makes a failure print the messages.
    ASSERT_EQ(install(rootZip).errors(), std::vector<std::string>{});
    EXPECT_EQ(read(pluginFile("com.example.root", "main.js")), "root main");

    // One top folder beside a README at the root: installed from the folder,
    // the README left out.
    const QString topZip = root.filePath("top.veskplugin");
    // The README comes first in the archive, so the plugin's folder has to be found by where
    // plugin.json lies and not by the first entry. A name ending in "/" with no content is a
    // folder entry.
    ASSERT_TRUE(writeZip(topZip, {{"README.md", "read me"},
                                  {"weather/", {}},
                                  {"weather/plugin.json", manifestJson("com.example.weather")},
                                  {"weather/main.js", "weather main"},
                                  {"weather/img/icon.svg", "<svg/>"}}));
    ASSERT_EQ(install(topZip).errors(), std::vector<std::string>{});
    EXPECT_EQ(read(pluginFile("com.example.weather", "main.js")), "weather main");
    EXPECT_EQ(read(pluginFile("com.example.weather", "img/icon.svg")), "<svg/>");
    // The README may land neither inside the plugin nor loose beside it, so both places are
    // checked.
    EXPECT_FALSE(QFileInfo::exists(pluginFile("com.example.weather", "README.md")));
    EXPECT_FALSE(QFileInfo::exists(QDir(plugins).filePath("README.md")));

    // Both run, with their origin and enabled settings.
    ASSERT_NE(rig->manager->find("com.example.weather"), nullptr);
    EXPECT_EQ(rig->manager->state(*rig->manager->find("com.example.weather")), PluginState::Running);
    // install() was called without an origin, yet a record is written: later catalogue updates use
    // it to tell a user's own install from one of theirs.
    EXPECT_EQ(QSettings().value(pluginSettingKey("origin", "com.example.weather")).toString(), "{\"catalog\":false}");
    EXPECT_TRUE(QSettings().value(pluginSettingKey("enabled", "com.example.root")).toBool());
    // Nothing but the two plugin folders is left in the plugins folder.
    EXPECT_EQ(QDir(plugins).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"com.example.root", "com.example.weather"}));
}

TEST_F(PluginInstallTest, SameIdReplacesAndKeepsConsent)
{
    const QString v1 = root.filePath("weather-dev");
    // The location permission makes the plugin need consent, which gives the test a question to
    // count.
    writePluginFolder(v1, "com.example.weather", R"("permissions": ["location"])");
    writeFiles(v1, {{"old-only.js", "old"}});
    // Installed by hand under another folder name first.
    writePluginFolder(QDir(plugins).filePath("weather"), "com.example.weather", R"("permissions": ["location"])");
    // The first rig scanned before this folder existed. A new one finds it at load, and its
    // question list starts empty.
    rig = std::make_unique<ManagerRig>(plugins);
    rig->manager->loadAll();
    // Loading asked for location once, and a runtime exists, so the answer was yes. The count of 1
    // is the baseline for the installs below.
    ASSERT_EQ(rig->questions->size(), 1u);
    ASSERT_NE(rig->factory->latest("com.example.weather"), nullptr);

    ASSERT_EQ(install(v1).errors(), std::vector<std::string>{});
    // The id decides what is replaced, not the folder name: the copy in "weather" goes and the
    // plugin now lives in "com.example.weather". Leaving both would give two folders with one id,
    // of which only one can load.
    EXPECT_FALSE(QFileInfo::exists(QDir(plugins).filePath("weather")));
    EXPECT_EQ(read(pluginFile("com.example.weather", "old-only.js")), "old");

    // A newer version with the same permissions: no new question.
    const QString v2 = root.filePath("v2");
    writePluginFolder(v2, "com.example.weather", R"("version": "2.0.0", "permissions": ["location"])");
    writeFiles(v2, {{"main.js", "v2"}});
    // A path to a plugin.json stands for the folder that holds it, so main.js beside it is
    // installed too.
    ASSERT_EQ(install(QDir(v2).filePath("plugin.json")).errors(), std::vector<std::string>{});
    // Consent is stored under a key made of id, permissions and hosts. The version is not part of
    // it, so going from 1.0.0 to 2.0.0 asks nothing.
    EXPECT_EQ(rig->questions->size(), 1u);
    EXPECT_EQ(read(pluginFile("com.example.weather", "main.js")), "v2");
    // The new version replaces the folder instead of being merged into it: v2 has no old-only.js,
    // so the file from v1 must be gone.
    EXPECT_FALSE(QFileInfo::exists(pluginFile("com.example.weather", "old-only.js")));
    ASSERT_NE(rig->manager->find("com.example.weather"), nullptr);
    EXPECT_EQ(rig->manager->find("com.example.weather")->manifest->version, "2.0.0");
    EXPECT_EQ(rig->manager->state(*rig->manager->find("com.example.weather")), PluginState::Running);
    // A stale record for the replaced folder would not show through find(), which gives one record
    // per id, so the readable manifests are counted.
    int records = 0;
    for (const InstalledPlugin &p : rig->manager->plugins())
        records += p.manifest ? 1 : 0;
    EXPECT_EQ(records, 1);

    // Its own plugin.json in place: only a rescan, no setting written.
    QSettings().remove(pluginSettingKey("origin", "com.example.weather"));
    // The origin key removed just above is the probe: an ordinary install would write it again,
    // while source and destination being the same folder leaves it absent.
    ASSERT_EQ(install(pluginFile("com.example.weather", "plugin.json")).errors(), std::vector<std::string>{});
    EXPECT_FALSE(QSettings().contains(pluginSettingKey("origin", "com.example.weather")));
}

TEST_F(PluginInstallTest, BackgroundUpdatesKeepAPluginTurnedOff)
{
    const QString src = root.filePath("src");
    writePluginFolder(src, "com.example.kept");
    // The entry supplies the origin record. Its URL and community flag are read back further down
    // through storedOrigin() and isCommunity().
    vesk::plugins::catalog::Entry entry;
    entry.id = "com.example.kept";
    entry.url = QUrl("https://plugins.example/kept.veskplugin");
    entry.community = true;
    entry.sha256 = QString(64, 'a');
    ASSERT_TRUE(install(src, vesk::plugins::catalog::originRecord(entry), false).ok());
    // The first install turned the plugin on, so the off setting has to be made afterwards for the
    // next install to have something to keep.
    ASSERT_TRUE(rig->manager->setEnabled("com.example.kept", false));

    // An update with `keep` true replaces the files and writes the origin again but leaves the
    // user's choice alone: the plugin stays Off and is not started.
    ASSERT_TRUE(install(src, vesk::plugins::catalog::originRecord(entry), true).ok());
    EXPECT_FALSE(rig->manager->isEnabled("com.example.kept"));
    EXPECT_EQ(rig->manager->state(*rig->manager->find("com.example.kept")), PluginState::Off);
    const QJsonObject origin = rig->manager->storedOrigin("com.example.kept");
    EXPECT_TRUE(origin.value("catalog").toBool());
    EXPECT_EQ(origin.value("url").toString(), "https://plugins.example/kept.veskplugin");
    EXPECT_TRUE(rig->manager->isCommunity("com.example.kept"));

    // The same folder installed by the user, with `keep` false, turns the plugin on again and
    // replaces the catalogue origin with {"catalog":false}.
    ASSERT_TRUE(install(src, {}, false).ok());
    EXPECT_TRUE(rig->manager->isEnabled("com.example.kept"));
    EXPECT_EQ(QSettings().value(pluginSettingKey("origin", "com.example.kept")).toString(), "{\"catalog\":false}");
}

TEST_F(PluginInstallTest, RefusalsLeaveThePluginsFolderAndSettingsAlone)
{
    // One plugin already installed, running.
    const QString src = root.filePath("installed");
    writePluginFolder(src, "com.example.hostile");
    ASSERT_TRUE(install(src).ok());
    // The snapshot starts one level above the plugins folder, so a staging folder or a stray file
    // left beside it counts as a change too. The packages below are made in a separate temporary
    // folder to keep them out of this comparison.
    const auto treeBefore = snapshotTree(QDir(plugins).absolutePath() + "/..");
    const auto settingsBefore = allSettings();
    // The pointer is kept so that the end of the test can ask this very runtime whether it is
    // still running.
    FakeRuntime *running = rig->factory->latest("com.example.hostile");

    QFile script(QStringLiteral(VESK_TEST_SOURCE_DIR "/hostile_zips.py"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QString python = QString::fromUtf8(script.readAll());
    QTemporaryDir packages;
    // `error` is the full expected message, in which %1 is replaced by the package's path. Only
    // the case for a missing file uses it.
    struct Case {
        QString made; // a hostile_zips.py case, or empty for `path` as it is
        QString path;
        QString error;
    } cases[] = {
        {"name:sub/../../x.js", "p.veskplugin", "The package contains a path outside its folder: sub/../../x.js"},
        {"symlink", "p.veskplugin", "The package contains a link or device instead of a file: link.js"},
        {"bomb", "p.veskplugin", "zeros.bin in the package unpacks to more than 256 MiB"},
        {"many", "p.veskplugin", "p.veskplugin holds more than 10000 files; a plugin package may hold at most 10000."},
        {"count-high", "p.veskplugin", "p.veskplugin is not a plugin package (.veskplugin is a zip file)."},
        {"duplicate", "p.veskplugin", "The package contains a.js more than once"},
        {"", "missing.veskplugin", "%1 does not exist"},
    };
    for (const Case &c : cases) {
        const QString path = packages.filePath(c.path);
        // An empty `made` creates nothing, so the path stays missing, which is what that case
        // tests. The ASSERT ends the whole test if the script fails, since the checks after it
        // would then judge the wrong file.
        if (!c.made.isEmpty())
            ASSERT_EQ(runPython(python, {c.made, path}), 0) << c.made.toStdString();
        const vesk::base::Status installed = install(path);
        EXPECT_FALSE(installed.ok()) << c.made.toStdString();
        EXPECT_EQ(QString::fromStdString(installed.error()), QString(c.error).replace("%1", path)) << c.made.toStdString();
        // Tree and settings are compared after each case and not only at the end, so a failure
        // names the package that caused it.
        EXPECT_EQ(snapshotTree(QDir(plugins).absolutePath() + "/.."), treeBefore) << c.made.toStdString();
        EXPECT_EQ(allSettings(), settingsBefore) << c.made.toStdString();
        // Most cases share the name p.veskplugin, so the old archive is removed before the next
        // one is made. For the missing file the call returns false, which does not matter here.
        QFile::remove(path);
    }
    // An archive without entries has no manifest.
    const QString empty = packages.filePath("empty.veskplugin");
    ASSERT_EQ(runPython(python, {"empty", empty}), 0);
    vesk::base::Status installed = install(empty);
    EXPECT_FALSE(installed.ok());
    QString error = QString::fromStdString(installed.error());
    EXPECT_TRUE(error.startsWith("No plugin.json in ")) << error.toStdString();
    // A bad manifest gives the parser's messages, one a line.
    const QString bad = packages.filePath("bad");
    // Two faults on purpose: "Bad" has a capital letter, which ids do not allow, and there is no
    // name. Two messages joined by one line break give the count of 1 below.
    writeFiles(bad, {{"plugin.json", "{\"id\": \"Bad\"}"}});
    installed = install(bad);
    EXPECT_FALSE(installed.ok());
    error = QString::fromStdString(installed.error());
    EXPECT_EQ(error.count('\n'), 1);
    EXPECT_TRUE(error.endsWith("\"name\" is required"));
    EXPECT_FALSE(install(root.filePath("nothing-here")).ok());

    EXPECT_EQ(snapshotTree(QDir(plugins).absolutePath() + "/.."), treeBefore);
    EXPECT_EQ(allSettings(), settingsBefore);
    EXPECT_TRUE(running->running);
    // A count of 1 shows that no refused package stopped the plugin and started it again, which
    // `running` alone would not tell.
    EXPECT_EQ(rig->factory->created("com.example.hostile"), 1);

    // A package with the longest archive comment still installs.
    const QString comment = packages.filePath("comment.veskplugin");
    // This package carries the id com.example.hostile and so replaces the installed plugin. It has
    // to come after the last comparison with the snapshots.
    ASSERT_EQ(runPython(python, {"comment-max", comment}), 0);
    EXPECT_EQ(install(comment).errors(), std::vector<std::string>{});
    EXPECT_EQ(read(pluginFile("com.example.hostile", "main.js")), "main");
}

TEST_F(PluginInstallTest, AFailedCopyKeepsTheInstalledVersion)
{
    // A plugins folder so deep that one long file name of the new version
    // cannot be created below it, while the source can hold it.
    const QString deep = root.filePath(QString(200, 'd') + "/" + QString(200, 'e') + "/plugins");
    // From here on `plugins` and pluginFile() still point at the old folder, so the test works
    // with `deep` directly.
    rig = std::make_unique<ManagerRig>(deep);
    rig->manager->loadAll();
    const QString v1 = root.filePath("v1");
    writePluginFolder(v1, "com.example.keep");
    ASSERT_EQ(rig->manager->install(v1).errors(), std::vector<std::string>{});

    const QString v2 = root.filePath("v2");
    writePluginFolder(v2, "com.example.keep", R"("version": "2.0.0")");
    QString longPath;
    // Fifteen names of 250 characters with their slashes make 3765, and "x.js" brings it to 3769.
    // Below v2 that stays under Linux's path limit of 4096. Below the deep folder, 409 more and 18
    // for "/com.example.keep/" make 4196 before the root is even counted.
    for (int i = 0; i < 15; ++i)
        longPath += QString(250, QChar('a' + i)) + "/";
    longPath += "x.js";
    writeFiles(v2, {{longPath, "deep"}});
    // If the source file could not be created, the install would have nothing too long to copy,
    // and the test would say nothing about a failed copy.
    ASSERT_TRUE(QFileInfo::exists(QDir(v2).filePath(longPath)));

    const QString destination = QDir(QDir(deep).filePath("com.example.keep")).absolutePath();
    const vesk::base::Status installed = rig->manager->install(v2, {}, false);
    EXPECT_FALSE(installed.ok());
    // The message names the final folder of the plugin, not the long path at which the copy
    // stopped.
    EXPECT_EQ(QString::fromStdString(installed.error()),
              "Could not copy the plugin into " + QDir::toNativeSeparators(destination));
    // The record is looked up again after the failed install, so this checks what the manager
    // holds now: still version 1.0.0, and running.
    const InstalledPlugin *kept = rig->manager->find("com.example.keep");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->manifest->version, "1.0.0");
    EXPECT_EQ(rig->manager->state(*kept), PluginState::Running);
    // Hidden entries are listed as well, so a half-copied folder with a leading dot would be
    // noticed.
    EXPECT_EQ(QDir(deep).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"com.example.keep"});
    EXPECT_TRUE(QFileInfo::exists(QDir(destination).filePath("main.js")));
}
