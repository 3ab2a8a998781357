// The missions page against the stand-in: the list, a new mission's form
// and body, the contents dialog with its downloads (hostile names kept
// inside the chosen folder), the KML export and the deletion through the
// encoded name.
#include "app/server/ui/DataPages.h"
#include "tests/app/server/DataPagesFixture.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QTemporaryDir>

using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// Three rows: a complete one whose name needs escaping in a URL, one with a slash in its name and
// no counts, and one without a name, which the table shows as a dash. openMissions() waits for
// this count of three.
const char kMissions[] = R"([
  {"name": "Op X?", "description": "sweep", "items": 4, "files": 2, "subscribers": 3},
  {"name": "a/b c", "description": "other"},
  {"description": "no name"}
])";

class MissionsPageTest : public DataPagesTest {
protected:
    // Opens the page and fills its first table from kMissions. Returns null when the page could
    // not be opened, so callers assert on the result before they touch table().
    ServerListPage *openMissions()
    {
        ServerListPage *list = open("missions", false);
        if (list)
            load(list, 0, QStringLiteral("/api/missions"), kMissions, 3);
        return list;
    }
    // The cast holds because the tests here only ever put the missions list page into `page`; call
    // it after openMissions() has succeeded.
    ServerTable *table() const { return static_cast<ServerListPage *>(page.get())->tables.at(0); }
};

TEST_F(MissionsPageTest, ListNewMissionAndDelete)
{
    ASSERT_TRUE(openMissions());
    EXPECT_EQ(headers(table()), (QStringList{"Name", "Description", "Items", "Files", "Subscribers"}));
    EXPECT_EQ(rowTexts(table(), QStringLiteral("Op X?")), (QStringList{"Op X?", "sweep", "4", "2", "3"}));
    QStringList buttons;
    for (QPushButton *b : page->findChildren<QPushButton *>())
        buttons << b->text();
    EXPECT_EQ(buttons, (QStringList{"Refresh", "New mission", "Contents", "Map items as KML", "Delete"}));
    for (const char *label : {"New mission", "Contents", "Map items as KML", "Delete"})
        EXPECT_TRUE(shown(0, QString::fromLatin1(label))) << "a user sees " << label;

    struct Case {
        std::map<QString, QString> typed;
        const char *body;
    };
    // The first case types only a name and shows the defaults: an empty password is left out of
    // the body altogether, while empty groups are sent as []. In the second, " ops , ,sar, " is
    // split at the commas, trimmed and rid of its blank pieces, giving ["ops","sar"]. Name and
    // description are trimmed too, but the password keeps its spaces, since they may be part of
    // it.
    const Case cases[] = {
        {{{"Name", " Op Y "}},
         R"({"name":"Op Y","description":"","groups":[],"defaultRole":"MISSION_SUBSCRIBER","inviteOnly":false})"},
        {{{"Name", "Op Z"},
          {"Groups", " ops , ,sar, "},
          {"Password", " p w "},
          {"New subscribers", "MISSION_OWNER"},
          {"Invite only", "true"},
          {"Description", " d "}},
         R"({"name":"Op Z","description":"d","groups":["ops","sar"],"password":" p w ","defaultRole":"MISSION_OWNER","inviteOnly":true})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<FormRow> opened;
        // Queued before the action is triggered, because the next dialog to open takes its answer
        // from `handlers`. `opened` receives the rows of the form as they stood, for the
        // comparison at the end of the loop.
        handlers.push_back(acceptForm(c.typed, &opened));
        // The key names the method because the list is fetched from the same path: only the POST
        // gets this reply, and the GET that follows is still answered with the missions.
        server.script(QStringLiteral("POST /api/missions"), Answer{201, "{}"});
        mark();
        trigger(0, QStringLiteral("New mission"));
        const auto sent = settle(2);
        EXPECT_EQ(titles.last(), QStringLiteral("New mission"));
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], (SentRequest{"POST", "/api/missions", compactJson(c.body)}));
        EXPECT_EQ(sent[1], (SentRequest{"GET", "/api/missions", ""}));
        // Checked in both rounds, so the second also shows that the form opens fresh, without the
        // values typed in the first.
        EXPECT_EQ(opened, (std::vector<FormRow>{
                              {"Name", "text", "", {}, ""},
                              {"Description", "text", "", {}, ""},
                              {"Groups", "text", "", {}, "Comma separated; empty uses yours."},
                              {"Password", "password", "", {}, "Optional. Subscribers then need it."},
                              {"New subscribers",
                               "choice",
                               "MISSION_SUBSCRIBER",
                               {"MISSION_SUBSCRIBER", "MISSION_READONLY_SUBSCRIBER", "MISSION_OWNER"},
                               ""},
                              {"Invite only", "check", "false", {}, ""},
                          }));
    }
    // Refused: the error, the list as it was.
    handlers.push_back(acceptForm({{"Name", "dup"}}));
    server.script(QStringLiteral("POST /api/missions"), Answer{409, R"({"error": "exists"})"});
    mark();
    trigger(0, QStringLiteral("New mission"));
    // One request only: a refused POST is not followed by a reload of the list. The server's
    // "exists" is shown with a capital letter.
    EXPECT_EQ(settle(1).size(), 1u);
    EXPECT_EQ(status(), QStringLiteral("Exists"));

    // Delete: No sends nothing; Yes the encoded name, then the list.
    select(table(), QStringLiteral("a/b c"));
    handlers.push_back(no());
    mark();
    trigger(0, QStringLiteral("Delete"));
    QTest::qWait(40);
    EXPECT_TRUE(sentSince().empty());
    EXPECT_EQ(lastQuestion, QStringLiteral("Delete the mission a/b c and everything in it?"));
    handlers.push_back(yes());
    // No mark() since the refused attempt, so settle(2) counts from before it, and the two
    // requests are the DELETE and the reload. The slash in the name has to go out as %2F, or the
    // path would gain a segment and name something else.
    server.script(QStringLiteral("DELETE /api/missions/a%2Fb%20c"), Answer{204, {}});
    trigger(0, QStringLiteral("Delete"));
    const auto sent = settle(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (SentRequest{"DELETE", "/api/missions/a%2Fb%20c", ""}));

    // No name: nothing for any action.
    select(table(), QStringLiteral("\u2014"));
    mark();
    for (const char *label : {"Contents", "Map items as KML", "Delete"})
        trigger(0, QString::fromLatin1(label));
    QTest::qWait(40);
    EXPECT_TRUE(sentSince().empty());
    EXPECT_TRUE(handlers.empty());
    EXPECT_TRUE(saveStarts.isEmpty());
}

TEST_F(MissionsPageTest, KmlExport)
{
    ASSERT_TRUE(openMissions());
    QTemporaryDir dir;
    saveAs = dir.filePath(QStringLiteral("op.kml"));
    server.script(QStringLiteral("/Marti/ExportMissionKML"), Answer{200, "<kml/>", "application/vnd.google-earth.kml+xml"});
    select(table(), QStringLiteral("Op X?"));
    trigger(0, QStringLiteral("Map items as KML"));
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(QLatin1String("Saved")); }));
    // In the query the name is escaped in full, so its question mark arrives as part of the value.
    EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", "/Marti/ExportMissionKML?missionName=Op%20X%3F", ""}}));
    EXPECT_TRUE(saveStarts.last().endsWith(QLatin1String("/Op X?.kml")));
    select(table(), QStringLiteral("a/b c"));
    trigger(0, QStringLiteral("Map items as KML"));
    // Waits for the request and not for the status, which still says "Saved" from the first export
    // and would end the wait at once.
    ASSERT_TRUE(waitUntil([&] { return sentSince().size() == 2; }));
    EXPECT_EQ(sentSince()[1].rawPath, QByteArray("/Marti/ExportMissionKML?missionName=a%2Fb%20c"));
    // The slash becomes an underscore in the suggested file name; left as it was, "a/b c.kml"
    // would point into a folder named a.
    EXPECT_TRUE(saveStarts.last().endsWith(QLatin1String("/a_b c.kml"))) << saveStarts.last().toStdString();
}

TEST_F(MissionsPageTest, ContentsDialogAndDownloads)
{
    ASSERT_TRUE(openMissions());
    QTemporaryDir dir;
    // The files are an ordinary one, one whose name climbs out of the folder and whose hash needs
    // escaping, an entry without data, and one named "..". Rows 0 to 3 of the dialog's list match
    // them in this order.
    server.script(QStringLiteral("GET /api/missions/Op%20X%3F"),
                  Answer{200, R"({"description": "sweep", "subscribers": 3, "uids": ["a", "b"], "contents": [
                      {"data": {"name": "map.kmz", "size": 2048, "hash": "ab12"}},
                      {"data": {"name": "../../.bashrc", "size": 1, "hash": "x/../y?&z"}},
                      {"other": 1},
                      {"data": {"name": "..", "hash": "cd34"}}
                  ]})"});
    server.script(QStringLiteral("/Marti/sync/content"), Answer{200, "file-bytes", "application/octet-stream"});

    QString summary, section;
    QStringList entries;
    QSize size;
    bool downloadStartsOff = false;
    QStringList buttons;
    // Runs while the dialog is open, so everything that is checked later has to be copied out
    // here. It captures the test's locals by reference, which is why they are declared ahead of
    // it.
    handlers.push_back([&](QDialog *d) {
        size = d->size();
        summary = d->findChild<QLabel *>(QStringLiteral("MissionSummary"))->text();
        for (QLabel *l : d->findChildren<QLabel *>())
            if (l->property("role") == QStringLiteral("section"))
                section = l->text();
        auto *list = d->findChild<QListWidget *>(QStringLiteral("MissionFiles"));
        for (int i = 0; i < list->count(); ++i)
            entries << list->item(i)->text();
        auto *box = d->findChild<QDialogButtonBox *>();
        for (QAbstractButton *b : box->buttons())
            buttons << b->text();
        QPushButton *download = nullptr;
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QLatin1String("Download"))
                download = qobject_cast<QPushButton *>(b);
        downloadStartsOff = download && !download->isEnabled();
        // Each file in turn, the dialog staying open.
        for (int row : {0, 1, 3}) {
            list->setCurrentRow(row);
            EXPECT_TRUE(download->isEnabled());
            saveAs = dir.filePath(QStringLiteral("f%1").arg(row));
            download->click();
        }
        list->setCurrentRow(2); // no hash: nothing
        download->click();
        return int(QDialog::Rejected);
    });
    select(table(), QStringLiteral("Op X?"));
    mark();
    trigger(0, QStringLiteral("Contents"));
    // Four requests: the mission's detail and three downloads. The short wait after it gives a
    // wrong fourth download, from the row without a hash, time to show up in the list compared
    // below.
    ASSERT_TRUE(waitUntil([&] { return sentSince().size() == 4; }));
    QTest::qWait(60);
    EXPECT_TRUE(handlers.empty());
    EXPECT_EQ(titles.last(), QStringLiteral("Op X?"));
    EXPECT_EQ(size, QSize(520, 460));
    EXPECT_EQ(summary, QStringLiteral("sweep\nCreated by \u2014, 3 subscribers, 2 map items."));
    EXPECT_EQ(section, QStringLiteral("FILES"));
    // An entry without data keeps its row, with an empty name and 0 B, so that the row numbers
    // still match the server's list. A missing size also counts as 0 B, and 2048 bytes read as 2.0
    // KB.
    EXPECT_EQ(entries,
              (QStringList{"map.kmz  \u00b7  2.0 KB", "../../.bashrc  \u00b7  1 B", "  \u00b7  0 B", "..  \u00b7  0 B"}));
    EXPECT_TRUE(downloadStartsOff);
    EXPECT_TRUE(buttons.contains(QStringLiteral("Close")) && buttons.contains(QStringLiteral("Download")));
    const auto sent = sentSince();
    EXPECT_EQ(sent[0], (SentRequest{"GET", "/api/missions/Op%20X%3F", ""}));
    // The downloads are sorted because their order is not fixed. In the second hash the & must be
    // escaped as %26, or it would begin a new parameter and cut the value short.
    EXPECT_EQ(sorted({sent.begin() + 1, sent.end()}),
              (std::vector<SentRequest>{{"GET", "/Marti/sync/content?hash=ab12", ""},
                                        {"GET", "/Marti/sync/content?hash=cd34", ""},
                                        {"GET", "/Marti/sync/content?hash=x%2F..%2Fy%3F%26z", ""}}));
    ASSERT_EQ(saveStarts.size(), 3);
    const QString downloads = QFileInfo(saveStarts[0]).absolutePath();
    EXPECT_TRUE(saveStarts[0].endsWith(QLatin1String("/map.kmz")));
    // Turning the slashes into underscores leaves "../../.bashrc" as one harmless-looking name,
    // ".._.._.bashrc", that no longer leads upwards.
    EXPECT_TRUE(saveStarts[1].endsWith(QLatin1String("/.._.._.bashrc"))) << saveStarts[1].toStdString();
    // ".." has no slash to replace and would still mean the parent folder, so the whole name gives
    // way to "download".
    EXPECT_TRUE(saveStarts[2].endsWith(QLatin1String("/download"))) << saveStarts[2].toStdString();
    // cleanPath() resolves any ".." left in the path before the folders are compared, so a
    // suggestion that climbed out would show a different folder here.
    for (const QString &start : saveStarts)
        EXPECT_EQ(QFileInfo(QDir::cleanPath(start)).absolutePath(), downloads) << start.toStdString();

    // A detail with creator and no lists; a failed fetch opens nothing.
    server.script(QStringLiteral("GET /api/missions/Op%20X%3F"),
                  Answer{200, R"({"creatorUid": "ANDROID-1", "subscribers": "many"})"});
    summary.clear();
    entries.clear();
    handlers.push_back([&](QDialog *d) {
        summary = d->findChild<QLabel *>(QStringLiteral("MissionSummary"))->text();
        EXPECT_EQ(d->findChild<QListWidget *>(QStringLiteral("MissionFiles"))->count(), 0);
        return int(QDialog::Rejected);
    });
    trigger(0, QStringLiteral("Contents"));
    ASSERT_TRUE(waitUntil([&] { return handlers.empty(); }));
    // Without a description the first line is empty, a subscriber value that is text is shown as
    // it came, and a missing uids list counts as 0 map items.
    EXPECT_EQ(summary, QStringLiteral("\nCreated by ANDROID-1, many subscribers, 0 map items."));
    server.script(QStringLiteral("GET /api/missions/Op%20X%3F"), Answer{404, R"({"error": "no such mission"})"});
    // Cleared because the earlier dialogs left their titles here; an empty list at the end then
    // proves that the 404 opened none.
    titles.clear();
    trigger(0, QStringLiteral("Contents"));
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    QTest::qWait(40);
    EXPECT_TRUE(titles.isEmpty());
}

} // namespace
