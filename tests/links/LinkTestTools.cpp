/*
 * Lets the link tests work against peers that run under Node: scripts that get their input at
 * once, and a WebSocket server kept in a child process. A WsPeer must be started before it is sent
 * commands, one per line. What it prints passes through m_pending, is cut into lines and parsed
 * into m_reports, from which queries pick by event name. Output is read both on the process's
 * signal and on each query, so a wait can simply poll.
 */
#include "tests/links/LinkTestTools.h"

#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>

namespace vesk::links::test {

std::filesystem::path referenceFolder() { return vesk::test::sourceDir() / "tests" / "reference" / "links"; }

bool haveReferencePackages()
{
    const auto modules = referenceFolder() / "node_modules";
    return vesk::test::haveProgram("node") && std::filesystem::exists(modules / "ws" / "package.json") &&
           std::filesystem::exists(modules / "@tak-ps" / "node-cot" / "package.json");
}

std::optional<std::vector<std::string>> runNodeScript(const std::string &script, const std::vector<std::string> &lines)
{
    return vesk::geo::test::runWithInput("node " + vesk::test::shellQuote((referenceFolder() / script).string()), lines);
}

int freePort()
{
    // Port 0 lets the system choose an unused port. A result of 0 means that listening failed.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = server.serverPort();
    server.close();
    return port;
}

WsPeer::~WsPeer()
{
    // The server is asked to quit first and killed only after three seconds; the second wait
    // collects the killed process.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool WsPeer::start(const QString &certFile, const QString &keyFile)
{
    QStringList arguments{QString::fromStdString((referenceFolder() / "ws-peer.mjs").string())};
    if (!certFile.isEmpty())
        arguments << "--cert" << certFile << "--key" << keyFile;
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    // The peer's error output goes to the test's own, which keeps it out of the JSON lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start("node", arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    if (!waitForReports("listening", 1, 20000))
        return false;
    // A report without a port reads as 0 and makes the start fail.
    m_port = reports("listening").first().value("port").toInt();
    return m_port > 0;
}

void WsPeer::command(const QString &line) { m_process.write(line.toUtf8() + '\n'); }

// Reports are not used up by asking: the list, and so the count in waitForReports, covers
// everything since the start.
QList<QJsonObject> WsPeer::reports(const QString &event)
{
    readLines();
    QList<QJsonObject> out;
    for (const QJsonObject &report : m_reports) {
        if (report.value("event").toString() == event)
            out.push_back(report);
    }
    return out;
}

bool WsPeer::waitForReports(const QString &event, int count, int timeoutMs)
{
    return waitUntil([&] { return reports(event).size() >= count; }, timeoutMs);
}

void WsPeer::readLines()
{
    // A read can end within a line. Of `{"a":1}\n{"b` the first line is parsed and `{"b` waits for
    // the next read.
    m_pending += m_process.readAllStandardOutput();
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline);
        m_pending.remove(0, newline + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            m_reports.push_back(document.object());
    }
}

} // namespace vesk::links::test
