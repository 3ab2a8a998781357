// The team's owner built from the record of what it uses, without a window:
// its actions and pages, the team pane's hooks onto the record's messages
// and tray, the chat offered and heard, the peer id through the settings
// gate, and panes that outlive the owner without reaching it.
#include "app/globe/GlobeView.h"
#include "app/kit/ChatPane.h"
#include "app/mainwindow/panes/OwnerServices.h"
#include "app/mainwindow/panes/TeamWiring.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchHost.h"
#include "links/cot/CotWriter.h"
#include "tests/support/GlobeServicesFixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QTextBrowser>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vesk::app::mainwindow;

namespace {

class TeamWiringTest : public ::testing::Test {
protected:
    TeamWiringTest() : globe(vesk::test::globeServices()) {}

    void SetUp() override
    {
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        QSettings().clear();
        qputenv("VESK_NO_LOCAL_MESH", "1");
        vesk::app::workbench::WorkbenchHost host;
        host.showSidePane = [](QWidget *) {};
        host.showTaskPane = [](QWidget *) {};
        host.setStatus = [](const QString &) {};
        host.log = [](const QString &) {};
        bench = std::make_unique<vesk::app::workbench::GisWorkbench>(&globe, &window, std::move(host));
    }
    void TearDown() override { QSettings().clear(); }

    // Every call through the records is noted.
    std::unique_ptr<TeamWiring> makeOwner()
    {
        OwnerServices s;
        s.window = &window;
        s.globe = &globe;
        s.workbench = bench.get();
        s.log = [this](const QString &line) { logs << line; };
        s.setStatus = [this](const QString &text) { statuses << text; };
        s.notify = [this](const QString &title, const QString &text, std::function<void()> onClick) {
            notes << title + QStringLiteral(": ") + text;
            clicks.push_back(std::move(onClick));
        };
        s.showSidePage = [this](int page) { pages.push_back(page); };
        s.storeSetting = [this](const QString &key, const QVariant &value) {
            stored[key] = value;
            QSettings().setValue(key, value);
        };
        s.decorateAction = [this](QAction *, const char *icon, const QString &iconText, const QString &) {
            icons << QString::fromLatin1(icon) + QLatin1Char(' ') + iconText;
        };
        TeamWindowParts parts; // no Team Sync owner and no command bar
        parts.setTrayStatus = [this](const QString &text) { trays << text; };
        return std::make_unique<TeamWiring>(std::move(s), std::move(parts));
    }

    // A team chat line as a TAK device writes it.
    static std::string chatFrom(const char *callsign, const char *text, const char *id)
    {
        vesk::links::cot::OutgoingChat chat;
        chat.senderUid = "ANDROID-42";
        chat.senderCallsign = callsign;
        chat.text = text;
        return vesk::links::cot::writeChat(chat, QDateTime::currentMSecsSinceEpoch(), id);
    }

    static QString chatLog(vesk::app::kit::ChatPane *pane)
    {
        return pane->findChild<QTextBrowser *>(QStringLiteral("ChatLog"))->toPlainText();
    }

    QWidget window;
    vesk::app::globe::GlobeView globe;
    std::unique_ptr<vesk::app::workbench::GisWorkbench> bench;
    QStringList logs, statuses, notes, icons, trays;
    std::vector<std::function<void()>> clicks;
    std::vector<int> pages;
    std::map<QString, QVariant> stored;
};

} // namespace

TEST_F(TeamWiringTest, ItsActionsShowItsPagesThroughTheRecord)
{
    auto owner = makeOwner();
    QAction *team = owner->makeTeamAction();
    QAction *chat = owner->makeChatAction();
    EXPECT_EQ(team->text(), QStringLiteral("&Team…"));
    EXPECT_EQ(chat->text(), QStringLiteral("&Chat…"));
    EXPECT_EQ(team->parent(), &window);
    EXPECT_EQ(icons, (QStringList{"groups TAK Server", "chat Chat"}));
    owner->setPage(3);
    owner->setChatPage(5);
    team->trigger();
    chat->trigger();
    EXPECT_EQ(pages, (std::vector<int>{3, 5}));
    // The command line's relay shows the team page even before the pane exists.
    owner->connectTak(QString());
    EXPECT_EQ(pages.back(), 3);
    EXPECT_EQ(owner->pane(), nullptr);
}

TEST_F(TeamWiringTest, ThePanesAreMadeOnceAndReachTheRecord)
{
    auto owner = makeOwner();
    std::unique_ptr<vesk::app::team::TeamPane> pane(owner->buildPane());
    std::unique_ptr<vesk::app::kit::ChatPane> chatPane(owner->buildChatPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->parent(), nullptr) << "the side panel takes it";
    EXPECT_EQ(owner->buildPane(), pane.get());
    EXPECT_EQ(owner->buildChatPane(), chatPane.get());
    EXPECT_EQ(owner->pane(), pane.get());

    // Nothing joined: nobody to send to, said on the status line.
    EXPECT_FALSE(owner->sendChat(QStringLiteral("  anyone?  ")));
    EXPECT_EQ(statuses.back(),
              QStringLiteral("Nobody to send to yet: join a Team Sync session, or turn on nearby TAK or a TAK server."));
    EXPECT_FALSE(owner->sendChat(QStringLiteral("   ")));
    EXPECT_EQ(statuses.size(), 1);

    // A teammate's line reaches the chat pane, the log and a notification
    // whose click shows the chat page.
    owner->setChatPage(6);
    ASSERT_TRUE(pane->injectCot(chatFrom("Bravo", "at the ridge", "c1"), QStringLiteral("test"), false));
    EXPECT_TRUE(chatLog(chatPane.get()).contains(QStringLiteral("at the ridge")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Chat from Bravo: at the ridge")));
    ASSERT_EQ(notes, QStringList{"Bravo: at the ridge"});
    ASSERT_TRUE(clicks.back());
    clicks.back()();
    EXPECT_EQ(pages.back(), 6);

    // The pane's tray status goes to the record's tray; the roster's change
    // reaches a missing Team Sync owner and command bar without harm.
    pane->refreshTrayStatus();
    ASSERT_FALSE(trays.isEmpty());
    owner->rosterChanged();

    // The peer id is made once, through the settings gate.
    const QString id = owner->syncPeerId();
    EXPECT_TRUE(id.startsWith(QLatin1Char('d')));
    EXPECT_EQ(id.size(), 9);
    EXPECT_EQ(stored[QStringLiteral("sync/peerId")], QVariant(id));
    EXPECT_EQ(pane->localUid(), QStringLiteral("VESK.") + id);
}

TEST_F(TeamWiringTest, PanesThatOutliveTheOwnerNoLongerReachIt)
{
    auto owner = makeOwner();
    std::unique_ptr<vesk::app::team::TeamPane> pane(owner->buildPane());
    std::unique_ptr<vesk::app::kit::ChatPane> chatPane(owner->buildChatPane());
    owner.reset();
    // The chat goes nowhere, and the line heard is only logged by the pane.
    ASSERT_TRUE(pane->injectCot(chatFrom("Bravo", "still there?", "c2"), QStringLiteral("test"), false));
    EXPECT_TRUE(notes.isEmpty());
    EXPECT_FALSE(chatLog(chatPane.get()).contains(QStringLiteral("still there?")));
    EXPECT_FALSE(pane->submitChat(QStringLiteral("hello")));
    pane->refreshTrayStatus(); // the tray is the record's, which the pane keeps
}
