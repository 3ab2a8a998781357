// The UDP side of the aircraft link: frames read on a thread of its own and
// kept within their bounds (the oldest telemetry gives way, mission
// messages never do), the followed vehicle's heartbeats noted as they
// arrive, and a link that stays Connected while its GUI thread is held
// longer than the lost limit with heartbeats still coming in.
#include "uas/DatagramReceiver.h"
#include "uas/MavLink.h"

#include "tests/support/TestEnvironment.h"
#include "tests/uas/UasTestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vesk::uas;
using namespace vesk::uas::test;

namespace {

// A vehicle's socket on loopback, usable from any thread.
class RawSender {
public:
    RawSender() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~RawSender() { ::close(m_fd); }
    void send(uint16_t port, const QByteArray &bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ::sendto(m_fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }

private:
    int m_fd;
};

QByteArray frameOf(uint8_t sys, uint32_t id, uint8_t marker)
{
    std::vector<uint8_t> payload(mavlinkPayloadLength(id), 0);
    payload[0] = marker; // tells the frames apart
    return vehicleFrame(sys, 1, id, payload, marker);
}

QByteArray copterHeartbeat(uint8_t sys) { return vehicleFrame(sys, 1, 0, heartbeatPayload(2, 3, 0x81, 5)); }

// A flood sent faster than the receiver's thread reads overflows the
// kernel's socket buffer whenever that thread waits for a core (a whole run
// of tests on every core), and those datagrams never reach the receiver.
// The sender stays at most a few dozen datagrams ahead of what the receiver
// has counted, so every drop seen is the receiver's own.
void keepWithinKernelBuffer(const DatagramReceiver &receiver, std::size_t sent)
{
    waitUntil([&] { return receiver.waiting() + receiver.dropped() + 64 >= sent; }, 2000);
}

} // namespace

TEST(DatagramReceiver, TheOldestTelemetryGivesWayAndMissionMessagesAreAllKept)
{
    vesk::base::ManualClock clock;
    DatagramReceiver receiver(clock);
    std::atomic<int> wakes{0};
    receiver.setWake([&] { ++wakes; });
    ASSERT_EQ(receiver.open(0, false), "");
    const uint16_t port = receiver.localPort();
    ASSERT_NE(port, 0);

    // Nobody takes anything while a flood arrives: three times the telemetry
    // bound of attitudes, with mission requests in between.
    const RawSender vehicle;
    const std::size_t telemetry = 3 * DatagramReceiver::maxTelemetry;
    std::size_t requests = 0;
    for (std::size_t i = 0; i < telemetry; ++i) {
        vehicle.send(port, frameOf(1, 30, uint8_t(i)));
        if (i % 64 == 0) {
            vehicle.send(port, frameOf(1, 51, uint8_t(requests)));
            ++requests;
        }
        if (i % 32 == 0)
            keepWithinKernelBuffer(receiver, i + 1 + requests);
    }
    ASSERT_TRUE(waitUntil([&] { return receiver.waiting() + receiver.dropped() == telemetry + requests; }, 5000))
        << receiver.waiting() << " waiting, " << receiver.dropped() << " dropped";
    EXPECT_EQ(receiver.waiting(), DatagramReceiver::maxTelemetry + requests);
    EXPECT_EQ(receiver.dropped(), telemetry - DatagramReceiver::maxTelemetry);
    EXPECT_GE(wakes.load(), 1);

    // In the order received: every request, and the newest attitudes only.
    std::vector<DatagramReceiver::Received> all;
    for (auto batch = receiver.take(500); !batch.empty(); batch = receiver.take(500)) {
        EXPECT_LE(batch.size(), 500u);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    ASSERT_EQ(all.size(), DatagramReceiver::maxTelemetry + requests);
    std::size_t seenRequests = 0, seenAttitudes = 0;
    for (const auto &r : all) {
        if (r.frame.messageId == 51) {
            EXPECT_EQ(r.frame.payload[0], uint8_t(seenRequests)) << "requests in order";
            ++seenRequests;
        } else {
            ASSERT_EQ(r.frame.messageId, 30u);
            const std::size_t index = telemetry - DatagramReceiver::maxTelemetry + seenAttitudes;
            EXPECT_EQ(r.frame.payload[0], uint8_t(index)) << "attitude " << seenAttitudes;
            ++seenAttitudes;
        }
        EXPECT_EQ(r.address, INADDR_LOOPBACK);
    }
    EXPECT_EQ(seenRequests, requests);
    EXPECT_EQ(receiver.waiting(), 0u);
}

TEST(DatagramReceiver, MissionMessagesBeyondTheirBoundAreDroppedAsTheyCome)
{
    vesk::base::ManualClock clock;
    DatagramReceiver receiver(clock);
    ASSERT_EQ(receiver.open(0, false), "");
    const RawSender vehicle;
    const std::size_t sent = DatagramReceiver::maxProtocol + 300;
    for (std::size_t i = 0; i < sent; ++i) {
        vehicle.send(receiver.localPort(), frameOf(1, 47, uint8_t(i)));
        if (i % 32 == 0)
            keepWithinKernelBuffer(receiver, i + 1);
    }
    ASSERT_TRUE(waitUntil([&] { return receiver.waiting() + receiver.dropped() == sent; }, 5000));
    EXPECT_EQ(receiver.waiting(), DatagramReceiver::maxProtocol);
    const auto kept = receiver.take(sent);
    ASSERT_EQ(kept.size(), DatagramReceiver::maxProtocol);
    // The first ones are kept: the upload in progress goes on from them.
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i].frame.payload[0], uint8_t(i)) << i;
}

TEST(DatagramReceiver, TheFollowedVehiclesHeartbeatsAreNotedBeforeTheyAreTaken)
{
    vesk::base::ManualClock clock(1'700'000'000'000, 50'000);
    DatagramReceiver receiver(clock);
    ASSERT_EQ(receiver.open(0, false), "");
    const RawSender vehicle;
    EXPECT_FALSE(receiver.lastHeartbeatMs());
    // Before any vehicle is followed, any vehicle's heartbeat counts; a
    // ground station's never does.
    vehicle.send(receiver.localPort(), vehicleFrame(9, 1, 0, heartbeatPayload(6, 8, 0, 0)));
    vehicle.send(receiver.localPort(), frameOf(1, 30, 1));
    ASSERT_TRUE(waitUntil([&] { return receiver.waiting() == 2; }, 3000));
    EXPECT_FALSE(receiver.lastHeartbeatMs());
    vehicle.send(receiver.localPort(), copterHeartbeat(1));
    ASSERT_TRUE(waitUntil([&] { return receiver.lastHeartbeatMs().has_value(); }, 3000));
    EXPECT_EQ(*receiver.lastHeartbeatMs(), 50'000);

    // Following vehicle 1: vehicle 2's heartbeats no longer keep it alive.
    receiver.follow(1, 1);
    clock.advanceMs(700);
    vehicle.send(receiver.localPort(), copterHeartbeat(2));
    ASSERT_TRUE(waitUntil([&] { return receiver.waiting() == 4; }, 3000));
    EXPECT_EQ(*receiver.lastHeartbeatMs(), 50'000);
    vehicle.send(receiver.localPort(), copterHeartbeat(1));
    ASSERT_TRUE(waitUntil([&] { return receiver.lastHeartbeatMs() == 50'700; }, 3000));
    // Nothing of it was taken yet.
    EXPECT_EQ(receiver.waiting(), 5u);

    receiver.close();
    EXPECT_FALSE(receiver.isOpen());
    EXPECT_EQ(receiver.waiting(), 0u);
}

TEST(MavLinkUdp, StaysConnectedWhileItsThreadIsHeldLongerThanTheLostLimit)
{
    MavLink link{vesk::base::systemClock()};
    const MavLinkTimings fast = MavLinkTimings{}.scaled(0.1); // Lost after 500 ms
    link.setTimings(fast);
    const quint16 port = freeUdpPort();
    link.listenUdp(port);
    ASSERT_EQ(link.state(), MavLink::Listening);
    int lost = 0;
    QObject::connect(&link, &MavLink::stateChanged, [&] {
        if (link.state() == MavLink::Lost)
            ++lost;
    });

    // The vehicle's heartbeat every 50 ms from a thread of its own, with a
    // flood of attitudes in between: more than one batch of the link's
    // between two heartbeats.
    std::atomic<bool> stop{false};
    std::thread vehicle([&] {
        const RawSender socket;
        for (int i = 0; !stop; ++i) {
            socket.send(port, copterHeartbeat(1));
            for (int k = 0; k < 600; ++k) {
                socket.send(port, frameOf(1, 30, uint8_t(k)));
                if (k % 32 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Connected; }, 3000));

    // The GUI thread is held for three lost limits twice; the heartbeats that
    // came meanwhile keep the link.
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * fast.lostAfterMs));
        waitUntil([] { return false; }, 2 * fast.watchdogMs);
    }
    stop = true;
    vehicle.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(link.state(), MavLink::Connected);

    // Silence is still seen: Lost once the heartbeats end.
    EXPECT_TRUE(waitUntil([&] { return link.state() == MavLink::Lost; }, 5000));
}
