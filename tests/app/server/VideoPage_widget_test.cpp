// The video page against the stand-in: its three lists and who sees which
// action, the stream address a feed is watched at (stream schemes only,
// recorded, never launched), sending and deleting feeds, stopping streams
// and the recordings' downloads, with server paths encoded segment by
// segment.
#include "app/server/ui/DataPages.h"
#include "tests/app/server/DataPagesFixture.h"
#include "tests/support/UrlRecorder.h"

#include <QTemporaryDir>

using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// Runs the video page against scripted server replies and checks what it shows, asks and sends.
// Each test starts with openVideo, which fills all three tables and then moves the request mark,
// so later checks on sent requests see only what the test itself caused. Table numbers are shared
// by the helpers: 0 is feeds, 1 is live streams, 2 is recordings.
class VideoPageTest : public DataPagesTest {
protected:
    // Opens the page for a user or an administrator and returns it loaded, or null when it could
    // not be opened, so callers assert on the result before using it.
    ServerListPage *openVideo(bool admin)
    {
        ServerListPage *list = open("video", admin);
        if (!list)
            return nullptr;
        // The first uid holds a slash and a question mark, so a request path built without
        // encoding would differ from the v%2F1%3F expected later. The second feed has no uid: it
        // can still be watched, but not deleted.
        server.script(QStringLiteral("/api/video"),
                      Answer{200, R"([{"uid": "v/1?", "alias": "Gate cam", "protocol": "rtsp", "address": "10.0.0.9",
                                      "port": 8554, "path": "live/gate", "active": true},
                                     {"alias": "No uid", "address": "x"}])"});
        // One ordinary stream, one whose path climbs out with "..", and one without a path, which
        // is listed under the dash that the stop cases select.
        server.script(QStringLiteral("/api/video/streams"),
                      Answer{200, R"({"streams": [{"path": "drone/cam1", "source": "rtmp", "viewers": 2},
                                                 {"path": "../etc", "source": "x"},
                                                 {"source": "no path"}]})"});
        // The recordings cover how a row gets its key: a path wins over the name, while a missing
        // path or one that is not text (5) falls back to the name. The first path already contains
        // %3A next to a plain space, which tests against double encoding.
        load(list, 2, QStringLiteral("/api/video/recordings"),
             R"([{"path": "drone/cam1/2026-12-19 08%3A00.mp4", "name": "first", "size": 2097152, "started": "0001-01-01"},
                 {"name": "plain.mp4", "size": 10},
                 {"path": "a/../../b", "name": "sneaky"},
                 {"path": 5, "name": "by/name.ts"}])",
             4);
        // The feeds and streams arrive by their own requests, so they are waited for separately.
        // The counts 2 and 3 also show that rows without a uid or path are kept. EXPECT is used
        // because gtest's ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(waitUntil([&] {
            return list->tables[0]->table->topLevelItemCount() == 2 && list->tables[1]->table->topLevelItemCount() == 3;
        }));
        mark();
        return list;
    }
};

TEST_F(VideoPageTest, ListsAndVisibility)
{
    ServerListPage *list = openVideo(false);
    ASSERT_TRUE(list);
    EXPECT_EQ(headers(list->tables[0]), (QStringList{"Name", "Protocol", "Address", "Active"}));
    EXPECT_EQ(headers(list->tables[1]), (QStringList{"Path", "Source", "Viewers"}));
    EXPECT_EQ(headers(list->tables[2]), (QStringList{"Name", "Size", "Started"}));
    // 2097152 bytes are 2 * 1024 * 1024, hence 2.0 MB: the size is counted in steps of 1024.
    EXPECT_EQ(rowTexts(list->tables[2], QStringLiteral("first")).at(1), QStringLiteral("2.0 MB"));
    // A user: every feed action, no "Stop", no recording "Delete".
    for (const char *label : {"Add a video feed", "Watch", "Send to devices", "Delete"})
        EXPECT_TRUE(shown(0, QString::fromLatin1(label))) << label;
    EXPECT_FALSE(shown(1, QStringLiteral("Stop")));
    EXPECT_TRUE(shown(2, QStringLiteral("Download")));
    EXPECT_FALSE(shown(2, QStringLiteral("Delete")));
    // The user's page is destroyed here, so list must not be used again until it is taken from the
    // new page below.
    page.reset();
    ASSERT_TRUE(openVideo(true));
    EXPECT_TRUE(shown(1, QStringLiteral("Stop")));
    EXPECT_TRUE(shown(2, QStringLiteral("Delete")));

    // Empty lists show their own texts.
    list = static_cast<ServerListPage *>(page.get());
    server.script(QStringLiteral("/api/video"), Answer{200, "[]"});
    // A reply without the "streams" key counts as an empty list, not as a failure.
    server.script(QStringLiteral("/api/video/streams"), Answer{200, "{}"});
    server.script(QStringLiteral("/api/video/recordings"), Answer{200, "[]"});
    list->refresh();
    // isVisibleTo asks whether the label would show if the page did, so the check does not depend
    // on the page being on screen.
    ASSERT_TRUE(waitUntil([&] {
        return list->tables[0]->emptyLabel->isVisibleTo(page.get()) && list->tables[1]->emptyLabel->isVisibleTo(page.get()) &&
               list->tables[2]->emptyLabel->isVisibleTo(page.get());
    }));
    EXPECT_EQ(list->tables[0]->emptyLabel->text(),
              QStringLiteral("No video feeds. Feeds added here appear in every TAK client's video list."));
    EXPECT_EQ(list->tables[1]->emptyLabel->text(), QStringLiteral("Nothing is streaming to the server now."));
    EXPECT_EQ(list->tables[2]->emptyLabel->text(), QStringLiteral("No recordings."));
}

TEST_F(VideoPageTest, WatchAddresses)
{
    // A missing protocol or one that is not text becomes rtsp, capitals are lowered (SRT gives
    // srt), port 0 is left out, and a path gets its leading slash if it lacks one. A ? or # in the
    // path is encoded, so it cannot start a query or fragment. A port above 65535, or an address
    // holding a space, slash or user part, gives no address at all. The javascript row needs the j
    // delimiter because its text contains the sequence that ends a plain raw string.
    const std::pair<const char *, const char *> cases[] = {
        {R"({"protocol": "rtsp", "address": "10.0.0.9", "port": 8554, "path": "live/gate"})", "rtsp://10.0.0.9:8554/live/gate"},
        {R"({"address": "cam.local", "path": "/a b"})", "rtsp://cam.local/a%20b"},
        {R"({"protocol": 7, "address": "cam", "port": 0})", "rtsp://cam"},
        {R"({"protocol": "SRT", "address": "h", "port": 9000})", "srt://h:9000"},
        {R"({"protocol": "rtmps", "address": "h"})", "rtmps://h"},
        {R"({"protocol": "rtsps", "address": "h"})", "rtsps://h"},
        {R"({"protocol": "rtmp", "address": "h"})", "rtmp://h"},
        {R"({"protocol": "udp", "address": "239.0.0.1", "port": 1234})", "udp://239.0.0.1:1234"},
        {R"({"protocol": "http", "address": "h", "path": "x.m3u8"})", "http://h/x.m3u8"},
        {R"({"protocol": "https", "address": "h", "path": "x?y#z"})", "https://h/x%3Fy%23z"},
        {R"({"protocol": "file", "address": "", "path": "/etc/passwd"})", ""},
        {R"({"protocol": "file", "address": "h", "path": "/etc/passwd"})", ""},
        {R"j({"protocol": "javascript", "address": "alert(1)"})j", ""},
        {R"({"protocol": "", "address": "h"})", ""},
        {R"({"protocol": "rtsp"})", ""},
        {R"({"protocol": "rtsp", "address": "h", "port": 70000})", ""},
        {R"({"protocol": "rtsp", "address": "a b/c"})", ""},
        {R"({"protocol": "rtsp", "address": "user@h"})", ""},
    };
    // The fully encoded form is compared because a more readable form could hide a missing escape.
    // A refused row gives an empty QUrl, which prints as empty text.
    for (const auto &[row, expected] : cases)
        EXPECT_EQ(videoWatchUrl(QJsonDocument::fromJson(row).object()).toString(QUrl::FullyEncoded), QString::fromUtf8(expected))
            << row;
    EXPECT_EQ(watchableSchemes(), (QStringList{"rtsp", "rtsps", "rtmp", "rtmps", "srt", "udp", "http", "https"}));

    // "Watch" hands the address to the desktop and sends nothing.
    ServerListPage *list = openVideo(false);
    ASSERT_TRUE(list);
    // The file and javascript schemes are recorded too, so an address wrongly handed over would
    // appear in opened and fail the comparison.
    UrlRecorder desktop({QStringLiteral("rtsp"), QStringLiteral("file"), QStringLiteral("javascript")});
    select(list->tables[0], QStringLiteral("Gate cam"));
    trigger(0, QStringLiteral("Watch"));
    select(list->tables[0], QStringLiteral("No uid"));
    trigger(0, QStringLiteral("Watch"));
    // Nothing signals that a request was not sent, so the event loop runs for a short while to let
    // a stray one appear.
    QTest::qWait(40);
    EXPECT_EQ(desktop.opened,
              (QList<QUrl>{QUrl(QStringLiteral("rtsp://10.0.0.9:8554/live/gate")), QUrl(QStringLiteral("rtsp://x"))}));
    EXPECT_TRUE(sentSince().empty());
}

TEST_F(VideoPageTest, FeedsStreamsAndRecordings)
{
    ServerListPage *list = openVideo(true);
    ASSERT_TRUE(list);
    // Skips the action's own request and sorts the rest, since the three reloads may go out in any
    // order. It needs at least one entry, so the size is asserted before each call.
    const auto refreshed = [](const std::vector<SentRequest> &sent) {
        return sorted({sent.begin() + 1, sent.end()}) == std::vector<SentRequest>{{"GET", "/api/video", ""},
                                                                                  {"GET", "/api/video/recordings", ""},
                                                                                  {"GET", "/api/video/streams", ""}};
    };

    // Add: groups as a list; the address as typed.
    std::vector<FormRow> opened;
    // The handler is queued before the trigger that opens the form. The blanks around Gate must be
    // gone from the request, and the empty group field must become an empty list.
    handlers.push_back(acceptForm({{"Name", " Gate "}, {"Address", "rtsp://h/x"}, {"Groups", ""}}, &opened));
    server.script(QStringLiteral("POST /api/video"), Answer{201, "{}"});
    trigger(0, QStringLiteral("Add a video feed"));
    auto sent = settle(4);
    EXPECT_EQ(titles.last(), QStringLiteral("Add a video feed"));
    EXPECT_EQ(opened, (std::vector<FormRow>{{"Name", "text", "", {}, ""},
                                            {"Address", "text", "", {}, "rtsp://, rtmp://, srt:// or http:// stream address."},
                                            {"Groups", "text", "", {}, "Comma separated; empty uses yours."}}));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], (SentRequest{"POST", "/api/video", compactJson(R"({"alias":"Gate","url":"rtsp://h/x","groups":[]})")}));
    EXPECT_TRUE(refreshed(sent));

    // Send: an empty object, no picker, a status and no refresh.
    select(list->tables[0], QStringLiteral("Gate cam"));
    server.script(QStringLiteral("POST /api/video/v%2F1%3F/share"), Answer{200, "{}"});
    mark();
    // Titles are cleared so that the emptiness check below proves that sending opened no dialog.
    titles.clear();
    trigger(0, QStringLiteral("Send to devices"));
    sent = settle(1);
    EXPECT_EQ(sent, (std::vector<SentRequest>{{"POST", "/api/video/v%2F1%3F/share", "{}"}}));
    ASSERT_TRUE(waitUntil([&] { return status() == QLatin1String("Sent to every device."); }));
    EXPECT_FALSE(statusIsError());
    EXPECT_TRUE(titles.isEmpty());

    struct Case {
        int list;
        const char *row;
        const char *label;
        const char *question;
        QByteArray path; // empty: refused, nothing asked or sent
    };
    // A feed's uid is one segment, so its slash becomes %2F, while the slashes in stream and
    // recording paths stay as separators. In the first recording the space becomes %20 but %3A
    // stays as it is instead of turning into %253A. The question shows the key unencoded, as the
    // server gave it.
    const Case cases[] = {
        {0, "Gate cam", "Delete", "Delete the feed Gate cam?", "/api/video/v%2F1%3F"},
        {0, "No uid", "Delete", "", ""},
        {1, "drone/cam1", "Stop", "Stop the stream drone/cam1?", "/api/video/streams/drone/cam1"},
        {1, "../etc", "Stop", "", ""},
        {1, "\u2014", "Stop", "", ""},
        {2, "first", "Delete", "Delete the recording drone/cam1/2026-12-19 08%3A00.mp4?",
         "/api/video/recordings/drone/cam1/2026-12-19%2008%3A00.mp4"},
        {2, "plain.mp4", "Delete", "Delete the recording plain.mp4?", "/api/video/recordings/plain.mp4"},
        {2, "sneaky", "Delete", "", ""},
        {2, "by/name.ts", "Delete", "Delete the recording by/name.ts?", "/api/video/recordings/by/name.ts"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + c.label);
        select(list->tables[size_t(c.list)], QString::fromUtf8(c.row));
        titles.clear();
        mark();
        if (c.path.isEmpty()) {
            trigger(c.list, QString::fromLatin1(c.label));
            QTest::qWait(40);
            EXPECT_TRUE(sentSince().empty());
            EXPECT_TRUE(titles.isEmpty());
            continue;
        }
        // Answering no first shows that nothing is sent without consent; the same action is then
        // repeated with yes.
        handlers.push_back(no());
        trigger(c.list, QString::fromLatin1(c.label));
        QTest::qWait(40);
        EXPECT_TRUE(sentSince().empty());
        EXPECT_EQ(lastQuestion, QString::fromUtf8(c.question));
        server.script(QStringLiteral("DELETE ") + QString::fromLatin1(c.path), Answer{204, {}});
        handlers.push_back(yes());
        trigger(c.list, QString::fromLatin1(c.label));
        // The deletion plus three reloads make four requests. The scripted lists still hold the
        // deleted row, so later cases and the downloads can select it again.
        sent = settle(4);
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[0], (SentRequest{"DELETE", c.path, ""}));
        EXPECT_TRUE(refreshed(sent));
    }

    // Downloads: the key's segments in the path, its last segment decoded
    // and made safe as the suggested name.
    QTemporaryDir dir;
    const std::tuple<const char *, QByteArray, const char *> downloads[] = {
        {"first", "/api/video/recordings/drone/cam1/2026-12-19%2008%3A00.mp4", "/2026-12-19 08:00.mp4"},
        {"plain.mp4", "/api/video/recordings/plain.mp4", "/plain.mp4"},
        {"by/name.ts", "/api/video/recordings/by/name.ts", "/name.ts"},
    };
    for (const auto &[row, path, suggested] : downloads) {
        SCOPED_TRACE(row);
        select(list->tables[2], QString::fromUtf8(row));
        // Slashes become underscores because the temporary folder has no "by" subfolder to write
        // into: by/name.ts is saved as by_name.ts.
        saveAs = dir.filePath(QString::fromUtf8(row).replace(QLatin1Char('/'), QLatin1Char('_')));
        server.script(QString::fromLatin1("GET " + path), Answer{200, "video-bytes", "video/mp4"});
        mark();
        trigger(2, QStringLiteral("Download"));
        ASSERT_TRUE(waitUntil([&] { return status().startsWith(QLatin1String("Saved")); }));
        EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", path, ""}}));
        // Only the end is compared, as the starting folder may differ. The leading slash in the
        // expected text makes the whole file name count.
        EXPECT_TRUE(saveStarts.last().endsWith(QString::fromUtf8(suggested))) << saveStarts.last().toStdString();
        QFile f(saveAs);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("video-bytes"));
    }
    select(list->tables[2], QStringLiteral("sneaky"));
    // A key with ".." must be refused before a file name is asked for, so the number of save
    // dialogs has to stay the same.
    const qsizetype asked = saveStarts.size();
    mark();
    trigger(2, QStringLiteral("Download"));
    QTest::qWait(40);
    EXPECT_EQ(saveStarts.size(), asked);
    EXPECT_TRUE(sentSince().empty());
}

} // namespace
