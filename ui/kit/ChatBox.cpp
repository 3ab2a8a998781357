/*
 * Assembles the chat widgets under one hidden box and appends text to the log; the returned struct
 * holds plain pointers, and Qt's parent tree owns the widgets.
 */
#include "ui/kit/ChatBox.h"

#include "ui/kit/InterfaceFont.h"
#include "ui/kit/Kit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

namespace vesk::ui::kit {

ChatBox makeChatBox(QWidget *owner, int maxLines, const QString &placeholder, const QString &sendText)
{
    ChatBox chat;
    chat.box = new QWidget(owner);
    // Hidden explicitly, so showing the owner later does not reveal the box.
    chat.box->hide();
    auto *layout = new QVBoxLayout(chat.box);
    chat.log = new QPlainTextEdit;
    chat.log->setReadOnly(true);
    // Past this limit the log drops its oldest lines.
    chat.log->setMaximumBlockCount(maxLines);
    chat.log->setMinimumHeight(120);
    chat.log->setMaximumHeight(200);
    chat.log->setFont(uiFont(12, 400));
    layout->addWidget(chat.log);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(6);
    chat.input = new QLineEdit;
    chat.input->setPlaceholderText(placeholder);
    chat.send = makePointingButton(sendText);
    row->addWidget(chat.input, 1);
    row->addWidget(chat.send);
    layout->addLayout(row);
    return chat;
}

void appendToChat(const ChatBox &chat, const QString &text)
{
    chat.log->appendPlainText(text);
    // Scrolls down even if the user had moved up to read older lines.
    chat.log->verticalScrollBar()->setValue(chat.log->verticalScrollBar()->maximum());
}

} // namespace vesk::ui::kit
