// File downloads from the team server against hostile answers, each in a
// child whose address space could not hold a whole hostile answer: the file
// streams to disk, an error page is held only to the
// reply cap, a redirect leaves neither the server's origin nor its scheme,
// and an untrusted certificate ends the download; the child lives and its
// memory stays near the buffer or the cap.
#include "app/server/ServerSession.h"
#include "tests/app/server/ServerTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cstdlib>

using namespace vesk::app::server;
using vesk::test::HostileHttpServer;

TEST(ServerDownloadHostile, DownloadsEndWithTheirSentenceWithinTheirBufferInAChild)
{
    if (vesk::test::inChildRun()) {
        vesk::test::clearSettings();
        ServerSession session;
        QSettings s;
        s.setValue(QStringLiteral("server/address"), QString::fromUtf8(std::getenv("VESK_TEST_ADDRESS")));
        s.sync();
        session.resume();
        const QString target =
            QDir::temp().filePath(QStringLiteral("vesk-hostile-download-%1").arg(QCoreApplication::applicationPid()));
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        const ServerReply r = vesk::test::awaitReply(
            [&](auto cb) { session.download(QString::fromUtf8(std::getenv("VESK_TEST_PATH")), target, cb); }, 90000);
        vesk::test::endMeasuredChild();
        const qint64 saved = QFileInfo(target).size();
        QFile::remove(target);
        const std::string wanted = std::getenv("VESK_TEST_SENTENCE");
        if (wanted.empty()) {
            EXPECT_TRUE(r.ok()) << r.status << " " << r.error.toStdString();
            EXPECT_EQ(saved, qint64(HostileHttpServer::kHugeBytes));
        } else {
            EXPECT_FALSE(r.ok());
            EXPECT_NE(r.error.toStdString().find(wanted), std::string::npos) << r.status << " " << r.error.toStdString();
            EXPECT_EQ(saved, 0) << "nothing is kept of a failed download";
        }
        return;
    }
    HostileHttpServer hostile;
    const std::string overCap = "larger than 16 MB";
    const std::string away = "is not sent there";
    struct Case {
        std::string address;
        const char *path;
        std::string sentence; // empty: the download succeeds
        std::int64_t memory;  // what the child may hold beyond the margin
    };
    const std::int64_t buffer = vesk::base::kMiB;
    const std::int64_t cap = ServerSession::kMaxReplyBytes;
    std::vector<Case> cases = {
        // 1 GiB of file: streamed through a small buffer.
        {hostile.url(""), "/huge/file.zip", "", buffer},
        {hostile.url(""), "/huge-error/file.zip", overCap, cap},
        {hostile.url(""), "/huge-error/file.zip?open", overCap, cap},
        {hostile.url(""), "/to-other/file.zip", away, buffer},
        {hostile.url(""), "/to-tls/file.zip", away, buffer}, // another scheme is another origin
        {hostile.url(""), "/to-file/file.zip", "HTTP 302", buffer},
    };
    if (!hostile.tlsUrl("").empty())
        cases.push_back({hostile.tlsUrl(""), "/huge/file.zip", "SSL", buffer});
    else
        ADD_FAILURE() << "no TLS certificates for the untrusted server";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address + c.path);
        const auto out = vesk::test::runTestInChild(
            "ServerDownloadHostile.DownloadsEndWithTheirSentenceWithinTheirBufferInAChild", {{"VESK_TEST_ADDRESS", c.address},
                                                                                             {"VESK_TEST_PATH", c.path},
                                                                                             {"VESK_TEST_SENTENCE", c.sentence},
                                                                                             {"VESK_FETCH_DEADLINE_MS", "2000"}});
        EXPECT_TRUE(out.exited && out.exitCode == 0) << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0);
        EXPECT_LT(grown, c.memory + 48 * vesk::base::kMiB) << vesk::test::describe(out);
    }
    EXPECT_EQ(hostile.other().requestCount(), 0u) << "a download carrying the token went to 127.0.0.2";
    EXPECT_EQ(hostile.tlsConnections(), 1u) << "only the row addressed to the TLS server reached it";
}
