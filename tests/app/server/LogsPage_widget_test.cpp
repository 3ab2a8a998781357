// The Logs page against the stand-in and its log pusher on the same port:
// the load, the live stream's headers and life (one per shown page, closed
// with 1000 on hide, reported when the server ends it), the 5000-line cap,
// the filter and Follow, and hostile frames.
#include "app/server/ui/ServerPageFactories.h"
#include "tests/app/server/AdminPagesFixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

using namespace vesk::app::server::ui;
using vesk::test::AdminPageTest;
using vesk::test::waitUntil;

namespace {

const QByteArray kStream = "/api/logs/stream";

class LogsPageTest : public AdminPageTest {
protected:
    QPlainTextEdit *view() const { return page->findChild<QPlainTextEdit *>(); }
    QLineEdit *filter() const { return page->findChild<QLineEdit *>(); }
    QCheckBox *follow() const { return page->findChild<QCheckBox *>(); }
    QString text() const { return view()->toPlainText(); }

    void openWith(const QByteArray &lines)
    {
        answer(QStringLiteral("/api/logs"), lines);
        open(makeLogsPage);
        ASSERT_TRUE(waitUntil([&] { return server.openSockets(kStream) == 1; }));
    }
    // Pushes lines and waits until the last has arrived in `lines` (shown
    // or not: the filter may hide it).
    void push(const QStringList &lines)
    {
        for (const QString &l : lines)
            ASSERT_EQ(server.pushText(kStream, l), 1);
    }
};

TEST_F(LogsPageTest, LoadsTheLastLinesThenFollowsTheStream)
{
    openWith(R"(["first", 7, "second"])");
    EXPECT_EQ(sentSince().front().rawPath, "/api/logs?n=2000");
    EXPECT_EQ(text(), "first\n\nsecond") << "an element that is no string is an empty line";

    const auto socket = server.sockets().last();
    EXPECT_EQ(socket.path, kStream);
    EXPECT_TRUE(socket.headers.value("authorization").startsWith("Bearer tok-"));
    EXPECT_EQ(socket.headers.value("x-requested-with"), "VESK Dididovevov");
    EXPECT_TRUE(socket.origin.isEmpty());

    push({"third line", "two\nparts"});
    ASSERT_TRUE(waitUntil([&] { return text().endsWith("parts"); }));
    EXPECT_EQ(text(), "first\n\nsecond\nthird line\ntwo\nparts");

    // Refresh reloads and keeps the one stream.
    answer(QStringLiteral("/api/logs"), R"(["reloaded"])");
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return text() == "reloaded"; }));
    QTest::qWait(100);
    EXPECT_EQ(server.sockets().size(), 1);
    EXPECT_EQ(server.openSockets(kStream), 1);
}

TEST_F(LogsPageTest, HidingClosesTheStreamAndShowingOpensANewOne)
{
    openWith(R"(["a"])");
    page->hide();
    ASSERT_TRUE(waitUntil([&] { return server.openSockets(kStream) == 0; }));
    EXPECT_EQ(server.sockets().last().closeCode, 1000);
    // A hidden page hears nothing more and sends nothing of its own.
    mark();
    QTest::qWait(200);
    EXPECT_TRUE(sentSince().empty());

    page->show();
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return server.openSockets(kStream) == 1; }));
    EXPECT_EQ(server.sockets().size(), 2);

    // A load that comes back after the page was hidden opens no stream.
    answer(QStringLiteral("/api/logs"), R"(["late"])", 200, 300);
    page->refresh();
    page->hide();
    ASSERT_TRUE(waitUntil([&] { return text() == "late"; }));
    QTest::qWait(200);
    EXPECT_EQ(server.openSockets(kStream), 0);
    EXPECT_EQ(server.sockets().size(), 2);
}

TEST_F(LogsPageTest, ServerEndingTheStreamIsReportedAndTheNextLoadReopens)
{
    openWith(R"(["a"])");
    server.closeSockets(kStream, 1001, QStringLiteral("going away"));
    ASSERT_TRUE(waitUntil([&] { return !status().isEmpty(); }));
    EXPECT_EQ(status(), "The live log stopped: going away. Refresh to follow it again.");
    EXPECT_TRUE(statusIsError());

    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return server.openSockets(kStream) == 1; }));
    EXPECT_EQ(server.sockets().size(), 2);
    EXPECT_TRUE(status().isEmpty()) << "the good load cleared the report";
}

TEST_F(LogsPageTest, FailedFirstLoadOpensNoStream)
{
    answer(QStringLiteral("/api/logs"), R"({"error":"down"})", 500);
    open(makeLogsPage);
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    QTest::qWait(150);
    EXPECT_EQ(server.sockets().size(), 0);
    EXPECT_TRUE(text().isEmpty());

    // An object instead of an array: no lines, and the stream still opens.
    answer(QStringLiteral("/api/logs"), R"({"lines": ["x"]})");
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return server.openSockets(kStream) == 1; }));
    EXPECT_TRUE(text().isEmpty());
}

TEST_F(LogsPageTest, KeepsTheNewest5000Lines)
{
    openWith("[]");
    QStringList many;
    for (int i = 0; i < 5001; ++i)
        many << QStringLiteral("line %1").arg(i);
    push(many);
    ASSERT_TRUE(waitUntil([&] { return view()->document()->lastBlock().text() == "line 5000"; }));
    EXPECT_LE(view()->document()->blockCount(), 5000);
    // Rebuilt from the kept lines: the oldest one is gone.
    filter()->setText("line");
    filter()->clear();
    EXPECT_EQ(view()->document()->blockCount(), 5000);
    EXPECT_EQ(view()->document()->firstBlock().text(), "line 1");
    EXPECT_EQ(view()->document()->lastBlock().text(), "line 5000");
}

TEST_F(LogsPageTest, FilterIgnoresCaseAndKeepsHiddenLines)
{
    openWith(R"(["Error one", "info", "ERROR two", "error three"])");
    EXPECT_EQ(filter()->placeholderText(), "Only lines containing");
    filter()->setText("error");
    EXPECT_EQ(text(), "Error one\nERROR two\nerror three");
    push({"debug only", "eRRor four"});
    ASSERT_TRUE(waitUntil([&] { return text().endsWith("eRRor four"); }));
    EXPECT_FALSE(text().contains("debug only"));
    filter()->setText("   ");
    EXPECT_EQ(text(), "Error one\ninfo\nERROR two\nerror three\ndebug only\neRRor four");
}

TEST_F(LogsPageTest, FollowKeepsTheNewestLineInView)
{
    QJsonArray many;
    for (int i = 0; i < 400; ++i)
        many.append(QStringLiteral("line %1").arg(i));
    openWith(QJsonDocument(many).toJson());
    QScrollBar *bar = view()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    follow()->setChecked(false);
    bar->setValue(0);
    push({"new"});
    ASSERT_TRUE(waitUntil([&] { return text().endsWith("new"); }));
    EXPECT_EQ(bar->value(), 0);
    filter()->setText("line");
    EXPECT_EQ(bar->value(), 0) << "a rebuild does not move it either";

    follow()->setChecked(true);
    push({"line newest"});
    ASSERT_TRUE(waitUntil([&] { return text().endsWith("line newest"); }));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogsPageTest, HostileFramesDoNotBreakThePage)
{
    openWith(R"(["a"])");
    ASSERT_EQ(server.pushBinary(kStream, QByteArray(1 << 20, '\0')), 1);
    const QString big(1 << 20, QLatin1Char('y'));
    push({big, "after"});
    ASSERT_TRUE(waitUntil([&] { return text().endsWith("after"); }, 20000));
    EXPECT_EQ(view()->document()->blockCount(), 3) << "the binary frame is no line";
    EXPECT_EQ(view()->document()->findBlockByNumber(1).text().size(), big.size());
    EXPECT_EQ(server.openSockets(kStream), 1);

    // A message above the stream's limit ends the stream, which is reported.
    push({QString(5 << 20, QLatin1Char('z'))});
    ASSERT_TRUE(waitUntil([&] { return !status().isEmpty(); }, 20000));
    EXPECT_TRUE(statusIsError());
    EXPECT_TRUE(text().endsWith("after"));
}

} // namespace
