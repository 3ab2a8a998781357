// The Team Sync pane's exchange side: its own chat box, and the redraws of
// what the model marked.
#include "app/sync/ui/TeamSyncPane.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace vesk::app::sync::ui {

void TeamSyncPane::scheduleRefresh()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void TeamSyncPane::flushRefresh()
{
    m_refreshTimer.stop();
    m_model->logDropped();
    const auto [members, objects] = m_model->takeDirty();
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
    m_model->markObjectsDirty();
    QTimer::singleShot(0, this, [this] {
        if (!m_model->objectsDirty() || m_refreshTimer.isActive())
            return; // the next refresh takes them
        m_model->takeObjectsDirty();
        refreshTeamObjects();
    });
}

bool TeamSyncPane::sendChatText(const QString &text)
{
    if (!sendChat(text))
        return false;
    appendChatLine(QString::fromStdString(session()->name()), text.trimmed());
    return true;
}

void TeamSyncPane::sendChatInput()
{
    const TeamSyncHooks &hooks = m_model->hooks();
    const bool sent = hooks.sendChat ? hooks.sendChat(m_chatBox.input->text()) : sendChatText(m_chatBox.input->text());
    if (sent)
        m_chatBox.input->clear();
}

void TeamSyncPane::appendChatLine(const QString &name, const QString &text)
{
    if (text.isEmpty())
        return;
    const QString time = QDateTime::fromMSecsSinceEpoch(m_model->now()).toString(QStringLiteral("HH:mm"));
    vesk::ui::kit::appendToChat(m_chatBox, QStringLiteral("%1  %2: %3").arg(time, name, text));
}

void TeamSyncPane::updateChatInput()
{
    const TeamSyncHooks &hooks = m_model->hooks();
    const bool can = m_model->linkOpen() || (hooks.anyTeamLinkOn && hooks.anyTeamLinkOn()) || (inSession() && !hooks.sendChat);
    m_chatBox.input->setEnabled(can);
    m_chatBox.send->setEnabled(can);
    m_chatBox.input->setPlaceholderText(can ? tr("Message the team")
                                            : tr("Join a session, or turn on nearby TAK, to message people"));
}

} // namespace vesk::app::sync::ui
