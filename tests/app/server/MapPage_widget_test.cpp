// The map page against the stand-in: its requests (method, path and query,
// body), the live link state while shown, tracks as live lines, the row
// actions on what the server holds, and the server's map layers.
#include "app/server/ui/ServerPageFactories.h"
#include "tests/app/server/ServerPagesFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

using Points = std::vector<std::pair<double, double>>;

// Each test calls makePage() to build the page and then showAndLoad() to bring it up with the
// replies scripted in SetUp. What the page asks of the rest of the program lands in `log` through
// the hooks, and what it asks of the server is read back with sentSince(), counted from the last
// mark().
class MapPageTest : public ServerPagesTest {
protected:
    void SetUp() override
    {
        ServerPagesTest::SetUp();
        // The four rows cover a plain device, an id full of characters that need escaping in a
        // path and that sits at the valid position 0, 0, a row without coordinates, and a row
        // without a uid. RowActionsOnWhatTheServerHolds has one case for each of them, and
        // showAndLoad() counts them.
        answer(QStringLiteral("/api/cot/latest"), R"([
            {"uid": "ANDROID-1", "callsign": "Alpha", "type": "a-f-G", "team": "Cyan", "lat": 12.5, "lon": -7.25},
            {"uid": "a/b?c#d ..", "callsign": "Odd id", "type": "b-m-p", "lat": 0, "lon": 0},
            {"uid": "nopos", "callsign": "No position"},
            {"callsign": "No uid", "lat": 1, "lon": 2}])");
        // The first five layers can be added and differ in maxZoom: plain, zero, negative, far too
        // large, absent. The last two are refused, one for its type and one for its upper case
        // placeholders. showAndLoad() waits for exactly seven rows, so a layer added here changes
        // the count there.
        answer(QStringLiteral("/Marti/api/maplayers/all"), R"({"data": [
            {"name": "Topo", "type": "XYZ", "url": "https://t.example/{z}/{x}/{y}.png", "maxZoom": 17},
            {"name": "Zero", "type": "XYZ", "url": "https://z.example/{z}/{y}/{x}", "maxZoom": 0},
            {"name": "Negative", "type": "XYZ", "url": "https://n.example/{z}/{x}/{y}", "maxZoom": -3},
            {"name": "Huge", "type": "XYZ", "url": "https://h.example/{z}/{x}/{y}", "maxZoom": 1e12},
            {"name": "Bare", "type": "XYZ", "url": "https://b.example/{z}/{x}/{y}"},
            {"name": "WMS", "type": "WMS", "url": "https://w.example/wms?bbox={bbox}"},
            {"name": "Upper", "type": "XYZ", "url": "https://u.example/{Z}/{X}/{Y}"}]})");
    }

    // Signs in first, because the page is built on the session. With withHooks false the page gets
    // an empty ServerHooks, which is how the last but one test checks that actions without a hook
    // do nothing. The children are looked up by object name, so renaming one in the page fails the
    // assertion here.
    void makePage(bool admin = false, bool withHooks = true)
    {
        signInQuietly(admin);
        page.reset(makeServerPage(QStringLiteral("map"), &session, withHooks ? hooks() : ServerHooks{}));
        ASSERT_TRUE(page);
        positions = page->findChild<ServerTable *>(QStringLiteral("MapPositions"));
        layers = page->findChild<ServerTable *>(QStringLiteral("MapLayers"));
        liveLabel = page->findChild<QLabel *>(QStringLiteral("MapLiveState"));
        liveTimer = page->findChild<QTimer *>(QStringLiteral("MapLiveTimer"));
        ASSERT_TRUE(positions && layers && liveLabel && liveTimer);
    }
    // Waits for both tables, since positions and layers come from two separate requests that may
    // finish in either order. Returning after the first would let a late reply fall behind the
    // mark() of the calling test and disturb its list of requests.
    void showAndLoad()
    {
        showPage();
        ASSERT_TRUE(
            waitUntil([&] { return positions->table->topLevelItemCount() == 4 && layers->table->topLevelItemCount() == 7; }));
    }
    // Selects by the text of column 0, the callsign, and returns on the first match, so callsigns
    // in the scripted reply have to be distinct. Reaching the end means no row matched; that is
    // recorded as a failure, but the test goes on with the old selection.
    void selectPosition(const QString &callsign)
    {
        for (int i = 0; i < positions->table->topLevelItemCount(); ++i)
            if (positions->table->topLevelItem(i)->text(0) == callsign)
                return positions->table->setCurrentItem(positions->table->topLevelItem(i));
        ADD_FAILURE() << callsign.toStdString();
    }
    // Same search as selectPosition(), over the layer table and the layer's name.
    void selectLayer(const QString &name)
    {
        for (int i = 0; i < layers->table->topLevelItemCount(); ++i)
            if (layers->table->topLevelItem(i)->text(0) == name)
                return layers->table->setCurrentItem(layers->table->topLevelItem(i));
        ADD_FAILURE() << name.toStdString();
    }
    QPushButton *tracks() { return button<QPushButton>(QStringLiteral("Tracks of the last hour")); }

    // Borrowed pointers into the widget tree that `page` owns: null until makePage() has run, and
    // dangling once the page is reset.
    ServerTable *positions = nullptr;
    ServerTable *layers = nullptr;
    QLabel *liveLabel = nullptr;
    QTimer *liveTimer = nullptr;
};

TEST_F(MapPageTest, RefreshAsksForPositionsAndLayersAndTracksWhenOn)
{
    makePage();
    // Lets events already queued run once, so a fetch posted by the constructor instead of made
    // directly would be seen too.
    QTest::qWait(0);
    EXPECT_TRUE(sentSince().empty()) << "nothing is fetched while the page is built";
    showAndLoad();
    // Compared after sorting, because the order of the two requests is not part of what the page
    // promises.
    EXPECT_EQ(sorted(sentSince()), sorted({{"GET", "/api/cot/latest", ""}, {"GET", "/Marti/api/maplayers/all", ""}}));
    EXPECT_EQ(positions->emptyText, QStringLiteral("Nothing on the map yet."));
    EXPECT_EQ(layers->emptyText, QStringLiteral("The server hands out no map layers."));

    answer(QStringLiteral("/api/tracks"), "{}");
    mark();
    // Turning the button on fetches at once, without Refresh. From then on Refresh asks for three
    // things instead of two, which the second half of the test checks.
    tracks()->setChecked(true);
    ASSERT_TRUE(waitForSent(1));
    EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", "/api/tracks?minutes=60", ""}}));
    mark();
    button(QStringLiteral("Refresh"))->click();
    ASSERT_TRUE(waitForSent(3));
    EXPECT_EQ(
        sorted(sentSince()),
        sorted({{"GET", "/api/cot/latest", ""}, {"GET", "/Marti/api/maplayers/all", ""}, {"GET", "/api/tracks?minutes=60", ""}}));
}

TEST_F(MapPageTest, LiveStateFollowsTheLinkOnlyWhileShown)
{
    makePage();
    EXPECT_FALSE(liveTimer->isActive());
    showAndLoad();
    EXPECT_TRUE(liveTimer->isActive());
    // The interval matters to the waits below: 5000 ms leaves room for two looks, and the 2300 ms
    // spent hidden is longer than one, so a timer still running would be caught.
    EXPECT_EQ(liveTimer->interval(), 2000);
    auto *join = button<QPushButton>(QStringLiteral("Show the server's live picture on the map"));
    EXPECT_EQ(liveLabel->text(), QStringLiteral("The live link is off, so the map does not show the server yet."));
    EXPECT_FALSE(join->isHidden());
    EXPECT_EQ(join->property("role"), QStringLiteral("primary"));

    // Only the flag behind the hook changes; no signal tells the page. The button can therefore
    // hide only because the timer polls the state again.
    log.liveConnected = true;
    ASSERT_TRUE(waitUntil([&] { return join->isHidden(); }, 5000)) << "the timer looks again";
    EXPECT_EQ(liveLabel->text(), QStringLiteral("The live link is connected: the server's devices and objects are on the map."));

    page->hide();
    EXPECT_FALSE(liveTimer->isActive());
    // The link drops while the page is hidden. The button must stay hidden, as the page still
    // holds the state of its last look, and it returns only after show() has started the timer
    // again.
    log.liveConnected = false;
    mark();
    QTest::qWait(2300);
    EXPECT_TRUE(join->isHidden()) << "a hidden page does not look";
    EXPECT_TRUE(sentSince().empty()) << "a hidden page sends nothing";
    page->show();
    EXPECT_TRUE(liveTimer->isActive());
    ASSERT_TRUE(waitUntil([&] { return !join->isHidden(); }, 5000));

    // Joining hands over to the team pane, then looks again after a while.
    join->click();
    EXPECT_EQ(log.joins, 1);
    // The click by itself leaves the link off here; the test turns it on afterwards, and the page
    // has to notice on its own.
    log.liveConnected = true;
    ASSERT_TRUE(waitUntil([&] { return join->isHidden(); }, 5000));
}

TEST_F(MapPageTest, TracksBecomeLiveLines)
{
    makePage();
    showAndLoad();
    // Each case gives a reply, the lines expected on the map and the status text. Points are
    // written (lon, lat), the reverse of the reply's reading order, so {"lat": 1, "lon": 2}
    // becomes {2, 1}. Lines come ordered by device id, which puts dev-a before dev-b. A device
    // without a usable callsign is labelled with its id: dev-a has none, and "d" has the number 9.
    // Fewer than two usable points make no line, so dev-c and "e" drop out. A step from longitude
    // 170 to -179.5 stays one path.
    const struct {
        const char *what;
        const char *reply;
        std::vector<std::pair<QString, Points>> lines; // label, (lon, lat)
        const char *status;
    } cases[] = {
        {"two devices",
         R"({
            "dev-b": {"callsign": "Bravo", "points": [{"lat": 1, "lon": 2}, {"lat": 1.5, "lon": 2.5}, {"lat": 2, "lon": 3}]},
            "dev-a": {"points": [{"lat": -10, "lon": 170}, {"lat": -10.5, "lon": -179.5}]},
            "dev-c": {"callsign": "Single", "points": [{"lat": 5, "lon": 5}]}})",
         {{"dev-a", {{170, -10}, {-179.5, -10.5}}}, {"Bravo", {{2, 1}, {2.5, 1.5}, {3, 2}}}},
         "Showing 2 tracks of the last hour."},
        {"points without numbers are left out",
         R"({
            "d": {"callsign": 9, "points": [{"lat": 1, "lon": 1}, {"lat": "x", "lon": 2}, {"lon": 3}, 7, {"lat": 4, "lon": 4}]},
            "e": {"callsign": "Holes", "points": [{"lat": 1}, {"lat": 2, "lon": 2}]}})",
         {{"d", {{1, 1}, {4, 4}}}},
         "Showing 1 tracks of the last hour."},
        {"nobody moved",
         R"({"x": {"points": [{"lat": 1, "lon": 1}]}, "y": {"points": []}, "z": 5})",
         {},
         "No device moved in the last hour."},
        {"no object", "[1, 2]", {}, "No device moved in the last hour."},
    };
    for (const auto &c : cases) {
        answer(QStringLiteral("/api/tracks"), c.reply);
        // Cleared before the button goes on, so that the wait below can end only on the call made
        // for this case.
        log.tracks.clear();
        tracks()->setChecked(true);
        ASSERT_TRUE(waitUntil([&] { return !log.tracks.empty(); })) << c.what;
        // The hook is called exactly once even when there is nothing to draw; it then gets an
        // empty list, as in the last two cases.
        ASSERT_EQ(log.tracks.size(), 1u) << c.what;
        const auto &got = log.tracks.front();
        ASSERT_EQ(got.size(), c.lines.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].label, c.lines[i].first) << c.what;
            ASSERT_EQ(got[i].paths.size(), 1u) << c.what;
            EXPECT_EQ(got[i].paths[0], c.lines[i].second) << c.what;
        }
        EXPECT_EQ(status(), QString::fromUtf8(c.status)) << c.what;
        EXPECT_FALSE(statusIsError());
        // Off removes the layer without a request.
        mark();
        // Also readies the next round: setChecked(true) has an effect only on a button that is
        // off. The empty list handed to the hook is what takes the lines away.
        tracks()->setChecked(false);
        ASSERT_EQ(log.tracks.size(), 2u);
        EXPECT_TRUE(log.tracks.back().empty());
        EXPECT_TRUE(sentSince().empty());
    }
}

TEST_F(MapPageTest, ALateTracksReplyAfterTurningOffDrawsNothing)
{
    makePage();
    showAndLoad();
    // The reply is held back for 1000 ms, long enough to turn the button off while the request is
    // under way. The 1500 ms wait further down outlasts it, so the reply has arrived by the time
    // the count is checked.
    server.script(QStringLiteral("/api/tracks"),
                  Answer{200, R"({"d": {"points": [{"lat": 1, "lon": 1}, {"lat": 2, "lon": 2}]}})", "application/json", 1000});
    mark();
    tracks()->setChecked(true);
    ASSERT_TRUE(waitForSent(1));
    tracks()->setChecked(false);
    // This one call is the empty list from turning off. A second entry later would mean that the
    // late reply had been drawn.
    ASSERT_EQ(log.tracks.size(), 1u);
    QTest::qWait(1500);
    EXPECT_EQ(log.tracks.size(), 1u) << "the late reply is dropped";
    EXPECT_TRUE(log.tracks.back().empty());

    // A failed reply leaves the map as it was.
    answer(QStringLiteral("/api/tracks"), R"({"error": "no history"})", 500);
    tracks()->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    // Still one entry: on an error the hook is not called at all, not even with an empty list, so
    // lines already drawn would stay.
    EXPECT_EQ(log.tracks.size(), 1u);
}

TEST_F(MapPageTest, RowActionsOnWhatTheServerHolds)
{
    // German writes a decimal comma. The copied text must keep the point, "12.500000, -7.250000",
    // whatever the user's locale is, or the comma between the two numbers would become ambiguous.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // An administrator's page, because "Repeat to new devices" is hidden from other users.
    makePage(true);
    showAndLoad();
    answerQuestions(QMessageBox::Yes);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const auto press = [&](const char *text) { button(QString::fromUtf8(text))->click(); };

    // Nothing selected: nothing happens, nothing is sent.
    mark();
    for (const char *b : {"Zoom to", "Copy position", "Repeat to new devices", "Forget"})
        press(b);
    QTest::qWait(50);
    EXPECT_TRUE(sentSince().empty());
    EXPECT_TRUE(log.goTo.empty());
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    // Zoom pairs are (lat, lon) here, unlike the (lon, lat) of Points. An empty list means that
    // the action must do nothing, and "before" that the clipboard must stay untouched. Position
    // and uid count separately: "No position" can still be repeated and forgotten, while "No uid"
    // can be zoomed to and copied but sends nothing. 0, 0 is a position like any other and must
    // not be taken for a missing one.
    const struct {
        const char *row;
        std::vector<std::pair<double, double>> zoom;
        const char *copied;
        std::vector<SentRequest> repeat;
        std::vector<SentRequest> forget;
    } cases[] = {
        {"Alpha",
         {{12.5, -7.25}},
         "12.500000, -7.250000",
         {{"POST", "/api/repeated/ANDROID-1", ""}},
         {{"DELETE", "/api/cot/ANDROID-1", ""}}},
        {"Odd id",
         {{0, 0}},
         "0.000000, 0.000000",
         {{"POST", "/api/repeated/a%2Fb%3Fc%23d%20..", ""}},
         {{"DELETE", "/api/cot/a%2Fb%3Fc%23d%20..", ""}}},
        {"No position", {}, "before", {{"POST", "/api/repeated/nopos", ""}}, {{"DELETE", "/api/cot/nopos", ""}}},
        {"No uid", {{1, 2}}, "1.000000, 2.000000", {}, {}},
    };
    answer(QStringLiteral("/api/repeated"), "{}");
    for (const auto &c : cases) {
        selectPosition(QString::fromUtf8(c.row));
        log.goTo.clear();
        press("Zoom to");
        EXPECT_EQ(log.goTo, c.zoom) << c.row;
        log.goTo.clear();
        // Emits the table's signal directly instead of playing mouse events, so the test does not
        // depend on where the row is painted.
        emit positions->table->itemDoubleClicked(positions->table->currentItem(), 0);
        EXPECT_EQ(log.goTo, c.zoom) << "double-click zooms too: " << c.row;
        // Put back for each row; otherwise the position copied for the row before would still be
        // there and hide a button that does nothing.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        press("Copy position");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.copied)) << c.row;

        for (const auto &path : c.repeat)
            server.script(QString::fromUtf8(path.rawPath), Answer{200, "{}"});
        mark();
        press("Repeat to new devices");
        if (!c.repeat.empty()) {
            ASSERT_TRUE(waitForSent(1));
            ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Repeated to every device that connects."); }));
        } else {
            QTest::qWait(50);
        }
        EXPECT_EQ(sentSince(), c.repeat) << c.row;

        for (const auto &path : c.forget)
            server.script(QString::fromUtf8(path.rawPath), Answer{204, {}});
        mark();
        questions = 0;
        press("Forget");
        if (!c.forget.empty()) {
            EXPECT_EQ(questions, 1);
            EXPECT_EQ(lastQuestion, QStringLiteral("Remove %1 from the server's map?").arg(QString::fromUtf8(c.row)));
            EXPECT_EQ(lastTitle, QStringLiteral("VESK Dididovevov"));
            // Three requests: the DELETE and the two GETs of the refresh. Only the first is
            // compared, because the GETs may come in either order.
            ASSERT_TRUE(waitForSent(3)) << "forget, then the page's own refresh";
            EXPECT_EQ(sentSince().front(), c.forget.front()) << c.row;
            ASSERT_TRUE(waitUntil([&] { return positions->table->topLevelItemCount() == 4; }));
        } else {
            QTest::qWait(50);
            EXPECT_EQ(questions, 0) << c.row;
            EXPECT_TRUE(sentSince().empty()) << c.row;
        }
    }
    // The default locale belongs to the whole process, so it is set to C for the tests that run
    // after this one.
    QLocale::setDefault(QLocale::c());
}

TEST_F(MapPageTest, ForgetAnsweredNoSendsNothing)
{
    // An ordinary user: Forget is offered and asks first, only Repeat is kept for administrators.
    makePage();
    showAndLoad();
    EXPECT_TRUE(button(QStringLiteral("Repeat to new devices"))->isHidden()) << "administrators only";
    answerQuestions(QMessageBox::No);
    selectPosition(QStringLiteral("Alpha"));
    mark();
    button(QStringLiteral("Forget"))->click();
    EXPECT_EQ(questions, 1);
    QTest::qWait(50);
    EXPECT_TRUE(sentSince().empty());
}

TEST_F(MapPageTest, ServerLayersAndTheBaseMapJoinTheContents)
{
    server.setTileUrl(QStringLiteral("https://tiles.example.org:8443/{z}/{x}/{y}.png"));
    makePage();
    showAndLoad();
    auto *base = page->findChild<QPushButton *>(QStringLiteral("MapBaseMap"));
    ASSERT_TRUE(base);
    // The button names the host alone, without scheme, port or path, while the layer it adds
    // carries the whole address, port 8443 included.
    EXPECT_EQ(base->text(), QStringLiteral("Use the server's base map (tiles.example.org)"));
    EXPECT_TRUE(base->isEnabled());
    base->click();
    ASSERT_EQ(log.layers.size(), 1u);
    EXPECT_EQ(log.layers[0].name, QStringLiteral("Stand-in base map"));
    EXPECT_EQ(log.layers[0].url, QStringLiteral("https://tiles.example.org:8443/{z}/{x}/{y}.png"));
    EXPECT_EQ(log.layers[0].maxZoom, 19);
    EXPECT_EQ(status(), QStringLiteral("Added the server's base map to Contents."));

    // A maxZoom of zero, below zero or absent falls back to 19, and one that is too large is cut
    // to 30, so 1e12 gives 30 and 17 stays 17. The order of the placeholders is free, as "Zero"
    // shows with {y} before {x}, but their case is not: {Z}/{X}/{Y} is refused.
    const struct {
        const char *name;
        int maxZoom; // 0: refused
    } cases[] = {{"Topo", 17}, {"Zero", 19}, {"Negative", 19}, {"Huge", 30}, {"Bare", 19}, {"WMS", 0}, {"Upper", 0}};
    // Set once before the loop, so the check after it covers all seven layers.
    mark();
    for (const auto &c : cases) {
        log.layers.clear();
        selectLayer(QString::fromUtf8(c.name));
        button(QStringLiteral("Add to the map"))->click();
        if (c.maxZoom == 0) {
            EXPECT_TRUE(log.layers.empty()) << c.name;
            EXPECT_EQ(status(), QStringLiteral("Only tile layers with {z}, {x} and {y} in their address can be added "
                                               "here; add WMS layers from Add Data."));
            EXPECT_TRUE(statusIsError());
            continue;
        }
        ASSERT_EQ(log.layers.size(), 1u) << c.name;
        EXPECT_EQ(log.layers[0].name, QString::fromUtf8(c.name));
        EXPECT_EQ(log.layers[0].maxZoom, c.maxZoom) << c.name;
        EXPECT_EQ(status(), QStringLiteral("Added %1 to Contents.").arg(QString::fromUtf8(c.name)));
    }
    EXPECT_TRUE(sentSince().empty()) << "adding layers asks the server nothing";
}

TEST_F(MapPageTest, NoTileAddressDisablesTheBaseMapAndNoHooksDoNothing)
{
    // With no address the host in the button's text is empty and the button is disabled.
    server.setTileUrl(QString());
    makePage(false, false);
    showAndLoad();
    auto *base = page->findChild<QPushButton *>(QStringLiteral("MapBaseMap"));
    EXPECT_EQ(base->text(), QStringLiteral("Use the server's base map ()"));
    EXPECT_FALSE(base->isEnabled());
    // Both tables get a selection first. Without one the buttons would do nothing anyway, and the
    // test would say nothing about the absent hooks.
    selectLayer(QStringLiteral("Topo"));
    selectPosition(QStringLiteral("Alpha"));
    mark();
    button(QStringLiteral("Add to the map"))->click();
    button(QStringLiteral("Zoom to"))->click();
    tracks()->setChecked(true);
    button(QStringLiteral("Show the server's live picture on the map"))->click();
    QTest::qWait(50);
    EXPECT_TRUE(sentSince().empty()) << "without the track hook nothing is fetched";
    EXPECT_TRUE(status().isEmpty());
}

TEST_F(MapPageTest, TracksOfTheDaySavedAsKml)
{
    makePage();
    showAndLoad();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("day.kml"));
    QString suggested;
    ServerDialogs d;
    // Stands in for the file dialog: keeps the suggested path for the check below and returns a
    // file in the temporary folder. The user's choice wins over the suggestion, so the download
    // ends up in day.kml and not in tracks.kml.
    d.saveFileName = [&](QWidget *, const QString &, const QString &start) {
        suggested = start;
        return file;
    };
    answers = d;
    server.script(QStringLiteral("/api/kml"), Answer{200, "<kml/>", "application/vnd.google-earth.kml+xml"});
    mark();
    button(QStringLiteral("Tracks as KML (24 h)"))->click();
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(QStringLiteral("Saved")); }));
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("/tracks.kml"))) << suggested.toStdString();
    // 24 hours are 24 * 3600 = 86400 seconds.
    EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", "/api/kml?secago=86400", ""}}));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("<kml/>"));
}

} // namespace
