// The Updates and backup page against the stand-in: the status text and
// the install button, checking, installing after a question, the automatic
// switch (PUT, then a reload whatever the answer), and backup downloads.
#include "app/server/ui/ServerPageFactories.h"
#include "tests/app/server/AdminPagesFixture.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

using namespace vesk::app::server::ui;
using vesk::test::AdminPageTest;
using vesk::test::AdminRequest;
using vesk::test::waitUntil;

namespace {

// Each test opens the page with openWith, changes the scripted answers, clicks, and then compares
// the label text or the list of requests sent. An answer stays in force until it is replaced, so
// the status given to openWith also serves later reloads.
class UpdatesPageTest : public AdminPageTest {
protected:
    // Picks the first label whose dynamic property "role" is "value". Callers use the result
    // without a null check, so the page must have such a label.
    QLabel *state() const
    {
        for (QLabel *l : page->findChildren<QLabel *>())
            if (l->property("role") == "value")
                return l;
        return nullptr;
    }
    QCheckBox *automatic() const { return page->findChild<QCheckBox *>(); }
    // The answer has to be scripted before the page opens, because opening sends the first GET.
    // Waiting for a non-empty text means the test starts with that status already drawn.
    void openWith(const QByteArray &status)
    {
        answer(QStringLiteral("GET /api/update"), status);
        open(makeUpdatesPage);
        ASSERT_TRUE(waitUntil([&] { return !state()->text().isEmpty(); }));
    }
};

TEST_F(UpdatesPageTest, StatusTextsAndTheInstallButton)
{
    struct Case {
        const char *status;
        const char *text;
        bool installable;
    };
    // An available release alone does not enable the button: the "blocked" case has 1.5.0
    // available and still expects it disabled. An unreadable "checked" value reads the same as a
    // missing one.
    const Case cases[] = {
        {R"({"current": "1.4.2", "latest": "1.5.0", "available": true})",
         "Running 1.4.2. 1.5.0 is available.\nLast checked: \u2014", true},
        {R"({"current": "1.4.2", "latest": "1.4.2", "available": false})",
         "Running 1.4.2. That is the newest release.\nLast checked: \u2014", false},
        {R"({"current": "1.4.2", "available": false, "checked": "not a time"})", "Running 1.4.2.\nLast checked: \u2014", false},
        {R"({"current": "1.4.2", "latest": "1.5.0", "available": true, "blocked": "the disk is full"})",
         "Running 1.4.2. 1.5.0 is available.\nThe disk is full.\nLast checked: \u2014", false},
        {R"({"current": "1.4.2", "latest": "1.4.2", "error": "no route to the release feed"})",
         "Running 1.4.2. That is the newest release.\nThe last check failed: no route to the release feed\n"
         "Last checked: \u2014",
         false},
    };
    openWith("{}");
    EXPECT_EQ(state()->text(), "Running .\nLast checked: \u2014");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        answer(QStringLiteral("GET /api/update"), c.status);
        const QString before = state()->text();
        page->refresh();
        // Accepting either a changed text or the expected one keeps the wait from timing out when
        // a case's text equals the one already shown.
        ASSERT_TRUE(waitUntil([&] { return state()->text() != before || state()->text() == QString::fromUtf8(c.text); }));
        EXPECT_EQ(state()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(button(QStringLiteral("Install the update"))->isEnabled(), c.installable);
    }
    // A checked time shows as the local time with its distance from now.
    answer(QStringLiteral("GET /api/update"), R"({"current": "1", "checked": 1700000000})");
    page->refresh();
    // 1700000000 falls in November 2023 in every time zone, so "20" fits any local date and cannot
    // match the dash shown before. The distance grows with the clock, so just its closing bracket
    // is checked.
    ASSERT_TRUE(waitUntil([&] { return state()->text().contains("Last checked: 20"); }));
    EXPECT_TRUE(state()->text().endsWith(")"));
}

TEST_F(UpdatesPageTest, AutomaticSwitchPutsThenReloadsEvenAfterAFailure)
{
    openWith(R"({"current": "1", "settings": {"auto": true}})");
    EXPECT_TRUE(automatic()->isChecked());
    EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"GET", "/api/update", {}}})) << "set from the status, nothing sent";

    // The GET answer still says auto is true, so the reload ticks the box again after either
    // reply. That is why the second round also starts ticked and sends false once more.
    for (int status : {200, 500}) {
        SCOPED_TRACE(status);
        mark();
        answer(QStringLiteral("PUT /api/settings"), status == 200 ? QByteArray("{}") : QByteArray(R"({"error":"x"})"), status);
        automatic()->click();
        ASSERT_TRUE(waitForSent(2));
        EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"PUT", "/api/settings", R"({"updates":{"auto":false}})"},
                                                        {"GET", "/api/update", {}}}));
        EXPECT_TRUE(automatic()->isChecked()) << "back to the server's value";
    }
}

TEST_F(UpdatesPageTest, CheckAndInstall)
{
    openWith(R"({"current": "1.0"})");
    answer(QStringLiteral("POST /api/update/check"), R"({"current": "1.0", "latest": "2.0", "available": true})");
    answer(QStringLiteral("POST /api/update/install"), "{}");
    mark();
    button(QStringLiteral("Check now"))->click();
    ASSERT_TRUE(waitUntil([&] { return state()->text().contains("2.0 is available."); }));
    // The new text comes straight from the reply to the check: the POST is the sole request, with
    // no GET after it.
    EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"POST", "/api/update/check", "{}"}}));

    mark();
    // The reply to the question is set before the click, since the question is asked and answered
    // while click() runs. lastQuestion can therefore be read without waiting.
    answerQuestions(QMessageBox::No);
    button(QStringLiteral("Install the update"))->click();
    EXPECT_EQ(lastQuestion, "Install the update now? The server restarts, and devices reconnect by themselves.");
    EXPECT_TRUE(settled().empty());
    answerQuestions(QMessageBox::Yes);
    button(QStringLiteral("Install the update"))->click();
    ASSERT_TRUE(waitUntil([&] { return !status().isEmpty(); }));
    EXPECT_EQ(status(), "Installing. The server restarts in a moment.");
    EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"POST", "/api/update/install", {}}})) << "no reload";

    // The Yes from above still applies, so this click goes straight on to the POST, which now
    // fails.
    answer(QStringLiteral("POST /api/update/install"), R"({"error": "blocked"})", 409);
    button(QStringLiteral("Install the update"))->click();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
}

TEST_F(UpdatesPageTest, BackupsDownloadUnderTheirNames)
{
    openWith("{}");
    QTemporaryDir dir;
    // This key has neither method nor query, and the one answer serves both downloads.
    answer(QStringLiteral("/api/backup"), "ZIPDATA");
    QStringList starts;
    ServerDialogs dialogs;
    // Stands in for the save dialog: it notes the suggested name and moves the file into the
    // temporary folder. It captures locals by reference, so they must outlive the clicks.
    dialogs.saveFileName = [&](QWidget *, const QString &caption, const QString &start) {
        EXPECT_EQ(caption, "Save");
        starts << QFileInfo(start).fileName();
        return dir.filePath(QFileInfo(start).fileName());
    };
    answers = dialogs;
    mark();
    button(QStringLiteral("Download backup"))->click();
    ASSERT_TRUE(waitUntil([&] { return status().startsWith("Saved"); }));
    button(QStringLiteral("With files"))->click();
    // The status already starts with "Saved" from the first download, so this waits for a part
    // that only the second name has.
    ASSERT_TRUE(waitUntil([&] { return status().contains("with-files"); }));
    EXPECT_EQ(starts, (QStringList{"vesk-tak-backup.zip", "vesk-tak-backup-with-files.zip"}));
    const auto sent = settled();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rawPath, "/api/backup");
    EXPECT_EQ(sent[1].rawPath, "/api/backup?files=1");
    QFile f(dir.filePath("vesk-tak-backup.zip"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "ZIPDATA");
}

} // namespace
