// The chat and calls pages against the stand-in: their requests (method,
// path and query, body), the history's order and texts, sending into a
// room, and the calls view handed to the browser without a request.
#include "app/server/ui/ServerPageFactories.h"
#include "tests/app/server/ServerPagesFixture.h"
#include "tests/support/UrlRecorder.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// The span is seven days in seconds, 7 × 86,400 = 604,800. The query is compared as raw text, so
// the order of its parameters matters too.
const QByteArray kHistory = "/api/cot/history?type=b-t-f&limit=500&secago=604800";

class ChatPageTest : public ServerPagesTest {
protected:
    void SetUp() override
    {
        ServerPagesTest::SetUp();
        signInQuietly();
        page.reset(makeServerPage(QStringLiteral("chat"), &session, hooks()));
        ASSERT_TRUE(page);
        tree = page->findChild<QTreeWidget *>(QStringLiteral("ChatMessages"));
        room = page->findChild<QLineEdit *>(QStringLiteral("ChatRoom"));
        message = page->findChild<QLineEdit *>(QStringLiteral("ChatMessage"));
        // The fields are found by object name, so renaming one in the page fails here. A fatal
        // failure in SetUp keeps the test body from running with null pointers.
        ASSERT_TRUE(tree && room && message);
    }
    QStringList rowTexts(int i) const
    {
        QStringList t;
        // The columns are time, sender, room and message, in this order; the expected lists below
        // rely on it.
        for (int c = 0; c < 4; ++c)
            t << tree->topLevelItem(i)->text(c);
        return t;
    }
    int historyAsks() const { return sent("GET", kHistory); }

    QTreeWidget *tree = nullptr;
    QLineEdit *room = nullptr;
    QLineEdit *message = nullptr;
};

TEST_F(ChatPageTest, BuiltQuietlyThenAsksForTheLastWeeksChat)
{
    EXPECT_EQ(room->text(), QStringLiteral("All Chat Rooms"));
    EXPECT_EQ(room->maximumWidth(), 170);
    EXPECT_EQ(message->placeholderText(), QStringLiteral("Message"));
    EXPECT_EQ(button(QStringLiteral("Send"))->property("role"), QStringLiteral("primary"));
    // This runs the events already queued, so a request that building the page had merely
    // scheduled would be seen too.
    QTest::qWait(0);
    EXPECT_TRUE(sentSince().empty());
    page->refresh();
    ASSERT_TRUE(waitForSent(1));
    EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", kHistory, ""}}));
    // The stand-in has no chat yet.
    ASSERT_TRUE(waitUntil([&] { return !status().isEmpty(); }));
    EXPECT_EQ(status(), QStringLiteral("No chat in the last seven days."));
    EXPECT_FALSE(statusIsError());
}

TEST_F(ChatPageTest, SendsTheTrimmedMessageIntoTheTypedRoom)
{
    // The room is trimmed, and both "All Chat Rooms" and an empty field become an empty "to". The
    // match is case-sensitive, so "all chat rooms" is sent as the name of a room. Characters such
    // as / ? # pass unchanged because the name travels in the body, and a message of blanks is not
    // sent.
    const struct {
        const char *room;
        const char *text;
        const char *body; // null: nothing is sent
    } cases[] = {
        {"All Chat Rooms", "  hello team  ", R"({"message": "hello team", "to": "", "sender": "ana"})"},
        {"  All Chat Rooms ", "a", R"({"message": "a", "to": "", "sender": "ana"})"},
        {"", "b", R"({"message": "b", "to": "", "sender": "ana"})"},
        {"all chat rooms", "c", R"({"message": "c", "to": "all chat rooms", "sender": "ana"})"},
        {" Medic/2 ?# ", "d", R"({"message": "d", "to": "Medic/2 ?#", "sender": "ana"})"},
        {"Ops", "   ", nullptr},
        {"Ops", "", nullptr},
    };
    for (const auto &c : cases) {
        room->setText(QString::fromUtf8(c.room));
        message->setText(QString::fromUtf8(c.text));
        mark();
        button(QStringLiteral("Send"))->click();
        if (!c.body) {
            QTest::qWait(50);
            EXPECT_TRUE(sentSince().empty()) << c.room;
            continue;
        }
        ASSERT_TRUE(waitForSent(1)) << c.room;
        EXPECT_EQ(sentSince().front(), (SentRequest{"POST", "/api/chat", compactJson(c.body)})) << c.room;
        ASSERT_TRUE(waitUntil([&] { return message->text().isEmpty(); })) << c.room;
        // Trimming applies to what is sent, not to the field, which keeps the blanks the user
        // typed.
        EXPECT_EQ(room->text(), QString::fromUtf8(c.room)) << "the room stays";
        // The history request comes some time after the send. Waiting for it here keeps it from
        // arriving after the next mark(), where it would be taken for the first request of the
        // following case.
        ASSERT_TRUE(waitForSent(2)) << "the history is asked again after a good send";
    }
}

TEST_F(ChatPageTest, ReturnSendsAndTheListFollowsAbout400msLater)
{
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return !status().isEmpty(); }));
    room->setText(QStringLiteral("Ops"));
    message->setText(QStringLiteral("first"));
    // The signal is emitted directly, so the test needs neither keyboard focus nor key events.
    emit message->returnPressed();
    ASSERT_TRUE(waitUntil([&] { return message->text().isEmpty(); }));
    QElapsedTimer since;
    since.start();
    const int asked = historyAsks();
    ASSERT_TRUE(waitUntil([&] { return historyAsks() > asked; }));
    // The clock starts when the cleared field is noticed, which can be a little after the page
    // began its delay. The bound is therefore 300 ms, below the nominal 400.
    EXPECT_GE(since.elapsed(), 300) << "the list is fetched after the delay, not at once";
    ASSERT_TRUE(waitUntil([&] { return tree->topLevelItemCount() == 1; }));
    EXPECT_TRUE(status().isEmpty()) << "a good refresh with messages clears the empty text";

    room->setText(QStringLiteral("All Chat Rooms"));
    message->setText(QStringLiteral("second"));
    button(QStringLiteral("Send"))->click();
    ASSERT_TRUE(waitUntil([&] { return tree->topLevelItemCount() == 2; }));
    // Oldest first; the sender is the token's user, as the server has it.
    EXPECT_EQ(rowTexts(0).mid(1), (QStringList{"ana", "Ops", "first"}));
    EXPECT_EQ(rowTexts(1).mid(1), (QStringList{"ana", "All Chat Rooms", "second"}));
    // The time depends on the clock when the test runs, so the rows are compared without it and it
    // is only checked for being there.
    EXPECT_FALSE(rowTexts(0).at(0).isEmpty());
}

TEST_F(ChatPageTest, HistoryInTimeOrderWithTheRoomsAndMessagesItHolds)
{
    // 1714557600 is 2024-05-01 10:00 UTC, so numeric and ISO times have to sort together. A chat
    // text wins over remarks, but a chat that is not a string, such as 5, gives way to them. A
    // callsign that is not a string is left blank, and even the entry that is no object gets a
    // row, which makes six.
    answer(QStringLiteral("/api/cot/history"), R"([
        {"time": "2024-05-02T10:00:00Z", "callsign": "Bravo", "to": "Ops", "chat": "third"},
        {"time": 1714557600, "callsign": "Alpha", "to": "", "chat": "second", "remarks": "not this"},
        {"callsign": "Nobody", "chat": 5, "remarks": "no time, remarks"},
        {"time": "2024-05-01T09:00:00.123456Z", "callsign": 7, "to": "Medic", "chat": ""},
        "no object",
        {"time": "garbage", "to": "Ops", "chat": "bad time"}])");
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return tree->topLevelItemCount() == 6; }));
    // Rows without a readable time first (in reply order), then by time.
    EXPECT_EQ(rowTexts(0), (QStringList{"", "Nobody", "All Chat Rooms", "no time, remarks"}));
    EXPECT_EQ(rowTexts(1), (QStringList{"", "", "All Chat Rooms", ""}));
    EXPECT_EQ(rowTexts(2), (QStringList{"", "", "Ops", "bad time"}));
    // The page shows local time, so the expected text is converted the same way and holds in
    // whatever time zone the test runs.
    const auto local = [](const char *iso) {
        return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
    };
    EXPECT_EQ(rowTexts(3), (QStringList{local("2024-05-01T09:00:00Z"), "", "Medic", ""}));
    EXPECT_EQ(rowTexts(4), (QStringList{local("2024-05-01T10:00:00Z"), "Alpha", "All Chat Rooms", "second"}));
    EXPECT_EQ(rowTexts(5), (QStringList{local("2024-05-02T10:00:00Z"), "Bravo", "Ops", "third"}));
    EXPECT_EQ(tree->topLevelItem(5)->toolTip(3), QStringLiteral("third"));

    // Clicking any cell of a row takes its room; a row of all rooms puts it back.
    tree->itemClicked(tree->topLevelItem(3), 0);
    EXPECT_EQ(room->text(), QStringLiteral("Medic"));
    tree->itemClicked(tree->topLevelItem(0), 3);
    EXPECT_EQ(room->text(), QStringLiteral("All Chat Rooms"));

    // A failed reply keeps the list; a failed send keeps the message.
    answer(QStringLiteral("/api/cot/history"), R"({"error": "busy"})", 503);
    answer(QStringLiteral("POST /api/chat"), R"({"error": "chat is off"})", 403);
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    EXPECT_EQ(tree->topLevelItemCount(), 6);
    message->setText(QStringLiteral("again"));
    mark();
    button(QStringLiteral("Send"))->click();
    // The failed refresh has already set an error, so the wait is for this very text. The server's
    // "chat is off" is shown with a capital first letter.
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Chat is off"); }));
    EXPECT_EQ(message->text(), QStringLiteral("again"));
    // The wait is longer than the delay of about 400 ms before the list is asked for again, so a
    // refresh that was wrongly scheduled would be counted.
    QTest::qWait(500);
    EXPECT_EQ(sentSince().size(), 1u) << "no refresh after a failed send";
}

TEST_F(ChatPageTest, ATenMebibyteHistoryIsShownWhole)
{
    QByteArray big = "[";
    const QByteArray filler(480, 'x');
    int n = 0;
    // With about 546 bytes an entry, 10,485,760 bytes take some 19,200 rows. The times rise by one
    // second each, so sorting keeps the reply order and row n - 1 is the last one built.
    while (big.size() < 10 * 1024 * 1024) {
        big += (n ? "," : "") + QByteArray(R"({"time": )") + QByteArray::number(1700000000 + n) +
               R"(, "callsign": "c", "to": "r/?#..", "chat": ")" + filler + "\"}";
        ++n;
    }
    big += "]";
    server.script(QStringLiteral("/api/cot/history"), Answer{200, big});
    page->refresh();
    // Fetching, parsing and filling this many rows takes far longer than the other replies, hence
    // the limit of a minute.
    ASSERT_TRUE(waitUntil([&] { return tree->topLevelItemCount() == n; }, 60000));
    EXPECT_EQ(tree->topLevelItem(n - 1)->text(2), QStringLiteral("r/?#.."));
}

class CallsPageTest : public ServerPagesTest {
protected:
    void SetUp() override
    {
        ServerPagesTest::SetUp();
        signInQuietly();
        page.reset(makeServerPage(QStringLiteral("calls"), &session, hooks()));
        ASSERT_TRUE(page);
        state = page->findChild<QLabel *>(QStringLiteral("CallsState"));
        ASSERT_TRUE(state);
    }
    QLabel *state = nullptr;
};

TEST_F(CallsPageTest, StateTextFollowsTheReply)
{
    // Just the JSON value true counts as on. The string "true" leaves calls off, "yes" leaves the
    // relay at no, and a reply that is an array reads as calls turned off.
    const struct {
        const char *reply;
        const char *text;
    } cases[] = {
        {R"({"enabled": true, "relay": true})", "Calls are on. The server relays them through its own TURN service: yes."},
        {R"({"enabled": true, "relay": false})", "Calls are on. The server relays them through its own TURN service: no."},
        {R"({"enabled": true})", "Calls are on. The server relays them through its own TURN service: no."},
        {R"({"enabled": true, "relay": "yes"})", "Calls are on. The server relays them through its own TURN service: no."},
        {R"({"relay": true})", "Calls are turned off on this server."},
        {R"({"enabled": "true", "relay": true})", "Calls are turned off on this server."},
        {"[true]", "Calls are turned off on this server."},
    };
    EXPECT_EQ(state->text(), QString());
    EXPECT_EQ(state->property("role"), QStringLiteral("value"));
    EXPECT_EQ(state->font().pixelSize(), 12);
    for (const auto &c : cases) {
        answer(QStringLiteral("/api/calls"), c.reply);
        // Several cases in a row expect the same text. The placeholder makes the arrival of each
        // reply visible; without it the wait would end at once on the text of the case before.
        state->setText(QStringLiteral("-"));
        mark();
        page->refresh();
        ASSERT_TRUE(waitUntil([&] { return state->text() != QStringLiteral("-"); })) << c.reply;
        EXPECT_EQ(state->text(), QString::fromUtf8(c.text)) << c.reply;
        EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", "/api/calls", ""}}));
    }
    answer(QStringLiteral("/api/calls"), R"({"error": "nope"})", 500);
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    // The text left by the last case of the loop has to stay, so an error shows in the status line
    // and does not pass for a new state.
    EXPECT_EQ(state->text(), QStringLiteral("Calls are turned off on this server.")) << "a failure keeps the text";
}

TEST_F(CallsPageTest, OpensTheCallViewInTheBrowserWithoutARequest)
{
    UrlRecorder browser({QStringLiteral("http"), QStringLiteral("https")});
    mark();
    button(QStringLiteral("Open calls in the browser"))->click();
    ASSERT_EQ(browser.opened.size(), 1);
    // The part after # is a fragment, which a browser keeps to itself and does not send to the
    // server; the comparison makes sure it is not escaped into the path.
    EXPECT_EQ(browser.opened.front(), QUrl(server.address() + QStringLiteral("#/calls")));
    EXPECT_EQ(browser.opened.front().fragment(), QStringLiteral("/calls"));
    QTest::qWait(50);
    EXPECT_TRUE(sentSince().empty());
}

} // namespace
