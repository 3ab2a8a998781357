// Plugin folders as a careless user or a hostile package leaves them: linked
// working copies, special files where plugin.json or a script belongs, a
// folder that holds another plugin, Windows separators in "main", and the
// answers a removed plugin leaves behind. Nothing outside the plugins folder
// may change, no call may hang, and every refusal is a sentence.

#include "plugins/RememberedPrompts.h"
#include "plugins/manager/PluginManager.h"
#include "tests/plugins/SpecialFiles.h"
#include "tests/plugins/packages/PluginFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

using namespace vesk::plugins;
using namespace vesk::plugins::manager;
using namespace vesk::test;

namespace {

class HostilePluginFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The remembered answers live in the secret store, which keeps its
        // sealed values in the application's own settings.
        QCoreApplication::setOrganizationName("QUORVALE");
        QCoreApplication::setApplicationName("VESKGIS");
        clearSettings();
        plugins = root.filePath("plugins");
        QDir().mkpath(plugins);
    }
    void TearDown() override { clearSettings(); }

    QString inPlugins(const QString &name) const { return QDir(plugins).filePath(name); }
    QStringList pluginsEntries() const
    {
        return QDir(plugins).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A developer's working copy outside the plugins folder.
    QString workingCopy(const QString &id)
    {
        const QString folder = root.filePath("devsrc-" + id);
        writePluginFolder(folder, id);
        writeFiles(folder, {{"lib/util.js", "export const u = 1;\n"}, {".git/HEAD", "ref: refs/heads/main\n"}});
        return folder;
    }

    QTemporaryDir root;
    QString plugins;
};

} // namespace

TEST_F(HostilePluginFolders, LinkedFoldersAreNeverFollowed)
{
    // Each way a plugin folder goes: only the link goes, whatever it points at
    // stays byte for byte, and nothing is left beside the plugins.
    enum class Act { Remove, UpdateSameName, UpdateOtherName, LeftoverAside };
    struct Case {
        const char *name;
        Act act;
        QString link; // the link's name in the plugins folder
    } cases[] = {
        {"remove", Act::Remove, "test.dev"},
        {"update under the id's name", Act::UpdateSameName, "test.dev"},
        {"update of a link with another name", Act::UpdateOtherName, "dev-link"},
        {"link left aside by an interrupted update", Act::LeftoverAside, ".replaced-0000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(plugins).removeRecursively();
        QDir().mkpath(plugins);
        clearSettings();
        const QString source = workingCopy("test.dev");
        const auto before = snapshotTree(source);
        ASSERT_TRUE(QFile::link(source, inPlugins(c.link)));

        ManagerRig rig(plugins);
        rig.manager->loadAll();
        if (c.act != Act::LeftoverAside) {
            ASSERT_NE(rig.manager->find("test.dev"), nullptr);
            EXPECT_EQ(rig.manager->state(*rig.manager->find("test.dev")), PluginState::Running);
        }
        switch (c.act) {
        case Act::Remove:
            EXPECT_TRUE(rig.manager->remove("test.dev"));
            EXPECT_EQ(rig.manager->find("test.dev"), nullptr);
            EXPECT_EQ(pluginsEntries(), QStringList{});
            break;
        case Act::UpdateSameName:
        case Act::UpdateOtherName: {
            const QString v2 = root.filePath("v2");
            writePluginFolder(v2, "test.dev", R"("version": "2.0.0")");
            ASSERT_EQ(rig.manager->install(v2).errors(), std::vector<std::string>{});
            EXPECT_EQ(pluginsEntries(), QStringList{"test.dev"});
            EXPECT_FALSE(QFileInfo(inPlugins("test.dev")).isSymLink());
            ASSERT_NE(rig.manager->find("test.dev"), nullptr);
            EXPECT_EQ(rig.manager->find("test.dev")->manifest->version, "2.0.0");
            QDir(v2).removeRecursively();
            break;
        }
        case Act::LeftoverAside: EXPECT_EQ(pluginsEntries(), QStringList{}); break;
        }
        EXPECT_EQ(snapshotTree(source), before);
        QDir(source).removeRecursively();
    }
}

TEST_F(HostilePluginFolders, SpecialFilesAsManifestsRefuseAtOnce)
{
    // A FIFO named plugin.json in the plugins folder: the scan goes on, the
    // folder cannot load, with a sentence; a good plugin beside it runs.
    writePluginFolder(inPlugins("good"), "com.example.good");
    QDir().mkpath(inPlugins("fifo"));
    const QString fifoManifest = QDir(inPlugins("fifo")).filePath("plugin.json");
    ASSERT_TRUE(makeFifo(fifoManifest));
    // An install from a folder whose plugin.json is a FIFO, and from the FIFO itself.
    const QString source = root.filePath("source");
    writeFiles(source, {{"main.js", "export function activate() {}\n"}});
    const QString fifoSource = QDir(source).filePath("plugin.json");
    ASSERT_TRUE(makeFifo(fifoSource));
    // A FIFO and a socket given as packages.
    const QString fifoPackage = root.filePath("p.veskplugin");
    ASSERT_TRUE(makeFifo(fifoPackage));
    const int socket = makeSocket(root.filePath("sock"));
    ASSERT_GE(socket, 0);
    const FifoUnblocker unblocker({fifoManifest, fifoSource, fifoPackage}, std::chrono::seconds(3));

    QElapsedTimer clock;
    clock.start();
    ManagerRig rig(plugins);
    rig.manager->loadAll();
    EXPECT_LT(clock.elapsed(), 2000);
    ASSERT_EQ(rig.manager->plugins().size(), 2u);
    const InstalledPlugin &fifo = rig.manager->plugins()[0];
    EXPECT_EQ(QFileInfo(fifo.folder).fileName(), "fifo");
    EXPECT_EQ(rig.manager->state(fifo), PluginState::CannotLoad);
    EXPECT_EQ(rig.manager->stateText(fifo),
              "Cannot load: plugin.json in " + QDir::toNativeSeparators(inPlugins("fifo")) + " is not a regular file");
    EXPECT_EQ(rig.manager->state(*rig.manager->find("com.example.good")), PluginState::Running);

    const auto settingsBefore = allSettings();
    const auto treeBefore = snapshotTree(plugins);
    struct Install {
        QString path;
        QString error;
    } installs[] = {
        {source, "plugin.json in " + QDir::toNativeSeparators(source) + " is not a regular file"},
        {fifoSource, "plugin.json in " + QDir::toNativeSeparators(source) + " is not a regular file"},
        {fifoPackage, "p.veskplugin is not a plugin package (.veskplugin is a zip file)."},
        {root.filePath("sock"), "sock is not a plugin package (.veskplugin is a zip file)."},
    };
    for (const Install &i : installs) {
        SCOPED_TRACE(i.path.toStdString());
        clock.restart();
        const vesk::base::Status installed = rig.manager->install(i.path);
        EXPECT_FALSE(installed.ok());
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(QString::fromStdString(installed.error()), i.error);
    }
    EXPECT_EQ(allSettings(), settingsBefore);
    EXPECT_EQ(snapshotTree(plugins), treeBefore);
    ::close(socket);

    // A plugin folder holding a FIFO, and a link to it named like a script:
    // the install copies the plugin's files and neither special entry.
    const QString withPipe = root.filePath("with-pipe");
    writePluginFolder(withPipe, "com.example.pipe");
    const QString pipe = QDir(withPipe).filePath("data.pipe");
    ASSERT_TRUE(makeFifo(pipe));
    ASSERT_TRUE(QFile::link(pipe, QDir(withPipe).filePath("lib.js")));
    const FifoUnblocker pipeUnblocker({pipe}, std::chrono::seconds(3));
    clock.restart();
    EXPECT_EQ(rig.manager->install(withPipe).errors(), std::vector<std::string>{});
    EXPECT_LT(clock.elapsed(), 2000);
    const QDir copied(inPlugins("com.example.pipe"));
    EXPECT_EQ(copied.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"main.js", "plugin.json"}));
}

TEST_F(HostilePluginFolders, InstallNeverReplacesAnotherPluginsFolder)
{
    // Plugin B was copied by hand into a folder named after another id, A.
    writePluginFolder(inPlugins("com.example.a"), "com.example.b");
    writeFiles(inPlugins("com.example.a"), {{"notes.txt", "B's own notes"}});
    ManagerRig rig(plugins);
    rig.manager->loadAll();
    FakeRuntime *b = rig.factory->latest("com.example.b");
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->running);
    const auto treeBefore = snapshotTree(plugins);
    const auto settingsBefore = allSettings();

    const QString a = root.filePath("a");
    writePluginFolder(a, "com.example.a");
    const vesk::base::Status refused = rig.manager->install(a);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(QString::fromStdString(refused.error()),
              "The folder " + QDir::toNativeSeparators(QDir(inPlugins("com.example.a")).absolutePath()) +
                  " holds the plugin com.example.b; remove that plugin before installing com.example.a.");
    EXPECT_EQ(snapshotTree(plugins), treeBefore);
    EXPECT_EQ(allSettings(), settingsBefore);
    EXPECT_TRUE(b->running);
    EXPECT_EQ(b->stops, 0);
    EXPECT_EQ(rig.factory->created("com.example.a"), 0);
    EXPECT_EQ(rig.factory->created("com.example.b"), 1);

    // Once B is removed, A installs into the freed name.
    ASSERT_TRUE(rig.manager->remove("com.example.b"));
    ASSERT_EQ(rig.manager->install(a).errors(), std::vector<std::string>{});
    EXPECT_EQ(rig.manager->state(*rig.manager->find("com.example.a")), PluginState::Running);
}

TEST_F(HostilePluginFolders, BackslashesInMainSeparateFolders)
{
    // "src\main.js" passes the path rule at install and is read as
    // src/main.js when the plugin starts, in the real script engine.
    const QString source = root.filePath("winpath");
    writeFiles(source, {{"plugin.json", manifestJson("com.example.winpath", R"("main": "src\\main.js")")},
                        {"src/main.js", "import { v } from './lib.js';\n"
                                        "export function activate() { if (v !== 2) throw new Error('wrong'); }\n"},
                        {"src/lib.js", "export const v = 2;\n"}});
    PluginManagerServices services;
    services.pluginsDir = plugins;
    PluginManager manager({}, services);
    manager.loadAll();
    ASSERT_EQ(manager.install(source).errors(), std::vector<std::string>{});
    const InstalledPlugin *installed = manager.find("com.example.winpath");
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(manager.stateText(*installed), "Running");

    // A main naming a file that is not there still names it as written.
    writeFiles(source, {{"plugin.json", manifestJson("com.example.winpath", R"("main": "src\\gone.js")")}});
    ASSERT_EQ(manager.install(source).errors(), std::vector<std::string>{});
    EXPECT_EQ(manager.stateText(*manager.find("com.example.winpath")),
              "Stopped: The plugin did not load: the main file src\\gone.js is missing");
    manager.stopAll();
}

TEST_F(HostilePluginFolders, RemovingForgetsRememberedAnswers)
{
    const QString first = root.filePath("first");
    writePluginFolder(first, "com.example.asks");
    ManagerRig rig(plugins);
    rig.manager->loadAll();
    ASSERT_TRUE(rig.manager->install(first).ok());
    ASSERT_TRUE(rememberPromptAnswer("com.example.asks", "Server", "Address", "10.0.0.5"));
    ASSERT_TRUE(rememberPromptAnswer("com.example.other", "Server", "Address", "10.0.0.9"));
    ASSERT_EQ(rememberedPromptAnswer("com.example.asks", "Server", "Address"), QString("10.0.0.5"));

    // An update keeps the answers: it is the same plugin.
    ASSERT_TRUE(rig.manager->install(first).ok());
    EXPECT_EQ(rememberedPromptAnswer("com.example.asks", "Server", "Address"), QString("10.0.0.5"));

    ASSERT_TRUE(rig.manager->remove("com.example.asks"));
    EXPECT_FALSE(rememberedPromptAnswer("com.example.asks", "Server", "Address").has_value());
    // Another plugin's answers stay.
    EXPECT_EQ(rememberedPromptAnswer("com.example.other", "Server", "Address"), QString("10.0.0.9"));

    // A different plugin installed later under the same id is offered nothing.
    const QString second = root.filePath("second");
    writePluginFolder(second, "com.example.asks", R"("author": "someone else")");
    ASSERT_TRUE(rig.manager->install(second).ok());
    EXPECT_FALSE(rememberedPromptAnswer("com.example.asks", "Server", "Address").has_value());
}
