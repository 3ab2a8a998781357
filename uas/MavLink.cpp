/*
 * Runs the conversation with one aircraft: it follows the first vehicle heard, watches whether the
 * link is alive, and steers route uploads and the reading back of routes. Received bytes go
 * through the parser to handleFrame(), which admits frames of the followed vehicle, passes answers
 * to the upload, read-back or command work, and lets m_vehicle take in the rest. Timers end
 * exchanges that get no answer, and frames leave through m_writer. Signals can run slots that
 * close the link, so m_state is tested again after them.
 */
#include "uas/MavLink.h"

#include "uas/VehicleCommands.h"

#include <QPointer>
#include <QSerialPort>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>

namespace vesk::uas {

namespace {

// Never below 1, because a QTimer with interval 0 fires on each pass of the event loop: 1000 ms at
// 0.0004 rounds to 0 and becomes 1.
int scaledPeriod(int ms, double factor) { return std::max(1, static_cast<int>(std::lround(ms * factor))); }

} // namespace

// A new timing needs its own line here, or this object's value is not carried over.
MavLinkTimings MavLinkTimings::scaled(double factor) const
{
    MavLinkTimings t;
    t.heartbeatMs = scaledPeriod(heartbeatMs, factor);
    t.watchdogMs = scaledPeriod(watchdogMs, factor);
    t.lostAfterMs = scaledPeriod(lostAfterMs, factor);
    t.commandAnswerMs = scaledPeriod(commandAnswerMs, factor);
    t.inProgressMs = scaledPeriod(inProgressMs, factor);
    t.pauseMs = scaledPeriod(pauseMs, factor);
    t.routeAnswerMs = scaledPeriod(routeAnswerMs, factor);
    t.routeLimitMs = scaledPeriod(routeLimitMs, factor);
    t.streamQuietMs = scaledPeriod(streamQuietMs, factor);
    return t;
}

MavLink::MavLink(const vesk::base::Clock &clock, QObject *parent) : QObject(parent), m_clock(clock), m_receiver(clock)
{
    // Called on the receiving thread; the batch is taken on this one.
    m_receiver.setWake([this] { QMetaObject::invokeMethod(this, &MavLink::drainDatagrams, Qt::QueuedConnection); });
    m_watchdogTimer.setInterval(m_timings.watchdogMs);
    // Qt's default coarse timers may be off by 5 percent.
    for (QTimer *timer :
         {&m_watchdogTimer, &m_commandTimer, &m_routeTimer, &m_pauseTimer, &m_routeLimitTimer, &m_readTimer, &m_readLimitTimer})
        timer->setTimerType(Qt::PreciseTimer);
    // The watchdog is left out, as it has to repeat.
    for (QTimer *timer : {&m_commandTimer, &m_routeTimer, &m_pauseTimer, &m_routeLimitTimer, &m_readTimer, &m_readLimitTimer})
        timer->setSingleShot(true);
    connect(&m_watchdogTimer, &QTimer::timeout, this, &MavLink::checkLinkLost);
    connect(&m_commandTimer, &QTimer::timeout, this, &MavLink::commandTimedOut);
    connect(&m_routeTimer, &QTimer::timeout, this, &MavLink::routeTimedOut);
    connect(&m_routeLimitTimer, &QTimer::timeout, this, &MavLink::routeLimitReached);
    connect(&m_readTimer, &QTimer::timeout, this, &MavLink::readBackTimedOut);
    connect(&m_readLimitTimer, &QTimer::timeout, this, [this] {
        if (!m_readBack.isReading())
            return;
        // Whole seconds, but at least 1: a scaled limit of 500 ms would otherwise read as 0 s.
        m_readBack.abandon(QStringLiteral("The aircraft did not finish reporting its route within %1 s.")
                               .arg(std::max(1, m_timings.routeLimitMs / 1000))
                               .toStdString());
        finishReadBack();
    });
    connect(&m_pauseTimer, &QTimer::timeout, this, &MavLink::popUnacknowledged);
}

MavLink::~MavLink()
{
    // Set first, so that it is already true while close() runs.
    m_destroying = true;
    close();
}

void MavLink::setTimings(const MavLinkTimings &timings)
{
    m_timings = timings;
    m_watchdogTimer.setInterval(m_timings.watchdogMs);
    // Restarting applies the new period and also sends one heartbeat at once. A closed link is
    // left alone.
    if (m_state != Closed)
        m_writer.startHeartbeat(std::chrono::milliseconds(m_timings.heartbeatMs));
}

void MavLink::write(const std::vector<uint8_t> &frame) { m_writer.writeFrame(frame); }

void MavLink::sendMessage(const MavlinkOutMessage &message) { m_writer.send(message); }

void MavLink::sendHeartbeat() { sendMessage(encodeHeartbeat()); }

// The newer of two times counts: the last heartbeat handled here and the last one the receiver
// saw. The receiver's is used only once a vehicle is followed, as until then it may come from any
// vehicle. With lostAfterMs at 5000, a heartbeat at 10,000 keeps the link up to 15,000.
void MavLink::checkLinkLost()
{
    const qint64 now = m_clock.steadyMs();
    // A heartbeat the receiving thread took in counts, even while it waits
    // behind a backlog of frames.
    const qint64 heard = std::max<qint64>(m_lastHeard, m_heard ? m_receiver.lastHeartbeatMs().value_or(-1) : -1);
    if (m_state == Connected && heard >= 0 && now - heard > m_timings.lostAfterMs) {
        // The exchanges end before the state changes, so slots of stateChanged find no route work
        // still running.
        endRouteWork(QStringLiteral("The link to the aircraft was lost while the route was sent."),
                     QStringLiteral("The link to the aircraft was lost while its route was read."));
        setState(Lost);
        return;
    }
    // Heartbeats but no telemetry: the aircraft's streams are off (a port
    // whose rates are zero, a restart the link did not see). Ask again, at
    // most once per quiet period.
    if (m_state == Connected && now - std::max(m_lastStreamMessage, m_lastStreamRequest) > m_timings.streamQuietMs)
        requestStreams();
}

void MavLink::endRouteWork(const QString &uploadWhy, const QString &readWhy)
{
    if (m_route.isSending()) {
        // The timers stop before routeFinished is emitted; stopped afterwards, they could be those
        // of a new upload begun by a slot.
        m_routeTimer.stop();
        m_routeLimitTimer.stop();
        m_route.abandon(uploadWhy.toStdString());
        emit routeFinished(false, QString::fromStdString(m_route.message()));
    }
    if (m_readBack.isReading()) {
        m_readBack.abandon(readWhy.toStdString());
        finishReadBack();
    }
}

void MavLink::requestStreams()
{
    // Noted whether or not the aircraft answers, which is what keeps checkLinkLost() from asking
    // again on its next tick.
    m_lastStreamRequest = m_clock.steadyMs();
    ++m_streamRequests;
    for (const auto &request : buildStreamRequests(m_vehicle.target()))
        sendMessage(request);
}

// Detects a restart from the aircraft's time since boot. After 500,000 a value of 499,500 is only
// late, while 3,000 is a restart. Zero is ignored and leaves the last value standing.
void MavLink::noteBootTime(uint32_t bootMs)
{
    if (bootMs == 0)
        return;
    // A clock more than a second behind the last one seen is a restart;
    // small steps back are datagrams out of order.
    const bool restarted = m_bootMs && bootMs + 1000 < *m_bootMs;
    // Replaced before heardAnew(), also when the clock went back, so one restart is acted on once.
    m_bootMs = bootMs;
    if (restarted && m_state == Connected)
        heardAnew();
}

void MavLink::heardAnew()
{
    requestStreams();
    // During an upload no reading is begun here, as the end of the upload starts one itself.
    if (!m_route.isSending())
        readBackRoute();
}

void MavLink::setState(int state)
{
    // Slots hear of real changes only, so setting the same state again is harmless.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void MavLink::fail(const QString &text)
{
    // The text is set after close(), so it stands whatever close() does to it. The signal is then
    // emitted directly, because setState() would stay silent for a link already closed.
    close();
    m_lastError = text;
    emit stateChanged();
}

// Nothing matches before the first vehicle heartbeat, so earlier frames of other kinds are
// ignored.
bool MavLink::fromVehicle(const MavlinkFrame &frame, bool anyComponent) const
{
    return m_heard && frame.systemId == m_vehicle.sysId && (anyComponent || frame.componentId == m_vehicle.compId);
}

void MavLink::handleBytes(const QByteArray &bytes)
{
    // The parser is a member, so a frame split over two calls is put together.
    m_parser.feed(bytes.constData(), static_cast<size_t>(bytes.size()));
    bool changed = false;
    for (const MavlinkFrame &frame : m_parser.takeFrames()) {
        if (m_state == Closed)
            break; // a slot closed the link while this batch was handled
        // handleFrame() stands first on purpose: the other way round, || would skip the remaining
        // frames after the first change. The listeners get one telemetry signal per batch.
        changed = handleFrame(frame) || changed;
    }
    if (changed && m_state != Closed)
        emit telemetry();
}

// Returns whether the vehicle's state took something in, which decides if telemetry is emitted.
bool MavLink::handleFrame(const MavlinkFrame &frame)
{
    // Adopting the datagram's sender as the peer happens before any reply to
    // the frame is sent, and only for a frame of the followed vehicle.
    auto adoptDatagramSender = [this] {
        if (m_datagramPending && m_transport == UdpListen) {
            // The writer is told only when the sender differs, for example after the aircraft's
            // port has changed.
            if (!m_peerKnown || m_peerAddress != m_datagramAddress || m_peerPort != m_datagramPort)
                m_writer.setPeer(m_datagramAddress.toIPv4Address(), m_datagramPort);
            m_peerAddress = m_datagramAddress;
            m_peerPort = m_datagramPort;
            m_peerKnown = true;
        }
    };
    const MavlinkMessage message = decodeMavlinkMessage(frame);
    if (!message)
        return false;
    // Wall time is for the vehicle's record; the link's ages use steadyMs(), which a change of the
    // system clock does not move.
    const qint64 now = m_clock.wallMs();
    if (const auto *hb = std::get_if<MavHeartbeat>(&*message)) {
        if (!isVehicleHeartbeat(*hb))
            return false;
        // Once a vehicle is followed, heartbeats of other systems or components are ignored, so
        // two aircraft on one port do not mix.
        if (m_heard && !fromVehicle(frame, false))
            return false;
        if (!m_heard)
            m_receiver.follow(frame.systemId, frame.componentId);
        m_heard = true;
        m_lastHeard = m_clock.steadyMs();
        adoptDatagramSender();
        // Applied before heardAnew(), which addresses its requests to m_vehicle.target().
        m_vehicle.apply(frame, message, now);
        if (m_state != Connected) {
            // The first heartbeat, or the first after Lost: the vehicle is
            // heard anew and may have restarted with its streams off.
            setState(Connected);
            // A slot of stateChanged may have closed the link just now.
            if (m_state == Connected)
                heardAnew();
        }
        return true;
    }
    // Gimbal messages may come from another component of the same system, so only the system id is
    // compared for them.
    const bool gimbal = frame.messageId == 265 || frame.messageId == 285;
    if (!fromVehicle(frame, gimbal))
        return false;
    adoptDatagramSender();
    // Picks the handler by message type at compile time. Types without a branch pass through and
    // are only applied to m_vehicle below.
    std::visit(
        [&](const auto &m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, MavCommandAck>) {
                handleCommandAck(m);
            } else if constexpr (std::is_same_v<T, MavMissionRequest>) {
                if (auto reply = m_route.onRequest(m)) {
                    sendMissionStep(*reply, m_routeTimer);
                    emit routeProgress(static_cast<int>(m_route.progress()), static_cast<int>(m_route.itemCount()));
                }
            } else if constexpr (std::is_same_v<T, MavMissionAck>) {
                // Remembered because onAck() may end the upload; comparing before and after finds
                // the one ack that did, and the finishing steps run once.
                const bool wasSending = m_route.isSending();
                // An answer addressed to another station is never this upload's.
                const bool toThisStation = m.targetSystem == 0 || m.targetSystem == MavlinkSender{}.systemId;
                if (toThisStation)
                    m_route.onAck(m);
                if (wasSending && !m_route.isSending()) {
                    m_routeTimer.stop();
                    m_routeLimitTimer.stop();
                    m_exchangeEndedAt = m_clock.steadyMs();
                    if (m_route.state() == RouteUpload::Done) {
                        // The new mission's id, when the aircraft gives one; else
                        // the next id it streams is this upload's.
                        if (m.opaqueId != 0)
                            m_missionId = m.opaqueId;
                        // With an id of 77 the mission is known at once and nothing is pending;
                        // with 0 the flag marks the next streamed id as this upload's.
                        m_ownUploadPending = m.opaqueId == 0;
                        emit routeFinished(true, QString());
                    } else {
                        emit routeFinished(false, QString::fromStdString(m_route.message()));
                    }
                    // Whatever the answer, what the aircraft now holds is read back.
                    if (m_state == Connected)
                        readBackRoute();
                } else if (!wasSending) {
                    // No upload was running, so the ack is only noted, along with whether it was
                    // meant for this station.
                    noteMissionAck(m, toThisStation);
                }
            } else if constexpr (std::is_same_v<T, MavMissionCount> || std::is_same_v<T, MavMissionItem>) {
                const bool wasReading = m_readBack.isReading();
                std::optional<MavlinkOutMessage> next;
                if constexpr (std::is_same_v<T, MavMissionCount>) {
                    // A count is an answer only while reading; otherwise it is passed on as news
                    // about the aircraft's mission.
                    if (wasReading)
                        next = m_readBack.onCount(m);
                    else
                        noteMissionCount(m);
                } else {
                    next = m_readBack.onItem(m);
                }
                if (next)
                    sendMissionStep(*next, m_readTimer);
                // The last item, or a count that ends the exchange, is recognised by the same
                // before and after comparison as in the upload.
                if (wasReading && !m_readBack.isReading())
                    finishReadBack();
            } else if constexpr (std::is_same_v<T, MavMissionCurrent>) {
                noteMissionCurrent(m);
            } else if constexpr (std::is_same_v<T, MavSystemTime>) {
                // Several message types carry the time since boot, so a restart shows with
                // whichever of them the aircraft streams.
                noteBootTime(m.bootMs);
            } else if constexpr (std::is_same_v<T, MavAttitude> || std::is_same_v<T, MavGlobalPosition>) {
                noteBootTime(m.bootMs);
            } else if constexpr (std::is_same_v<T, MavMissionItemReached>) {
                emit missionReached(m.sequence);
            } else if constexpr (std::is_same_v<T, MavStatusText>) {
                emit statusText(m.severity, QString::fromUtf8(m.text.data(), static_cast<qsizetype>(m.text.size())));
            }
        },
        *message);
    // A slot called above may have closed the link, and the vehicle must not take in a frame after
    // that.
    if (m_state == Closed)
        return false;
    // Only frames that m_vehicle takes in count as telemetry. Heartbeats returned earlier, so they
    // cannot hide that the streams are off.
    if (m_vehicle.apply(frame, message, now)) {
        m_lastStreamMessage = m_clock.steadyMs();
        return true;
    }
    return false;
}

} // namespace vesk::uas
