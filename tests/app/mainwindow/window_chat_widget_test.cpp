// Team chat in the main window: the "&Chat…" action and the chat page,
// lines offered to the team pane and echoed as the user's own, the status
// text when nobody takes a line, lines from teammates in the chat pane, the
// log and a notification that opens the chat, and the connected count on
// the command bar and the chat page following the team pane's roster.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/kit/ChatPane.h"
#include "app/kit/CommandBar.h"
#include "app/kit/NotificationCenter.h"
#include "app/kit/SidePanel.h"
#include "app/team/ui/TeamPane.h"
#include "links/cot/CotWriter.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTextBrowser>
#include <QToolButton>

#include "links/MeshRadio.h"
#include "tests/app/team/QuietTeamSettings.h"
#include "tests/app/team/StandInRadio.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include "tests/support/EventLoopWait.h"

using vesk::app::test::meshReference;
using vesk::app::test::QuietTeamSettings;
using vesk::app::test::StandInRadio;

using namespace vesk::app::mainwindow;

namespace {

class WindowChatTest : public QuietTeamSettings {};

// Finds the view by its object name, which therefore has to stay as it is. The plain text is what
// the user reads, so angle brackets compare as typed and not as markup.
QString chatLog(MainWindow &window)
{
    return window.chatPane()->findChild<QTextBrowser *>(QStringLiteral("ChatLog"))->toPlainText();
}

QString chatCount(MainWindow &window) { return window.chatPane()->findChild<QLabel *>(QStringLiteral("ChatCount"))->text(); }

// Builds the position report that puts a teammate on the roster. The uid tells contacts apart, so
// two reports with different ones count as two. It is stamped with the present moment because CoT
// events carry a time at which they go stale.
std::string teamReport(const std::string &uid, const std::string &callsign)
{
    vesk::links::cot::SelfReport r;
    r.uid = uid;
    r.callsign = callsign;
    r.lat = 46;
    r.lon = 7;
    r.endpoint = "10.0.0.9:4242:tcp";
    return vesk::links::cot::writeSelf(r, QDateTime::currentMSecsSinceEpoch());
}

} // namespace

TEST_F(WindowChatTest, ChatActionAndConnectedButtonOpenTheChatPage)
{
    MainWindow window{vesk::test::engineServices()};
    ASSERT_NE(window.chatPane(), nullptr);
    // The page number is an index into the side panel, where a negative value is no page.
    ASSERT_GE(window.chatPage(), 0);
    EXPECT_TRUE(window.shell().sidePanel->isAncestorOf(window.chatPane()));
    QAction *chat = window.action(QString::fromUtf8("&Chat…"));
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->iconText(), QStringLiteral("Chat"));
    chat->trigger();
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.chatPage());
    EXPECT_FALSE(window.statusBarOwner()->statusText().contains(QStringLiteral("not part of this build")));
    // Leaves the chat page first. Otherwise it would still be showing from the action above, and
    // the click on the button would prove nothing.
    window.showSidePage(-1);
    window.shell().commandBar->connectedButton()->click();
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.chatPage());
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
}

TEST_F(WindowChatTest, LinesGoToTheTeamPaneAndNobodyToSendToIsSaid)
{
    MainWindow window{vesk::test::engineServices()};
    vesk::app::team::TeamPane *team = window.teamPane();
    ASSERT_NE(team, nullptr);
    EXPECT_FALSE(window.sendChat(QStringLiteral("   ")));
    // Other status text may be there already, so only the message about nobody to send to is ruled
    // out.
    EXPECT_TRUE(window.statusBarOwner()->statusText().isEmpty() ||
                !window.statusBarOwner()->statusText().startsWith(QStringLiteral("Nobody to send to")))
        << "blank: no message";

    // No link is on yet, so nobody takes the line. It must be explained in the status bar and must
    // not be echoed as if it had been sent.
    EXPECT_FALSE(window.sendChat(QStringLiteral("anyone?")));
    EXPECT_EQ(window.statusBarOwner()->statusText(),
              QStringLiteral("Nobody to send to yet: join a Team Sync session, or turn on nearby TAK or a TAK server."));
    EXPECT_TRUE(chatLog(window).isEmpty());

    // A plugin link takes it: the chat pane shows it from "You".
    QList<QJsonObject> traffic;
    QObject::connect(team, &vesk::app::team::TeamPane::ownTraffic, [&](const QJsonObject &t) { traffic << t; });
    team->setPluginLink(QStringLiteral("p"), QStringLiteral("Plugin Link"), true);
    // Drops whatever turning the link on may have produced, so that the single entry expected
    // below belongs to the chat line.
    traffic.clear();
    // The spaces around the text are trimmed on the way: the link gets "on my way".
    EXPECT_TRUE(window.sendChat(QStringLiteral("  on my way  ")));
    ASSERT_EQ(traffic.size(), 1);
    EXPECT_EQ(traffic[0].value(QStringLiteral("text")).toString(), QStringLiteral("on my way"));
    EXPECT_TRUE(chatLog(window).contains(QStringLiteral("You"))) << chatLog(window).toStdString();
    EXPECT_TRUE(chatLog(window).contains(QStringLiteral("on my way")));

    // The team pane's own chat field goes through the window too.
    auto *input = team->findChild<QLineEdit *>(QStringLiteral("chatInput"));
    input->setText(QStringLiteral("from the pane"));
    // Emitting the signal does the work of the Enter key without needing keyboard focus.
    emit input->returnPressed();
    EXPECT_TRUE(input->text().isEmpty());
    EXPECT_TRUE(chatLog(window).contains(QStringLiteral("from the pane")));
    EXPECT_TRUE(team->chatLog()->toPlainText().isEmpty()) << "the window's chat pane shows it";
}

TEST_F(WindowChatTest, TeammatesLinesAreShownLoggedAndNotified)
{
    MainWindow window{vesk::test::engineServices()};
    vesk::app::team::TeamPane *team = window.teamPane();
    vesk::links::cot::OutgoingChat c;
    c.senderUid = "ANDROID-2";
    c.senderCallsign = "Bravo";
    // The text is chosen to be fragile: read as HTML, "<north>" would disappear, and used as a
    // pattern for QString::arg, "%1" would be replaced.
    c.text = "contact <north> & 50%1";
    // Building the window may already have posted notifications, so the test counts the increase
    // and not the total.
    const std::size_t before = window.notifications()->notifications().size();
    ASSERT_TRUE(team->injectCot(vesk::links::cot::writeChat(c, QDateTime::currentMSecsSinceEpoch(), "m1"), "Test", false));
    EXPECT_TRUE(chatLog(window).contains(QStringLiteral("Bravo"))) << chatLog(window).toStdString();
    EXPECT_TRUE(chatLog(window).contains(QStringLiteral("contact <north> & 50%1")));
    EXPECT_TRUE(
        window.statusBarOwner()->logLines().join('\n').contains(QStringLiteral("Chat from Bravo: contact <north> & 50%1")));
    ASSERT_EQ(window.notifications()->notifications().size(), before + 1);
    // The newest notification is at the front. It is copied, so its action can still be called
    // whatever happens to the list.
    const vesk::app::kit::Notification notice = window.notifications()->notifications().front();
    EXPECT_EQ(notice.title, QStringLiteral("Bravo"));
    EXPECT_EQ(notice.text, QStringLiteral("contact <north> & 50%1"));
    EXPECT_TRUE(team->chatLog()->toPlainText().isEmpty()) << "the pane leaves it to the window";
    // Moves off the chat page so that the action has to bring it back.
    window.showSidePage(-1);
    // Calling an empty action would not work, so its presence is asserted first. Running it does
    // what choosing the notification would.
    ASSERT_TRUE(notice.action);
    notice.action();
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.chatPage());
}

TEST_F(WindowChatTest, ConnectedCountFollowsTheRoster)
{
    MainWindow window{vesk::test::engineServices()};
    vesk::app::team::TeamPane *team = window.teamPane();
    QToolButton *connected = window.shell().commandBar->connectedButton();
    EXPECT_EQ(connected->text(), QStringLiteral("0 connected"));
    EXPECT_EQ(chatCount(window), QStringLiteral("0 connected"));
    ASSERT_TRUE(team->injectCot(teamReport("ANDROID-1", "One"), "Test", false));
    ASSERT_TRUE(team->injectCot(teamReport("ANDROID-2", "Two"), "Test", false));
    // The roster itself is up to date at once, and only the labels lag behind it.
    ASSERT_EQ(team->activeContactCount(), 2);
    // The count follows at the team pane's next refresh, not per event.
    EXPECT_EQ(connected->text(), QStringLiteral("0 connected"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return connected->text() == QStringLiteral("2 connected"); }, 5000));
    EXPECT_EQ(chatCount(window), QStringLiteral("2 connected"));
    // Takes one of the two contacts off by its uid, passed as a ready-made event instead of text.
    // The count must go down from 2 to 1, not just up.
    vesk::links::cot::Event gone = vesk::links::cot::Delete{"ANDROID-1", 0};
    team->handleCot(gone, true);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return connected->text() == QStringLiteral("1 connected"); }, 5000));
    EXPECT_EQ(chatCount(window), QStringLiteral("1 connected"));
}

TEST_F(WindowChatTest, AChatOnlyTheRadioCouldCarrySaysTheRadioRefusedIt)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("node") &&
                          std::filesystem::exists(meshReference() / "node_modules/@meshtastic/protobufs/package.json"),
                      "node with tests/reference/meshtastic packages");
    // Declared before the window, so the radio's far end is still there while the window is taken
    // down.
    StandInRadio standIn;
    ASSERT_TRUE(standIn.start());
    MainWindow window{vesk::test::engineServices()};
    vesk::app::team::TeamPane *pane = window.teamPane();
    ASSERT_NE(pane, nullptr);
    QCoreApplication::processEvents();
    pane->radio()->openTcp(QStringLiteral("127.0.0.1"), quint16(standIn.port()));
    // Something received from the application shows that the connection is up, and only then is
    // the configuration sent. Chat is tried once the radio reports Ready.
    ASSERT_TRUE(vesk::test::waitUntil([&] { return !standIn.reports("toradio").isEmpty(); }, 30000));
    standIn.command("config match");
    ASSERT_TRUE(vesk::test::waitUntil([&] { return pane->radio()->state() == vesk::links::MeshRadio::Ready; }, 30000));

    // No packet of a callsign this long fits the radio.
    pane->findChild<QLineEdit *>(QStringLiteral("callsignEdit"))->setText(QString(230, QChar(u'C')));
    // Here somebody could take the line, but the radio turns it down, so the status text must
    // differ from the one for having nobody to send to.
    EXPECT_FALSE(window.sendChat(QStringLiteral("hello")));
    EXPECT_EQ(window.statusBarOwner()->statusText(), QStringLiteral("The radio did not take the message."));
    // The same message goes through with a short callsign, which shows that the callsign was what
    // did not fit.
    pane->findChild<QLineEdit *>(QStringLiteral("callsignEdit"))->setText(QStringLiteral("Alpha"));
    EXPECT_TRUE(window.sendChat(QStringLiteral("hello")));
    // With the radio closed no taker is left, so the same line now gets the message about nobody
    // to send to and not the one about a refusal.
    pane->radio()->close();
    EXPECT_FALSE(window.sendChat(QStringLiteral("hello")));
    EXPECT_EQ(window.statusBarOwner()->statusText(),
              QStringLiteral("Nobody to send to yet: join a Team Sync session, or turn on nearby TAK or a TAK server."));
}
