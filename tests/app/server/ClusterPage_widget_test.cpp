// The Cluster page against the stand-in: the summary and nodes, inviting
// (the code dialog), joining with a trimmed code, leaving after a question.
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerTable.h"
#include "tests/app/server/AdminPagesFixture.h"

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTreeWidget>

using namespace vesk::app::server::ui;
using vesk::test::AdminPageTest;
using vesk::test::AdminRequest;
using vesk::test::waitUntil;

namespace {

// Widgets are looked up on each call, so the helpers work only once open() has built the page.
// Dialogs opened by the page are answered by the handler that answerWith installs, which also
// records them for the checks.
class ClusterPageTest : public AdminPageTest {
protected:
    // Finds the first label whose "role" property is "value". It returns null if there is none,
    // and the tests use the result directly.
    QLabel *summary() const
    {
        for (QLabel *l : page->findChildren<QLabel *>())
            if (l->property("role") == "value")
                return l;
        return nullptr;
    }
    ServerTable *nodes() const { return page->findChild<ServerTable *>(); }

    // A text dialog as it opened, stored before the answer is typed in.
    struct Seen {
        QString title, label, text;
    };
    // Text dialogs answered with `typed` (nullopt: cancelled), questions with `yes`.
    void answerWith(std::optional<QString> typed, bool yes = true)
    {
        answerDialogs([this, typed, yes](QDialog *d) {
            // Message boxes are sorted out first, since both kinds arrive as a plain QDialog.
            if (auto *box = qobject_cast<QMessageBox *>(d)) {
                lastQuestion = box->text();
                return int(yes ? QMessageBox::Yes : QMessageBox::No);
            }
            auto *input = qobject_cast<QInputDialog *>(d);
            EXPECT_NE(input, nullptr);
            seen.push_back({input->windowTitle(), input->labelText(), input->textValue()});
            if (!typed)
                return int(QDialog::Rejected);
            input->setTextValue(*typed);
            return int(QDialog::Accepted);
        });
    }
    std::vector<Seen> seen;
};

TEST_F(ClusterPageTest, SummaryAndNodes)
{
    answer(QStringLiteral("/api/cluster"), R"({"node": "n1", "url": "https://a:8443", "enabled": true,
        "nodes": [{"id": "n1", "url": "https://a:8443", "connected": true, "lastSeen": "0001-01-01T00:00:00Z"},
                  {"id": "n2", "url": "https://b:8443", "connected": false}]})");
    open(makeClusterPage);
    ASSERT_TRUE(waitUntil([&] { return !summary()->text().isEmpty(); }));
    EXPECT_EQ(summary()->text(), "This node: n1 at https://a:8443. Clustering is on.");
    ASSERT_EQ(nodes()->table->topLevelItemCount(), 2);
    EXPECT_EQ(nodes()->table->headerItem()->text(3), "Last seen");
    EXPECT_EQ(nodes()->table->topLevelItem(0)->text(2), "Yes");
    // The year 1 date in the reply stands for no contact and is shown as a word.
    EXPECT_EQ(nodes()->table->topLevelItem(0)->text(3), "never");

    // Only a JSON true turns clustering on, so the string "yes" reads as off. The missing node and
    // url become empty texts, which leaves the two spaces after the colon, and the missing list
    // empties the table.
    answer(QStringLiteral("/api/cluster"), R"({"enabled": "yes"})");
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return summary()->text().endsWith("off."); }));
    EXPECT_EQ(summary()->text(), "This node:  at . Clustering is off.");
    EXPECT_EQ(nodes()->table->topLevelItemCount(), 0);
    EXPECT_EQ(nodes()->emptyLabel->text(), "This server is not in a cluster.");

    answer(QStringLiteral("/api/cluster"), R"({"error": "down"})", 500);
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    // A failed refresh reports the error but leaves the last good summary standing.
    EXPECT_EQ(summary()->text(), "This node:  at . Clustering is off.");
}

TEST_F(ClusterPageTest, InviteShowsTheCode)
{
    answer(QStringLiteral("/api/cluster"), "{}");
    answer(QStringLiteral("POST /api/cluster/invite"), R"({"code": "C-123"})");
    open(makeClusterPage);
    // Lets the first load finish, so that its GET falls before the mark below.
    settled();
    answerWith(QString());
    mark();
    button(QStringLiteral("Invite a server"))->click();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0].title, "Cluster invitation");
    EXPECT_EQ(seen[0].label, "Enter this code on the other server, under Cluster, Join.");
    EXPECT_EQ(seen[0].text, "C-123");
    // A single POST also means that inviting does not reload the page.
    EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"POST", "/api/cluster/invite", "{}"}}));

    answer(QStringLiteral("POST /api/cluster/invite"), "{}");
    button(QStringLiteral("Invite a server"))->click();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    // A reply without a code still opens the dialog, with an empty text.
    EXPECT_EQ(seen[1].text, "");

    answer(QStringLiteral("POST /api/cluster/invite"), R"({"error": "no"})", 403);
    button(QStringLiteral("Invite a server"))->click();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    // Gives a wrongly opened third dialog time to appear before the count is checked.
    settled();
    EXPECT_EQ(seen.size(), 2u) << "no code dialog after a refusal";
}

TEST_F(ClusterPageTest, JoinSendsTheTrimmedCodeAndLeaveAsksFirst)
{
    answer(QStringLiteral("/api/cluster"), "{}");
    answer(QStringLiteral("POST /api/cluster/join"), "{}");
    answer(QStringLiteral("POST /api/cluster/leave"), "{}");
    open(makeClusterPage);
    settled();
    mark();
    answerWith(std::nullopt);
    button(QStringLiteral("Join a cluster"))->click();
    // Three spaces trim to nothing, which must count as no code, just like cancelling.
    answerWith(QStringLiteral("   "));
    button(QStringLiteral("Join a cluster"))->click();
    EXPECT_TRUE(settled().empty());
    // Both dialogs did open, so the lack of requests comes from their answers and not from a dead
    // button.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, "Join a cluster");
    EXPECT_EQ(seen[0].label, "The code from a server already in the cluster");
    EXPECT_EQ(seen[0].text, "");

    answerWith(QStringLiteral("  J-9 \t"));
    button(QStringLiteral("Join a cluster"))->click();
    ASSERT_TRUE(waitUntil([&] { return !status().isEmpty(); }));
    EXPECT_EQ(status(), "Joined. The server restarts to take on the cluster's data.");
    EXPECT_FALSE(statusIsError());
    // Spaces and the tab are gone from the code. The mark still dates from before the cancelled
    // dialog, so this is the only request of all three clicks.
    EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"POST", "/api/cluster/join", R"({"code":"J-9"})"}}))
        << "no reload after joining";

    mark();
    answerWith(QString(), false);
    button(QStringLiteral("Leave"))->click();
    // Checked without waiting: the question is asked and answered inside click().
    EXPECT_EQ(lastQuestion, "Take this server out of the cluster?");
    EXPECT_TRUE(settled().empty());
    answerWith(QString(), true);
    button(QStringLiteral("Leave"))->click();
    ASSERT_TRUE(waitForSent(2));
    // Leaving sends an empty body, unlike the two-character "{}" of an invitation, and reloads the
    // page afterwards, unlike joining.
    EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"POST", "/api/cluster/leave", {}}, {"GET", "/api/cluster", {}}}));
}

} // namespace
