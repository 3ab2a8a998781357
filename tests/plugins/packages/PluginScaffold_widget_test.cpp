// New plugins from the template: folder names and ids, the files written,
// names that need escaping in the manifest and in the module, and the new
// plugin running in the real script engine, its pane and button carrying
// the name exactly as given.

#include "plugins/manager/PluginManager.h"
#include "plugins/ui/PluginPane.h"
#include "tests/plugins/packages/PluginFixtures.h"
#include "tests/support/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <vector>

using namespace vesk::plugins;
using namespace vesk::plugins::manager;
using namespace vesk::test;

namespace {

QByteArray fileBytes(const QString &path)
{
    // A file that cannot be opened reads as empty bytes, just like an empty one. Two missing files
    // therefore compare equal, and a comparison needs a separate check that something was read.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A host that lends the plugins panes and ribbon groups and records what
// they ask of it.
struct ScaffoldHost {
    // The lambdas capture this, so the host has to stay at its address and outlive whoever calls
    // the hooks. The fixture sees to that by declaring it ahead of the manager.
    ScaffoldHost()
    {
        hooks.addSidePane = [this](const QString &title, const QString &) -> QWidget * {
            paneTitles.push_back(title);
            // The host owns the pane and the plugin side gets a bare pointer, valid until the host
            // is destroyed.
            panes.push_back(std::make_unique<QWidget>());
            return panes.back().get();
        };
        hooks.ribbonGroup = [this](const QString &) -> QWidget * { return &group; };
        hooks.addRibbonAction = [this](QWidget *, QAction *action) {
            // Text and tooltip are joined into one string, so a single comparison covers both, as
            // in "My Plugin | Open My Plugin".
            buttons.push_back(action->text() + QStringLiteral(" | ") + action->toolTip());
        };
        // Called last, when the three hooks above are already in place.
        vesk::plugins::ui::addPluginUiHooks(hooks);
    }
    PluginHostHooks hooks;
    QWidget group;
    std::vector<std::unique_ptr<QWidget>> panes;
    std::vector<QString> paneTitles;
    std::vector<QString> buttons;
};

class PluginScaffoldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        plugins = root.filePath("plugins");
    }
    void TearDown() override
    {
        // The manager goes first, while the host and the log list still exist. The list is
        // declared after the manager and would be destroyed before it if this reset were left to
        // the destructor. Clearing the settings afterwards also covers whatever a closing manager
        // may have stored.
        manager.reset();
        clearSettings();
    }
    // A manager over the real script engine.
    PluginManager &makeManager()
    {
        PluginManagerServices services;
        services.pluginsDir = plugins;
        manager = std::make_unique<PluginManager>(host.hooks, std::move(services));
        // Connected before loadAll, so lines logged during loading are kept too. The lambda uses
        // this fixture and the connection ends with the manager.
        QObject::connect(manager.get(), &PluginManager::logged, [this](const QString &, const QString &line) { logged << line; });
        manager->loadAll();
        return *manager;
    }
    // Compares only the end of a line, so a prefix in front of the script's own text does not
    // matter.
    bool loggedEnding(const QString &text) const
    {
        for (const QString &line : logged)
            if (line.endsWith(text))
                return true;
        return false;
    }

    QTemporaryDir root;
    QString plugins;
    ScaffoldHost host;
    std::unique_ptr<PluginManager> manager;
    QStringList logged;
};

} // namespace

TEST(PluginSlug, FolderNamesFromPluginNames)
{
    // Runs of other characters become one dash, and dashes at the ends are trimmed: in the second
    // row the first letter falls away and the accented one inside turns into a dash, giving
    // "n-code-tools". A name that leaves nothing behind gets "my-plugin". That row's literal is
    // split because the "c" of "code" would otherwise be read as part of the hex escape before it.
    const struct {
        const char *name;
        const char *slug;
    } cases[] = {
        {"My Plugin", "my-plugin"},
        {"\xC3\x9Cn\xC3\xAF"
         "code Tools!",
         "n-code-tools"},
        {"!!!", "my-plugin"},
        {"", "my-plugin"},
        {"--Radio  Relay--", "radio-relay"},
        {"Bob's \"Best\" Tool", "bob-s-best-tool"},
        {"C:\\Tools\\Relay", "c-tools-relay"},
        // Cut after the trimming: a 40-character slug may end in a dash.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbb", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pluginSlug(QString::fromUtf8(c.name)), QString::fromUtf8(c.slug));
    }
}

TEST_F(PluginScaffoldTest, NumberedFoldersIdsAndTheFilesWritten)
{
    PluginManager &m = makeManager();
    // The order of the rows matters: they share one plugins folder, so each folder made is taken
    // for the next row. Blank and empty names fall back to the default name and continue its
    // numbering with 3 and 4.
    const struct {
        const char *name;
        const char *folder;
    } cases[] = {
        {"My Plugin", "my-plugin"},
        {"My Plugin", "my-plugin-2"},
        {"   ", "my-plugin-3"},
        {"", "my-plugin-4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const vesk::base::Result<QString> created = m.createPlugin(QString::fromUtf8(c.name));
        EXPECT_TRUE(created.errors().empty()) << created.error();
        const QString folder = created.valueOrDefault();
        EXPECT_EQ(folder, QDir(QDir(plugins).filePath(QString::fromUtf8(c.folder))).absolutePath());
        // The id follows the numbered folder and not the given name, which keeps it unique: the
        // second "My Plugin" is local.my-plugin-2.
        const QString id = QStringLiteral("local.%1").arg(QString::fromUtf8(c.folder));
        InstalledPlugin *made = m.find(id);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->manifest->version, "0.1.0");
        // The number stays out of the name; all four rows read "My Plugin".
        EXPECT_EQ(made->manifest->name, "My Plugin");
        EXPECT_EQ(m.state(*made), PluginState::Running) << m.stateText(*made).toStdString();
    }
    // A file in the way counts as taken too.
    QFile blocker(QDir(plugins).filePath("in-the-way"));
    // Opening for writing and closing again leaves an empty file under the slug's name.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(m.createPlugin("In the way").valueOrDefault().endsWith("/in-the-way-2"));

    const QDir first(QDir(plugins).filePath("my-plugin"));
    EXPECT_EQ(fileBytes(first.filePath("vesk.d.ts")), fileBytes(":/sdk/vesk.d.ts"));
    EXPECT_EQ(fileBytes(first.filePath("plugin.schema.json")), fileBytes(":/sdk/plugin.schema.json"));
    // Without this the two comparisons above would also pass if neither side could be read.
    EXPECT_FALSE(fileBytes(first.filePath("vesk.d.ts")).isEmpty());
    // Compared byte for byte, indentation and final newline included, so a change to the template
    // has to be repeated here.
    EXPECT_EQ(fileBytes(first.filePath("jsconfig.json")),
              QByteArray("{\n  \"compilerOptions\": { \"checkJs\": true, \"target\": \"es2022\", \"module\": \"es2022\" },\n"
                         "  \"include\": [\"**/*.js\", \"vesk.d.ts\"]\n}\n"));
    EXPECT_EQ(fileBytes(first.filePath("plugin.json")),
              QByteArray("{\n  \"$schema\": \"./plugin.schema.json\",\n  \"id\": \"local.my-plugin\",\n"
                         "  \"name\": \"My Plugin\",\n  \"version\": \"0.1.0\",\n  \"author\": \"\",\n"
                         "  \"description\": \"A VESK Dididovevov plugin.\",\n  \"main\": \"main.js\",\n"
                         "  \"apiLevel\": 5,\n  \"permissions\": []\n}\n"));
    // The plugin ran: its log line, its pane and its tool button.
    ASSERT_TRUE(waitUntil([&] { return loggedEnding("My Plugin is running"); }, 10000)) << logged.join('\n').toStdString();
    // The front entries belong to the first plugin made. The last one was created as "In the way"
    // and would not match.
    EXPECT_EQ(host.paneTitles.front(), QStringLiteral("My Plugin"));
    EXPECT_EQ(host.buttons.front(), QStringLiteral("My Plugin | Open My Plugin"));
}

TEST_F(PluginScaffoldTest, NamesWithQuotesAndBackslashesReachTheManifestAndRunInTheEngine)
{
    PluginManager &m = makeManager();
    // Each name breaks a different kind of careless insertion. A trailing backslash would swallow
    // the closing quote, a backslash before a quote needs both escaped, and "%1 %2" would be
    // filled in by a later arg call. The manifest turns double quotes into single ones, while the
    // script shows the name unchanged.
    const struct {
        const char *given;
        const char *folder;
        const char *manifestName; // what the manifest reads back
        const char *scriptName;   // what the script shows
    } cases[] = {
        {"Bob's \"Best\" Tool", "bob-s-best-tool", "Bob's 'Best' Tool", "Bob's \"Best\" Tool"},
        {"Bob's \"Best\" Tool", "bob-s-best-tool-2", "Bob's 'Best' Tool", "Bob's \"Best\" Tool"},
        {"C:\\Tools\\Relay\\", "c-tools-relay", "C:\\Tools\\Relay\\", "C:\\Tools\\Relay\\"},
        {"Ends in \\'", "ends-in", "Ends in \\'", "Ends in \\'"},
        {"Tab\there %1 %2", "tab-here-1-2", "Tab\there %1 %2", "Tab\there %1 %2"},
    };
    // Counts the panes expected so far. It starts at zero because no plugin exists when the
    // manager loads, and each row must add exactly one.
    std::size_t panes = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        const vesk::base::Result<QString> created = m.createPlugin(QString::fromUtf8(c.given));
        const QString folder = created.valueOrDefault();
        ASSERT_FALSE(folder.isEmpty()) << created.error();
        EXPECT_EQ(QFileInfo(folder).fileName(), QString::fromUtf8(c.folder));
        // The manifest is valid JSON and reads back the name.
        QJsonParseError parseError;
        // Parsed straight from the disk with Qt's parser and not through the manager, so bad
        // escaping shows up as a parse error.
        const QJsonDocument doc = QJsonDocument::fromJson(fileBytes(QDir(folder).filePath("plugin.json")), &parseError);
        ASSERT_EQ(parseError.error, QJsonParseError::NoError) << parseError.errorString().toStdString();
        EXPECT_EQ(doc.object().value("name").toString(), QString::fromUtf8(c.manifestName));
        InstalledPlugin *made = m.find(QStringLiteral("local.%1").arg(QString::fromUtf8(c.folder)));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(m.state(*made), PluginState::Running) << m.stateText(*made).toStdString();
        const QString shown = QString::fromUtf8(c.scriptName);
        ASSERT_TRUE(waitUntil([&] { return loggedEnding(shown + " is running"); }, 10000)) << logged.join('\n').toStdString();
        // Checked after the wait, since the script's work arrives through the event loop. It stops
        // the test here because back() needs a non-empty list.
        ASSERT_EQ(host.paneTitles.size(), ++panes);
        EXPECT_EQ(host.paneTitles.back(), shown);
        EXPECT_EQ(host.buttons.back(), shown + " | Open " + shown);
    }
}

TEST_F(PluginScaffoldTest, AFolderThatCannotBeWrittenGivesTheMessageAndNoPlugin)
{
    PluginManager &m = makeManager();
    // The plugins folder has become a file: no plugin folder can be made in it.
    ASSERT_TRUE(QDir(plugins).removeRecursively());
    // The file takes the very path of the folder, so creating anything beneath it fails whatever
    // rights the user running the test has.
    QFile file(plugins);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const vesk::base::Result<QString> created = m.createPlugin("Locked");
    // A failed result gives an empty path here and its message through error().
    EXPECT_TRUE(created.valueOrDefault().isEmpty());
    EXPECT_EQ(QString::fromStdString(created.error()),
              QStringLiteral("Could not write the new plugin into %1")
                  .arg(QDir::toNativeSeparators(QDir(QDir(plugins).filePath("locked")).absolutePath())));
    // The failed attempt must not leave a half-made entry in the manager's list.
    EXPECT_TRUE(m.plugins().empty());
}
