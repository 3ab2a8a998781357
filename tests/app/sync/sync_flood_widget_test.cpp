// The Team Sync pane under a relay that floods it: new members by the
// ten thousand, chat lines and shared items as fast as the socket takes
// them. The pane keeps answering, keeps what its bounds allow, says in its
// log what it dropped, redraws a few times a second rather than per
// message, and stays small; the flood runs in a child whose memory is
// measured.
#include "tests/app/sync/SyncPaneFixture.h"
#include "tests/app/sync/SyncRelay.h"
#include "tests/links/LinkTestTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SilentPort.h"
#include "tests/support/FloodChild.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QAbstractItemDelegate>
#include <QCoreApplication>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

using namespace vesk::app::sync;
using namespace vesk::app::sync::ui;
using vesk::app::test::RecordedHooks;
using vesk::app::test::SyncPaneTest;
using vesk::links::test::waitUntil;
using vesk::test::SyncRelay;

namespace {

#define REQUIRE_RELAY() VESK_REQUIRE_TOOL(SyncRelay::available(), "node and the ws package in tests/reference/links")

// The sum of the numbers a log line of the form "...: N <what>" gives,
// over the lines that start with `prefix`.
long long droppedIn(const QStringList &lines, const QString &prefix)
{
    long long sum = 0;
    for (const QString &line : lines)
        if (line.startsWith(prefix)) {
            const QString tail = line.section(QStringLiteral(": "), -1);
            sum += tail.section(QLatin1Char(' '), 0, 0).toLongLong();
        }
    return sum;
}

class SyncFloodTest : public SyncPaneTest {
protected:
    TeamSyncPane *joinedFlooded(RecordedHooks &h)
    {
        TeamSyncPane *p = pane(h, "da0000001");
        p->transportBox()->setCurrentIndex(1);
        p->addressEdit()->setText(relay.address());
        p->codeEdit()->setText("FLOOD1");
        p->nameEdit()->setText("Ann");
        EXPECT_TRUE(p->joinSession());
        EXPECT_TRUE(waitUntil([&] { return p->link()->status() == SyncLink::Open; }, 10000));
        return p;
    }
    SyncRelay relay{"sync-flood.mjs"};
};

constexpr int kNewMembers = 20000;
constexpr int kChatLines = 3000;
constexpr int kItems = 5000;

TEST_F(SyncFloodTest, AFloodKeepsThePaneAnsweringWithinItsBoundsInAChild)
{
    REQUIRE_RELAY();
    if (vesk::test::inChildRun()) {
        ASSERT_TRUE(relay.start());
        RecordedHooks h;
        TeamSyncPane *p = joinedFlooded(h);
        vesk::test::FloodMeasure measure;
        ASSERT_TRUE(measure.start());
        relay.command(QStringLiteral("members %1").arg(kNewMembers));
        relay.command(QStringLiteral("chat %1").arg(kChatLines));
        relay.command(QStringLiteral("items %1").arg(kItems));
        const QString membersFull = QStringLiteral("[sync] member list full at %1 members").arg(SyncMembers::kMaxMembers);
        const QString itemsFull = QStringLiteral("[sync] shared items full at %1").arg(TeamSyncPane::kMaxSharedItems);
        const QString chatFast =
            QStringLiteral("[sync] chat faster than %1 lines a second").arg(TeamSyncPane::kMaxChatLinesPerSecond);
        // Everything sent has arrived once each flood's refusals add up.
        const bool settled = vesk::test::spinUntil(
            [&] {
                return p->session() && p->session()->members().refusedNewcomers() == kNewMembers - SyncMembers::kMaxMembers &&
                       droppedIn(h.logLines, itemsFull) == kItems - long(TeamSyncPane::kMaxSharedItems) &&
                       long(h.chats.size()) + droppedIn(h.logLines, chatFast) == kChatLines &&
                       droppedIn(h.logLines, membersFull) == kNewMembers - long(SyncMembers::kMaxMembers) && !p->refreshPending();
            },
            60000);
        const qint64 worstMs = measure.finish();
        ASSERT_TRUE(settled) << "members " << p->session()->members().size() << ", items " << p->sharedItems().size()
                             << ", chats " << h.chats.size() << ", relay opens " << relay.reports("open").size() << ", closes "
                             << relay.reports("close").size() << ", floods done " << relay.reports("flooded").size() << "\n"
                             << h.logLines.join('\n').toStdString();
        EXPECT_LT(worstMs, 100) << "the longest the pane's thread was held";
        // What the bounds keep is kept and shown.
        EXPECT_EQ(p->session()->members().size(), SyncMembers::kMaxMembers);
        EXPECT_EQ(p->sharedItems().size(), TeamSyncPane::kMaxSharedItems);
        EXPECT_EQ(h.chats.size(), std::size_t(TeamSyncPane::kMaxChatLinesPerSecond)) << "the test's clock stands still";
        ASSERT_FALSE(h.team.empty());
        EXPECT_EQ(h.team.back().size(), SyncMembers::kMaxMembers);
        EXPECT_EQ(h.objects.back().size(), TeamSyncPane::kMaxSharedItems);
        EXPECT_EQ(p->memberTree()->topLevelItemCount(), int(SyncMembers::kMaxMembers));
        // Redrawn a few times a second, not once a message.
        EXPECT_LT(h.team.size(), 200u);
        EXPECT_LT(h.objects.size(), 200u);
        EXPECT_LT(h.refreshes, 200);
        // Members already listed still move.
        const std::string first = p->session()->members().all().front().peerId;
        p->handleText(QString::fromStdString(
            SyncSession::encodeEnvelope(SyncMessage{"pos", {{"lat", 10}, {"lng", 20}, {"ts", clock}}, first, "FLOOD1"})));
        EXPECT_EQ(p->session()->members().find(first)->lat, 10.0);
        // And the pane still leaves at once.
        p->leaveSession();
        EXPECT_FALSE(p->inSession());
        return;
    }
    vesk::test::expectFloodChild("SyncFloodTest.AFloodKeepsThePaneAnsweringWithinItsBoundsInAChild", std::int64_t(200) << 20);
}

TEST_F(SyncFloodTest, ASharedAreaArrivesClosed)
{
    REQUIRE_RELAY();
    ASSERT_TRUE(relay.start());
    RecordedHooks h;
    TeamSyncPane *p = joinedFlooded(h);
    relay.command(QStringLiteral("areas"));
    ASSERT_TRUE(waitUntil([&] { return !h.lines.empty() && h.lines.back().size() == 1; }, 10000));
    EXPECT_EQ(h.lines.back()[0].label, "Search area");
    EXPECT_EQ(h.lines.back()[0].paths[0], (std::vector<std::pair<double, double>>{{8, 47}, {8, 47.01}, {8.01, 47.01}, {8, 47}}));
    EXPECT_EQ(p->sharedItems().size(), 1u);
}

// A pane in a session whose relay never answers: what it takes in comes
// from handleText alone.
class SyncTakeTest : public SyncPaneTest {
protected:
    TeamSyncPane *inSession(RecordedHooks &h)
    {
        TeamSyncPane *p = pane(h, "da0000001");
        p->transportBox()->setCurrentIndex(1);
        p->addressEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(silent.port()));
        p->codeEdit()->setText("TAKE1");
        p->nameEdit()->setText("Ann");
        EXPECT_TRUE(p->joinSession());
        return p;
    }
    void take(TeamSyncPane *p, const std::string &type, const nlohmann::json &data, const std::string &from = "de0000001")
    {
        p->handleText(QString::fromStdString(SyncSession::encodeEnvelope(SyncMessage{type, data, from, "TAKE1"})));
    }
    vesk::test::SilentPort silent;
};

TEST_F(SyncTakeTest, AreasCloseOnTheirFirstPointAndLinesStayOpen)
{
    RecordedHooks h;
    TeamSyncPane *p = inSession(h);
    const auto point = [](double lat, double lng) { return nlohmann::json{{"lat", lat}, {"lng", lng}}; };
    const nlohmann::json three = {point(1, 2), point(3, 4), point(5, 2)};
    const nlohmann::json closed = {point(1, 2), point(3, 4), point(5, 2), point(1, 2)};
    const std::vector<std::pair<double, double>> open{{2, 1}, {4, 3}, {2, 5}};
    const std::vector<std::pair<double, double>> shut{{2, 1}, {4, 3}, {2, 5}, {2, 1}};
    const struct {
        const char *type;
        nlohmann::json points;
        std::vector<std::pair<double, double>> drawn;
    } cases[] = {
        {"polygon", three, shut}, {"assignment-area", three, shut}, {"highlight", three, shut},
        {"buffer", three, shut},  {"polygon", closed, shut}, // already closed: not twice
        {"line", three, open},    {"assignment-line", three, open}, {"track", three, open},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " of " + std::to_string(c.points.size()));
        take(p, "obj", {{"id", "shape1"}, {"type", c.type}, {"name", "Shape"}, {"latlngs", c.points}});
        p->flushRefresh();
        ASSERT_FALSE(h.lines.empty());
        ASSERT_EQ(h.lines.back().size(), 1u);
        EXPECT_EQ(h.lines.back()[0].paths[0], c.drawn);
    }
    // A polygon of one point is still no line.
    take(p, "obj", {{"id", "shape1"}, {"type", "polygon"}, {"name", "Dot"}, {"latlngs", {point(1, 2)}}});
    p->flushRefresh();
    EXPECT_TRUE(h.lines.back().empty());
}

TEST_F(SyncTakeTest, MessagesAreFoldedInAtOnceAndDrawnOnTheNextRedraw)
{
    RecordedHooks h;
    TeamSyncPane *p = inSession(h);
    const std::size_t drawn = h.team.size();
    for (int i = 0; i < 50; ++i)
        take(p, "pos", {{"lat", 1}, {"lng", 2 + i * 0.001}, {"name", "Eve"}}, "de" + std::to_string(1000000 + i));
    EXPECT_EQ(p->session()->members().size(), 50u) << "the model takes each message as it comes";
    EXPECT_EQ(h.team.size(), drawn) << "the map waits for the redraw";
    EXPECT_TRUE(p->refreshPending());
    ASSERT_TRUE(waitUntil([&] { return h.team.size() > drawn; }, 2000));
    EXPECT_EQ(h.team.size(), drawn + 1) << "one redraw for all fifty";
    EXPECT_EQ(h.team.back().size(), 50u);
    EXPECT_EQ(p->memberTree()->topLevelItemCount(), 50);
    // A delete of an unknown id changes nothing kept; a known one goes.
    take(p, "obj", {{"id", "k1"}, {"type", "marker"}, {"name", "K1"}, {"latlng", {{"lat", 1}, {"lng", 1}}}});
    take(p, "obj", {{"id", "k2"}, {"type", "marker"}, {"name", "K2"}, {"latlng", {{"lat", 2}, {"lng", 2}}}});
    take(p, "obj", {{"id", "k3"}, {"type", "marker"}, {"name", "K3"}, {"latlng", {{"lat", 3}, {"lng", 3}}}});
    take(p, "del", {{"id", "nothing"}});
    take(p, "del", {{"id", "k2"}});
    // The one after the deleted one is still found by its id.
    take(p, "obj", {{"id", "k3"}, {"type", "marker"}, {"name", "K3"}, {"latlng", {{"lat", 4}, {"lng", 4}}}});
    ASSERT_EQ(p->sharedItems().size(), 2u);
    EXPECT_EQ(p->sharedItems()[0]["id"], "k1");
    EXPECT_EQ(p->sharedItems()[1]["latlng"]["lat"], 4.0);
    p->flushRefresh();
    ASSERT_EQ(h.objects.back().size(), 2u);
    EXPECT_EQ(h.objects.back()[1].label, "K3");
}

// The member list measures one row for all and its columns from the rows
// in view: every row still gets the height its own texts need, whatever
// the name (long, accented, other scripts, none), the role or the grey of
// a member who stopped reporting, and the role and age columns are as
// wide as the widest text in view.
TEST_F(SyncTakeTest, EveryMemberRowHasTheHeightItsTextsNeed)
{
    RecordedHooks h;
    TeamSyncPane *p = inSession(h);
    const std::vector<std::string> names = {
        "Eve", "Åsa Øberg-Ünal", "Jürgen «Team 4» Müller", "Δημήτρης", "救援队 第三组", "صقر", std::string(200, 'W'), ""};
    for (std::size_t i = 0; i < names.size(); ++i) {
        nlohmann::json data = {{"lat", 1}, {"lng", 2 + double(i) * 0.001}, {"role", i % 2 ? "Medic" : ""}};
        if (!names[i].empty())
            data["name"] = names[i];
        take(p, "pos", data, "de" + std::to_string(2000000 + i));
    }
    p->flushRefresh();
    QTreeWidget *tree = p->memberTree();
    ASSERT_EQ(tree->topLevelItemCount(), int(names.size()));
    tree->resize(420, 400);
    tree->show();
    QCoreApplication::processEvents();
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = tree->topLevelItem(row);
        const QModelIndex index = tree->model()->index(row, 0);
        int needed = 0;
        for (int column = 0; column < tree->columnCount(); ++column) {
            QStyleOptionViewItem option;
            option.initFrom(tree);
            option.font = tree->font();
            needed = std::max(needed, tree->itemDelegate()->sizeHint(option, index.siblingAtColumn(column)).height());
        }
        EXPECT_GE(tree->visualItemRect(item).height(), needed) << item->text(0).toStdString();
        for (const int column : {1, 2})
            EXPECT_GE(tree->columnWidth(column), tree->fontMetrics().horizontalAdvance(item->text(column)))
                << item->text(column).toStdString();
    }
}

TEST_F(SyncTakeTest, ChatIsTakenAtMostTwentyLinesASecond)
{
    RecordedHooks h;
    TeamSyncPane *p = inSession(h);
    const auto chat = [&](int i) {
        take(p, "chat", {{"id", "de0000001:" + std::to_string(i)}, {"content", "line " + std::to_string(i)}, {"name", "Eve"}});
    };
    for (int i = 0; i < 30; ++i)
        chat(i);
    ASSERT_EQ(h.chats.size(), 20u);
    EXPECT_EQ(h.chats.back().second, "line 19");
    p->flushRefresh();
    EXPECT_EQ(h.logLines.filter("[sync] chat faster than 20 lines a second: 10 lines dropped").size(), 1);
    // The next second takes lines again.
    clock += 1000;
    chat(30);
    ASSERT_EQ(h.chats.size(), 21u);
    EXPECT_EQ(h.chats.back().second, "line 30");
    p->flushRefresh();
    EXPECT_EQ(h.logLines.filter("[sync] chat faster").size(), 1) << "nothing more was dropped";
}

} // namespace
