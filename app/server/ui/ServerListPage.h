#pragma once

// The page that shows lists of server objects with actions on the selected
// object. Each list is described by a ServerListSpec: where it is fetched,
// where its rows sit in the reply, its columns, its actions and its empty
// message. Up to four actions are buttons; with five or more the first
// three are buttons and the rest sit in a "More" menu. Actions follow the
// user's rights (administrator-only) and the selection (needs a row).

#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerTable.h"

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <vector>

class QAction;
class QPushButton;

namespace vesk::app::server::ui {

struct ServerRowAction {
    QString label;
    QString icon; // may be empty
    bool needsRow = false;
    bool adminOnly = false;
    // `row` is the selected row, or an empty object when none is selected.
    std::function<void(ServerPage &page, const QJsonObject &row)> run;
};

struct ServerListSpec {
    QString title; // empty: no section row
    QString path;  // fetched with GET on refresh; empty: never fetched
    QString key;   // member holding the rows; empty: the reply is the array
    std::vector<ServerColumn> columns;
    std::vector<ServerRowAction> actions;
    QString emptyText;                                       // empty: "Nothing here yet."
    std::function<QJsonArray(const QJsonValue &reply)> rows; // when set, used instead of `key`
};

class ServerListPage : public ServerPage {
    Q_OBJECT
public:
    ServerListPage(ServerSession *session, const ServerDialogs &dialogs, const QString &hint, std::vector<ServerListSpec> specs,
                   QWidget *parent = nullptr);
    ~ServerListPage() override;

    void refresh() override;

    std::vector<ServerListSpec> specs;
    std::vector<ServerTable *> tables;

    struct ActionEntry {
        QPushButton *button = nullptr; // an inline button, or
        QAction *action = nullptr;     // an entry of the "More" menu
        int list = 0;
        bool needsRow = false;
        bool adminOnly = false;
    };
    std::vector<ActionEntry> actionEntries;

private:
    void updateActions();
};

// A list page that the pane, its styles and the tests find by `objectName`.
ServerListPage *makeNamedListPage(const QString &objectName, ServerSession *session, const ServerDialogs &dialogs,
                                  const QString &hint, std::vector<ServerListSpec> specs);

// Asks `question` (its "%1" the row's "name") and, on Yes, sends `method` to
// `collection` + the row's `key` as one segment + `suffix`, refreshing the
// page after a good reply. A row without a usable key sends nothing.
void confirmRowCall(ServerPage &page, const QJsonObject &row, const QString &key, const QString &question, const QString &method,
                    const QString &collection, const QString &suffix = QString());

// An administrator's "Delete" on a list whose rows may be built in: a row
// whose member `builtInKey` is true only shows `refusal` as an error; any
// other is deleted through confirmRowCall, keyed by its "name".
ServerRowAction deleteUnlessBuiltIn(const QString &builtInKey, const QString &refusal, const QString &question,
                                    const QString &collection);

// An action `label` on the selected row that runs `run` with the row's
// `key` as one path segment (rowKeySegment). A row without a usable key
// runs nothing.
ServerRowAction keyedRowAction(const QString &label, const QString &icon, bool adminOnly, const QString &key,
                               std::function<void(ServerPage &page, const QJsonObject &row, const QString &segment)> run);

// A "download" action `label` on the selected row: saves `collection` + the
// row's `key` as one segment + `suffix` as a file named after the row's
// "name" and `nameSuffix` (`fallback` when that name is unusable). A row
// without a usable key fetches nothing.
ServerRowAction rowDownloadAction(const QString &label, bool adminOnly, const QString &key, const QString &collection,
                                  const QString &suffix, const QString &nameSuffix, const QString &fallback);

} // namespace vesk::app::server::ui
