// The chat page: the server's chat of the last seven days, oldest first,
// and a line to send a message into a room through the server.
#include "app/server/ui/ServerPageFactories.h"

#include "ui/kit/Icons.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerPage.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk::app::server::ui {
namespace {

// Loads up to 500 chat messages, sorts them by time and rebuilds a four-column list from them, and
// posts what is typed below that list. This label stands on screen for an empty "to" in both
// directions: a row without a room shows it, and send turns it back into empty text. Clicking a
// row copies its room into the room box, so the next message goes there. A sent message is not
// added to the list directly; it appears once a later refresh brings it back from the server.
const QString kAllRooms = QStringLiteral("All Chat Rooms");

class ChatPage : public ServerPage {
public:
    ChatPage(ServerSession *session, const ServerDialogs &dialogs)
        : ServerPage(session, dialogs,
                     QStringLiteral("The server's chat from the last seven days. Messages you send here "
                                    "go to everyone in the room, as they do from ATAK."))
    {
        setObjectName(QStringLiteral("ChatPage"));
        addRefreshButton();
        messages = new QTreeWidget;
        messages->setObjectName(QStringLiteral("ChatMessages"));
        messages->setColumnCount(4);
        messages->setHeaderLabels(
            {QStringLiteral("When"), QStringLiteral("From"), QStringLiteral("Room"), QStringLiteral("Message")});
        messages->setRootIsDecorated(false);
        messages->setWordWrap(true);
        messages->setAlternatingRowColors(true);
        content->addWidget(messages, 1);

        auto *row = new QHBoxLayout;
        room = new QLineEdit(kAllRooms);
        room->setObjectName(QStringLiteral("ChatRoom"));
        room->setMaximumWidth(170);
        message = new QLineEdit;
        message->setObjectName(QStringLiteral("ChatMessage"));
        message->setPlaceholderText(QStringLiteral("Message"));
        auto *sendButton = new QPushButton(QStringLiteral("Send"));
        sendButton->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("send")));
        sendButton->setProperty("role", QStringLiteral("primary"));
        row->addWidget(room, 0);
        row->addWidget(message, 1);
        row->addWidget(sendButton, 0);
        content->addLayout(row, 0);

        connect(sendButton, &QPushButton::clicked, this, [this] { send(); });
        connect(message, &QLineEdit::returnPressed, this, [this] { send(); });
        // Column 2 is the Room column. A message to everyone carries the kAllRooms label there, so
        // clicking it puts back the exact text that send compares with.
        connect(messages, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item, int) {
            if (item && !item->text(2).isEmpty())
                room->setText(item->text(2));
        });
    }

    void refresh() override
    {
        // 604800 seconds are 7 * 24 * 3600, the seven days that the page's description and the
        // text for an empty list name; change all three together.
        call(QStringLiteral("GET"), QStringLiteral("/api/cot/history?type=b-t-f&limit=500&secago=604800"),
             QJsonValue(QJsonValue::Null), [this](const ServerReply &reply) { showHistory(reply); });
    }

    void showHistory(const ServerReply &reply)
    {
        // After a failed request the list keeps the rows it had.
        if (!reply.ok())
            return;
        // Holds the parsed time beside its row, so that each time is parsed once and not again in
        // every comparison of the sort.
        struct Message {
            QDateTime time;
            QJsonObject row;
        };
        std::vector<Message> list;
        const QJsonArray array = reply.json.array();
        list.reserve(size_t(array.size()));
        for (const QJsonValue &element : array) {
            const QJsonObject o = element.toObject();
            list.push_back({jsonTime(o.value(QLatin1String("time"))), o});
        }
        // Oldest first; messages without a readable time before all others.
        std::stable_sort(list.begin(), list.end(), [](const Message &a, const Message &b) {
            // Two unreadable times must compare as equal, since a sort needs an order in which
            // nothing comes before itself. Times of 10:05, none and 10:01 come out as none, 10:01,
            // 10:05; equal ones keep the order of the reply.
            if (!a.time.isValid() || !b.time.isValid())
                return !a.time.isValid() && b.time.isValid();
            return a.time < b.time;
        });
        // Deletes the old items; the new ones belong to the tree once addTopLevelItems has taken
        // them.
        messages->clear();
        QList<QTreeWidgetItem *> items;
        items.reserve(qsizetype(list.size()));
        for (const Message &m : list) {
            const QString to = m.row.value(QLatin1String("to")).toString();
            const QJsonValue chat = m.row.value(QLatin1String("chat"));
            // A "chat" text wins even when it is empty; "remarks" is read only when "chat" is
            // missing or not a text.
            const QString text = chat.isString() ? chat.toString() : m.row.value(QLatin1String("remarks")).toString();
            // The four texts follow the order of the header labels, and the click handler relies
            // on the room being at index 2.
            auto *item = new QTreeWidgetItem(
                QStringList{m.time.isValid() ? m.time.toLocalTime().toString(QStringLiteral("MM-dd HH:mm")) : QString(),
                            m.row.value(QLatin1String("callsign")).toString(), to.isEmpty() ? kAllRooms : to, text});
            item->setToolTip(3, text);
            items.append(item);
        }
        messages->addTopLevelItems(items);
        // Fits the three short columns to their content, which works only after the rows are in;
        // the message column is left out because its texts can be long.
        for (int c = 0; c < 3; ++c)
            messages->resizeColumnToContents(c);
        // constLast needs a list with at least one item, so the empty case has to be split off
        // before scrolling to the newest message.
        if (items.isEmpty())
            setStatus(QStringLiteral("No chat in the last seven days."), false);
        else
            messages->scrollToItem(items.constLast());
    }

    void send()
    {
        const QString text = message->text().trimmed();
        if (text.isEmpty())
            return;
        const QString typedRoom = room->text().trimmed();
        // The comparison is exact and case-sensitive: "all chat rooms" would be sent as the name
        // of a room. An emptied room box also gives an empty "to", the same as the label.
        const QString to = typedRoom == kAllRooms ? QString() : typedRoom;
        const QJsonObject body{
            {QStringLiteral("message"), text}, {QStringLiteral("to"), to}, {QStringLiteral("sender"), session->user()}};
        call(QStringLiteral("POST"), QStringLiteral("/api/chat"), body, [this](const ServerReply &reply) {
            if (!reply.ok())
                return;
            // Clearing only after a successful reply keeps the typed text in place for another try
            // when sending fails.
            message->clear();
            // Reloads 400 ms after the reply. With the page as the timer's context, the reload is
            // dropped if the page is destroyed before then.
            QTimer::singleShot(400, this, [this] { refresh(); });
        });
    }

private:
    QTreeWidget *messages = nullptr;
    QLineEdit *room = nullptr;
    QLineEdit *message = nullptr;
};

} // namespace

ServerPage *makeChatPage(ServerSession *session, const ServerHooks &hooks) { return new ChatPage(session, hooks.dialogs); }

} // namespace vesk::app::server::ui
