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
    const int verdict = m_readBack.state() == MissionReadBack::Done ? m_readBack.verdict() : MissionReadBack::Unknown;
    emit routeChecked(verdict, QString::fromStdString(m_readBack.message()));
}

} // namespace vesk::uas
