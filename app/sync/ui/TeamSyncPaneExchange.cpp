// The Team Sync pane's exchange side: what it sends and when, and what it
// does with every text the link brings.
#include "app/sync/ui/TeamSyncPane.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace vesk::app {

bool TeamSyncPane::linkOpen() const { return session_ && link_->status() == SyncLink::Open; }

bool TeamSyncPane::sendMessage(const SyncMessage &message)
{
    std::string text;
    try {
        text = SyncSession::encodeEnvelope(message);
    } catch (const nlohmann::json::exception &) {
        return false;
    }
    return link_->send(QString::fromStdString(text));
}

void TeamSyncPane::scheduleSend()
{
    if (linkOpen())
        sendTimer_.start();
}

void TeamSyncPane::sendState()
{
    if (!linkOpen() || !hooks_.listItems)
        return;
    std::map<std::string, nlohmann::json> current = syncItemsById(hooks_.listItems());
    const SyncItemChanges changes = diffSyncItems(lastSent_, current);
    for (const nlohmann::json &item : changes.changed)
        sendMessage(session_->itemMessage(item));
    for (const std::string &id : changes.removed)
        sendMessage(session_->deleteMessage(id));
    lastSent_ = std::move(current);
}

void TeamSyncPane::sendPosition()
{
    if (!linkOpen())
        return;
    std::optional<std::pair<double, double>> position;
    if (hooks_.ownPosition)
        position = hooks_.ownPosition();
    else if (hooks_.receiverFix)
        position = hooks_.receiverFix();
    if (position)
        sendMessage(session_->positionMessage(position->first, position->second, std::nullopt));
}

void TeamSyncPane::handleText(const QString &text)
{
    if (!session_)
        return;
    const QByteArray bytes = text.toUtf8();
    std::optional<SyncEvent> event = session_->handleMessage(std::string_view(bytes.constData(), bytes.size()));
    const qint64 nowMs = now();
    if (syncHelloDue(session_->newMember, nowMs, lastHelloAnswer_)) {
        lastHelloAnswer_ = nowMs;
        sendMessage(session_->helloMessage());
    }
    if (!event)
        return;
    if (std::holds_alternative<SyncMemberEvent>(*event)) {
        refreshMembers();
    } else if (auto *item = std::get_if<SyncItemEvent>(&*event)) {
        takeItem(*item);
    } else if (const auto *removed = std::get_if<SyncDeleteEvent>(&*event)) {
        std::erase_if(sharedItems_, [&](const nlohmann::json &kept) {
            const auto id = kept.find("id");
            return id != kept.end() && id->is_string() && id->get_ref<const std::string &>() == removed->id;
        });
        refreshTeamObjects();
    } else if (const auto *chat = std::get_if<SyncChatEvent>(&*event)) {
        takeChat(chat->chat);
    } else if (const auto *cot = std::get_if<SyncCotEvent>(&*event)) {
        if (hooks_.log)
            hooks_.log(QStringLiteral("[sync] detection from %1").arg(QString::fromStdString(cot->peerId)));
    }
}

void TeamSyncPane::takeItem(SyncItemEvent &event)
{
    const std::string id = event.item["id"].get<std::string>();
    // Only a message that names this session may change the user's own
    // assignments; one with an empty session code is shown, never applied.
    const auto sar = event.item.find("sar");
    if (event.inSession && hooks_.applyItem && sar != event.item.end() && sar->is_object()
        && hooks_.applyItem(id, *sar))
        return;
    const auto same = std::find_if(sharedItems_.begin(), sharedItems_.end(), [&](const nlohmann::json &kept) {
        const auto keptId = kept.find("id");
        return keptId != kept.end() && keptId->is_string() && keptId->get_ref<const std::string &>() == id;
    });
    if (same != sharedItems_.end())
        *same = std::move(event.item);
    else if (sharedItems_.size() < kMaxSharedItems)
        sharedItems_.push_back(std::move(event.item));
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
    if (hooks_.chatArrived) {
        hooks_.chatArrived(name.value_or(QStringLiteral("Team")), content);
        return;
    }
    appendChatLine(name.value_or(QStringLiteral("Unknown")), content);
    if (hooks_.setStatus)
        hooks_.setStatus(QStringLiteral("%1: %2").arg(name.value_or(QStringLiteral("Team")), content));
    if (hooks_.notify)
        hooks_.notify(name.value_or(QStringLiteral("Team")), content);
}

bool TeamSyncPane::sendChat(const QString &text)
{
    const QString line = text.trimmed();
    if (line.isEmpty() || !linkOpen())
        return false;
    return sendMessage(session_->chatText(line.toStdString()));
}

bool TeamSyncPane::sendChatText(const QString &text)
{
    if (!sendChat(text))
        return false;
    appendChatLine(QString::fromStdString(session_->name), text.trimmed());
    return true;
}

void TeamSyncPane::sendChatInput()
{
    const bool sent = hooks_.sendChat ? hooks_.sendChat(chatInput_->text()) : sendChatText(chatInput_->text());
    if (sent)
        chatInput_->clear();
}

void TeamSyncPane::appendChatLine(const QString &name, const QString &text)
{
    if (text.isEmpty())
        return;
    const QString time = QDateTime::fromMSecsSinceEpoch(now()).toString(QStringLiteral("HH:mm"));
    chatLog_->appendPlainText(QStringLiteral("%1  %2: %3").arg(time, name, text));
    chatLog_->verticalScrollBar()->setValue(chatLog_->verticalScrollBar()->maximum());
}

void TeamSyncPane::updateChatInput()
{
    const bool can = linkOpen() || (hooks_.anyTeamLinkOn && hooks_.anyTeamLinkOn()) || (session_ && !hooks_.sendChat);
    chatInput_->setEnabled(can);
    sendButton_->setEnabled(can);
    chatInput_->setPlaceholderText(can ? tr("Message the team")
                                       : tr("Join a session, or turn on nearby TAK, to message people"));
}

} // namespace vesk::app
