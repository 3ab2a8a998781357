// The voice page against the stand-in: its requests (method, path, body),
// the state texts, joining through the desktop's mumble: handler only, and
// removing a talker by an encoded voice session.
#include "app/server/ui/ServerPageFactories.h"
#include "tests/app/server/ServerPagesFixture.h"
#include "tests/support/UrlRecorder.h"

#include <QPushButton>

using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// Drives the voice page through scripted replies to /api/voice. A test calls open once to sign in
// and build the page, then load for each reply, and then reads the state text, the talkers table,
// the recorded requests or the opened addresses. The two widget pointers belong to the page and
// are valid only as long as it lives.
class VoicePageTest : public ServerPagesTest {
protected:
    // Signs in before building the page, because the page is given the session. The widgets are
    // found by object name, so renaming either in the page breaks the tests here.
    void open(bool admin)
    {
        signInQuietly(admin);
        page.reset(makeServerPage(QStringLiteral("voice"), &session, hooks()));
        ASSERT_TRUE(page);
        state = page->findChild<QLabel *>(QStringLiteral("VoiceState"));
        talkers = page->findChild<ServerTable *>(QStringLiteral("VoiceTalkers"));
        ASSERT_TRUE(state && talkers);
    }
    // Puts a placeholder in the state label and waits for it to be replaced. Without it, a reply
    // giving the same text as the one before could not be told from no reply, as with the three
    // replies in a row that read as turned off. It therefore suits only replies that set the text.
    void load(const char *reply)
    {
        answer(QStringLiteral("/api/voice"), reply);
        state->setText(QStringLiteral("-"));
        mark();
        page->refresh();
        ASSERT_TRUE(waitUntil([&] { return state->text() != QStringLiteral("-"); }));
    }
    QLabel *state = nullptr;
    ServerTable *talkers = nullptr;
};

TEST_F(VoicePageTest, StateAndJoinButtonFollowTheReply)
{
    open(false);
    QPushButton *join = button<QPushButton>(QStringLiteral("Join with Mumble"));
    EXPECT_TRUE(join->isEnabled()) << "enabled until a reply says otherwise";
    EXPECT_TRUE(state->text().isEmpty());
    // One turn of the event loop lets a request queued while building the page show itself; the
    // page is expected to ask nothing until refreshed.
    QTest::qWait(0);
    EXPECT_TRUE(sentSince().empty());
    // Voice counts as on only when enabled is the JSON value true: a missing key and the text
    // "true" both read as off, even with an address present. Users that are not a list give no
    // rows.
    const struct {
        const char *reply;
        const char *text;
        bool joinable;
        int rows;
    } cases[] = {
        {R"({"enabled": true, "url": "mumble://tak.example:64738", "users": [{"name": "a", "session": 1}]})",
         "Voice is on at mumble://tak.example:64738", true, 1},
        {R"({"enabled": true, "url": ""})", "Voice is on at ", false, 0},
        {R"({"enabled": false, "url": "mumble://tak.example"})", "Voice is turned off on this server.", false, 0},
        {R"({"url": "mumble://tak.example", "users": "x"})", "Voice is turned off on this server.", false, 0},
        {R"({"enabled": "true", "url": 5})", "Voice is turned off on this server.", false, 0},
    };
    for (const auto &c : cases) {
        load(c.reply);
        EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", "/api/voice", ""}}));
        EXPECT_EQ(state->text(), QString::fromUtf8(c.text)) << c.reply;
        EXPECT_EQ(join->isEnabled(), c.joinable) << c.reply;
        EXPECT_EQ(talkers->table->topLevelItemCount(), c.rows) << c.reply;
        if (c.rows == 0)
            EXPECT_EQ(talkers->emptyLabel->text(), QStringLiteral("Nobody is talking right now."));
    }
    EXPECT_TRUE(page->findChildren<QPushButton *>().size() > 0);
    bool removeShown = false;
    // Looks at isHidden, which reflects the button's own setting and works even if the page itself
    // is not on screen.
    for (QPushButton *b : page->findChildren<QPushButton *>())
        removeShown = removeShown || (b->text() == QStringLiteral("Remove from voice") && !b->isHidden());
    EXPECT_FALSE(removeShown) << "administrators only";

    // A failure keeps everything.
    answer(QStringLiteral("/api/voice"), R"({"error": "x"})", 500);
    // Calls refresh directly, since load would wait for a new state text that a failed reply does
    // not bring. The text expected below is left from the last case above.
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    EXPECT_EQ(state->text(), QStringLiteral("Voice is turned off on this server."));
}

TEST_F(VoicePageTest, JoinOpensOnlyMumbleAddressesWithTheUsersName)
{
    open(false);
    // The name the server gives in "/api/me" is the one joined with.
    server.setUser(QStringLiteral("medic 2@ops"), QStringLiteral("correct horse"));
    // The page already exists when the name changes, so this also shows that joining does not use
    // a name stored when the page was built.
    session.refreshMe();
    ASSERT_TRUE(waitUntil([&] { return session.user() == QStringLiteral("medic 2@ops"); }));
    // Web and file schemes are recorded as well, so a wrongly opened address is caught by the
    // test.
    UrlRecorder desktop({QStringLiteral("mumble"), QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")});
    // The space and @ in the name become %20 and %40; a bare @ would blur where the host starts. A
    // user already in the address is replaced, while the port and query stay. The scheme is
    // matched in any case, so MUMBLE works, but an address without it is refused.
    const struct {
        const char *url;
        const char *opened; // null: nothing opened
    } cases[] = {
        {"mumble://tak.example:64738/?version=1.2.0", "mumble://medic%202%40ops@tak.example:64738/?version=1.2.0"},
        {"MUMBLE://tak.example", "mumble://medic%202%40ops@tak.example"},
        {"mumble://old@tak.example", "mumble://medic%202%40ops@tak.example"},
        {"https://evil.example/voice", nullptr},
        {"file:///etc/passwd", nullptr},
        {"tak.example:64738", nullptr},
    };
    for (const auto &c : cases) {
        load(QStringLiteral(R"({"enabled": true, "url": "%1"})").arg(QString::fromUtf8(c.url)).toUtf8().constData());
        desktop.opened.clear();
        // Clears the status so that an error from one refused address cannot satisfy the check for
        // the next.
        page->setStatus(QString(), false);
        mark();
        button(QStringLiteral("Join with Mumble"))->click();
        if (c.opened) {
            ASSERT_EQ(desktop.opened.size(), 1) << c.url;
            EXPECT_EQ(desktop.opened.front().toEncoded(), QByteArray(c.opened)) << c.url;
            EXPECT_TRUE(status().isEmpty());
        } else {
            EXPECT_TRUE(desktop.opened.isEmpty()) << c.url;
            EXPECT_TRUE(statusIsError()) << c.url;
        }
        QTest::qWait(20);
        EXPECT_TRUE(sentSince().empty()) << "joining asks the server nothing";
    }
}

TEST_F(VoicePageTest, AnAdministratorRemovesATalkerBySession)
{
    open(true);
    // The sessions are a number, a text full of path characters, a missing one and a null. The
    // last two talkers are listed but cannot be removed, as there is nothing to address them by.
    load(R"({"enabled": true, "url": "mumble://tak.example", "users": [
        {"name": "Alpha", "channel": "Root", "session": 12},
        {"name": "Bravo", "channel": "Ops", "session": "7/../x?#"},
        {"name": "Charlie", "channel": "Ops"},
        {"name": "Delta", "session": null}]})");
    QPushButton *remove = button<QPushButton>(QStringLiteral("Remove from voice"));
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isHidden());
    EXPECT_TRUE(remove->isEnabled());
    // Yes is set in advance, so a question count of zero means that no question was asked, not
    // that it was declined.
    answerQuestions(QMessageBox::Yes);
    mark();
    remove->click();
    QTest::qWait(20);
    EXPECT_EQ(questions, 0) << "nothing selected: nothing happens";

    const struct {
        const char *name;
        QByteArray path; // empty: nothing sent, no question
    } cases[] = {
        {"Alpha", "/api/voice/users/12"},
        {"Bravo", "/api/voice/users/7%2F..%2Fx%3F%23"},
        {"Charlie", ""},
        {"Delta", ""},
    };
    // The row is looked up by name each time because the table is filled again after a removal.
    // The scripted reply keeps all four talkers, so each case finds its row.
    for (const auto &c : cases) {
        for (int i = 0; i < talkers->table->topLevelItemCount(); ++i)
            if (talkers->table->topLevelItem(i)->text(0) == QString::fromUtf8(c.name))
                talkers->table->setCurrentItem(talkers->table->topLevelItem(i));
        if (!c.path.isEmpty())
            server.script(QString::fromUtf8(c.path), Answer{204, {}});
        questions = 0;
        mark();
        remove->click();
        if (c.path.isEmpty()) {
            QTest::qWait(30);
            EXPECT_EQ(questions, 0) << c.name;
            EXPECT_TRUE(sentSince().empty()) << c.name;
            continue;
        }
        EXPECT_EQ(lastQuestion, QStringLiteral("Remove %1 from voice?").arg(QString::fromUtf8(c.name)));
        ASSERT_TRUE(waitForSent(2)) << "removal, then the page again";
        // The session is encoded as a single segment: in 7/../x?# the slashes, the ? and the # are
        // escaped, so the request cannot reach another path.
        EXPECT_EQ(sentSince()[0], (SentRequest{"DELETE", c.path, ""}));
        EXPECT_EQ(sentSince()[1], (SentRequest{"GET", "/api/voice", ""}));
        ASSERT_TRUE(waitUntil([&] { return talkers->table->topLevelItemCount() == 4; }));
    }
    // No: nothing sent.
    answerQuestions(QMessageBox::No);
    // A row must be selected here, otherwise the click would do nothing whatever the answer.
    talkers->table->setCurrentItem(talkers->table->topLevelItem(0));
    mark();
    remove->click();
    QTest::qWait(30);
    EXPECT_TRUE(sentSince().empty());
}

} // namespace
