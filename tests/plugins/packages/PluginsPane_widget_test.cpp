// The Plugins pane's cards: one per installed plugin in each of the six
// states, with its colours, facts and buttons; the empty pane; removing
// after the question; the log window; New Plugin and Install through the
// pane's dialogs. The plugins run in a fake runtime.

#include "plugins/manager/PluginManager.h"
#include "plugins/manager/ui/PluginsPane.h"
#include "tests/plugins/packages/PluginFixtures.h"
#include "tests/support/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

using namespace vesk::plugins::manager;
using namespace vesk::test;

namespace {

// What one card shows, copied out of the widgets, so it can still be compared after the pane has
// redrawn.
struct Card {
    QString title, state, stateStyle, info, description;
    QStringList buttons; // "Text" or "Text (disabled)"
};

std::vector<Card> cardsOf(vesk::plugins::manager::ui::PluginsPane &pane)
{
    std::vector<Card> cards;
    for (QFrame *frame : pane.findChildren<QFrame *>("PluginCard")) {
        // The pane is not shown on screen in these tests, so isVisible would be false for every
        // card. isVisibleTo asks whether the card would appear if the pane did, and leaves out
        // hidden ones.
        if (!frame->isVisibleTo(&pane))
            continue;
        Card card;
        // A missing label reads as an empty string, so an expected "" covers both no label and a
        // label without text.
        const auto text = [&](const char *name) {
            auto *label = frame->findChild<QLabel *>(name);
            return label ? label->text() : QString();
        };
        card.title = text("PluginCardTitle");
        card.state = text("PluginCardState");
        card.info = text("PluginCardInfo");
        card.description = text("PluginCardDescription");
        if (auto *label = frame->findChild<QLabel *>("PluginCardState"))
            card.stateStyle = label->styleSheet();
        // Buttons are listed whether hidden or not, in the order the frame holds them, and the
        // expected lists depend on that order.
        for (QPushButton *b : frame->findChildren<QPushButton *>())
            card.buttons << (b->isEnabled() ? b->text() : b->text() + " (disabled)");
        cards.push_back(card);
    }
    return cards;
}

class PluginsPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        plugins = root.filePath("plugins");
    }
    void TearDown() override
    {
        // The pane holds a plain pointer to the rig's manager, so it has to go before the rig.
        pane.reset();
        rig.reset();
        clearSettings();
    }
    vesk::plugins::manager::ui::PluginsPane &makePane()
    {
        // The rig comes first because the pane is built on its manager. Call makePane once per
        // test: a second call would replace the rig while the old pane still points at the old
        // manager.
        rig = std::make_unique<ManagerRig>(plugins);
        vesk::plugins::manager::ui::PluginsPaneServices services;
        services.backgroundChecks = false;
        services.openUrl = [this](const QUrl &url) {
            opened << url.toLocalFile();
            return true;
        };
        services.dialogs.question = [this](QWidget *, const QString &title, const QString &text) {
            questions << title + ": " + text;
            return yes;
        };
        services.dialogs.warning = [this](QWidget *, const QString &title, const QString &text) {
            warnings << title + ": " + text;
        };
        // An empty optional stands for a cancelled dialog, which differs from an accepted empty
        // text.
        services.dialogs.askText = [this](QWidget *, const QString &title, const QString &label,
                                          const QString &text) -> std::optional<QString> {
            questions << title + " | " + label + " | " + text;
            return newName;
        };
        services.dialogs.openFile = [this](QWidget *, const QString &caption, const QString &filter) {
            questions << caption + " | " + filter;
            return fileToInstall;
        };
        pane = std::make_unique<vesk::plugins::manager::ui::PluginsPane>(rig->manager.get(), services);
        return *pane;
    }

    QTemporaryDir root;
    QString plugins;
    std::unique_ptr<ManagerRig> rig;
    std::unique_ptr<vesk::plugins::manager::ui::PluginsPane> pane;
    QStringList opened, questions, warnings;
    bool yes = false;
    std::optional<QString> newName;
    QString fileToInstall;
};

} // namespace

// Sets up folders and stored settings first, then loads them all at once and compares the cards
// with a table by position. The folder prefixes a- to f- follow the order of the table's rows.
TEST_F(PluginsPaneTest, ACardForEveryState)
{
    const QString d = plugins;
    writePluginFolder(QDir(d).filePath("a-off"), "com.example.off", R"("author": "Ann", "description": "Stays off.")");
    writePluginFolder(QDir(d).filePath("b-running"), "com.example.running", R"("permissions": ["network", "cot"])");
    writePluginFolder(QDir(d).filePath("c-waiting"), "com.example.waiting", R"("permissions": ["location"])");
    writePluginFolder(QDir(d).filePath("d-stopped"), "com.example.stopped");
    // Valid JSON with a number where the id should be text, so the plugin cannot load and its card
    // has only the folder name for a title.
    writeFiles(QDir(d).filePath("e-broken"), {{"plugin.json", "{\"id\": 5}"}});
    writePluginFolder(QDir(d).filePath("f-takendown"), "com.example.gone");
    QSettings s;
    // Stored before the manager loads, so these plugins come up already turned off or taken down.
    s.setValue(pluginSettingKey("enabled", "com.example.off"), false);
    s.setValue(pluginSettingKey("origin", "com.example.gone"), R"({"catalog":true,"community":true})");
    s.setValue(pluginSettingKey("revoked", "com.example.gone"), true);
    vesk::plugins::manager::ui::PluginsPane &p = makePane();
    // The folders are on the disk but nothing has been loaded yet, so there are no cards.
    EXPECT_EQ(cardsOf(p).size(), 0u);
    *rig->answer = false;
    // Set before loadAll, which is when the runtime is started and has to fail. The text comes
    // back on the card as "Stopped: boom".
    rig->factory->failures["com.example.stopped"] = "boom";
    rig->manager->loadAll();
    // The user allows the one that uses the network and CoT.
    rig->manager->grantConsent(*rig->manager->find("com.example.running")->manifest);
    // Only this plugin has been granted its permissions. The one that uses the location gets no
    // grant and keeps waiting.
    rig->manager->setEnabled("com.example.running", true);
    const std::vector<Card> cards = cardsOf(p);
    // The loop below uses the card's index for the expected table too, so a different count must
    // stop the test here.
    ASSERT_EQ(cards.size(), 6u);
    const QString red = "color: #b96a6a", green = "color: #7fa58a";
    // The buttons that follow the on/off button on an ordinary card. The broken plugin offers only
    // Folder, and the taken-down one has Report between Remove and Folder, so those two rows spell
    // out their lists.
    const QStringList all = {"Reload", "Log", "Remove", "Folder"};
    const struct {
        const char *title;
        const char *state;
        QString style;
        const char *info;
        QStringList buttons;
    } expected[] = {
        {"Plugin com.example.off  1.0.0", "Off", "", "by Ann \u00b7 no special permissions", QStringList{"Turn On"} + all},
        {"Plugin com.example.running  1.0.0", "Running", green, "uses network, cot", QStringList{"Turn Off"} + all},
        {"Plugin com.example.waiting  1.0.0", "Waiting for you to allow it", "", "uses location", QStringList{"Turn On"} + all},
        {"Plugin com.example.stopped  1.0.0", "Stopped: boom", red, "no special permissions", QStringList{"Turn On"} + all},
        {"e-broken", "Cannot load: ", red, "", QStringList{"Folder"}},
        {"Plugin com.example.gone  1.0.0", "Turned off: taken down from the community list", red,
         "community plugin \u00b7 no special permissions",
         QStringList{"Turn On (disabled)", "Reload", "Log", "Remove", "Report", "Folder"}},
    };
    for (std::size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(cards[i].title, QString::fromUtf8(expected[i].title));
        // Only the start is compared, because "Cannot load: " is followed by a reason that the
        // table does not repeat.
        EXPECT_TRUE(cards[i].state.startsWith(QString::fromUtf8(expected[i].state))) << cards[i].state.toStdString();
        EXPECT_EQ(cards[i].stateStyle, expected[i].style);
        EXPECT_EQ(cards[i].info, QString::fromUtf8(expected[i].info));
        EXPECT_EQ(cards[i].buttons, expected[i].buttons);
    }
    EXPECT_EQ(cards[0].description, "Stays off.");

    // Turning the off one on redraws through the manager's signal.
    for (QFrame *frame : p.findChildren<QFrame *>("PluginCard"))
        if (frame->isVisibleTo(&p) && frame->findChild<QLabel *>("PluginCardTitle")->text().contains("com.example.off"))
            for (QPushButton *b : frame->findChildren<QPushButton *>())
                if (b->text() == "Turn On")
                    b->click();
    // The cards are read again, since the earlier list is a copy and still says "Off".
    EXPECT_EQ(cardsOf(p)[0].state, "Running");
}

TEST_F(PluginsPaneTest, EmptyPaneRemovingAfterTheQuestionAndTheLogWindow)
{
    vesk::plugins::manager::ui::PluginsPane &p = makePane();
    rig->manager->loadAll();
    // Collects the visible hints afresh on each call, so the same check serves before a plugin is
    // added, while it is there and after it is removed.
    auto hints = [&] {
        QStringList texts;
        for (QLabel *l : p.findChildren<QLabel *>())
            if (l->isVisibleTo(&p) && l->text().startsWith("No plugins yet"))
                texts << l->text();
        return texts;
    };
    EXPECT_EQ(hints(), QStringList{"No plugins yet. New Plugin… makes a working one to start from."});

    writePluginFolder(QDir(plugins).filePath("a"), "com.example.logs");
    // Loading a second time picks up the folder written since the first.
    rig->manager->loadAll();
    ASSERT_EQ(cardsOf(p).size(), 1u);
    EXPECT_TRUE(hints().isEmpty());
    FakeRuntime *runtime = rig->factory->latest("com.example.logs");
    ASSERT_NE(runtime, nullptr);
    // Logged before the window opens, so it tests that the window starts with the lines already
    // there. The line sent after opening tests that it follows the log live.
    runtime->appendLog("info", "before");
    p.showLog("com.example.logs");
    QDialog *log = nullptr;
    for (QDialog *d : p.findChildren<QDialog *>("PluginLog"))
        log = d;
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->windowTitle(), "Plugin com.example.logs log");
    auto *text = log->findChild<QPlainTextEdit *>();
    EXPECT_EQ(text->toPlainText(), "info: before");
    emit runtime->logged("later line");
    // Another plugin's line goes through the same manager signal and must not appear in this
    // window.
    emit rig->manager->logged("com.example.other", "not this one");
    EXPECT_EQ(text->toPlainText(), "info: before\nlater line");
    log->close();

    // Clicks the first visible Remove and returns at once, so no button from the list is touched
    // after a removal may have redrawn the cards.
    const auto clickRemove = [&] {
        for (QPushButton *b : p.findChildren<QPushButton *>())
            if (b->isVisibleTo(&p) && b->text() == "Remove") {
                b->click();
                return;
            }
    };
    // Answering no must leave the plugin installed. The same click with yes then removes it and
    // brings the empty pane's hint back.
    yes = false;
    clickRemove();
    EXPECT_EQ(questions, QStringList{"Remove plugin: Remove Plugin com.example.logs and delete its folder?"});
    EXPECT_NE(rig->manager->find("com.example.logs"), nullptr);
    yes = true;
    clickRemove();
    EXPECT_EQ(rig->manager->find("com.example.logs"), nullptr);
    EXPECT_EQ(hints().size(), 1);
}

TEST_F(PluginsPaneTest, NewPluginAndInstallGoThroughThePanesDialogs)
{
    vesk::plugins::manager::ui::PluginsPane &p = makePane();
    rig->manager->loadAll();
    // Cancelling the name dialog must create nothing.
    newName = std::nullopt;
    p.newPlugin();
    EXPECT_TRUE(rig->manager->plugins().empty());
    newName = QString("Field Notes");
    p.newPlugin();
    // The first question comes from the cancelled attempt, so "My Plugin" is the suggestion
    // offered before any plugin exists.
    EXPECT_EQ(questions.first(), "New plugin | Name | My Plugin");
    ASSERT_NE(rig->manager->find("local.field-notes"), nullptr);
    // One entry for two attempts: only the plugin really made has its folder opened.
    EXPECT_EQ(opened, QStringList{QDir(plugins).filePath("field-notes")});

    questions.clear();
    // No such file exists, so the install has to end in a warning.
    fileToInstall = root.filePath("nothing-here.veskplugin");
    p.installFromFile();
    EXPECT_EQ(questions, QStringList{"Install plugin | VESK Dididovevov plugins (*.veskplugin plugin.json);;All files (*)"});
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("Install plugin: ")) << warnings[0].toStdString();
    const QString folder = root.filePath("src");
    // The source lies outside the plugins folder, and picking its plugin.json installs the plugin
    // from there.
    writePluginFolder(folder, "com.example.fromfile");
    fileToInstall = QDir(folder).filePath("plugin.json");
    p.installFromFile();
    ASSERT_NE(rig->manager->find("com.example.fromfile"), nullptr);
    EXPECT_FALSE(rig->manager->isCommunity("com.example.fromfile"));
    // Still the one warning from the missing file, so the second install raised none.
    EXPECT_EQ(warnings.size(), 1);

    // Cleared so that only the folder opened by the next call is compared.
    opened.clear();
    p.openPluginsFolder();
    EXPECT_EQ(opened, QStringList{plugins});
}
