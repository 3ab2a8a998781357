// The place search: requests to a stand-in service on 127.0.0.1, the menu
// of places, and where the globe goes for the one chosen.
#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>

#include <memory>
#include <mutex>
#include <string>

#include "app/workbench/WebRequests.h"
#include "base/UrlText.h"
#include "tests/app/workbench/WorkbenchFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchWeb.h"

using namespace vesk::app::workbench;
using namespace vesk::gis::document;
using vesk::test::LoopbackHttpServer;
using vesk::test::waitUntil;

namespace {

// Builds one entry of the service's JSON answer by plain concatenation. The name goes between
// quotes unescaped, so it must hold no quote or backslash. The other texts are pasted in as raw
// JSON, which lets the caller pick the type: "\"41.5\"" becomes a string, 12.5 a number.
std::string place(const std::string &name, const std::string &lat, const std::string &lon, const std::string &box)
{
    std::string json = R"({"display_name":")" + name + R"(","lat":)" + lat + R"(,"lon":)" + lon;
    if (!box.empty())
        json += R"(,"boundingbox":)" + box;
    return json + "}";
}

struct PlaceSearchTest : vesk::test::workbench::WorkbenchTest {
    // Held while answerWith() fills the answer and while the server's handler copies it, so that
    // no request picks up an answer that answerWith() has half written.
    std::mutex mutex;
    LoopbackHttpServer::Response answer;
    // Declared after the mutex and the answer, and so destroyed before them: its handler uses
    // both.
    std::unique_ptr<LoopbackHttpServer> server;
    QLineEdit anchor;

    void SetUp() override
    {
        WorkbenchTest::SetUp();
        server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &) {
            std::lock_guard lock(mutex);
            return answer;
        });
        std::string base = server->url("/nominatim/");
        qputenv("VESK_PLACE_SEARCH_URL", QByteArray::fromStdString(base));
        bench->parts().web->setWebLimits({10000, qint64(64) << 20});
        anchor.resize(360, 30);
        anchor.move(100, 200);
        globe.setView(0, 0, 20'000'000, 0, -90);
    }
    void TearDown() override
    {
        // The variable belongs to the whole process. Left set, it would still be there for
        // PlaceSearchTexts, which expects the public address as the default.
        qunsetenv("VESK_PLACE_SEARCH_URL");
        server->stop();
    }
    void answerWith(std::string body, int status = 200)
    {
        std::lock_guard lock(mutex);
        // Starts from a fresh response, so that a stall or a header from an earlier case does not
        // carry over.
        answer = {};
        answer.status = status;
        answer.body = std::move(body);
        answer.headers.push_back({"Content-Type", "application/json"});
    }
    // Searches and waits for the message or menu that ends it.
    void search(const QString &text, QObject *where)
    {
        // Both lists grow through a whole test, so the end of this search is recognised by their
        // growth from here.
        const qsizetype before = statuses.size();
        const std::size_t menus = asked.size();
        bench->searchPlaces(text, where);
        // The first message has to be there when searchPlaces() returns, before the event loop has
        // run. A failing ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(statuses.size(), before + 1);
        EXPECT_EQ(statuses.back(), QStringLiteral("Searching for %1\u2026").arg(text));
        // A search ends either with a second status (nothing found, or a failure) or with a menu,
        // which brings no status of its own.
        ASSERT_TRUE(waitUntil([&] { return statuses.size() > before + 1 || asked.size() > menus; }, 10000));
    }
    // Chooses the entry at `index` of the next menu.
    void choose(int index)
    {
        // An index past the end gives a null action, the same as closing the menu without a
        // choice. The handler stays in place for later menus until it is replaced.
        dialogs->onMenu = [index](QMenu *menu, const QPoint &) { return menu->actions().value(index); };
    }
};

} // namespace

TEST_F(PlaceSearchTest, TheRequestAsksTheServiceForEightPlaces)
{
    answerWith("[]");
    // Letters outside ASCII and the characters that have a meaning in a URL. Unescaped, the &
    // would end q after "São Paulo " and the # would cut off the rest of the query.
    const QString text = QStringLiteral("S\u00E3o Paulo & Rio + m\u00E1s=1/2?#");
    search(text, &anchor);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/nominatim/search");
    EXPECT_EQ(vesk::base::parseQuery(requests[0].query),
              (vesk::base::QueryPairs{{"q", text.toStdString()}, {"format", "jsonv2"}, {"limit", "8"}}));
    EXPECT_EQ(requests[0].headers.at("user-agent"), "QUORVALE-Desktop (+https://quorvale.app)");
    EXPECT_EQ(lastStatus(), QStringLiteral("No place called %1 was found.").arg(text));
}

TEST_F(PlaceSearchTest, AnswersWithoutPlacesAndFailures)
{
    // Well-formed JSON, 300 arrays deep and without a place in it: it has to end like any empty
    // answer.
    std::string deep(300, '[');
    deep += std::string(300, ']');
    struct Case {
        std::string body;
        int status;
        bool stall;
        // Only the beginning of the expected status, as a failure may go on with the error's own
        // text.
        QString message;
    };
    const Case cases[] = {
        {"[]", 200, false, QStringLiteral("No place called Atlantis was found.")},
        {R"({"display_name":"Atlantis"})", 200, false, QStringLiteral("No place called Atlantis was found.")},
        {"not json", 200, false, QStringLiteral("No place called Atlantis was found.")},
        {deep, 200, false, QStringLiteral("No place called Atlantis was found.")},
        {R"({"error":"busy"})", 503, false, QStringLiteral("Place search failed: ")},
        {"", 200, true, QStringLiteral("Place search failed: no answer came within 0.3 seconds")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        answerWith(c.body, c.status);
        answer.stall = c.stall;
        // A stalled request ends when its time limit runs out, so that case gets 300 ms, which the
        // message gives as 0.3 seconds.
        bench->parts().web->setWebLimits({c.stall ? 300 : 10000, qint64(64) << 20});
        search(QStringLiteral("Atlantis"), &anchor);
        EXPECT_TRUE(lastStatus().startsWith(c.message)) << lastStatus().toStdString();
        if (c.status != 200)
            EXPECT_TRUE(lastStatus().size() > c.message.size()) << "the reply's error text follows";
        EXPECT_TRUE(logs.isEmpty());
    }
    // The list was not cleared between the cases, so one pass at the end covers all of them.
    for (const auto &question : asked)
        EXPECT_NE(question.kind, "menu");
}

TEST_F(PlaceSearchTest, PlacesAreOfferedUnderTheSearchBox)
{
    const std::string ninety(90, 'n');
    // 88 + 3 = 91 characters, one more than is shown whole: the menu keeps the first 88 and adds
    // an ellipsis, while the name of 90 stays as it is.
    const std::string ninetyOne = std::string(88, 'a') + "bcd";
    // The closing 7 is no object and gets no entry, so four elements make three places.
    answerWith("[" + place("Rock & Roll Hall, Cleveland", "\"41.5\"", "\"-81.7\"", "") + "," +
               place(ninety, "\"1\"", "\"2\"", "") + "," + place(ninetyOne, "\"1\"", "\"2\"", "") + ",7]");
    QPoint shownAt;
    QStringList iconless;
    dialogs->onMenu = [&](QMenu *menu, const QPoint &position) {
        shownAt = position;
        for (QAction *action : menu->actions())
            if (!action->isSeparator() && action->isEnabled() && action->icon().isNull())
                iconless << action->text();
        EXPECT_FALSE(menu->actions().last()->isEnabled());
        EXPECT_EQ(menu->parent(), &dialogParent);
        return nullptr;
    };
    search(QStringLiteral("hall"), &anchor);
    ASSERT_EQ(asked.back().kind, "menu");
    // The & is doubled because a menu takes a single one as the mark of a shortcut letter. The
    // separator is recorded as "---".
    EXPECT_EQ(asked.back().items, (QStringList{QStringLiteral("Rock && Roll Hall, Cleveland"), QString::fromStdString(ninety),
                                               QString::fromStdString(std::string(88, 'a')) + QStringLiteral("\u2026"),
                                               QStringLiteral("---"), QStringLiteral("Results from OpenStreetMap Nominatim")}));
    EXPECT_TRUE(iconless.isEmpty()) << iconless.join(", ").toStdString();
    // For a box 30 high the bottom left is (0, 29), since QRect counts the last row inside as its
    // bottom.
    EXPECT_EQ(shownAt, anchor.mapToGlobal(anchor.rect().bottomLeft()));
    // Closed without a choice: nothing moves, nothing is logged.
    EXPECT_EQ(globe.range(), 20'000'000);
    EXPECT_TRUE(logs.isEmpty());
    EXPECT_EQ(statuses.size(), 1);

    // Once the search box is gone, the menu opens at the mouse pointer.
    auto gone = std::make_unique<QLineEdit>();
    QObject *where = gone.get();
    // The box is deleted before the event loop runs again, so the answer is handled when it no
    // longer exists. The search must not keep a plain pointer to it.
    bench->searchPlaces(QStringLiteral("hall"), where);
    gone.reset();
    const std::size_t menus = asked.size();
    ASSERT_TRUE(waitUntil([&] { return asked.size() > menus; }, 10000));
    EXPECT_EQ(shownAt, QCursor::pos());
}

TEST_F(PlaceSearchTest, TheChosenPlaceIsFramedOrVisited)
{
    struct Case {
        const char *what;
        std::string entry;
        bool framed;
        // Where the globe should end: the middle of the box if it is framed, as in (7.4 + 7.5) / 2
        // = 7.45 for the town, otherwise the place's own point.
        double lat, lon;
    };
    // Boxes are south, north, west, east. Chile's is -17.5 + 56 = 38.5 degrees tall and the
    // strip's 45 wide, both too large to frame; Fiji's west edge, 177, lies past its east edge,
    // -178. Coordinates that are not strings, or not numbers, count as 0.
    const Case cases[] = {
        {"a town's box", place("Town", "\"46.95\"", "\"7.44\"", R"(["46.9","47.0","7.4","7.5"])"), true, 46.95, 7.45},
        {"a country taller than 20 degrees", place("Chile", "\"-31.8\"", "\"-71.3\"", R"(["-56.0","-17.5","-109.5","-66.0"])"),
         false, -31.8, -71.3},
        {"a box wider than 40 degrees", place("Strip", "\"10\"", "\"20\"", R"(["9","11","0","45"])"), false, 10, 20},
        {"across the antimeridian", place("Fiji", "\"-17.7\"", "\"178.1\"", R"(["-21.0","-12.4","177.0","-178.0"])"), false,
         -17.7, 178.1},
        {"a box of three", place("Three", "\"5\"", "\"6\"", R"(["4","6","5"])"), false, 5, 6},
        {"no box", place("Point", "\"-33.9\"", "\"18.4\"", ""), false, -33.9, 18.4},
        {"numeric coordinates", place("Numbers", "12.5", "13.5", ""), false, 0, 0},
        {"text that is no number", place("Words", "\"north\"", "\"east\"", ""), false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        logs.clear();
        // Every case starts away from its target, with a heading and pitch that a visit without
        // framing has to keep.
        globe.setView(0, 90, 20'000'000, 30, -60);
        answerWith("[" + c.entry + "]");
        // Set before the search, because the menu opens while search() is still waiting.
        choose(0);
        search(QStringLiteral("somewhere"), &anchor);
        // The position is read as soon as the line is logged, so the line must not come before the
        // globe has arrived.
        ASSERT_TRUE(waitUntil([&] { return !logs.isEmpty(); }, 30000));
        EXPECT_TRUE(logs.back().startsWith(QStringLiteral("Went to ")));
        EXPECT_NEAR(globe.latitude(), c.lat, 0.02);
        EXPECT_NEAR(globe.longitude(), c.lon, 0.02);
        if (c.framed) {
            EXPECT_LT(globe.range(), 100'000);
        } else {
            EXPECT_LE(globe.range(), 15'000);
            EXPECT_DOUBLE_EQ(globe.heading(), 30);
            EXPECT_DOUBLE_EQ(globe.pitch(), -60);
        }
    }
    // The log carries the whole name, however long.
    const std::string longName(120, 'x');
    answerWith("[" + place(longName, "\"1\"", "\"1\"", "") + "]");
    logs.clear();
    choose(0);
    search(QStringLiteral("long"), &anchor);
    ASSERT_TRUE(waitUntil([&] { return !logs.isEmpty(); }, 30000));
    EXPECT_EQ(logs.back(), QStringLiteral("Went to ") + QString::fromStdString(longName));
    // The disabled source line chooses nothing.
    answerWith("[" + place("Town", "\"46.95\"", "\"7.44\"", "") + "]");
    logs.clear();
    choose(2);
    search(QStringLiteral("town"), &anchor);
    QCoreApplication::processEvents();
    EXPECT_TRUE(logs.isEmpty());
}

TEST(PlaceSearchTexts, MenuTextsAndFrames)
{
    EXPECT_EQ(placeMenuText(QString(90, QLatin1Char('a'))), QString(90, QLatin1Char('a')));
    EXPECT_EQ(placeMenuText(QString(91, QLatin1Char('a'))), QString(88, QLatin1Char('a')) + QStringLiteral("\u2026"));
    // A character outside the basic plane at the cut is not split.
    const QString wide = QString(87, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x8F\x94") + QString(10, QLatin1Char('b'));
    // The mountain takes two QChars, at 87 and 88. A cut after 88 would keep half of it, so the
    // text ends at 87.
    EXPECT_EQ(placeMenuText(wide), QString(87, QLatin1Char('a')) + QStringLiteral("\u2026"));

    EXPECT_EQ(placeSearchBase(), QStringLiteral("https://nominatim.openstreetmap.org"));
    EXPECT_EQ(placeSearchUrl(QStringLiteral("https://nominatim.openstreetmap.org"), QStringLiteral("Bern")).toString(),
              QStringLiteral("https://nominatim.openstreetmap.org/search?q=Bern&format=jsonv2&limit=8"));
}
