#pragma once

#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace vesk::ui::kit {

// The chat box a pane keeps for when the window carries no chat of its
// own: a read-only log of at most `maxLines` lines (120 to 200 px high,
// interface font 12 px) over a row of the message field, showing
// `placeholder`, and its "Send" button. The box is a hidden child of
// `owner`; the pane places or shows it and connects the send.
struct ChatBox {
    QWidget *box = nullptr;
    QPlainTextEdit *log = nullptr;
    QLineEdit *input = nullptr;
    QPushButton *send = nullptr;
};
ChatBox makeChatBox(QWidget *owner, int maxLines, const QString &placeholder, const QString &sendText);
// Adds `text` as the log's last lines and scrolls the log to them.
void appendToChat(const ChatBox &chat, const QString &text);

} // namespace vesk::ui::kit
