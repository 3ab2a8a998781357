/*
 * Supports MAVLink tests that compare with Node.js scripts: small helpers build and convert bytes,
 * runCodec feeds lines to one script, and ScriptedVehicle keeps another running as a child
 * process. The child's standard output passes through drain(), which sorts whole lines into JSON
 * records and plain text. The query methods drain first, so they need no signal from the process.
 * start() has to come before command(), which writes to the child's input.
 */
#include "tests/uas/UasTestSupport.h"

#include "base/AsciiText.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <QTcpServer>
#include <QUdpSocket>

#include <algorithm>

namespace vesk::uas::test {

std::filesystem::path referenceFolder() { return vesk::test::sourceDir() / "tests" / "reference" / "uas"; }

bool haveReferencePackages()
{
    const auto modules = referenceFolder() / "node_modules";
    return vesk::test::haveProgram("node") && std::filesystem::exists(modules / "node-mavlink" / "package.json") &&
           std::filesystem::exists(modules / "mavlink-mappings" / "package.json");
}

std::optional<std::vector<std::string>> runCodec(const std::string &mode, const std::vector<std::string> &lines)
{
    return vesk::geo::test::runWithInput(
        "node " + vesk::test::shellQuote((referenceFolder() / "codec.cjs").string()) + " " + mode, lines);
}

std::string toHex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::vector<uint8_t> fromHex(const std::string &hex)
{
    // A negative result from hexValue counts as 0, so a bad digit does not spoil the other half of
    // its byte.
    const auto nibble = [](char c) { return std::max(0, vesk::base::hexValue(c)); };
    std::vector<uint8_t> out;
    // Stops before an unpaired last digit: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    return out;
}

QByteArray vehicleFrame(uint8_t sysId, uint8_t compId, uint32_t id, const std::vector<uint8_t> &payload, uint8_t sequence)
{
    // The sender lives for this call alone, so the sequence number does not advance between
    // frames; callers pass the one they want.
    vesk::uas::MavlinkSender sender{sysId, compId, sequence};
    const auto frame = vesk::uas::mavlinkEncodeV2(sender, id, payload);
    return QByteArray(reinterpret_cast<const char *>(frame.data()), static_cast<qsizetype>(frame.size()));
}

std::vector<uint8_t> heartbeatPayload(uint8_t type, uint8_t autopilot, uint8_t baseMode, uint32_t customMode)
{
    // MAVLink puts the widest field first and its low byte foremost: a custom mode of 0x01020304
    // starts the payload as 04 03 02 01.
    return {static_cast<uint8_t>(customMode & 0xFF),
            static_cast<uint8_t>((customMode >> 8) & 0xFF),
            static_cast<uint8_t>((customMode >> 16) & 0xFF),
            static_cast<uint8_t>(customMode >> 24),
            type,
            autopilot,
            baseMode,
            4,
            3};
}

quint16 freeTcpPort()
{
    QTcpServer server;
    // Port 0 lets the system choose. The socket closes on return, so the number is free for the
    // caller but not reserved.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

ScriptedVehicle::~ScriptedVehicle() { stop(); }

quint16 ScriptedVehicle::start(const QStringList &arguments)
{
    m_process.setWorkingDirectory(QString::fromStdString(referenceFolder().string()));
    // Keeps error output out of the stream that drain() splits into records and lines.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("node"), QStringList{QStringLiteral("vehicle.cjs")} + arguments);
    if (!m_process.waitForStarted(10000))
        return 0;
    quint16 port = 0;
    waitUntil(
        [&] {
            drain();
            for (const auto &line : m_lines)
                if (line.rfind("ready ", 0) == 0)
                    port = static_cast<quint16>(std::stoi(line.substr(6)));
            // A child that exits early ends the wait at once, and the port is still 0. The prefix
            // "ready " is six characters, so "ready 5760" gives 5760.
            return port != 0 || m_process.state() == QProcess::NotRunning;
        },
        15000);
    return port;
}

void ScriptedVehicle::command(const std::string &line)
{
    m_process.write(QByteArray::fromStdString(line + "\n"));
    m_process.waitForBytesWritten(1000);
    // Waits for the script to echo the command after "did ", so that a test goes on once it has
    // taken effect; the wait ends after five seconds either way.
    waitUntil([&] { return sawLine("did " + line); }, 5000);
}

void ScriptedVehicle::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // End of input gives the script a chance to finish by itself before it is killed.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

void ScriptedVehicle::drain()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype nl;
    // A read can end in the middle of a line; the rest stays in m_pending until its newline comes.
    while ((nl = m_pending.indexOf('\n')) >= 0) {
        const std::string line = m_pending.left(nl).toStdString();
        m_pending.remove(0, nl + 1);
        if (!line.empty() && line[0] == '{') {
            // With exceptions turned off, a malformed record comes back as discarded and is left
            // out.
            auto record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_discarded())
                m_received.push_back(std::move(record));
        } else {
            m_lines.push_back(line);
        }
    }
}

const std::vector<nlohmann::json> &ScriptedVehicle::received()
{
    // The caller gets a reference to the live list, which later queries can grow, so iterators
    // into it should not be held across them.
    drain();
    return m_received;
}

std::vector<nlohmann::json> ScriptedVehicle::receivedWithId(int msgid)
{
    std::vector<nlohmann::json> out;
    for (const auto &r : received())
        if (r.value("msgid", -1) == msgid)
            out.push_back(r);
    return out;
}

bool ScriptedVehicle::waitForCount(int msgid, size_t count, int timeoutMs)
{
    // The count covers the whole run since start(), not just packets that come after this call.
    return waitUntil([&] { return receivedWithId(msgid).size() >= count; }, timeoutMs);
}

bool ScriptedVehicle::sawLine(const std::string &line)
{
    drain();
    for (const auto &l : m_lines)
        if (l == line)
            return true;
    return false;
}

} // namespace vesk::uas::test
