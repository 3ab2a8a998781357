// The feedback dialog's answer against hostile servers, each in a child
// whose address space could not hold a whole hostile answer: the dialog
// ends "Sending…" with its sentence, the child lives, and its memory stays
// near the report answer's cap. A 200 whose body is too large still says
// the report arrived: the server took it, only its answer is not read.
#include "app/kit/FeedbackDialog.h"
#include "base/FetchCaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"

#include <QDialog>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// The same test plays both roles. The parent starts the servers and runs this test by name once
// per row; the child finds its address and expected sentence in the environment and opens the
// dialog. The servers stay in the parent, so their memory does not count towards the child's.
TEST(FeedbackHostile, EveryAnswerEndsWithItsSentenceWithinTheCapInAChild)
{
    if (vesk::test::inChildRun()) {
        qputenv("VESK_FEEDBACK_URL", qgetenv("VESK_TEST_URL"));
        QNetworkAccessManager network;
        QPointer<QDialog> dialog = vesk::app::kit::showFeedbackDialog(nullptr, &network, "v1 linux gl4.1", 30000);
        auto *message = dialog->findChild<QPlainTextEdit *>("FeedbackMessage");
        auto *status = dialog->findChild<QLabel *>("FeedbackStatus");
        auto *send = dialog->findChild<QPushButton *>("FeedbackSend");
        ASSERT_TRUE(message && status && send);
        message->setPlainText(QStringLiteral("The map froze"));
        // Called once the dialog is built, so that only the growth from sending and reading the
        // answer is measured.
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        send->click();
        (void)QTest::qWaitFor([&] { return status->text() != QString::fromUtf8("Sending\u2026"); }, 60000);
        vesk::test::endMeasuredChild();
        const QString wanted = QString::fromUtf8(std::getenv("VESK_TEST_SENTENCE"));
        EXPECT_TRUE(status->text().startsWith(wanted)) << status->text().toStdString() << "\nwanted: " << wanted.toStdString();
        delete dialog.data();
        // Without this return the child would go on to start children of its own.
        return;
    }
    vesk::test::HostileHttpServer hostile;
    const std::string thanks = "Thanks, that reached us.";
    const std::string unreached = "Could not reach the server.";
    // What counts is whether a success status arrived, not whether the body could be read: a slow
    // body still earns the thanks, slow headers do not.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"/huge/v1/feedback", thanks},          {"/huge-unannounced/v1/feedback", thanks},
        {"/endless/v1/feedback", thanks},       {"/to-same/v1/feedback", thanks},
        {"/huge-error/v1/feedback", unreached}, {"/huge-error/v1/feedback?open", unreached},
        {"/slow-body/v1/feedback", thanks},     {"/slow-headers/v1/feedback", unreached},
        {"/to-file/v1/feedback", unreached},    {"/to-tls/v1/feedback", unreached},
    };
    for (auto &row : rows)
        row.first = hostile.url(row.first);
    ASSERT_FALSE(hostile.tlsUrl("").empty()) << "no TLS certificates for the untrusted server";
    // Added after the loop above, which would otherwise put the plain server's address in front of
    // a URL that is already complete.
    rows.emplace_back(hostile.tlsUrl("/huge/v1/feedback"), unreached);
    for (const auto &[url, sentence] : rows) {
        SCOPED_TRACE(url);
        // The name must match the suite and test above exactly, or the child runs something else.
        const auto out = vesk::test::runTestInChild(
            "FeedbackHostile.EveryAnswerEndsWithItsSentenceWithinTheCapInAChild",
            {{"VESK_TEST_URL", url}, {"VESK_TEST_SENTENCE", sentence}, {"VESK_FETCH_DEADLINE_MS", "2000"}});
        EXPECT_TRUE(out.exited && out.exitCode == 0) << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        // A negative figure would pass the upper limit unnoticed, so it is ruled out first.
        EXPECT_GE(grown, 0);
        // The cap for a report answer, with 48 MiB of room for what the process needs besides the
        // body.
        EXPECT_LT(grown, vesk::base::fetchCapBytes(vesk::base::FetchKind::Report) + 48 * vesk::base::kMiB)
            << vesk::test::describe(out);
    }
}
