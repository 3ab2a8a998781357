// Commands sent one at a time and acknowledged, and the route sent to the
// vehicle and read back from it.

#include "uas/MavLink.h"

#include "uas/VehicleCommands.h"

#include <algorithm>

namespace vesk::uas {

bool MavLink::sendCommands(std::vector<MavlinkOutMessage> messages, const QString &label)
{
    if (m_state != Connected || messages.empty())
        return false;
    m_commandTimer.stop();
    m_pauseTimer.stop();
    m_queue.assign(std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
    m_commandLabel = label;
    sendNext();
    return true;
}

void MavLink::sendNext()
{
    m_inProgress = false;
    if (m_queue.empty()) {
        emit commandFinished(m_commandLabel, true, QString());
        return;
    }
    const MavlinkOutMessage &front = m_queue.front();
    sendMessage(front);
    if (front.expectsAck) {
        m_attempts = 1;
        m_commandTimer.start(m_timings.commandAnswerMs);
    } else {
        m_pauseTimer.start(m_timings.pauseMs);
    }
}

void MavLink::popUnacknowledged()
{
    if (m_queue.empty() || m_queue.front().expectsAck)
        return;
    m_queue.pop_front();
    sendNext();
}

void MavLink::handleCommandAck(const MavCommandAck &ack)
{
    if (m_queue.empty() || !m_queue.front().expectsAck || ack.command != m_queue.front().command)
        return;
    if (ack.result == 5) {
        m_inProgress = true;
        m_commandTimer.start(m_timings.inProgressMs);
        return;
    }
    m_commandTimer.stop();
    if (ack.result == 0) {
        m_queue.pop_front();
        sendNext();
        return;
    }
    m_queue.clear();
    m_inProgress = false;
    emit commandFinished(m_commandLabel, false,
                         QStringLiteral("The aircraft said: %1.").arg(QString::fromStdString(commandResultText(ack.result))));
}

void MavLink::commandTimedOut()
{
    if (m_queue.empty())
        return;
    if (!m_inProgress && m_attempts < 3) {
        ++m_attempts;
        MavlinkOutMessage &front = m_queue.front();
        if (front.id == 76 && front.payload.size() > 32)
            front.payload[32] = static_cast<uint8_t>(m_attempts - 1);
        sendMessage(front);
        m_commandTimer.start(m_timings.commandAnswerMs);
        return;
    }
    m_queue.clear();
    m_inProgress = false;
    emit commandFinished(m_commandLabel, false, QStringLiteral("The aircraft did not answer."));
}

bool MavLink::startRoute(std::vector<MissionItem> items)
{
    if (m_state != Connected || m_route.isSending())
        return false;
    // A read-back in progress gives way; a fresh one follows the upload.
    if (m_readBack.isReading()) {
        m_readTimer.stop();
        m_readLimitTimer.stop();
        m_readBack.abandon("A new upload replaced the read-back.");
    }
    m_readAgain = false;
    m_idMovedWhileReading = false;
    auto first = m_route.start(m_vehicle.target(), std::move(items));
    if (!first) {
        emit routeFinished(false, QString::fromStdString(m_route.message()));
        return false;
    }
    m_uploaded = m_route.items();
    sendMissionStep(*first, m_routeTimer);
    m_routeLimitTimer.start(m_timings.routeLimitMs);
    emit routeProgress(0, static_cast<int>(m_route.itemCount()));
    return true;
}

void MavLink::sendMissionStep(const MavlinkOutMessage &message, QTimer &answerTimer)
{
    sendMessage(message);
    answerTimer.start(m_timings.routeAnswerMs);
}

void MavLink::routeTimedOut()
{
    if (auto again = m_route.onTimeout()) {
        sendMissionStep(*again, m_routeTimer);
        return;
    }
    if (m_route.state() == RouteUpload::Failed) {
        m_routeLimitTimer.stop();
        emit routeFinished(false, QString::fromStdString(m_route.message()));
        if (m_state == Connected)
            readBackRoute();
    }
}

void MavLink::routeLimitReached()
{
    if (!m_route.isSending())
        return;
    m_routeTimer.stop();
    m_route.abandon(QStringLiteral("The autopilot did not take the route within %1 s.")
                        .arg(std::max(1, m_timings.routeLimitMs / 1000))
                        .toStdString());
    emit routeFinished(false, QString::fromStdString(m_route.message()));
    if (m_state == Connected)
        readBackRoute();
}

bool MavLink::readBackRoute()
{
    if (m_state != Connected || m_route.isSending())
        return false;
    sendMissionStep(m_readBack.start(m_vehicle.target(), m_uploaded), m_readTimer);
    m_readLimitTimer.start(m_timings.routeLimitMs);
    return true;
}

void MavLink::readBackTimedOut()
{
    if (auto again = m_readBack.onTimeout()) {
        sendMissionStep(*again, m_readTimer);
        return;
    }
    if (!m_readBack.isReading())
        finishReadBack();
}

void MavLink::finishReadBack()
{
    m_readTimer.stop();
    m_readLimitTimer.stop();
    m_exchangeEndedAt = m_clock.steadyMs();
    const bool done = m_readBack.state() == MissionReadBack::Done;
    if (done) {
        m_countRead = m_readBack.count();
        // The id the aircraft gave with its count is the id of what was read;
        // a streamed id that moved away from it while reading is read again.
        const uint32_t counted = m_readBack.missionId();
        if (counted != 0) {
            m_missionId = counted;
            m_ownUploadPending = false;
            if (m_idMovedWhileReading && m_streamedId && *m_streamedId != counted)
                m_readAgain = true;
        } else if (m_idMovedWhileReading) {
            m_missionId = m_streamedId;
            m_readAgain = true;
        }
    } else if (m_idMovedWhileReading) {
        m_missionId = m_streamedId;
    }
    m_idMovedWhileReading = false;
    const int verdict = done ? m_readBack.verdict() : MissionReadBack::Unknown;
    emit routeChecked(verdict, QString::fromStdString(m_readBack.message()));
    // A change noticed while this reading ran is read now: what was read may
    // be the mission from before it.
    if (m_readAgain && m_state == Connected && !m_readBack.isReading()) {
        m_readAgain = false;
        missionChangedAboard();
    }
}

void MavLink::missionChangedAboard()
{
    // This station's own upload replaces whatever is aboard, and is read back.
    if (m_state != Connected || m_route.isSending())
        return;
    if (m_readBack.isReading()) {
        m_readAgain = true;
        return;
    }
    emit missionChanged();
    readBackRoute();
}

void MavLink::noteMissionAck(const MavMissionAck &ack, bool toThisStation)
{
    if (ack.missionType != 0)
        return;
    // An answer to this station while no upload of its own runs: an accepted
    // one ends another station's upload under the same ids; a refusal may be a
    // late answer to this station's last exchange, and counts only apart from it.
    if (toThisStation && ack.result != 0) {
        const qint64 now = m_clock.steadyMs();
        if (m_readBack.isReading() || (m_exchangeEndedAt >= 0 && now - m_exchangeEndedAt < m_timings.routeAnswerMs))
            return;
    }
    if (ack.opaqueId != 0)
        m_missionId = ack.opaqueId;
    missionChangedAboard();
}

void MavLink::noteMissionCount(const MavMissionCount &count)
{
    // A count this station did not ask for answers another station's reading.
    if (count.missionType != 0 || m_route.isSending() || count.count >= MissionReadBack::countLimit)
        return;
    const bool otherId = count.opaqueId != 0 && m_missionId && count.opaqueId != *m_missionId;
    const bool otherCount = m_countRead && count.count != *m_countRead;
    if (count.opaqueId != 0)
        m_missionId = count.opaqueId;
    if (otherId || otherCount)
        missionChangedAboard();
}

bool MavLink::totalAgrees(uint16_t total) const
{
    if (!m_countRead)
        return true;
    // 65,535 is "no mission"; an autopilot that keeps its home in item 0
    // leaves it out of the total.
    if (total == 65535)
        return *m_countRead <= 1;
    return total == *m_countRead || std::size_t(total) + 1 == *m_countRead;
}

void MavLink::noteMissionCurrent(const MavMissionCurrent &current)
{
    bool changed = false;
    if (current.missionId != 0 && !m_route.isSending()) {
        m_streamedId = current.missionId;
        if (m_readBack.isReading()) {
            // Judged when the reading ends, against the id it counted.
            if (m_missionId && *m_missionId != current.missionId && !m_ownUploadPending)
                m_idMovedWhileReading = true;
        } else if (!m_missionId) {
            m_missionId = current.missionId;
        } else if (*m_missionId != current.missionId) {
            m_missionId = current.missionId;
            if (m_ownUploadPending)
                m_ownUploadPending = false;
            else
                changed = true;
        }
    }
    // A total that moves away from the count last read; one that only
    // catches up with it (after this station's own upload) is no change.
    if (current.total && *current.total != 0) {
        const bool moved = m_totalNoted && *m_totalNoted != *current.total;
        m_totalNoted = *current.total;
        if (moved && !m_route.isSending() && !m_readBack.isReading() && !totalAgrees(*current.total))
            changed = true;
    }
    if (changed)
        missionChangedAboard();
}

} // namespace vesk::uas
