/*
 * Drives the QR code, shortcut list and feedback dialogs the way a user would and checks what they
 * show, save or send. Child widgets are found by object name, clicked or filled in, and the
 * outcome is read from status labels, the clipboard, a saved file or the requests a local server
 * recorded. The feedback tests share FeedbackRun, which puts the server's address into the
 * environment before it opens the dialog. Sending is asynchronous, so those tests must run the
 * event loop until the status leaves "Sending…" before they look at the result.
 */
#include "app/kit/FeedbackDialog.h"
#include "app/kit/QrDialog.h"
#include "app/kit/ShortcutsDialog.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

using namespace vesk::app::kit;
using vesk::test::LoopbackHttpServer;

// The second argument is the largest side allowed, and modules are whole pixels: 21 modules and a
// border of 2 on each side make 25, 260 / 25 gives 10 px, and 25 * 10 = 250. The border therefore
// covers pixels 0 to 19 and the finder starts at 20.
TEST(QrImage, ModuleSizesAndLimits)
{
    struct Case {
        int length;
        int side;
    };
    // A one-character text is a 21-module symbol: 10 px modules on 250 px.
    for (const Case c : {Case{1, 250}}) {
        const QImage image = qrImage(QString(c.length, QLatin1Char('A')), 260, true);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(c.side, c.side));
        // The quiet border of two modules is white; the finder's corner is black.
        EXPECT_EQ(image.pixel(19, 19) & 0xffffff, 0xffffffu);
        EXPECT_EQ(image.pixel(20, 20) & 0xffffff, 0x000000u);
    }
    // With false the colours swap: the border turns black and the finder's corner white.
    const QImage inverse = qrImage("A", 260, false);
    EXPECT_EQ(inverse.pixel(0, 0) & 0xffffff, 0x000000u);
    EXPECT_EQ(inverse.pixel(20, 20) & 0xffffff, 0xffffffu);
    // No room and no text both give a null image, so callers must test isNull() before they use
    // the result.
    EXPECT_TRUE(qrImage("A", 0, true).isNull());
    EXPECT_TRUE(qrImage("", 260, true).isNull());
    // Large symbols fall back to one pixel per module (n + 4 pixels wide).
    const QImage big = qrImage(QString(1500, QLatin1Char('x')), 260, true);
    ASSERT_FALSE(big.isNull());
    // A symbol has 17 + 4 * version modules a side. Taking off the 4 border modules and 17 must
    // leave a multiple of 4, which holds only if each module is one pixel.
    EXPECT_EQ((big.width() - 4 - 17) % 4, 0);
    // 1500 lower-case letters need at least version 28, that is 17 + 4 * 28 = 129 modules, or 133
    // with the border. 260 / 133 rounds down to 1 pixel. A larger symbol is accepted as well.
    EXPECT_GE(big.width(), 133);
    // Past the largest symbol: a null image, no exception.
    EXPECT_TRUE(qrImage(QString(5000, QLatin1Char('x')), 260, true).isNull());
}

TEST(QrDialogTest, StructureCopyAndSave)
{
    QTemporaryDir dir;
    QrDialog dialog(nullptr, "Share: Point 1/2", "geo:52.5,13.4", "Scan with a phone.");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Share: Point 1/2"));
    // Nine characters that file systems may refuse each become a dash, one for one. The dialog's
    // own title has a colon and a slash, which the save cases below meet again.
    EXPECT_EQ(QrDialog::defaultFileName("a\\b/c:d*e?f\"g<h>i|j"), QStringLiteral("a-b-c-d-e-f-g-h-i-j.png"));
    EXPECT_FALSE(dialog.findChild<QLabel *>("QrPicture")->pixmap().isNull());
    EXPECT_EQ(dialog.findChild<QLabel *>("QrText")->text(), QStringLiteral("geo:52.5,13.4"));
    EXPECT_EQ(dialog.findChild<QLabel *>("QrNote")->text(), QStringLiteral("Scan with a phone."));
    EXPECT_EQ(dialog.findChild<QPushButton *>("QrClose")->property("role").toString(), QStringLiteral("primary"));
    auto *status = dialog.findChild<QLabel *>("QrStatus");
    auto *copy = dialog.findChild<QPushButton *>("QrCopy");
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("geo:52.5,13.4"));
    EXPECT_EQ(status->text(), QStringLiteral("Copied."));
    copy->click();
    EXPECT_EQ(status->text(), QStringLiteral("Copied."));

    QString asked;
    QString answer;
    // Stands in for the file chooser, so no modal window blocks the test. It captures by
    // reference: each case sets answer before the click and reads asked after it.
    dialog.setAskPath([&](QWidget *, const QString &caption, const QString &start, const QString &filter) {
        asked = caption + "|" + QFileInfo(start).fileName() + "|" + filter;
        return answer;
    });
    struct Case {
        QString path;
        const char *status;
    };
    // The order counts. The null path means the chooser was cancelled, which must leave the
    // earlier "Copied." standing; the next row then replaces it. The last path lies in a folder
    // that does not exist, so the write fails.
    const Case cases[] = {
        {QString(), "Copied."},
        {dir.filePath("code.png"), "Saved."},
        {dir.filePath("missing/folder/code.png"), "That file could not be written."},
    };
    for (const Case &c : cases) {
        answer = c.path;
        dialog.findChild<QPushButton *>("QrSave")->click();
        EXPECT_EQ(asked, QStringLiteral("Save QR Code|Share- Point 1-2.png|PNG image (*.png)"));
        EXPECT_EQ(status->text(), QString::fromLatin1(c.status)) << c.path.toStdString();
    }
    // Reads the saved file back, which also shows that the failed save after it did not disturb
    // it.
    EXPECT_EQ(QImage(dir.filePath("code.png")).size(), dialog.image().size());
}

// 4000 lower-case letters exceed what the largest symbol can hold, so the image is null. The
// dialog must still open with its text, and Save is disabled because there is no picture to write.
TEST(QrDialogTest, TextTooLongStillShowsTheText)
{
    const QString text(4000, QLatin1Char('z'));
    QrDialog dialog(nullptr, "Session Code", text, QString());
    EXPECT_TRUE(dialog.image().isNull());
    EXPECT_EQ(dialog.findChild<QLabel *>("QrPicture")->text(),
              QStringLiteral("This code could not be drawn. The text below still works."));
    EXPECT_FALSE(dialog.findChild<QPushButton *>("QrSave")->isEnabled());
    // An empty note creates no label at all, rather than an empty one.
    EXPECT_EQ(dialog.findChild<QLabel *>("QrNote"), nullptr);
    EXPECT_EQ(dialog.findChild<QLabel *>("QrText")->text(), text);
}

TEST(ShortcutsDialogTest, RowsAndFilter)
{
    // The mnemonic mark, the ellipsis and the outer space all go, so the list shows the plain
    // command name.
    EXPECT_EQ(cleanActionText(QString::fromUtf8("&Save\u2026 ")), QStringLiteral("Save"));
    QAction save(QString::fromUtf8("&Save\u2026"));
    save.setShortcut(QKeySequence("Ctrl+S"));
    QAction none("No shortcut");
    // Nothing is left of this text once it is cleaned, so the action gets no row although it has a
    // shortcut.
    QAction marks(QString::fromUtf8("& \u2026 &"));
    marks.setShortcut(QKeySequence("Ctrl+M"));
    QAction exportA("export map");
    exportA.setShortcut(QKeySequence("Ctrl+E"));
    QAction exportB("export map");
    exportB.setShortcut(QKeySequence("Ctrl+Shift+E"));
    QAction importA("Import data");
    importA.setShortcut(QKeySequence("Ctrl+I"));
    QAction plain("Zoom");
    plain.setShortcut(QKeySequence("Z"));
    // Nine entries give five rows. The null pointer, the action without a shortcut, the one
    // without a usable name and the second mention of save drop out. The two "export map" actions
    // both stay, since their shortcuts differ.
    std::unique_ptr<QDialog> dialog(
        makeShortcutsDialog(nullptr, {&save, nullptr, &none, &marks, &importA, &exportA, &save, &exportB, &plain}));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Keyboard Shortcuts"));
    auto *tree = dialog->findChild<QTreeWidget *>("ShortcutList");
    auto *filter = dialog->findChild<QLineEdit *>("ShortcutFilter");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Command"));
    EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("Shortcut"));
    QStringList commands;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        commands << tree->topLevelItem(i)->text(0);
    ASSERT_EQ(commands.size(), 5);
    // Sorting ignores case: otherwise the capital letters of "Import data" would put it ahead of
    // "export map".
    EXPECT_EQ(commands.mid(0, 2), (QStringList{"export map", "export map"}));
    EXPECT_EQ(commands.mid(2), (QStringList{"Import data", "Save", "Zoom"}));
    EXPECT_EQ(tree->topLevelItem(3)->text(1), QKeySequence("Ctrl+S").toString(QKeySequence::NativeText));
    struct Case {
        const char *filter;
        int shown;
    };
    // The filter looks at both columns and ignores case: "ctrl+" finds four shortcuts but not
    // plain Z. A single space is not trimmed away; it matches the three names that contain one.
    // The empty filter after it must bring hidden rows back.
    for (const Case c : {Case{"ctrl+", 4}, Case{" ", 3}, Case{"", 5}, Case{"SAVE", 1}, Case{"nothing", 0}}) {
        filter->setText(QString::fromLatin1(c.filter));
        int shown = 0;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            shown += tree->topLevelItem(i)->isHidden() ? 0 : 1;
        EXPECT_EQ(shown, c.shown) << c.filter;
    }
    std::unique_ptr<QDialog> empty(makeShortcutsDialog(nullptr, {}));
    EXPECT_EQ(empty->findChild<QTreeWidget *>()->topLevelItemCount(), 0);
}

// A known error code decides first, then the status. Codes are case-sensitive, so "Bad_Email"
// falls through to the general text for 400. Status 0, where no HTTP answer came, reads the same
// as a 503.
TEST(FeedbackErrorTextTest, Table)
{
    struct Case {
        const char *error;
        int status;
        const char *start;
    };
    const Case cases[] = {
        {"daily_limit", 429, "You have sent a lot of reports today."},
        {"", 429, "Too many requests just now."},
        {"empty_message", 400, "Please tell us what happened first."},
        {"message_too_long", 400, "Please keep it under 5000 characters."},
        {"bad_email", 400, "That email address does not look right."},
        {"Bad_Email", 400, "That report was rejected."},
        {"diag_too_long", 413, "The app details are too long"},
        {"", 400, "That report was rejected."},
        {"whatever", 503, "Could not reach the server."},
        {"", 0, "Could not reach the server."},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(feedbackErrorText(QString::fromLatin1(c.error), c.status).startsWith(QString::fromLatin1(c.start)))
            << c.error << " " << c.status;
}

namespace {

// One open feedback dialog and the widgets the tests touch. The plain pointers are children of the
// dialog and dangle once it is gone; only the QPointer notices that.
struct FeedbackRun {
    QNetworkAccessManager network;
    QPointer<QDialog> dialog;
    QPlainTextEdit *message = nullptr;
    QLineEdit *email = nullptr;
    QCheckBox *details = nullptr;
    QLabel *status = nullptr;
    QPushButton *send = nullptr;

    explicit FeedbackRun(const std::string &url, int timeoutMs = 30000)
    {
        // Set before the dialog is made. The variable belongs to the whole process and is not
        // restored, so each run overwrites the address of the one before.
        qputenv("VESK_FEEDBACK_URL", QByteArray::fromStdString(url));
        dialog = showFeedbackDialog(nullptr, &network, "v1 linux gl4.1", timeoutMs);
        message = dialog->findChild<QPlainTextEdit *>("FeedbackMessage");
        email = dialog->findChild<QLineEdit *>("FeedbackEmail");
        details = dialog->findChild<QCheckBox *>("FeedbackDetails");
        status = dialog->findChild<QLabel *>("FeedbackStatus");
        send = dialog->findChild<QPushButton *>("FeedbackSend");
    }
    // Goes before the network manager it uses, which is destroyed with the members afterwards. If
    // the dialog has already deleted itself the QPointer is null and delete does nothing.
    ~FeedbackRun() { delete dialog.data(); }
    // Runs the event loop so that the reply can arrive, and returns false on timeout. It counts on
    // click() setting "Sending…" at once; with any other text it returns immediately. Do not call
    // it after the dialog has closed, as it reads the status label.
    bool waitNotSending(int ms = 10000)
    {
        return QTest::qWaitFor([&] { return status->text() != QString::fromUtf8("Sending\u2026"); }, ms);
    }
};

} // namespace

TEST(FeedbackDialogTest, ValidationAndCounter)
{
    LoopbackHttpServer server([](const auto &) { return LoopbackHttpServer::Response{}; });
    FeedbackRun run(server.url("/v1/feedback"));
    EXPECT_EQ(run.dialog->windowTitle(), QStringLiteral("Send Feedback"));
    struct Case {
        QString typed;
        const char *counter;
        const char *onSend; // null: it is sent
    };
    // The counter takes the text as typed, while the limit applies to the trimmed text. 4998
    // letters and 3 spaces therefore show 5001 / 5000 and are still sent. Exactly 5000 is allowed
    // and shows no counter.
    const Case cases[] = {
        {"  \n \n ", "", "Please tell us what happened first."},
        {QString(5001, 'x'), "5001 / 5000 characters", "Please keep it under 5000 characters."},
        {QString(4998, 'x') + "   ", "5001 / 5000 characters", nullptr},
        {QString(5000, 'x'), "", nullptr},
    };
    std::size_t sent = 0;
    for (const Case &c : cases) {
        run.message->setPlainText(c.typed);
        EXPECT_EQ(run.status->text(), QString::fromLatin1(c.counter));
        run.send->click();
        if (c.onSend) {
            EXPECT_EQ(run.status->text(), QString::fromLatin1(c.onSend));
            // A refused message must not reach the server, so the count stays where the last
            // successful send left it.
            EXPECT_EQ(server.requestCount(), sent);
            continue;
        }
        ++sent;
        ASSERT_TRUE(run.waitNotSending());
        EXPECT_EQ(server.requestCount(), sent);
        // A success leaves the dialog open with its thanks; start afresh.
        EXPECT_TRUE(run.status->text().startsWith("Thanks, that reached us."));
        EXPECT_FALSE(run.message->isEnabled());
        EXPECT_TRUE(run.send->isHidden());
        // Undoes by hand what a success locked, so the next row can use the same dialog.
        run.message->setEnabled(true);
        run.send->setEnabled(true);
        run.send->show();
    }
}

TEST(FeedbackDialogTest, BodyAndServerAnswers)
{
    struct Case {
        int status;
        std::string body;
        bool hangUp;
        const char *text;
    };
    const Case cases[] = {
        {204, "", false, "Thanks, that reached us. If you left an email we will reply to it."},
        {429, "{\"error\":\"daily_limit\"}", false, "You have sent a lot of reports today. Please try again tomorrow."},
        {429, "", false, "Too many requests just now. Please try again in a minute."},
        {400, "{\"error\":\"bad_email\"}", false, "That email address does not look right."},
        {400, "{\"error\":\"nope\"}", false, "That report was rejected. Please check the fields and try again."},
        {503, "<html>down</html>", false, "Could not reach the server."},
        {200, "", true, "Could not reach the server."},
    };
    for (const Case &c : cases) {
        // The handler reads c by reference, which is fine because the server ends with this
        // iteration. It is declared before the dialog, so it also outlives it.
        LoopbackHttpServer server([&](const auto &) {
            LoopbackHttpServer::Response r;
            r.status = c.status;
            r.body = c.body;
            r.hangUp = c.hangUp;
            r.headers.push_back({"Content-Type", "application/json"});
            return r;
        });
        FeedbackRun run(server.url("/v1/feedback"));
        // The outer spaces and the tags tell trimming from changing: the body must lose the spaces
        // and keep the tags as plain text.
        run.message->setPlainText("  The <b>map</b> froze  ");
        run.email->setText("  ann@example.org ");
        run.send->click();
        // Checked before the event loop runs: the button is locked by the click itself, which
        // prevents a second send.
        EXPECT_FALSE(run.send->isEnabled());
        ASSERT_TRUE(run.waitNotSending()) << c.status;
        EXPECT_TRUE(run.status->text().startsWith(QString::fromLatin1(c.text)))
            << c.status << " " << run.status->text().toStdString();
        // A status of 204 gives 204 / 100 = 2 and counts as success. The 200 of the last row never
        // reaches the client, because that connection is dropped.
        const bool ok = c.status / 100 == 2 && !c.hangUp;
        EXPECT_EQ(run.send->isEnabled(), !ok);
        EXPECT_EQ(run.message->isEnabled(), !ok);
        // Trimming applies to what is sent, not to the field, so after a failure the user finds
        // the text as typed.
        EXPECT_EQ(run.message->toPlainText(), QStringLiteral("  The <b>map</b> froze  "));
        const auto requests = server.requests();
        // A connection closed without an answer may be tried once more.
        ASSERT_GE(requests.size(), 1u);
        if (!c.hangUp)
            ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/v1/feedback");
        EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(requests[0].body)).object();
        EXPECT_EQ(body.value("category").toString(), QStringLiteral("bug"));
        EXPECT_EQ(body.value("message").toString(), QStringLiteral("The <b>map</b> froze"));
        EXPECT_EQ(body.value("email").toString(), QStringLiteral("ann@example.org"));
        EXPECT_EQ(body.value("diag").toString(), QStringLiteral("v1 linux gl4.1"));
        // Only their presence is checked, since the values depend on the build and the system.
        EXPECT_TRUE(body.contains("platform") && body.contains("appVersion"));
    }
}

TEST(FeedbackDialogTest, OptionalMembersRefusedPortAndHang)
{
    LoopbackHttpServer server([](const auto &) { return LoopbackHttpServer::Response{}; });
    {
        FeedbackRun run(server.url("/v1/feedback"));
        run.message->setPlainText("hello");
        // An email of spaces only is left out of the body altogether, not sent as an empty string.
        // The unticked details box does the same for diag.
        run.email->setText("   ");
        run.details->setChecked(false);
        run.send->click();
        ASSERT_TRUE(run.waitNotSending());
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(server.requests().back().body)).object();
        EXPECT_FALSE(body.contains("email"));
        EXPECT_FALSE(body.contains("diag"));
    }
    // The address is taken while the server still listens; after stop() nobody accepts on that
    // port and the connection is refused.
    const std::string closedUrl = server.url("/v1/feedback");
    server.stop();
    {
        FeedbackRun run(closedUrl);
        run.message->setPlainText("hello");
        run.send->click();
        ASSERT_TRUE(run.waitNotSending());
        EXPECT_TRUE(run.status->text().startsWith("Could not reach the server."));
        EXPECT_TRUE(run.send->isEnabled());
    }
    // This server takes the request and never answers, so only the dialog's own time limit can end
    // the wait.
    LoopbackHttpServer silent([](const auto &) {
        LoopbackHttpServer::Response r;
        r.stall = true;
        return r;
    });
    {
        // A service that never answers: after the time limit the user is told.
        FeedbackRun run(silent.url("/v1/feedback"), 300);
        run.message->setPlainText("hello");
        run.send->click();
        ASSERT_TRUE(run.waitNotSending(5000));
        EXPECT_TRUE(run.status->text().startsWith("Could not reach the server."));
        EXPECT_TRUE(run.send->isEnabled());
    }
    {
        // Closing while sending: the late reply changes nothing.
        FeedbackRun run(silent.url("/v1/feedback"), 200);
        run.message->setPlainText("hello");
        run.send->click();
        run.dialog->close();
        // The result is not needed here, as the next line checks the same condition. Closing must
        // delete the dialog, not just hide it.
        QTest::qWaitFor([&] { return run.dialog.isNull(); }, 2000);
        EXPECT_TRUE(run.dialog.isNull());
        // Waits past the 200 ms limit, so that the end of the request falls after the dialog is
        // gone. A handler that still used its widgets would show up here.
        QTest::qWait(400);
    }
    silent.stop();
}
