#pragma once

// tests/reference/links/tak-crowd.mjs: a TAK server's relay on 127.0.0.1
// whose `contacts` devices, made by @tak-ps/node-cot, report at `rate`
// events a second in all (with `fresh`, each event from a uid never heard
// before) once a client joins, for `seconds`. Beside a window in the same
// process its lines are read as they come, never waited for on the
// window's thread; a test without an event loop reads them with poll().

#include "tests/app/team/NodePeer.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace vesk::test {

class TakCrowd {
public:
    static std::filesystem::path folder() { return sourceDir() / "tests" / "reference" / "links"; }
    static bool available()
    {
        return haveProgram("node") && std::filesystem::exists(folder() / "node_modules/@tak-ps/node-cot/package.json") &&
               std::filesystem::exists(folder() / "node_modules/ws/package.json");
    }
    TakCrowd(int contacts, int rate, int seconds, bool fresh = false)
    {
        QStringList args{QStringLiteral("tak-crowd.mjs"), QStringLiteral("--contacts"), QString::number(contacts),
                         QStringLiteral("--rate"),        QString::number(rate),        QStringLiteral("--seconds"),
                         QString::number(seconds)};
        if (fresh)
            args << QStringLiteral("--fresh");
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.setWorkingDirectory(QString::fromStdString(folder().string()));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("node"), args);
    }
    ~TakCrowd() { vesk::test::endNodePeer(m_process); }
    // Reads what the relay printed so far, waiting up to `waitMs` for more.
    void poll(int waitMs)
    {
        m_process.waitForReadyRead(waitMs);
        readLines();
    }
    // Polls until `condition` holds, the relay ends or `deadline` passes;
    // whether it held.
    bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds deadline)
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            poll(20);
            if (condition() || !running())
                return condition();
        }
        return condition();
    }
    // The relay's port once it listens, else 0.
    int port() const { return m_port; }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }
    // When the window's own position reports reached the relay, in ms after
    // the crowd began.
    const std::vector<double> &reports() const { return m_reports; }
    int opens() const { return m_opens; }
    bool done() const { return m_done; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    void readLines()
    {
        m_pending += m_process.readAllStandardOutput();
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QJsonObject line = QJsonDocument::fromJson(m_pending.left(end)).object();
            m_pending.remove(0, end + 1);
            const QString event = line.value(QStringLiteral("event")).toString();
            if (event == QLatin1String("listening"))
                m_port = line.value(QStringLiteral("port")).toInt();
            else if (event == QLatin1String("report"))
                m_reports.push_back(line.value(QStringLiteral("t")).toDouble());
            else if (event == QLatin1String("open"))
                ++m_opens;
            else if (event == QLatin1String("done"))
                m_done = true;
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    int m_port = 0;
    std::vector<double> m_reports;
    int m_opens = 0;
    bool m_done = false;
};

} // namespace vesk::test
