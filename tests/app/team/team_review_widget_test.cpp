// Detection review: the picture link rule, the remarks format (Python's
// urllib.parse.quote as the oracle of its percent-encoding), the verdict
// event (read by @tak-ps/node-cot), the stored records, the verdicts given
// and received in the pane, the menu, and the dialog with its pictures
// (data links, and https links from `openssl s_server -HTTP` behind a test
// CA).
#include "tests/app/team/TeamPaneFixture.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QDialog>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTreeView>

#include "ui/kit/Kit.h"
#include "app/team/DetectionReview.h"
#include "links/cot/CotEvent.h"
#include "links/cot/CotTime.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TlsFixtures.h"

using namespace vesk::app::team;
using namespace vesk::app::test;

namespace {

// Checks detection review from its text functions up to the pane and its dialog. The first tests
// call the link rule, the escaping, the remarks and the verdict event directly, with python3 and
// node as outside references. The TeamReviewTest tests then build a pane on fake links, feed it
// detections, give verdicts and read back its contacts, its stored reviews and what it sent.
// Dialogs and menus never wait for a user: a callback handed in by the test runs in their place,
// looks at the widgets and makes the choice.
QByteArray pngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds a hostile detection that differs between calls only in uid, score, picture link and
// position. An empty media string leaves d.media unset, which is a detection without a picture.
// receivedAt is fixed because the dialog test works out its "Seen" line from the same value.
vesk::links::cot::Detection detection(const std::string &uid, double score, const std::string &media, double lat = 46.5,
                                      double lon = 7.25)
{
    vesk::links::cot::Detection d;
    d.uid = uid;
    d.callsign = "Person " + uid;
    d.lat = lat;
    d.lon = lon;
    d.score = score;
    d.type = "a-h-G";
    d.how = "m-g";
    d.scoreOrigin = "vivu";
    d.affiliation = "hostile";
    d.receivedAt = 1'700'000'000'000;
    d.source = vesk::links::cot::DetectionSource{"Cam North", "", std::nullopt};
    if (!media.empty())
        d.media = vesk::links::cot::Media{"image", media, std::nullopt};
    return d;
}

} // namespace

// safeImageUrl() returns the trimmed link when it may be loaded and an empty string when not, so
// callers need only one check for both "no link" and "refused link".
TEST(DetectionReview, PictureLinks)
{
    const QString png = "data:image/png;base64," + QString::fromLatin1(pngBytes(2, 2).toBase64());
    struct Case {
        QString text;
        QString expected;
    };
    // The https scheme matches in either case and the link keeps its own spelling, while a data
    // link must start in lower case. Spaces, a no-break space, quotes and angle brackets refuse
    // the whole link; they are not encoded. Data links pass for PNG, JPEG and WebP with a payload
    // in the standard base64 alphabet, so "AA-_", from the URL-safe alphabet, and an empty payload
    // are refused.
    const Case cases[] = {
        {"https://cam.example/p/1.jpg", "https://cam.example/p/1.jpg"},
        {"  HTTPS://CAM.example/x.png \n", "HTTPS://CAM.example/x.png"},
        {"https://", ""},
        {"http://cam.example/1.jpg", ""},
        {"ftp://cam.example/1.jpg", ""},
        {"file:///etc/passwd", ""},
        {"/home/user/1.jpg", ""},
        {"https://cam.example/a b.jpg", ""},
        {"https://cam.example/a\"onerror=x", ""},
        {"https://cam.example/a'b", ""},
        {"https://cam.example/<script>", ""},
        {"https://cam.example/a\u00a0b", ""},
        {png, png},
        {"data:image/jpeg;base64,/9j/4AAQ", "data:image/jpeg;base64,/9j/4AAQ"},
        {"data:image/webp;base64,UklGRg==", "data:image/webp;base64,UklGRg=="},
        {"data:image/gif;base64,R0lGOD==", ""},
        {"DATA:image/png;base64,AAAA", ""},
        {"data:image/png;base64,", ""},
        {"data:image/png;base64,AA AA", ""},
        {"data:image/png;base64,AA-_", ""},
        {"data:image/svg+xml;base64,PHN2Zz4=", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(safeImageUrl(c.text), c.expected) << c.text.toStdString();
}

// The verdict event's attributes and remarks: markup characters as entities,
// apostrophes and every other character (beyond ASCII too) kept.
TEST(DetectionReview, XmlEscapeKeepsAllButMarkup)
{
    struct Case {
        QString text;
        QString expected;
    };
    // Text that already looks escaped is escaped again: "&amp;" becomes "&amp;amp;". The function
    // therefore has to be given raw text, and given it once, or the reader gets entities in place
    // of characters.
    const Case cases[] = {
        {QStringLiteral("a&b<c>d\"e'f"), QStringLiteral("a&amp;b&lt;c&gt;d&quot;e'f")},
        {QStringLiteral("&amp;"), QStringLiteral("&amp;amp;")},
        {QStringLiteral("Zürich \u00b0 \u6771\u4eac \U0001F681"), QStringLiteral("Zürich \u00b0 \u6771\u4eac \U0001F681")},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(xmlEscape(c.text), c.expected) << c.text.toStdString();
}

TEST(DetectionReview, RemarksRoundTripAndReading)
{
    const QStringList texts = {"cam 1/7", "Alpha One", "plain-._~", "ÄÖü €", "a+b=c&d%e", "tab\there", "日本"};
    std::vector<std::string> lines;
    // Each text travels as the hex of its UTF-8 bytes, so the tab and the characters beyond ASCII
    // reach Python unchanged through a pipe that carries one text per line.
    for (const QString &t : texts)
        lines.push_back(QString::fromLatin1(t.toUtf8().toHex()).toStdString());
    VESK_REQUIRE_PROGRAM("python3", "python3");
    // quote() leaves "/" alone by default. Passing safe='-._~' takes that exception away, so "cam
    // 1/7" must come out as cam%201%2F7.
    const auto quoted = vesk::geo::test::runWithInput(
        "python3 -c " + vesk::test::shellQuote("import sys, urllib.parse\n"
                                               "for l in sys.stdin:\n"
                                               "    print(urllib.parse.quote(bytes.fromhex(l.strip()), safe='-._~'))\n"),
        lines);
    ASSERT_TRUE(quoted);
    // The answers are matched to the texts by index, so a missing or extra line has to stop the
    // test before the loop.
    ASSERT_EQ(quoted->size(), std::size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // The same text serves as uid and as reviewer, so Python's one answer fills both places
        // marked %1 in the expected line.
        const QString remarks = reviewRemarks(texts[i], "accepted", texts[i]);
        const QString q = QString::fromStdString((*quoted)[std::size_t(i)]);
        EXPECT_EQ(remarks, QStringLiteral("vesk-review v1 uid=%1 verdict=accepted by=%1").arg(q));
        const auto back = parseReviewRemarks(remarks);
        ASSERT_TRUE(back) << remarks.toStdString();
        EXPECT_EQ(back->uid, texts[i]);
        EXPECT_EQ(back->by, texts[i]);
    }
    EXPECT_EQ(reviewRemarks("cam 1/7", "denied", "x"), "vesk-review v1 uid=cam%201%2F7 verdict=denied by=x");

    struct Read {
        QString remarks;
        std::optional<ReviewVerdict> expected;
    };
    // Words are split at any white space, unknown ones are skipped, and the last of a repeated key
    // wins. A missing "by" reads as empty, but an empty or missing uid, another version, or a
    // verdict other than exactly "accepted" or "denied" gives nothing; "dismissed" is refused too.
    // A broken escape such as %ZZ stays as text, while %e9 and %C3 decode to bytes that are not
    // valid UTF-8 and become one replacement character each.
    const Read reads[] = {
        {"vesk-review v1 uid=a%20b verdict=accepted by=Alpha%20One", ReviewVerdict{"a b", "accepted", "Alpha One"}},
        {"  vesk-review v1\tuid=a  extra verdict=denied junk by=\n", ReviewVerdict{"a", "denied", ""}},
        {"vesk-review v1 uid=a verdict=accepted uid=b", ReviewVerdict{"b", "accepted", ""}},
        {"vesk-review v1 uid=a%20b verdict=dismissed by=Alpha", std::nullopt},
        {"vesk-review v1 uid= verdict=accepted", std::nullopt},
        {"vesk-review v1 verdict=accepted by=x", std::nullopt},
        {"vesk-review v1 uid=a verdict=Accepted", std::nullopt},
        {"vesk-review v2 uid=a verdict=accepted", std::nullopt},
        {"VESK-review v1 uid=a verdict=accepted", std::nullopt},
        {"vesk-review v1 =a uid=q verdict=denied", ReviewVerdict{"q", "denied", ""}},
        {"vesk-review v1 uid=%ZZ%e9%C3 verdict=denied", ReviewVerdict{"%ZZ\ufffd\ufffd", "denied", ""}},
        {"vesk-review v1 uid=" + QString(100000, QChar(u'%')) + " verdict=denied",
         ReviewVerdict{QString(100000, QChar(u'%')), "denied", ""}},
        {"", std::nullopt},
    };
    for (const Read &r : reads) {
        // Cut to 80 characters, or the record with 100,000 percent signs would flood the output of
        // a failure.
        SCOPED_TRACE(r.remarks.left(80).toStdString());
        const auto got = parseReviewRemarks(r.remarks);
        // Whether there is a result is compared first, since the lines below read through both
        // optionals.
        ASSERT_EQ(bool(got), bool(r.expected));
        if (!got)
            continue;
        EXPECT_EQ(got->uid, r.expected->uid);
        EXPECT_EQ(got->verdict, r.expected->verdict);
        EXPECT_EQ(got->by, r.expected->by);
    }
}

TEST(DetectionReview, TheVerdictEventAsTheOutsideLibraryReadsIt)
{
    const qint64 now = 1'700'000'000'123;
    // A position of exactly 0, 0 gives an empty string and no event. The pane test relies on the
    // same rule for cam-0.
    EXPECT_EQ(reviewVerdictCot("cam-1", "accepted", "A", "VESK.dme", 0, 0, now), "");
    const std::string accepted =
        reviewVerdictCot("cam 1/<7>", "accepted", "Alpha \"One\" & Co's", "VESK.dme000001", 46.5, -7.25, now);
    // The event uid is cut at 200 characters: "veskreview." takes 11, so 189 of the 300 stay, and
    // the sender's uid at the end is lost.
    const QString longUid(300, QChar(u'u'));
    // A latitude of 1e-9 is not zero, so an event is made, but written with 7 decimals it reads
    // back as 0.
    const std::string cut = reviewVerdictCot(longUid, "denied", "B", "VESK.dme000001", 1e-9, 0, now);
    // The reader script gets one event per line, so a line break inside an event would split it in
    // two.
    EXPECT_EQ(accepted.find('\n'), std::string::npos);
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // beginning of the event. The uid shows the attribute escaping before any XML reader has
    // undone it.
    EXPECT_EQ(accepted.rfind("<event version=\"2.0\" uid=\"veskreview.cam 1/&lt;7&gt;.VESK.dme000001\"", 0), 0u);

    VESK_REQUIRE_TOOL(
        vesk::test::haveProgram("node") &&
            std::filesystem::exists(vesk::test::sourceDir() / "tests/reference/links/node_modules/@tak-ps/node-cot/package.json"),
        "node with @tak-ps/node-cot (tests/reference/links)");
    const auto answers = vesk::geo::test::runWithInput(
        "node " + vesk::test::shellQuote((vesk::test::sourceDir() / "tests/reference/links/read-events.mjs").string()),
        {accepted, cut});
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), 2u);
    const auto first = nlohmann::json::parse((*answers)[0]);
    ASSERT_TRUE(first.value("ok", false)) << (*answers)[0];
    const nlohmann::json &event = first["raw"]["event"];
    const nlohmann::json &a = event["_attributes"];
    EXPECT_EQ(a["uid"], "veskreview.cam 1/<7>.VESK.dme000001");
    EXPECT_EQ(a["type"], "t-x-vesk-review");
    EXPECT_EQ(a["how"], "h-e");
    EXPECT_EQ(a["time"], "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(a["start"], "2023-11-14T22:13:20.123Z");
    // The verdict goes stale exactly 24 hours after its time.
    EXPECT_EQ(a["stale"], "2023-11-15T22:13:20.123Z");
    const nlohmann::json &p = event["point"]["_attributes"];
    // Takes an attribute either as a JSON number or as a string holding one, so the checks do not
    // depend on how the library types it.
    const auto number = [](const nlohmann::json &v) {
        return v.is_number() ? v.get<double>() : QString::fromStdString(v.get<std::string>()).toDouble();
    };
    EXPECT_EQ(number(p["lat"]), 46.5);
    EXPECT_EQ(number(p["lon"]), -7.25);
    EXPECT_EQ(number(p["hae"]), 0);
    EXPECT_EQ(number(p["ce"]), 9999999);
    const std::string remarks = event["detail"]["remarks"]["_text"];
    // The remarks are percent-encoded before they go into the XML. The quote, ampersand,
    // apostrophe and angle brackets are already %22, %26, %27, %3C and %3E there, and nothing is
    // left for the XML escaping to change.
    EXPECT_EQ(remarks, "vesk-review v1 uid=cam%201%2F%3C7%3E verdict=accepted by=Alpha%20%22One%22%20%26%20Co%27s");
    const auto back = parseReviewRemarks(QString::fromStdString(remarks));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->by, "Alpha \"One\" & Co's");

    const auto second = nlohmann::json::parse((*answers)[1]);
    ASSERT_TRUE(second.value("ok", false)) << (*answers)[1];
    const std::string uid = second["raw"]["event"]["_attributes"]["uid"];
    EXPECT_EQ(uid, ("veskreview." + longUid).left(200).toStdString());
    EXPECT_EQ(number(second["raw"]["event"]["point"]["_attributes"]["lat"]), 0.0) << "7 decimals";
}

// Leaves building the pane to each test, because the dialog callback has to be known when the pane
// is made. The fakes are created by the pane through the factories, and the fixture keeps plain
// pointers to them.
class TeamReviewTest : public TeamPaneFixture {
protected:
    void SetUp() override
    {
        TeamPaneFixture::SetUp();
        watchHooks();
    }
    void TearDown() override
    {
        // The menu runner is global and the menu test's lambda refers to local variables of that
        // test. It is cleared here, and not in the test, so that a failed assertion cannot leave
        // it behind for the next one.
        vesk::ui::kit::setMenuRunner(nullptr);
        TeamPaneFixture::TearDown();
    }
    // Can be called again after pane.reset(), as the restart check does; the pointers to the fakes
    // then move to the new ones. The clock reads nowMs at each call, so a test moves time by
    // changing that field.
    void makeReviewPane(std::function<int(QDialog *)> runDialog = {})
    {
        TeamServices services;
        services.makeTakLink = [this](QObject *parent) { return server = new FakeTakLink(parent); };
        services.makeNearby = [this](QObject *parent) { return nearby = new FakeNearby(parent); };
        services.makeRadio = [this](QObject *parent) { return radio = new FakeRadio(parent); };
        services.clock = [this] { return nowMs; };
        services.runDialog = std::move(runDialog);
        services.viewRefreshMs = viewRefreshMs;
        pane = std::make_unique<TeamPane>(hooks, nullptr, services);
        // Work that the constructor queued runs here, before a test looks at the pane.
        QCoreApplication::processEvents();
    }
    void hear(const vesk::links::cot::Detection &d) { pane->handleCot(d, true); }
    // Null means the contact is not listed. The pointer leads into the pane's own map, so look the
    // contact up again after a verdict that may have removed it.
    const TakContact *contact(const QString &uid)
    {
        const auto it = pane->contacts().find(uid);
        return it == pane->contacts().end() ? nullptr : &it->second;
    }
};

TEST_F(TeamReviewTest, VerdictsGivenAndReceived)
{
    makeReviewPane();
    nearby->start();
    server->setTo(vesk::links::TakLink::Connected);
    // The blanks around the name must be gone by the time it is used: the label further down says
    // "accepted by Alpha".
    pane->findChild<QLineEdit *>("callsignEdit")->setText(" Alpha ");
    for (const char *uid : {"cam-1", "cam-2", "cam-3", "cam-4"})
        hear(detection(uid, 0.9, ""));
    hear(detection("cam-0", 0.9, "", 0, 0));
    // Whatever was sent while connecting and hearing is thrown away, so the counts below cover
    // verdicts alone.
    nearby->sa.clear();
    server->sent.clear();

    // An empty uid and a verdict in the wrong case are both refused, and neither leaves a record.
    EXPECT_FALSE(pane->applyVerdict("", "accepted"));
    EXPECT_FALSE(pane->applyVerdict("cam-1", "Accepted"));
    EXPECT_TRUE(pane->reviews().empty());

    // Accepted twice: marked once, the record and the team event renewed.
    ASSERT_TRUE(pane->applyVerdict("cam-1", "accepted"));
    nowMs += 5000;
    ASSERT_TRUE(pane->applyVerdict("cam-1", "accepted"));
    EXPECT_EQ(contact("cam-1")->label, "Detection · 90% · accepted by Alpha");
    EXPECT_EQ(contact("cam-1")->colour, "#22c55e");
    EXPECT_EQ(pane->reviews().at("cam-1").atMs, nowMs);
    // Two verdicts make two events on each path, server and nearby, so repeating a verdict sends
    // it again.
    ASSERT_EQ(server->sent.size(), 2);
    EXPECT_EQ(nearby->sa.size(), 2u);
    // A verdict event parses as a Detection like any other, so only its type and its remarks tell
    // the two apart.
    const auto sent = vesk::links::cot::parse(server->sent[1].toStdString(), nowMs);
    ASSERT_TRUE(sent);
    const auto &event = std::get<vesk::links::cot::Detection>(*sent);
    EXPECT_EQ(event.type, "t-x-vesk-review");
    EXPECT_EQ(event.uid, "veskreview.cam-1." + pane->localUid().toStdString());
    EXPECT_EQ(parseReviewRemarks(QString::fromStdString(event.remarks))->by, "Alpha");
    EXPECT_TRUE(radio->packets.empty());

    // Dismissed: gone here only; denied: gone and told; no position: kept here.
    server->sent.clear();
    pane->applyVerdict("cam-2", "dismissed");
    EXPECT_FALSE(contact("cam-2"));
    EXPECT_TRUE(server->sent.isEmpty());
    pane->applyVerdict("cam-3", "denied");
    EXPECT_FALSE(contact("cam-3"));
    EXPECT_EQ(server->sent.size(), 1);
    pane->applyVerdict("cam-0", "denied");
    EXPECT_EQ(server->sent.size(), 1) << "a detection at 0, 0 keeps its verdict here";
    EXPECT_EQ(pane->reviews().at("cam-0").verdict, "denied");
    // A verdict for a detection that left the roster is stored, not sent.
    pane->applyVerdict("cam-gone", "accepted");
    EXPECT_EQ(server->sent.size(), 1);

    // Reports of dismissed and denied detections stay away; accepted ones
    // come back marked.
    hear(detection("cam-2", 0.9, ""));
    hear(detection("cam-3", 0.9, ""));
    hear(detection("cam-gone", 0.7, ""));
    EXPECT_FALSE(contact("cam-2"));
    EXPECT_FALSE(contact("cam-3"));
    EXPECT_EQ(contact("cam-gone")->label, "Detection · 70% · accepted by Alpha");

    // Received: the same verdict changes nothing; another one overwrites.
    const qint64 firstAt = pane->reviews().at("cam-1").atMs;
    nowMs += 1000;
    // The position must not be 0, 0 here: reviewVerdictCot() would return an empty string, and the
    // result of parse() is used without a check.
    const auto receive = [&](const QString &uid, const QString &verdict, const QString &by) {
        pane->handleCot(*vesk::links::cot::parse(reviewVerdictCot(uid, verdict, by, "VESK.dother", 46, 7, nowMs), nowMs), false);
    };
    server->sent.clear();
    receive("cam-1", "accepted", "Bravo");
    // A received verdict equal to the stored one keeps the first reviewer and time, unlike the
    // same verdict given again in this pane, which renews the time.
    EXPECT_EQ(pane->reviews().at("cam-1").by, "Alpha");
    EXPECT_EQ(pane->reviews().at("cam-1").atMs, firstAt);
    receive("cam-1", "denied", "Bravo");
    EXPECT_FALSE(contact("cam-1"));
    EXPECT_EQ(pane->reviews().at("cam-1").verdict, "denied");
    EXPECT_EQ(pane->reviews().at("cam-1").by, "Bravo");
    receive("cam-4", "accepted", "Charlie");
    EXPECT_EQ(contact("cam-4")->label, "Detection · 90% · accepted by Charlie");
    EXPECT_TRUE(server->sent.isEmpty()) << "received verdicts are not sent again";
    // reviewRemarks() will write this verdict, but parseReviewRemarks() does not accept
    // "dismissed", so the event carries no verdict for the receiver.
    receive("cam-4", "dismissed", "x");
    EXPECT_TRUE(contact("cam-4")) << "a received dismissal means nothing";

    // A callsign "Unknown" makes the team colour the reviewer.
    pane->findChild<QLineEdit *>("callsignEdit")->setText("Unknown");
    pane->findChild<QComboBox *>("teamCombo")->setCurrentText("Teal");
    pane->applyVerdict("cam-4", "accepted");
    EXPECT_EQ(pane->reviews().at("cam-4").by, "Teal");

    // Across a restart: the records come back and keep detections away.
    pane.reset();
    makeReviewPane();
    // The six are cam-0 to cam-4 and cam-gone. A verdict is stored whether or not it was sent and
    // whether or not the detection was listed.
    EXPECT_EQ(pane->reviews().size(), 6u);
    EXPECT_EQ(pane->reviews().at("cam-2").verdict, "dismissed");
    hear(detection("cam-2", 0.9, ""));
    EXPECT_FALSE(contact("cam-2"));
}

TEST_F(TeamReviewTest, StoredRecordsAreTheNewestTwoThousand)
{
    std::map<QString, ReviewRecord> records;
    for (int i = 0; i < 2001; ++i)
        records[QStringLiteral("d%1").arg(i)] = ReviewRecord{"denied", "x", 1000 + i};
    // The times run from 1000 to 3000, and this moves d2000 from the newest to the oldest. In the
    // map's key order it sits in the middle, so a cut by key at either end would drop another
    // record and fail the test.
    records["d2000"].atMs = 1; // the oldest
    saveReviews(records);
    const auto loaded = loadReviews();
    EXPECT_EQ(loaded.size(), 2000u);
    EXPECT_EQ(loaded.count("d2000"), 0u);
    EXPECT_EQ(loaded.at("d7").atMs, 1007);

    struct Stored {
        const char *what;
        QByteArray value;
        std::size_t records;
    };
    // The last row must stay last, since the checks after the loop read what it stored. Of its
    // four members, "b" has an unknown verdict and "c" is no object, which leaves "a" and "d".
    const Stored stored[] = {
        {"not JSON", "{{{", 0},
        {"not an object", "[1,2]", 0},
        {"deep nesting", QByteArray(5000, '[') + QByteArray(5000, ']'), 0},
        {"unknown verdicts and odd members skipped",
         R"({"a":{"verdict":"accepted","by":"A","at":5.9},"b":{"verdict":"maybe"},"c":7,"d":{"verdict":"denied"}})", 2},
    };
    for (const Stored &s : stored) {
        // Written straight to the settings, past saveReviews(), to give the loader values that
        // saveReviews() would not produce.
        QSettings().setValue("detections/reviews", s.value);
        EXPECT_EQ(loadReviews().size(), s.records) << s.what;
    }
    // The time 5.9 loses its fraction and is not rounded to 6.
    EXPECT_EQ(loadReviews().at("a").atMs, 5);
    EXPECT_EQ(loadReviews().at("d").by, "");
}

TEST_F(TeamReviewTest, TheContactMenu)
{
    // The menu can open the review dialog, so a callback that returns at once stands in for it.
    makeReviewPane([](QDialog *) { return 0; });
    hear(detection("cam-1", 0.9, ""));
    vesk::links::cot::Detection track = detection("ANDROID-1", 1, "");
    track.type = "a-f-G-U-C";
    track.affiliation = "friend";
    hear(track);
    QTreeView *tree = pane->contactTree();
    // The rows have usable rectangles only once the pane has a size, is shown and has had its
    // events processed; rowOf() depends on that.
    pane->resize(500, 900);
    pane->show();
    QCoreApplication::processEvents();
    QStringList seen;
    QString choose;
    // Runs in place of the menu's own loop: it notes the entries in order, a separator as "-", and
    // returns the one whose text equals choose. Returning null means the menu was closed without a
    // choice.
    vesk::ui::kit::setMenuRunner([&](QMenu &menu, const QPoint &) -> QAction * {
        QAction *chosen = nullptr;
        for (QAction *a : menu.actions()) {
            seen << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (a->text() == choose)
                chosen = a;
        }
        return chosen;
    });
    // Finds a row by the uid held under Qt::UserRole in the first column and returns its centre in
    // the tree's viewport. An unlisted uid gives (-1, -1).
    const auto rowOf = [&](const QString &uid) {
        const QAbstractItemModel *rows = tree->model();
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->index(i, 0).data(Qt::UserRole).toString() == uid)
                return tree->visualRect(rows->index(i, 0)).center();
        return QPoint(-1, -1);
    };
    pane->showContactMenu(rowOf("ANDROID-1"));
    EXPECT_TRUE(seen.isEmpty()) << "team tracks get no menu";
    pane->showContactMenu(QPoint(5, 190));
    EXPECT_TRUE(seen.isEmpty()) << "no row there";
    choose = "Deny (whole team)";
    pane->showContactMenu(rowOf("cam-1"));
    // The list is never cleared, so this comparison also proves that the two earlier calls opened
    // no menu.
    EXPECT_EQ(seen, (QStringList{"Review…", "-", "Accept", "Dismiss (this computer)", "Deny (whole team)"}));
    EXPECT_EQ(pane->reviews().at("cam-1").verdict, "denied");
}

TEST_F(TeamReviewTest, TheDialogShowsThePictureAndTakesTheVerdict)
{
    const QString png = "data:image/png;base64," + QString::fromLatin1(pngBytes(640, 220).toBase64());
    struct Seen {
        QString title, picture, info;
        QSize pixmap;
    };
    std::vector<Seen> seen;
    QString press;
    // Takes the place of running the dialog: it waits for the picture, notes what is shown, clicks
    // the button named in press, if there is one, and hands back the dialog's result.
    makeReviewPane([&](QDialog *dialog) {
        auto *picture = dialog->findChild<QLabel *>("reviewPicture");
        // A picture still loading would be noted as it stands, so the label must first stop saying
        // "Loading". After 20 seconds the callback goes on regardless and the comparisons show
        // what was there.
        vesk::test::waitUntil([&] { return !picture->text().startsWith("Loading"); }, 20000);
        Seen s{dialog->windowTitle(), picture->text(), dialog->findChild<QLabel *>("reviewInfo")->text(),
               picture->pixmap().size()};
        seen.push_back(s);
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == press)
                b->click();
        return dialog->result();
    });
    const QSize none(0, 0); // no picture
    struct Case {
        std::string uid;
        double score;
        QString media;
        QString picture; // the label's text
        QSize pixmap;
        QString confidence;
    };
    // c1 is 640 × 220 and the room is 320 × 220, so the width decides: half size, 320 × 110.
    // Halves round up, 87.5 to 88 and 0.5 to 1. The refused links of c3 and c4 look the same as no
    // link at all. The link of c5 passes the rule but its three zero bytes are no picture, which
    // leaves the label with neither text nor pixmap.
    const Case cases[] = {
        {"c1", 0.875, png, "", QSize(320, 110), "Confidence 88%"},
        {"c2", 0.005, "", "No image came with this detection.", none, "Confidence 1%"},
        {"c3", 1.0, "http://cam.example/1.png", "No image came with this detection.", none, "Confidence 100%"},
        {"c4", 0.5, "data:image/gif;base64,R0lGODlhAQABAAAAACw=", "No image came with this detection.", none, "Confidence 50%"},
        {"c5", 0.5, "data:image/png;base64,AAAA", "", none, "Confidence 50%"},
    };
    for (const Case &c : cases) {
        hear(detection(c.uid, c.score, c.media.toStdString()));
        pane->openReviewDialog(QString::fromStdString(c.uid));
        ASSERT_FALSE(seen.empty());
        const Seen &s = seen.back();
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(s.title, "Review detection");
        EXPECT_EQ(s.picture, c.picture);
        EXPECT_EQ(s.pixmap, c.pixmap);
        // Formatted here from the same instant in local time, so the expected text holds in
        // whatever time zone the test runs.
        const QString seenAt = "Seen " + QDateTime::fromMSecsSinceEpoch(1'700'000'000'000).toString(QStringLiteral("HH:mm"));
        EXPECT_EQ(s.info, QStringList({c.confidence, "Cam North", seenAt}).join('\n'));
    }
    // A button gives its verdict; an accepted one shows in the lines after.
    press = "Accept";
    pane->openReviewDialog("c2");
    EXPECT_EQ(pane->reviews().at("c2").verdict, "accepted");
    // With press empty the second look gives no new verdict and only reads the lines. No callsign
    // was typed in this test, and the reviewer shown is the team colour.
    press.clear();
    pane->openReviewDialog("c2");
    EXPECT_TRUE(seen.back().info.endsWith("\nAccepted by Cyan"));
    press = "Dismiss";
    pane->openReviewDialog("c3");
    EXPECT_EQ(pane->reviews().at("c3").verdict, "dismissed");
    // The dismissal took c3 off the list, so opening it again must return before the callback
    // runs; an unchanged count of looks proves it.
    const std::size_t opened = seen.size();
    pane->openReviewDialog("c3");
    EXPECT_EQ(seen.size(), opened) << "no dialog for a detection no longer listed";
}

TEST_F(TeamReviewTest, HttpsPicturesThroughATestAuthority)
{
    const auto &tls = vesk::test::TlsFixtures::get();
    ASSERT_TRUE(tls.ok) << tls.error;
    VESK_REQUIRE_PROGRAM("openssl", "openssl");
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(root.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // s_server -HTTP answers a GET with the file as it stands: whole
    // responses with their length, as a picture server sends them (-WWW
    // sends no length and leaves the connection open after the body).
    const auto response = [](const QByteArray &type, const QByteArray &body) {
        return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    write("pic.png", response("image/png", pngBytes(100, 80)));
    // A proper response with the right type whose 3000 equal bytes are no picture, so this load
    // fails at decoding, where the next one fails on its status.
    write("bad.png", response("image/png", QByteArray(3000, '\x89')));
    write("missing.png", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    // A body announced far past what a picture may take: refused at once.
    write("huge.png", "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1073741824\r\n\r\n" + pngBytes(10, 10));
    int port = 0;
    {
        // Listening on port 0 lets the system pick a free port. The block ends before openssl
        // starts, because the probe must have let go of the port by then.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    // From here on, server in this test is the process and hides the fixture's pointer of the same
    // name. makeReviewPane() still sets the fixture's one.
    QProcess server;
    server.setWorkingDirectory(root.path());
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start("openssl", {"s_server", "-HTTP", "-accept", QString::number(port), "-cert",
                             QString::fromStdString(tls.leaf.certFile.string()), "-key",
                             QString::fromStdString(tls.leaf.keyFile.string()), "-quiet"});
    ASSERT_TRUE(server.waitForStarted(10000));
    // A started process need not be listening yet, so connections are tried until one is accepted;
    // otherwise the first picture could fail for that reason alone.
    ASSERT_TRUE(vesk::test::waitUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port));
            return probe.waitForConnected(200);
        },
        20000));
    // The default TLS configuration holds for the whole process. It is kept here and put back
    // after the last dialog, so that later tests do not run with the test authority as their only
    // one.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusted = before;
    trusted.setCaCertificates({tls.ca});
    QSslConfiguration::setDefaultConfiguration(trusted);

    std::vector<std::pair<QString, QSize>> seen;
    makeReviewPane([&](QDialog *dialog) {
        auto *picture = dialog->findChild<QLabel *>("reviewPicture");
        // The dialog must already say that it is loading when the callback starts, which shows
        // that opening it does not wait for the network.
        EXPECT_EQ(picture->text(), "Loading the image…");
        EXPECT_TRUE(vesk::test::waitUntil([&] { return !picture->text().startsWith("Loading"); }, 30000))
            << server.readAll().toStdString();
        seen.emplace_back(picture->text(), picture->pixmap().size());
        return 0;
    });
    // The scheme is in capitals to show that a link in this form not only passes the link rule but
    // also loads.
    const QString base = QStringLiteral("HTTPS://127.0.0.1:%1/").arg(port);
    hear(detection("p1", 0.9, (base + "pic.png").toStdString()));
    hear(detection("p2", 0.9, (base + "bad.png").toStdString()));
    hear(detection("p3", 0.9, (base + "missing.png").toStdString()));
    hear(detection("p4", 0.9, (base + "huge.png").toStdString()));
    for (const char *uid : {"p1", "p2", "p3", "p4"})
        pane->openReviewDialog(uid);
    QSslConfiguration::setDefaultConfiguration(before);
    // The server is stopped and the configuration restored before the ASSERT below, which would
    // otherwise leave the test with the clean-up undone.
    server.kill();
    server.waitForFinished(5000);
    ASSERT_EQ(seen.size(), 4u);
    // The factors are 320 / 100 = 3.2 and 220 / 80 = 2.75. The smaller one applies, so a small
    // picture is enlarged and keeps its shape.
    EXPECT_EQ(seen[0], std::make_pair(QString(), QSize(275, 220))) << "100 × 80 scaled to fit 320 × 220";
    EXPECT_EQ(seen[1], std::make_pair(QStringLiteral("The image could not be loaded."), QSize(0, 0)));
    EXPECT_EQ(seen[2], std::make_pair(QStringLiteral("The image could not be loaded."), QSize(0, 0)));
    EXPECT_EQ(seen[3], std::make_pair(QStringLiteral("The image could not be loaded."), QSize(0, 0)));
}

TEST_F(TeamReviewTest, JpegAndWebpDataLinksAreShown)
{
    // Qt reads and writes WebP through a separate plugin, and this test needs it both to make the
    // picture and to show it.
    VESK_REQUIRE_TOOL(QImageWriter::supportedImageFormats().contains("webp"),
                      "the WebP image plugin (qt6-image-formats-plugins)");
    std::vector<QSize> shown;
    makeReviewPane([&](QDialog *dialog) {
        // Read without waiting, unlike in the https test: the picture of a data link must be in
        // place by the time the dialog is run.
        shown.push_back(dialog->findChild<QLabel *>("reviewPicture")->pixmap().size());
        return 0;
    });
    const auto encoded = [](const char *format, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // An EXPECT, because the lambda returns a value and a gtest ASSERT can only be used where
        // the function returns void.
        EXPECT_TRUE(image.save(&buffer, format)) << format;
        return QString::fromLatin1(bytes.toBase64());
    };
    hear(detection("w1", 0.9, ("data:image/webp;base64," + encoded("WEBP", 200, 100)).toStdString()));
    hear(detection("j1", 0.9, ("data:image/jpeg;base64," + encoded("JPEG", 50, 110)).toStdString()));
    pane->openReviewDialog("w1");
    pane->openReviewDialog("j1");
    // Here each side decides once: 200 × 100 grows by 1.6 until it is 320 wide, and 50 × 110
    // doubles until it is 220 high.
    EXPECT_EQ(shown, (std::vector<QSize>{QSize(320, 160), QSize(100, 220)}));
}
