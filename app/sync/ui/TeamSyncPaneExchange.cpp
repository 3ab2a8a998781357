// The Team Sync pane's exchange side: what it sends and when, and what it
// does with every text the link brings.
#include "app/sync/ui/TeamSyncPane.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace vesk::app::sync::ui {

bool TeamSyncPane::linkOpen() const { return m_session && m_link->status() == SyncLink::Open; }

bool TeamSyncPane::sendMessage(const SyncMessage &message)
{
    std::string text;
    try {
        text = SyncSession::encodeEnvelope(message);
    } catch (const nlohmann::json::exception &) {
        return false;
    }
    return m_link->send(QString::fromStdString(text));
}

void TeamSyncPane::scheduleSend()
{
    if (linkOpen())
        m_sendTimer.start();
}

void TeamSyncPane::sendState()
{
    if (!linkOpen() || !m_hooks.listItems)
        return;
    const SyncItemChanges changes = m_board.itemsToSend(syncItemsById(m_hooks.listItems()));
    for (const nlohmann::json &item : changes.changed)
        sendMessage(m_session->itemMessage(item));
    for (const std::string &id : changes.removed)
        sendMessage(m_session->deleteMessage(id));
}

void TeamSyncPane::sendPosition()
{
    if (!linkOpen())
        return;
    std::optional<std::pair<double, double>> position;
    if (m_hooks.ownPosition)
        position = m_hooks.ownPosition();
    else if (m_hooks.receiverFix)
        position = m_hooks.receiverFix();
    if (position)
        sendMessage(m_session->positionMessage(position->first, position->second, std::nullopt));
}

void TeamSyncPane::handleText(const QString &text)
{
    if (!m_session)
        return;
    const QByteArray bytes = text.toUtf8();
    std::optional<SyncEvent> event = m_session->handleMessage(std::string_view(bytes.constData(), bytes.size()));
    const qint64 nowMs = now();
    if (m_board.helloDue(m_session->newMember(), nowMs))
        sendMessage(m_session->helloMessage());
    if (!event) {
        // A newcomer turned away by the member bound is logged at the next redraw.
        if (m_board.membersRefusedSinceLogged(m_session->members().refusedNewcomers()))
            scheduleRefresh(false, false);
        return;
    }
    if (std::holds_alternative<SyncMemberEvent>(*event)) {
        scheduleRefresh(true, false);
    } else if (auto *item = std::get_if<SyncItemEvent>(&*event)) {
        takeItem(*item);
    } else if (const auto *removed = std::get_if<SyncDeleteEvent>(&*event)) {
        dropItem(removed->id);
    } else if (const auto *chat = std::get_if<SyncChatEvent>(&*event)) {
        takeChat(chat->chat);
    } else if (const auto *cot = std::get_if<SyncCotEvent>(&*event)) {
        if (m_hooks.log)
            m_hooks.log(QStringLiteral("[sync] detection from %1").arg(QString::fromStdString(cot->peerId)));
    }
}

void TeamSyncPane::takeItem(SyncItemEvent &event)
{
    const std::string id = event.item["id"].get<std::string>();
    // Only a message that names this session may change the user's own
    // assignments; one with an empty session code is shown, never applied.
    const auto sar = event.item.find("sar");
    if (event.inSession && m_hooks.applyItem && sar != event.item.end() && sar->is_object() && m_hooks.applyItem(id, *sar))
        return;
    if (!m_board.takeItem(id, std::move(event.item))) {
        scheduleRefresh(false, false);
        return;
    }
    scheduleRefresh(false, true);
}

void TeamSyncPane::dropItem(const std::string &id)
{
    // Removing keeps the arrival order of the others.
    m_board.dropItem(id);
    scheduleRefresh(false, true);
}

void TeamSyncPane::scheduleRefresh(bool members, bool objects)
{
    m_board.markDirty(members, objects);
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void TeamSyncPane::flushRefresh()
{
    m_refreshTimer.stop();
    logDropped();
    const auto [members, objects] = m_board.takeDirty();
    if (members)
        refreshMembers();
    if (!objects)
        return;
    if (!members) {
        refreshTeamObjects();
        return;
    }
    // Members and items are each rebuilt and handed to the map in a turn of
    // their own, so that a crowd of both never holds the window for the sum.
    m_board.markDirty(false, true);
    QTimer::singleShot(0, this, [this] {
        if (!m_board.objectsDirty() || m_refreshTimer.isActive())
            return; // the next refresh takes them
        m_board.takeObjectsDirty();
        refreshTeamObjects();
    });
}

void TeamSyncPane::logDropped()
{
    if (!m_hooks.log)
        return;
    const SyncBoard::Dropped dropped = m_board.takeDropped(m_session ? m_session->members().refusedNewcomers() : 0);
    if (dropped.members > 0)
        m_hooks.log(QStringLiteral("[sync] member list full at %1 members: %2 newcomers not added")
                        .arg(SyncMembers::kMaxMembers)
                        .arg(dropped.members));
    if (dropped.items > 0)
        m_hooks.log(
            QStringLiteral("[sync] shared items full at %1: %2 new items not kept").arg(kMaxSharedItems).arg(dropped.items));
    if (dropped.chats > 0)
        m_hooks.log(QStringLiteral("[sync] chat faster than %1 lines a second: %2 lines dropped")
                        .arg(kMaxChatLinesPerSecond)
                        .arg(dropped.chats));
}

bool TeamSyncPane::chatWithinRate()
{
    if (!m_board.chatWithinRate(now())) {
        scheduleRefresh(false, false);
        return false;
    }
    return true;
}

void TeamSyncPane::takeChat(const nlohmann::json &chat)
{
    if (!chatWithinRate())
        return;
    const auto text = [&chat](const char *key) -> std::optional<QString> {
        const auto it = chat.find(key);
        if (it == chat.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const std::optional<QString> name = text("name");
    const QString content = text("content").value_or(QString());
    if (m_hooks.chatArrived) {
        m_hooks.chatArrived(name.value_or(QStringLiteral("Team")), content);
        return;
    }
    appendChatLine(name.value_or(QStringLiteral("Unknown")), content);
    if (m_hooks.setStatus)
        m_hooks.setStatus(QStringLiteral("%1: %2").arg(name.value_or(QStringLiteral("Team")), content));
    if (m_hooks.notify)
        m_hooks.notify(name.value_or(QStringLiteral("Team")), content);
}

bool TeamSyncPane::sendChat(const QString &text)
{
    const QString line = text.trimmed();
    if (line.isEmpty() || !linkOpen())
        return false;
    return sendMessage(m_session->chatText(line.toStdString()));
}

bool TeamSyncPane::sendChatText(const QString &text)
{
    if (!sendChat(text))
        return false;
    appendChatLine(QString::fromStdString(m_session->name()), text.trimmed());
    return true;
}

void TeamSyncPane::sendChatInput()
{
    const bool sent = m_hooks.sendChat ? m_hooks.sendChat(m_chatBox.input->text()) : sendChatText(m_chatBox.input->text());
    if (sent)
        m_chatBox.input->clear();
}

void TeamSyncPane::appendChatLine(const QString &name, const QString &text)
{
    if (text.isEmpty())
        return;
    const QString time = QDateTime::fromMSecsSinceEpoch(now()).toString(QStringLiteral("HH:mm"));
    vesk::ui::kit::appendToChat(m_chatBox, QStringLiteral("%1  %2: %3").arg(time, name, text));
}

void TeamSyncPane::updateChatInput()
{
    const bool can = linkOpen() || (m_hooks.anyTeamLinkOn && m_hooks.anyTeamLinkOn()) || (m_session && !m_hooks.sendChat);
    m_chatBox.input->setEnabled(can);
    m_chatBox.send->setEnabled(can);
    m_chatBox.input->setPlaceholderText(can ? tr("Message the team")
                                            : tr("Join a session, or turn on nearby TAK, to message people"));
}

} // namespace vesk::app::sync::ui
