/*
 * Runs a node script as a child process and talks to it through its pipes: commands go in as
 * lines, events come back as one JSON object per line. start() has to return true before port() is
 * of use. reports() reads what has arrived, keeps every event and returns those of one name, so
 * asking for one kind loses none of the others; start() and packetPayloadsHex() both rely on it.
 * It doesn't wait, so a test polls it.
 */
#pragma once

// The mesh link tests' stand-in radio (tests/reference/meshtastic/
// fake-radio.mjs) on 127.0.0.1, port 4403 unless another test holds it: it
// reports what the link writes as JSON lines and writes what it is told to.

#include "tests/app/team/NodePeer.h"
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

namespace vesk::app::test {

inline std::filesystem::path meshReference() { return vesk::test::sourceDir() / "tests" / "reference" / "meshtastic"; }

class StandInRadio {
public:
    ~StandInRadio() { vesk::test::endNodePeer(m_process); }
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("node", {QString::fromStdString((meshReference() / "fake-radio.mjs").string()), "--port", "4403"});
        // A started process is not yet listening, so its "listening" report is awaited too. The
        // port is taken from that report because it may differ from the one asked for.
        if (!m_process.waitForStarted(10000) || !vesk::test::waitUntil([&] { return !reports("listening").isEmpty(); }, 20000))
            return false;
        m_port = reports("listening").first().value("port").toInt();
        return m_port > 0;
    }
    int port() const { return m_port; }
    void command(const QString &line) { m_process.write(line.toUtf8() + '\n'); }
    // One FromRadio message, framed, to the link.
    void send(const std::string &fromRadioHex)
    {
        const QByteArray body = QByteArray::fromHex(QByteArray::fromStdString(fromRadioHex));
        // Two start bytes, then the body's length in two bytes, high byte first: 300 bytes give 01
        // 2c.
        QByteArray frame("\x94\xc3", 2);
        frame.append(char(body.size() >> 8)).append(char(body.size() & 0xff)).append(body);
        command("raw " + QString::fromLatin1(frame.toHex()));
    }
    QList<QJsonObject> reports(const QString &event)
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype nl;
        // Only whole lines are parsed; a line cut off by the pipe stays in m_pending until the
        // rest arrives.
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            const auto doc = QJsonDocument::fromJson(m_pending.left(nl));
            m_pending.remove(0, nl + 1);
            if (doc.isObject())
                m_all.push_back(doc.object());
        }
        QList<QJsonObject> out;
        for (const QJsonObject &r : m_all)
            if (r.value("event").toString() == event)
                out.push_back(r);
        return out;
    }
    // The payloads of the packets the link sent, in order.
    std::vector<std::string> packetPayloadsHex()
    {
        std::vector<std::string> out;
        for (const QJsonObject &r : reports("toradio")) {
            const QJsonObject packet = r.value("message").toObject().value("packet").toObject();
            // Messages without a packet are skipped.
            if (!packet.isEmpty())
                out.push_back(QByteArray::fromBase64(packet.value("decoded").toObject().value("payload").toString().toLatin1())
                                  .toHex()
                                  .toStdString());
        }
        return out;
    }

private:
    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_all;
    int m_port = 0;
};

} // namespace vesk::app::test
