// The connected-clients and devices pages against the stand-in: their
// requests (method, path, body), columns and empty texts, the shared
// zoom action, and the administrator's disconnect and forget.
#include "app/server/ui/ClientsPages.h"
#include "app/server/ui/ServerPageFactories.h"
#include "tests/app/server/ServerPagesFixture.h"

#include <QHeaderView>
#include <QPushButton>

using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// One entry holds what a test needs to open a page, script its list and judge the result. Both
// pages share the steps of the first test, so `rows` must give exactly four rows with the
// callsigns Alpha, Dash, No id and Null id: the row count and the zoom cases are written once for
// both.
struct PageCase {
    const char *id;
    const char *path;
    QStringList columns;
    const char *emptyText;
    const char *removeLabel;
    const char *rows;
    // (callsign of the selected row, question asked, request sent; empty: none)
    std::vector<std::tuple<const char *, const char *, QByteArray>> removals;
};

// Ids become one percent-encoded path segment: "web/1?x#" is requested as web%2F1%3Fx%23, so its
// slash, question mark and hash cannot split the path or begin a query or fragment. The number 42
// is accepted as well as text. Rows whose id is missing, null or empty are listed all the same,
// but removing them asks nothing and sends nothing.
const PageCase kPages[] = {
    {"clients",
     "/api/clients",
     {"Callsign", "User", "Kind", "Address", "Last report"},
     "Nobody is connected right now.",
     "Disconnect",
     R"([{"id": 42, "callsign": "Alpha", "user": "ana", "kind": "ATAK", "remote": "10.0.0.5:4242", "lat": 48.5, "lon": 0},
         {"id": "web/1?x#", "callsign": "Dash", "kind": "web", "lat": 0, "lon": 0},
         {"callsign": "No id", "lat": 0, "lon": 7},
         {"id": null, "callsign": "Null id", "lat": "1", "lon": "2"}])",
     {{"Alpha", "Disconnect Alpha? The device can connect again.", "/api/clients/42"},
      {"Dash", "Disconnect Dash? The device can connect again.", "/api/clients/web%2F1%3Fx%23"},
      {"No id", "", ""},
      {"Null id", "", ""}}},
    {"devices",
     "/api/devices",
     {"Callsign", "User", "Platform", "Last seen"},
     "No device has connected yet.",
     "Forget",
     R"([{"uid": "ANDROID-1", "callsign": "Alpha", "platform": "ATAK-CIV", "lat": 48.5, "lon": 0},
         {"uid": "../a b/?#", "callsign": "Dash", "lat": 0, "lon": 0},
         {"callsign": "No id", "lat": 0, "lon": 7},
         {"uid": "", "callsign": "Null id"}])",
     {{"Alpha", "Forget Alpha?", "/api/devices/ANDROID-1"},
      {"Dash", "Forget Dash?", "/api/devices/..%2Fa%20b%2F%3F%23"},
      {"No id", "", ""},
      {"Null id", "", ""}}},
};

// Lets zoomAction run against a page that has no list and fetches nothing.
class PlainPageForZoom : public ServerPage {
public:
    using ServerPage::ServerPage;
    void refresh() override {}
};

class ClientsPagesTest : public ServerPagesTest {
protected:
    // Signs in before the page is built, with the role the test wants. The returned pointer is
    // null if the id gives another kind of page, which callers assert on. It belongs to `page` and
    // dies with the next reset.
    ServerListPage *open(const PageCase &c, bool admin)
    {
        signInQuietly(admin);
        page.reset(makeServerPage(QString::fromLatin1(c.id), &session, hooks()));
        auto *list = dynamic_cast<ServerListPage *>(page.get());
        EXPECT_TRUE(list);
        return list;
    }
    // Matches on column 0, the callsign column in both cases, and takes the first hit. Without a
    // match the selection stays as it was and the test is marked as failed.
    void selectCallsign(ServerTable *t, const QString &callsign)
    {
        for (int i = 0; i < t->table->topLevelItemCount(); ++i)
            if (t->table->topLevelItem(i)->text(0) == callsign)
                return t->table->setCurrentItem(t->table->topLevelItem(i));
        ADD_FAILURE() << callsign.toStdString();
    }
};

TEST_F(ClientsPagesTest, ListsAndActionsForAnAdministrator)
{
    for (const PageCase &c : kPages) {
        SCOPED_TRACE(c.id);
        ServerListPage *list = open(c, true);
        ASSERT_TRUE(list);
        ServerTable *t = list->tables.at(0);
        server.script(QString::fromLatin1(c.path), Answer{200, "[]"});
        list->refresh();
        // isVisibleTo asks whether the label would show once the page does, so the page's window
        // need not be on screen.
        ASSERT_TRUE(waitUntil([&] { return t->emptyLabel->isVisibleTo(page.get()); }));
        EXPECT_EQ(t->emptyLabel->text(), QString::fromUtf8(c.emptyText));
        EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", c.path, ""}}));
        QStringList headers;
        for (int i = 0; i < t->table->columnCount(); ++i)
            headers << t->table->headerItem()->text(i);
        EXPECT_EQ(headers, c.columns);

        server.script(QString::fromLatin1(c.path), Answer{200, c.rows});
        list->refresh();
        // Four rows means the ones without a usable id were kept too.
        ASSERT_TRUE(waitUntil([&] { return t->table->topLevelItemCount() == 4; }));
        auto *zoom = button<QPushButton>(QStringLiteral("Zoom to"));
        auto *remove = button<QPushButton>(QString::fromLatin1(c.removeLabel));
        ASSERT_TRUE(zoom && remove);
        EXPECT_FALSE(zoom->isHidden());
        EXPECT_FALSE(remove->isHidden());
        EXPECT_FALSE(zoom->isEnabled()) << "needs a row";

        // Zoom: a row at 0, 0 or without numbers is not flown to; 48.5, 0 and 0, 7 are.
        const std::pair<const char *, std::vector<std::pair<double, double>>> zooms[] = {
            {"Alpha", {{48.5, 0}}}, {"Dash", {}}, {"No id", {{0, 7}}}, {"Null id", {}}};
        // The log is cleared for each row because it collects calls. Dash at 0, 0 must leave it
        // empty, while No id at 0, 7 shows that a single zero is a valid coordinate. Null id has
        // its numbers as strings on the clients page and none on the devices page, and neither
        // counts as a position.
        for (const auto &[callsign, expected] : zooms) {
            selectCallsign(t, QString::fromUtf8(callsign));
            log.goTo.clear();
            zoom->click();
            EXPECT_EQ(log.goTo, expected) << callsign;
        }

        answerQuestions(QMessageBox::Yes);
        for (const auto &[callsign, question, path] : c.removals) {
            selectCallsign(t, QString::fromUtf8(callsign));
            if (!path.isEmpty())
                server.script(QString::fromUtf8(path), Answer{204, {}});
            // Both the question count and the request mark start afresh here, so the checks below
            // see this row's click alone.
            questions = 0;
            mark();
            remove->click();
            if (path.isEmpty()) {
                // There is no event to wait for when nothing should happen, so a short pause gives
                // a stray request time to show.
                QTest::qWait(50);
                EXPECT_EQ(questions, 0) << callsign;
                EXPECT_TRUE(sentSince().empty()) << callsign;
                continue;
            }
            EXPECT_EQ(questions, 1);
            EXPECT_EQ(lastQuestion, QString::fromUtf8(question));
            // Asserted, since the next two lines index into the list of requests.
            ASSERT_TRUE(waitForSent(2)) << "the removal, then the list again";
            EXPECT_EQ(sentSince()[0], (SentRequest{"DELETE", path, ""}));
            EXPECT_EQ(sentSince()[1], (SentRequest{"GET", c.path, ""}));
        }

        // No: nothing sent. A failed removal: no refresh.
        selectCallsign(t, QStringLiteral("Alpha"));
        answerQuestions(QMessageBox::No);
        mark();
        remove->click();
        QTest::qWait(50);
        EXPECT_TRUE(sentSince().empty());
        answerQuestions(QMessageBox::Yes);
        // The first removal is Alpha's, the row still selected, and its path now refuses instead
        // of answering 204.
        server.script(QString::fromUtf8(std::get<2>(c.removals[0])), Answer{403, R"({"error": "not yours"})"});
        remove->click();
        ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
        QTest::qWait(100);
        // The mark was set before the question answered with No, so one request covers both
        // clicks: the refused DELETE, with no GET after it.
        EXPECT_EQ(sentSince().size(), 1u);
        page.reset();
        server.unscript(QString::fromLatin1(c.path));
    }
}

TEST_F(ClientsPagesTest, AUserSeesZoomOnly)
{
    // isHidden reports an explicit hide, so this tells the two buttons apart although the page
    // itself may not be on screen.
    for (const PageCase &c : kPages) {
        SCOPED_TRACE(c.id);
        ServerListPage *list = open(c, false);
        ASSERT_TRUE(list);
        EXPECT_FALSE(button(QStringLiteral("Zoom to"))->isHidden());
        EXPECT_TRUE(button(QString::fromLatin1(c.removeLabel))->isHidden());
        page.reset();
    }
}

TEST_F(ClientsPagesTest, ZoomWithoutTheHookDoesNothing)
{
    int calls = 0;
    // goTo is left unset, so running the action made from it must return without calling anything.
    ServerHooks h;
    const ServerRowAction none = zoomAction(h);
    EXPECT_EQ(none.label, QStringLiteral("Zoom to"));
    EXPECT_EQ(none.icon, QStringLiteral("my_location"));
    EXPECT_TRUE(none.needsRow);
    EXPECT_FALSE(none.adminOnly);
    PlainPageForZoom dummy(&session, dialogs(), QString());
    none.run(dummy, QJsonObject{{"lat", 1.0}, {"lon", 2.0}});
    h.goTo = [&](double, double) { ++calls; };
    const ServerRowAction some = zoomAction(h);
    h.goTo = nullptr; // the action keeps its own copy
    some.run(dummy, QJsonObject{{"lat", 1.0}, {"lon", 2.0}});
    // One call proves two things: the first action did nothing, and the second still reached the
    // hook after h.goTo was cleared.
    EXPECT_EQ(calls, 1);
}

} // namespace
