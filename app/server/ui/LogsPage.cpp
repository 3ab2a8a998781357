// The server's log: the last 2000 lines on every load, then each new line
// live over the log stream while the page is shown, narrowed by a filter.
//
// The stream belongs to the page's visibility: it opens after a good load
// only while the page is shown, closes (code 1000) when the page is hidden,
// and when the server ends it or it fails, the status line says so and the
// next good load opens a new one. Binary frames are not log lines and are
// ignored.
#include "app/server/ui/ServerPageFactories.h"

#include "ui/kit/Fonts.h"
#include "app/server/ui/ServerPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebSocket>

namespace vesk::app::server::ui {
namespace {

constexpr int kLoadLines = 2000;
constexpr int kKeptLines = 5000;
// A log line is at most this long as one stream message; a longer message
// ends the stream (the socket closes it as too big) rather than being held.
constexpr qint64 kMaxStreamMessageBytes = 4 * 1024 * 1024;
constexpr int kCloseWaitMs = 5000;

class LogsPage : public ServerPage {
public:
    LogsPage(ServerSession *session, const ServerDialogs &dialogs)
        : ServerPage(session, dialogs,
                     QStringLiteral("The server's log, newest at the bottom. New lines arrive live while "
                                    "this page is open."))
    {
        addRefreshButton();
        follow = new QCheckBox(QStringLiteral("Follow"));
        follow->setChecked(true);
        toolbar->insertWidget(0, follow);

        filter = new QLineEdit;
        filter->setPlaceholderText(QStringLiteral("Only lines containing"));
        filter->setClearButtonEnabled(true);
        content->addWidget(filter);
        view = new QPlainTextEdit;
        view->setReadOnly(true);
        view->setFont(vesk::ui::kit::monoFont(11, 400));
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->document()->setMaximumBlockCount(kKeptLines);
        content->addWidget(view, 1);
        connect(filter, &QLineEdit::textChanged, this, [this] { showLines(); });
    }

    ~LogsPage() override
    {
        // The socket, a child, says it disconnects while the page is half gone.
        if (stream)
            stream->disconnect(this);
    }

    void refresh() override
    {
        call(QStringLiteral("GET"), QStringLiteral("/api/logs?n=%1").arg(kLoadLines), QJsonValue(QJsonValue::Null),
             [this](const ServerReply &reply) {
                 if (!reply.ok())
                     return;
                 lines.clear();
                 const QJsonArray array = reply.json.array();
                 // The newest lines when a server sends more than are kept.
                 for (qsizetype i = std::max<qsizetype>(0, array.size() - kKeptLines); i < array.size(); ++i)
                     lines.append(array.at(i).toString());
                 showLines();
                 openStream();
             });
    }

protected:
    void hideEvent(QHideEvent *event) override
    {
        ServerPage::hideEvent(event);
        closeStream();
    }

private:
    QString needle() const { return filter->text().trimmed(); }

    void toBottom()
    {
        if (follow->isChecked())
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    }

    void showLines()
    {
        const QString n = needle();
        QStringList shown;
        shown.reserve(lines.size());
        for (const QString &line : std::as_const(lines))
            if (n.isEmpty() || line.contains(n, Qt::CaseInsensitive))
                shown.append(line);
        view->setPlainText(shown.join(QLatin1Char('\n')));
        toBottom();
    }

    void appendLine(const QString &line)
    {
        lines.append(line);
        while (lines.size() > kKeptLines)
            lines.removeFirst();
        const QString n = needle();
        if (n.isEmpty() || line.contains(n, Qt::CaseInsensitive)) {
            view->appendPlainText(line);
            toBottom();
        }
    }

    void openStream()
    {
        // A page that was hidden while its load was on the way keeps no stream.
        if (stream || !isVisible())
            return;
        stream = session->openWebSocket(QStringLiteral("/api/logs/stream"), this);
        stream->setMaxAllowedIncomingMessageSize(quint64(kMaxStreamMessageBytes));
        QWebSocket *socket = stream;
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &line) { appendLine(line); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { streamEnded(socket); });
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this, socket] { streamEnded(socket); });
    }

    void streamEnded(QWebSocket *socket)
    {
        if (socket != stream)
            return;
        QString why = socket->closeReason();
        if (why.isEmpty() && socket->error() != QAbstractSocket::UnknownSocketError)
            why = socket->errorString();
        stream = nullptr;
        socket->disconnect(this);
        socket->deleteLater();
        setStatus(why.isEmpty() ? QStringLiteral("The server ended the live log. Refresh to follow it again.")
                                : QStringLiteral("The live log stopped: %1. Refresh to follow it again.").arg(why),
                  true);
    }

    void closeStream()
    {
        if (!stream)
            return;
        QWebSocket *socket = stream;
        stream = nullptr;
        socket->disconnect(this);
        // Gone once the server has seen the close, or after a short wait
        // for a server that never answers it.
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kCloseWaitMs, socket, &QObject::deleteLater);
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    }

    QStringList lines;
    QCheckBox *follow = nullptr;
    QLineEdit *filter = nullptr;
    QPlainTextEdit *view = nullptr;
    QWebSocket *stream = nullptr;
};

} // namespace

ServerPage *makeLogsPage(ServerSession *session, const ServerHooks &hooks) { return new LogsPage(session, hooks.dialogs); }

} // namespace vesk::app::server::ui
