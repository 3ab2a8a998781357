#pragma once

// The Team Sync relay of tests/reference/links/sync-relay.mjs, driven over
// its standard input: it forwards texts between the connections of one
// session code, can drop everyone or pause, and plays scripted members.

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
    ~SyncRelay()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.write("quit\n");
            if (!process_.waitForFinished(3000)) {
                process_.kill();
                process_.waitForFinished(3000);
            }
        }
    }
    static std::filesystem::path folder() { return sourceDir() / "tests" / "reference" / "links"; }
    static bool available()
    {
        return haveProgram("node") && std::filesystem::exists(folder() / "node_modules" / "ws" / "package.json")
               && std::filesystem::exists(folder() / "sync-relay.mjs");
    }
    bool start()
    {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("node", {QString::fromStdString((folder() / "sync-relay.mjs").string())});
        if (!process_.waitForStarted(10000) || !waitFor("listening", 1, 20000))
            return false;
        port_ = reports("listening").first().value("port").toInt();
        return port_ > 0;
    }
    int port() const { return port_; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    void command(const QString &line) { process_.write(line.toUtf8() + '\n'); }
    // A scripted member joins session `code` and is open when this returns true.
    bool member(const QString &name, const QString &code)
    {
        const int before = memberOpens(name);
        command(QStringLiteral("member %1 %2").arg(name, code));
        return waitUntil([&] { return memberOpens(name) > before; }, 10000);
    }
    void say(const QString &name, const QByteArray &text)
    {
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
        readLines();
        QList<QJsonObject> out;
        for (const QJsonObject &r : reports_)
            if (r.value("event").toString() == event)
                out << r;
        return out;
    }
    bool waitFor(const QString &event, int count, int timeoutMs)
    {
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
        pending_ += process_.readAllStandardOutput();
        qsizetype newline;
        while ((newline = pending_.indexOf('\n')) >= 0) {
            const QByteArray line = pending_.left(newline);
            pending_.remove(0, newline + 1);
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                reports_ << doc.object();
        }
    }
    static bool waitUntil(const std::function<bool()> &done, int ms) { return vesk::test::waitUntil(done, ms); }

    QProcess process_;
    QList<QJsonObject> reports_;
    QByteArray pending_;
    int port_ = 0;
};

} // namespace vesk::test
