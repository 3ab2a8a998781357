// Device channels: serial over a socat pseudo-terminal pair and TCP to a
// loopback listener, both started and stopped by the tests.

#include "PluginTestTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

using namespace vesk::plugins;
using namespace vesk::app::test;

namespace {

// A socat pseudo-terminal pair: two linked device paths.
struct PtyPair {
    // Declared ahead of the process because members are destroyed in reverse order: the directory
    // holding the links goes after socat has been stopped.
    QTemporaryDir dir;
    QProcess socat;
    QString a, b;
    bool start()
    {
        // Looking for the program first gives an immediate false instead of a five-second wait for
        // links that cannot appear.
        if (QStandardPaths::findExecutable("socat").isEmpty())
            return false;
        a = dir.filePath("ttyA");
        b = dir.filePath("ttyB");
        socat.start("socat", {"pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
        // Starting the process returns before socat has made its links, so both paths are polled.
        // The existence test follows symbolic links, so a link whose target is not there yet does
        // not count.
        return waitFor([&] { return QFileInfo::exists(a) && QFileInfo::exists(b); }, 5000);
    }
    ~PtyPair()
    {
        // Runs after a failed start too. With no process running, both calls return at once;
        // otherwise socat is asked to end and gets up to three seconds to do so.
        socat.terminate();
        socat.waitForFinished(3000);
    }
};

} // namespace

TEST(DeviceOperations, SerialBytesCrossAsBase64OverAPtyPair)
{
    PtyPair pty;
    VESK_REQUIRE_PROGRAM("socat", "socat");
    ASSERT_TRUE(pty.start()) << "socat made no pseudo-terminal pair";
    QSerialPort peer;
    // The test takes the far end by its real device node, with the link resolved, while the plugin
    // gets the link path of the near end.
    peer.setPortName(QFileInfo(pty.b).canonicalFilePath());
    ASSERT_TRUE(peer.open(QIODevice::ReadWrite)) << peer.errorString().toStdString();

    TestPlugin p({PermissionDevices});
    // R records a value; E records what its function returns, or "E:" and the message if it
    // throws. The first write comes before the open event and must fail. The id carries a " (USB)"
    // label, yet the opened name must equal the bare path. 'aGVsbG8=' is "hello" in Base64. The
    // early channel is closed before its handler is attached, and the missing port must report
    // through the error event rather than throw from open.
    ASSERT_TRUE(p.start(kResultPrelude + "const path = '" + pty.a.toUtf8() + R"(';
    export function activate(vesk) {
      R(vesk.device.kinds());
      const ch = vesk.device.open({kind: 'serial', id: path + ' (USB)', baud: 9600});
      E(() => ch.write('aGVsbG8='));
      ch.on('open', (o) => { R(['open', o.name === path]); R(ch.write('aGVsbG8=')); R(ch.write('')); })
        .on('data', (d) => R(['data1', d]))
        .on('data', (d) => R(['data2', d]))
        .on('close', (t) => R(['close', t]))
        .on('error', (t) => R(['error', t]));
      globalThis.closeIt = () => ch.close();
      const early = vesk.device.open({kind: 'serial', id: path});
      early.close();
      early.on('open', () => R('early opened'));
      vesk.device.open({kind: 'serial', id: path + '-missing'}).on('error', (t) => R(['missing', t.startsWith('Could not open ' + path + '-missing: ')]));
    }
  )")) << p.runtime->lastError().toStdString();
    // Serial bytes may arrive in pieces, so they add up across polls until the five of "hello" are
    // there.
    QByteArray got;
    ASSERT_TRUE(waitFor([&] {
        // The event loop may have read the bytes into the port's buffer
        // already, in which case no further ready-read comes: read what is there.
        peer.waitForReadyRead(10);
        got += peer.readAll();
        return got.size() >= 5;
    })) << got.toStdString()
        << "\n"
        << p.log().join("\n").toStdString();
    EXPECT_EQ(got, "hello");
    peer.write("world");
    peer.flush();
    // The eight are the kinds, the refused early write, the open event, the two writes inside it,
    // the missing port's error and one entry from each of the two data handlers.
    ASSERT_TRUE(waitFor([&] { return p.results().size() >= 8; })) << p.log().join("\n").toStdString();
    const QList<QJsonValue> r = p.results();
    EXPECT_EQ(compactText(r[0]), R"(["serial","tcp"])");
    EXPECT_EQ(r[1], "E:the device is not open");
    // The first two results are recorded while activate runs, so their places are fixed. The
    // others come from events of separate channels, so they are looked up by content instead of
    // position.
    QStringList rest;
    for (const QJsonValue &v : r.mid(2))
        rest << compactText(v);
    EXPECT_TRUE(rest.contains(R"(["open",true])"));
    EXPECT_TRUE(rest.contains("true"));
    EXPECT_TRUE(rest.contains(R"(["missing",true])"));
    EXPECT_TRUE(rest.contains(R"(["data1","d29ybGQ="])"));
    EXPECT_TRUE(rest.contains(R"(["data2","d29ybGQ="])"));
    // Handlers run in the order they were added. A missing text would give index -1 and pass here
    // as the smaller one, so the two checks above must stay.
    EXPECT_LT(rest.indexOf(R"(["data1","d29ybGQ="])"), rest.indexOf(R"(["data2","d29ybGQ="])"));
    EXPECT_FALSE(rest.contains("\"early opened\""));
    // Stopping closes the port without a "close" event.
    p.runtime->stop();
    EXPECT_EQ(p.runtime->openDeviceCount(), 0);
    EXPECT_FALSE(p.log().join("\n").contains("close"));
}

TEST(DeviceOperations, TcpChannelsNeedTheNetworkAndAnAdmittedHost)
{
    QTcpServer server;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the script gets
    // the number pasted in below.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *peer = nullptr;
    // The server owns the socket it hands out, so the test never deletes it. The pointer stays
    // null until the plugin connects, which is why the wait below checks it first.
    QObject::connect(&server, &QTcpServer::newConnection, [&] { peer = server.nextPendingConnection(); });
    const QByteArray port = QByteArray::number(server.serverPort());

    TestPlugin p({PermissionDevices, PermissionNetwork}, {"127.0.0.1"});
    ASSERT_TRUE(p.start(kResultPrelude + "const port = " + port + R"(;
    export function activate(vesk) {
      let bytes = 0;
      const ch = vesk.device.open({kind: 'tcp', host: ' 127.0.0.1 ', port});
      ch.on('open', (o) => { R(['open', o.name]); R(ch.write('aGVsbG8=')); })
        .on('data', (d) => { bytes += d.length / 4 * 3 - (d.endsWith('==') ? 2 : d.endsWith('=') ? 1 : 0); })
        .on('close', (t) => { R(['end', t, bytes]); E(() => ch.write('eA==')); })
        .on('error', (t) => { R(['end', t, bytes]); E(() => ch.write('eA==')); });
      E(() => vesk.device.open({kind: 'tcp', host: 'example.com', port: 80}));
      E(() => vesk.device.open({kind: 'tcp', host: ' ', port: 80}));
      E(() => vesk.device.open({kind: 'tcp', host: 'x', port: 65536}));
      E(() => vesk.device.open({kind: 'tcp', host: 'x'}));
      E(() => vesk.device.open({kind: 'Serial', id: 'COM3'}));
      E(() => vesk.device.open({kind: 'serial', id: ' COM3'}));
      E(() => vesk.device.open({kind: 'ble'}));
      vesk.device.bleScan().catch((e) => R(e.message));
      ch.read().catch((e) => R(e.message));
    }
  )")) << p.runtime->lastError().toStdString();
    // Eleven results: seven refused opens, two rejected promises, the open event and its write.
    ASSERT_TRUE(waitFor([&] { return peer && p.results().size() >= 11; })) << p.log().join("\n").toStdString();
    QByteArray got;
    ASSERT_TRUE(waitFor([&] {
        peer->waitForReadyRead(10);
        got += peer->readAll();
        return got.size() >= 5;
    }));
    EXPECT_EQ(got, "hello");
    // A flood of 8 MiB arrives whole, in chunks; then the peer hangs up.
    const QByteArray flood(8 * 1024 * 1024, 'z');
    peer->write(flood);
    peer->flush();
    // Zero bytes left means the system has taken them, not that the plugin has read them; the
    // total in the "end" entry proves the latter.
    ASSERT_TRUE(waitFor([&] { return peer->bytesToWrite() == 0; }, 10000));
    peer->disconnectFromHost();
    // Two more than before: the "end" entry and the failed write that follows it.
    ASSERT_TRUE(waitFor([&] { return p.results().size() >= 13; }, 20000)) << p.log().join("\n").toStdString();
    const QList<QJsonValue> r = p.results();
    QStringList texts;
    for (const QJsonValue &v : r)
        texts << compactText(v);
    // These seven are recorded during activate, so their order is fixed. Host 'x' is not on the
    // list, yet port 65536, one above the highest, brings the host-and-port message: that check
    // comes before the list. Kinds are case-sensitive. The x delimiters are needed where the text
    // itself holds a closing parenthesis followed by a quote.
    EXPECT_EQ(
        texts.mid(0, 7),
        (QStringList{
            R"("E:device.open: example.com is not in the plugin's \"hosts\" list")",
            R"("E:device.open needs a host and a port for a network device")",
            R"("E:device.open needs a host and a port for a network device")",
            R"("E:device.open needs a host and a port for a network device")",
            R"x("E:device.open: unknown kind \"Serial\" (serial, tcp or ble)")x",
            R"x("E:device.open needs the serial port's id, from device.serialPorts()")x",
            R"("E:Bluetooth radios cannot be reached from this computer yet. Connect the radio by USB or over the network.")"}));
    EXPECT_TRUE(texts.contains(
        "\"Bluetooth radios cannot be reached from this computer yet. Connect the radio by USB or over the network.\""));
    // Promise rejections carry no "E:" because the script's catch handlers record the bare
    // message.
    EXPECT_TRUE(texts.contains("\"device.read is for Bluetooth devices\""));
    EXPECT_TRUE(texts.contains(QStringLiteral(R"(["open","127.0.0.1:%1"])").arg(port)));
    // Exactly one ending, whichever the socket reports first, after every byte.
    const QStringList endings = texts.filter(R"(["end",)");
    ASSERT_EQ(endings.size(), 1) << texts.join("\n").toStdString();
    EXPECT_TRUE(endings[0] == QStringLiteral(R"(["end","127.0.0.1:%1 closed the connection.",8388608])").arg(port) ||
                endings[0] ==
                    QStringLiteral(R"(["end","127.0.0.1:%1: The remote host closed the connection",8388608])").arg(port))
        << endings[0].toStdString();
    EXPECT_EQ(texts.last(), "\"E:the device is not open\"");

    // Without "network" a TCP channel is refused; serial ports need "devices".
    TestPlugin local({PermissionDevices});
    ASSERT_TRUE(local.start(
        kResultPrelude +
        "export function activate(vesk) { E(() => vesk.device.open({kind: 'tcp', host: '127.0.0.1', port: " + port + "})); }"));
    EXPECT_EQ(local.results(), QList<QJsonValue>{"E:device.open needs the \"network\" permission in plugin.json"});
    TestPlugin none;
    ASSERT_TRUE(none.start(kResultPrelude + R"(
    export function activate(vesk) { R(vesk.device.kinds()); vesk.device.serialPorts().catch((e) => R(e.message)); E(() => vesk.device.open({kind: 'tcp'})); }
  )"));
    ASSERT_TRUE(waitFor([&] { return none.results().size() >= 3; }));
    // The serialPorts call stands first in the script, but its rejection is handled after
    // activate's own code has run, so the refused open takes index 1. That open also lacks a host,
    // and the permission is still what gets reported.
    EXPECT_EQ(none.results()[1], "E:device.open needs the \"devices\" permission in plugin.json");
    EXPECT_EQ(none.results()[2], "device.serialPorts needs the \"devices\" permission in plugin.json");
}
