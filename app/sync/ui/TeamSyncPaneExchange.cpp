// The Team Sync pane's exchange side: what it sends and when, and what it
// does with every text the link brings.
#include "app/sync/ui/TeamSyncPane.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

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
    std::map<std::string, nlohmann::json> current = syncItemsById(m_hooks.listItems());
    const SyncItemChanges changes = diffSyncItems(m_lastSent, current);
    for (const nlohmann::json &item : changes.changed)
        sendMessage(m_session->itemMessage(item));
    for (const std::string &id : changes.removed)
        sendMessage(m_session->deleteMessage(id));
    m_lastSent = std::move(current);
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
    if (syncHelloDue(m_session->newMember, nowMs, m_lastHelloAnswer)) {
        m_lastHelloAnswer = nowMs;
        sendMessage(m_session->helloMessage());
    }
    if (!event)
        return;
    if (std::holds_alternative<SyncMemberEvent>(*event)) {
        refreshMembers();
    } else if (auto *item = std::get_if<SyncItemEvent>(&*event)) {
        takeItem(*item);
    } else if (const auto *removed = std::get_if<SyncDeleteEvent>(&*event)) {
        std::erase_if(m_sharedItems, [&](const nlohmann::json &kept) {
            const auto id = kept.find("id");
            return id != kept.end() && id->is_string() && id->get_ref<const std::string &>() == removed->id;
        });
        refreshTeamObjects();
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
    if (event.inSession && m_hooks.applyItem && sar != event.item.end() && sar->is_object()
        && m_hooks.applyItem(id, *sar))
        return;
    const auto same = std::find_if(m_sharedItems.begin(), m_sharedItems.end(), [&](const nlohmann::json &kept) {
        const auto keptId = kept.find("id");
        return keptId != kept.end() && keptId->is_string() && keptId->get_ref<const std::string &>() == id;
    });
    if (same != m_sharedItems.end())
        *same = std::move(event.item);
    else if (m_sharedItems.size() < kMaxSharedItems)
        m_sharedItems.push_back(std::move(event.item));
    else
        return;
    refreshTeamObjects();
}

void TeamSyncPane::takeChat(const nlohmann::json &chat)
{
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
    appendChatLine(QString::fromStdString(m_session->name), text.trimmed());
    return true;
}

void TeamSyncPane::sendChatInput()
{
    const bool sent = m_hooks.sendChat ? m_hooks.sendChat(m_chatInput->text()) : sendChatText(m_chatInput->text());
    if (sent)
        m_chatInput->clear();
}

void TeamSyncPane::appendChatLine(const QString &name, const QString &text)
{
    if (text.isEmpty())
        return;
    const QString time = QDateTime::fromMSecsSinceEpoch(now()).toString(QStringLiteral("HH:mm"));
    m_chatLog->appendPlainText(QStringLiteral("%1  %2: %3").arg(time, name, text));
    m_chatLog->verticalScrollBar()->setValue(m_chatLog->verticalScrollBar()->maximum());
}

void TeamSyncPane::updateChatInput()
{
    const bool can = linkOpen() || (m_hooks.anyTeamLinkOn && m_hooks.anyTeamLinkOn()) || (m_session && !m_hooks.sendChat);
    m_chatInput->setEnabled(can);
    m_sendButton->setEnabled(can);
    m_chatInput->setPlaceholderText(can ? tr("Message the team")
                                       : tr("Join a session, or turn on nearby TAK, to message people"));
}

} // namespace vesk::app::sync::ui
