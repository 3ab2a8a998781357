/*
 * Runs a Node script as a child process and talks to it in lines: commands go to its standard
 * input, and each JSON object it prints is kept in m_reports. start() comes first and takes the
 * port from the first "listening" report; after that commands can be sent and the reports they
 * cause waited for. Reports are never dropped, so counts cover the driver's whole life.
 */
#pragma once

// The Team Sync relay of tests/reference/links/sync-relay.mjs, driven over
// its standard input: it forwards texts between the connections of one
// session code, can drop everyone or pause, and plays scripted members.
// Given another script of that folder (sync-flood.mjs), the same driver
// runs that one.

#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

namespace vesk::test {

class SyncRelay {
public:
    explicit SyncRelay(const char *script = "sync-relay.mjs") : m_script(script) {}
    ~SyncRelay()
    {
        // A running script is asked to quit and has three seconds before it is killed. The second
        // wait lets the killed process end before QProcess is destroyed.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }
    static std::filesystem::path folder() { return sourceDir() / "tests" / "reference" / "links"; }
    static bool available()
    {
        // The ws package is looked for in the scripts' own folder, and both scripts must exist
        // whichever one the constructor was given.
        return haveProgram("node") && std::filesystem::exists(folder() / "node_modules" / "ws" / "package.json") &&
               std::filesystem::exists(folder() / "sync-relay.mjs") && std::filesystem::exists(folder() / "sync-flood.mjs");
    }
    bool start()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("node", {QString::fromStdString((folder() / m_script).string())});
        // A started process may not accept connections yet, so the script's own report is awaited
        // as well.
        if (!m_process.waitForStarted(10000) || !waitFor("listening", 1, 20000))
            return false;
        m_port = reports("listening").first().value("port").toInt();
        return m_port > 0;
    }
    int port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    void command(const QString &line) { m_process.write(line.toUtf8() + '\n'); }
    // A scripted member joins session `code` and is open when this returns true.
    bool member(const QString &name, const QString &code)
    {
        // Earlier opens stay in the reports, so they are counted before the command goes out: a
        // name that opened once already must reach 2.
        const int before = memberOpens(name);
        command(QStringLiteral("member %1 %2").arg(name, code));
        return waitUntil([&] { return memberOpens(name) > before; }, 10000);
    }
    void say(const QString &name, const QByteArray &text)
    {
        // Base64 keeps spaces and line breaks in the text from splitting the command line.
        command(QStringLiteral("say %1 %2").arg(name, QString::fromLatin1(text.toBase64())));
    }
    // The texts the scripted member has heard so far.
    QList<QByteArray> heard(const QString &name)
    {
        QList<QByteArray> out;
        for (const QJsonObject &r : reports("heard"))
            if (r.value("name").toString() == name)
                out << r.value("text").toString().toUtf8();
        return out;
    }
    QList<QJsonObject> reports(const QString &event)
    {
        // Drains the output here as well, so a polling caller does not depend on the signal.
        readLines();
        QList<QJsonObject> out;
        for (const QJsonObject &r : m_reports)
            if (r.value("event").toString() == event)
                out << r;
        return out;
    }
    bool waitFor(const QString &event, int count, int timeoutMs)
    {
        // The count runs from the start of the script: waiting for a second report takes 2, not 1.
        return waitUntil([&] { return reports(event).size() >= count; }, timeoutMs);
    }

private:
    int memberOpens(const QString &name)
    {
        int n = 0;
        for (const QJsonObject &r : reports("memberOpen"))
            n += r.value("name").toString() == name ? 1 : 0;
        return n;
    }
    void readLines()
    {
        // A read can end in the middle of a line; the rest stays in m_pending until its newline
        // arrives.
        m_pending += m_process.readAllStandardOutput();
        qsizetype newline;
        while ((newline = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(newline);
            m_pending.remove(0, newline + 1);
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                m_reports << doc.object();
        }
    }
    static bool waitUntil(const std::function<bool()> &done, int ms) { return vesk::test::waitUntil(done, ms); }

    std::string m_script;
    QProcess m_process;
    QList<QJsonObject> m_reports;
    QByteArray m_pending;
    int m_port = 0;
};

} // namespace vesk::test
