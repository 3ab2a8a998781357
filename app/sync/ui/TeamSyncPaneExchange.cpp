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
    if (syncHelloDue(m_session->newMember(), nowMs, m_lastHelloAnswer)) {
        m_lastHelloAnswer = nowMs;
        sendMessage(m_session->helloMessage());
    }
    if (!event) {
        // A newcomer turned away by the member bound is logged at the next redraw.
        if (m_session->members().refusedNewcomers() != m_membersRefusedLogged)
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
    if (const auto same = m_sharedIndex.find(id); same != m_sharedIndex.end()) {
        m_sharedItems[same->second] = std::move(event.item);
    } else if (m_sharedItems.size() < kMaxSharedItems) {
        m_sharedIndex.emplace(id, m_sharedItems.size());
        m_sharedItems.push_back(std::move(event.item));
    } else {
        ++m_itemsRefused;
        scheduleRefresh(false, false);
        return;
    }
    scheduleRefresh(false, true);
}

void TeamSyncPane::dropItem(const std::string &id)
{
    // Removing keeps the arrival order of the others; only a known id pays
    // for the renumbering.
    if (const auto known = m_sharedIndex.find(id); known != m_sharedIndex.end()) {
        const std::size_t at = known->second;
        m_sharedIndex.erase(known);
        m_sharedItems.erase(m_sharedItems.begin() + static_cast<std::ptrdiff_t>(at));
        for (std::size_t i = at; i < m_sharedItems.size(); ++i)
            m_sharedIndex[m_sharedItems[i]["id"].get<std::string>()] = i;
    }
    scheduleRefresh(false, true);
}

void TeamSyncPane::scheduleRefresh(bool members, bool objects)
{
    m_membersDirty = m_membersDirty || members;
    m_objectsDirty = m_objectsDirty || objects;
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void TeamSyncPane::flushRefresh()
{
    m_refreshTimer.stop();
    logDropped();
    const bool members = m_membersDirty;
    const bool objects = m_objectsDirty;
    m_membersDirty = false;
    m_objectsDirty = false;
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
    m_objectsDirty = true;
    QTimer::singleShot(0, this, [this] {
        if (!m_objectsDirty || m_refreshTimer.isActive())
            return; // the next refresh takes them
        m_objectsDirty = false;
        refreshTeamObjects();
    });
}

void TeamSyncPane::logDropped()
{
    if (!m_hooks.log)
        return;
    if (m_session && m_session->members().refusedNewcomers() > m_membersRefusedLogged) {
        m_hooks.log(QStringLiteral("[sync] member list full at %1 members: %2 newcomers not added")
                        .arg(SyncMembers::kMaxMembers)
                        .arg(m_session->members().refusedNewcomers() - m_membersRefusedLogged));
        m_membersRefusedLogged = m_session->members().refusedNewcomers();
    }
    if (m_itemsRefused > m_itemsRefusedLogged) {
        m_hooks.log(QStringLiteral("[sync] shared items full at %1: %2 new items not kept")
                        .arg(kMaxSharedItems)
                        .arg(m_itemsRefused - m_itemsRefusedLogged));
        m_itemsRefusedLogged = m_itemsRefused;
    }
    if (m_chatDropped > 0) {
        m_hooks.log(QStringLiteral("[sync] chat faster than %1 lines a second: %2 lines dropped")
                        .arg(kMaxChatLinesPerSecond)
                        .arg(m_chatDropped));
        m_chatDropped = 0;
    }
}

bool TeamSyncPane::chatWithinRate()
{
    const qint64 nowMs = now();
    if (m_chatWindowStart == 0 || nowMs - m_chatWindowStart >= 1000 || nowMs < m_chatWindowStart) {
        m_chatWindowStart = nowMs;
        m_chatInWindow = 0;
    }
    if (m_chatInWindow >= kMaxChatLinesPerSecond) {
        ++m_chatDropped;
        scheduleRefresh(false, false);
        return false;
    }
    ++m_chatInWindow;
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
