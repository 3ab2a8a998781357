#pragma once

// The base of every page of the server pane: an optional hint line, a
// toolbar row, a status line and a content area, and the page's ways to
// talk to the team server through the session: one JSON request with the
// outcome in the status line, the same behind a Yes/No question, a
// download into a chosen file and an upload of a chosen file. A request's
// callback runs once, on the GUI thread, after the call returned, and only
// while the page exists. Questions and file choosers go through the
// dialogs the page was made with.

#include "app/server/ServerSession.h"
#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerTable.h"

#include <QColor>
#include <QJsonValue>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vesk::app::server::ui {

// The kit's colour for failures (#b96a6a).
QColor serverErrorColour();

// A push button with a pointing-hand cursor and the themed icon `iconName`
// (none when it is empty), as every page's buttons look.
QPushButton *makePageButton(const QString &text, const QString &iconName);

class ServerPage : public QWidget {
    Q_OBJECT
public:
    ServerPage(ServerSession *session, const ServerDialogs &dialogs, const QString &hint, QWidget *parent = nullptr);
    ~ServerPage() override;

    // Reloads what the page shows; the pane calls it on every visit.
    virtual void refresh() = 0;

    void call(const QString &method, const QString &path, const QJsonValue &body,
              std::function<void(const ServerReply &)> callback);
    // GETs `path` and hands a good reply's JSON to `show`; a failed one only
    // says why on the status line.
    void fetch(const QString &path, std::function<void(const QJsonDocument &json)> show);
    // `question` is a whole sentence; nothing is sent unless the answer is Yes.
    void confirmThenCall(const QString &question, const QString &method, const QString &path,
                         std::function<void(const ServerReply &)> callback);
    void setStatus(const QString &text, bool error);
    QPushButton *addButton(const QString &text, const QString &iconName, std::function<void()> onClick);
    // A page button (makePageButton) that runs `onClick` while the page
    // exists, for the caller to place.
    QPushButton *makeButton(const QString &text, const QString &iconName, std::function<void()> onClick);
    // The "Refresh" button that reloads the page, first in its toolbar.
    QPushButton *addRefreshButton();
    // An empty value line (the kit's value label) appended to the content
    // area, named `objectName` when one is given.
    QLabel *addValueLine(const QString &objectName = QString());
    // A row of `widgets`, left to right and held to the left, appended to
    // the content area.
    void addRow(std::initializer_list<QWidget *> widgets);
    // A table of `columns` appended to the content area with `stretch`,
    // named `objectName` and showing `emptyText` for an empty list (each
    // only when given).
    ServerTable *addTable(const QString &objectName, std::vector<ServerColumn> columns, const QString &emptyText, int stretch);
    void saveDownload(const QString &path, const QString &suggestedName);
    void uploadFile(const QString &path, const QString &caption, std::function<void(const ServerReply &)> callback);

    ServerSession *serverSession() const { return session; }
    // The dialogs the page and its actions ask the user through.
    const ServerDialogs &dialogs() const { return m_dialogs; }

protected:
    // The parts a page fills in. Their object names ("serverPageToolbar",
    // "serverPageStatus", "serverPageContent") name them to the tests.
    ServerSession *session = nullptr;
    QVBoxLayout *content = nullptr;
    QHBoxLayout *toolbar = nullptr;
    QLabel *statusLabel = nullptr;

private:
    ServerDialogs m_dialogs;
};

// A reply handler that refreshes the page after a good reply, and does
// nothing once the page is gone.
std::function<void(const ServerReply &)> refreshOnSuccess(ServerPage &page);

} // namespace vesk::app::server::ui
