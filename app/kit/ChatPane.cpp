/*
 * Shows a chat log with a line for writing, and leaves delivery to the function given to the
 * constructor. Text typed goes through sendInput to that function; messages to display come in
 * through addMessage, which formats them with messageHtml. Sending does not itself add to the log,
 * so the owner has to call addMessage for its own messages too. Until the first message a hint
 * fills the place of the log.
 */
#include "app/kit/ChatPane.h"
#include "app/kit/StyleSheet.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/InterfaceFont.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk::app::kit {
namespace {

const QColor kAccent(colours::kAccent);
const QColor kWhite(colours::kText);
const QColor kInk(colours::kInk);

} // namespace

ChatPane::ChatPane(SendFunction send, QWidget *parent) : QWidget(parent), m_send(std::move(send))
{
    setObjectName(QStringLiteral("ChatPane"));
    auto *layout = vesk::ui::kit::makeColumn(this, {0, 0, 0, 0}, 0);

    auto *room = new QWidget;
    room->setObjectName(QStringLiteral("ChatRoom"));
    auto *roomLayout = vesk::ui::kit::makeRow(room, {10, 6, 10, 6}, 8);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("ChatRoomIcon"));
    icon->setPixmap(vesk::ui::kit::tintedIcon(QStringLiteral("groups"), kAccent, kAccent, kAccent)
                        .pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off));
    roomLayout->addWidget(icon);
    auto *title = new QLabel(tr("All Chat Rooms"));
    title->setObjectName(QStringLiteral("ChatRoomTitle"));
    title->setFont(uiFont(12, 600));
    roomLayout->addWidget(title, 1);
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("ChatCount"));
    m_count->setProperty("role", QStringLiteral("caption"));
    m_count->setFont(uiFont(12, 400));
    roomLayout->addWidget(m_count);
    layout->addWidget(room, 0);

    m_log = new QTextBrowser;
    m_log->setObjectName(QStringLiteral("ChatLog"));
    // A click on a link must not make the browser load it, as that would replace the whole
    // conversation.
    m_log->setOpenLinks(false);
    m_log->setOpenExternalLinks(false);
    m_log->setFrameShape(QFrame::NoFrame);
    m_log->setFont(uiFont(12, 400));
    m_log->document()->setDocumentMargin(6);
    // Log and hint have the same stretch and only one is visible at a time, so each fills the free
    // space in its turn.
    m_log->hide();
    layout->addWidget(m_log, 1);

    m_hint = new QLabel(tr("No messages yet.\nMessages from Team Sync, nearby TAK devices and a TAK server all "
                           "arrive here."));
    m_hint->setObjectName(QStringLiteral("ChatHint"));
    m_hint->setProperty("role", QStringLiteral("hint"));
    m_hint->setFont(uiFont(12, 400));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_hint->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(m_hint, 1);

    auto *compose = new QWidget;
    compose->setObjectName(QStringLiteral("ChatCompose"));
    auto *composeLayout = vesk::ui::kit::makeRow(compose, {8, 6, 8, 6}, 6);
    m_input = new QLineEdit;
    m_input->setObjectName(QStringLiteral("ChatInput"));
    m_input->setPlaceholderText(tr("Message everyone connected"));
    composeLayout->addWidget(m_input, 1);
    m_sendButton = new QToolButton;
    m_sendButton->setObjectName(QStringLiteral("ChatSend"));
    m_sendButton->setIcon(vesk::ui::kit::tintedIcon(QStringLiteral("send"), kInk, kInk, kInk));
    m_sendButton->setIconSize(QSize(16, 16));
    m_sendButton->setFixedSize(28, 28);
    m_sendButton->setToolTip(tr("Send  \u00b7  Enter"));
    m_sendButton->setCursor(Qt::PointingHandCursor);
    composeLayout->addWidget(m_sendButton, 0);
    layout->addWidget(compose, 0);

    // The button and the Enter key share one slot, so both follow the same rules for empty text
    // and for clearing.
    connect(m_sendButton, &QToolButton::clicked, this, &ChatPane::sendInput);
    connect(m_input, &QLineEdit::returnPressed, this, &ChatPane::sendInput);
    // Gives the count label its first text, so it must follow the creation of m_count.
    setConnected(0);
}

// Releases the function and whatever it captured before the base class deletes the child widgets.
ChatPane::~ChatPane() { m_send = nullptr; }

void ChatPane::sendInput()
{
    // Outer white space is cut: "  hi " is sent as "hi", and a line of blanks is not sent at all.
    const QString text = m_input->text().trimmed();
    if (text.isEmpty() || !m_send)
        return;
    // The call runs on a copy, so the function stays alive until it returns even if m_send is
    // reset meanwhile.
    const SendFunction send = m_send;
    // The line is cleared only when the function reports success; otherwise the text stays and can
    // be sent again.
    if (send(text))
        m_input->clear();
}

// Builds one message as a one-cell table, whose background gives a full-width band; own messages
// get the selected band and an accent name. time is inserted as given, and addMessage passes hours
// and minutes such as 14:05.
QString ChatPane::messageHtml(const QString &from, const QString &text, bool own, const QString &time)
{
    const QString band = QColor(own ? colours::kSelected : colours::kRaised).name();
    const QString sender = (own ? kAccent : kWhite).name();
    // Escaping comes before the line breaks are added, or the <br> tags would be escaped too and
    // shown as text.
    QString body = text.toHtmlEscaped();
    body.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    // All seven values go into one arg call, which fills the places in a single pass. With chained
    // calls a message containing "%1" would have its own text replaced by a later value.
    return QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"6\" bgcolor=\"%1\"><tr><td>"
                          "<span style=\"color:%2; font-weight:600;\">%3</span>&nbsp;&nbsp;"
                          "<span style=\"color:%4;\">%5</span><br><span style=\"color:%6;\">%7</span>"
                          "</td></tr></table>")
        .arg(band, sender, from.toHtmlEscaped(), QColor(colours::kMuted).name(), time, kWhite.name(), body);
}

void ChatPane::addMessage(const QString &from, const QString &text, bool own)
{
    // Hiding and showing again does no harm, so this runs for each message without checking for
    // the first.
    m_hint->hide();
    m_log->show();
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
    m_log->append(messageHtml(from, text, own, time));
    // Moves to the end after the append, when the maximum takes in the new message; this also
    // brings back a reader who had scrolled up.
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

// Only a count of 1 has its own text; 0 gives "0 connected".
void ChatPane::setConnected(int count) { m_count->setText(count == 1 ? tr("1 connected") : tr("%1 connected").arg(count)); }

void ChatPane::focusInput() { m_input->setFocus(Qt::OtherFocusReason); }

} // namespace vesk::app::kit
