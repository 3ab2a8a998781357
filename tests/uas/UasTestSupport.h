#pragma once

#include "tests/support/EventLoopWait.h"
#include "uas/MavlinkFrame.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::uas::test {

// The pinned node-mavlink packages and the scripts that drive them.
std::filesystem::path referenceFolder();
bool haveReferencePackages();

// Runs codec.cjs in a mode with lines on its standard input.
std::optional<std::vector<std::string>> runCodec(const std::string &mode, const std::vector<std::string> &lines = {});

std::string toHex(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> fromHex(const std::string &hex);

// A frame as a vehicle with these ids would send it (MAVLink 2).
QByteArray vehicleFrame(uint8_t sysId, uint8_t compId, uint32_t id, const std::vector<uint8_t> &payload, uint8_t sequence = 0);

// A heartbeat payload.
std::vector<uint8_t> heartbeatPayload(uint8_t type, uint8_t autopilot, uint8_t baseMode, uint32_t customMode);

// A free loopback port (TCP or UDP) at the time of asking.
quint16 freeTcpPort();
quint16 freeUdpPort();

using vesk::test::waitUntil;

// The scripted vehicle (vehicle.cjs) as a child process. Every packet it
// receives is one JSON record in received().
class ScriptedVehicle {
public:
    ~ScriptedVehicle();
    // Starts it and waits for "ready"; the listening port, or 0 on failure.
    quint16 start(const QStringList &arguments);
    void command(const std::string &line);
    void stop();

    // Packets received so far (handles pending output first).
    const std::vector<nlohmann::json> &received();
    std::vector<nlohmann::json> receivedWithId(int msgid);
    // Waits until `count` packets of `msgid` were received.
    bool waitForCount(int msgid, size_t count, int timeoutMs);
    bool sawLine(const std::string &line);

private:
    void drain();

    QProcess m_process;
    QByteArray m_pending;
    std::vector<nlohmann::json> m_received;
    std::vector<std::string> m_lines;
};

} // namespace vesk::uas::test
