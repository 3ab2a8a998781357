/*
 * Turns list descriptions into tables with action buttons and fills the tables from the server.
 * The constructor builds one table per spec and one ActionEntry per action; refresh() fetches the
 * lists that have a path, and updateActions() runs again whenever a selection changes or the
 * session emits meChanged. A spec, its table and the `list` number of its actions are tied by
 * index, so `specs` and `tables` must keep the same length and order. The free functions at the
 * end make ready actions and callbacks for such specs.
 */
#include "app/server/ui/ServerListPage.h"

#include "app/server/ui/ServerRowKeys.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"

#include <QAction>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace vesk::app::server::ui {

ServerListPage::ServerListPage(ServerSession *m_session, const ServerDialogs &dialogs, const QString &hint,
                               std::vector<ServerListSpec> specs_, QWidget *parent)
    : ServerPage(m_session, dialogs, hint, parent), specs(std::move(specs_))
{
    addRefreshButton();

    for (size_t i = 0; i < specs.size(); ++i) {
        const ServerListSpec &spec = specs[i];
        if (!spec.title.isEmpty())
            content->addWidget(vesk::ui::kit::makeSectionRow(spec.title));
        auto *table = new ServerTable(spec.columns);
        table->setEmptyText(spec.emptyText);
        tables.push_back(table);

        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        // Local to this list: a list that overflows gets its own menu, made when its first menu
        // entry comes up.
        QMenu *more = nullptr;
        const size_t n = spec.actions.size();
        for (size_t j = 0; j < n; ++j) {
            const ServerRowAction &action = spec.actions[j];
            ActionEntry entry;
            entry.list = int(i);
            entry.needsRow = action.needsRow;
            entry.adminOnly = action.adminOnly;
            // Holds a copy of the action's callback, so it does not depend on `spec` staying in
            // place. The row is read at the click, so the action works on the selection of that
            // moment.
            const auto run = [this, table, run = action.run] {
                if (run)
                    run(*this, table->currentRow().value_or(QJsonObject()));
            };
            // With n = 4 all four become buttons; with n = 5 indexes 0 to 2 are buttons and 3 and
            // 4 go to the menu. The menu therefore never holds a single entry.
            if (j < 3 || n == 4) {
                QPushButton *button = makeButton(action.label, action.icon, run);
                row->addWidget(button);
                entry.button = button;
            } else {
                if (!more) {
                    QPushButton *moreButton = makePageButton(QStringLiteral("More"), QStringLiteral("more_horiz"));
                    more = new QMenu(moreButton);
                    moreButton->setMenu(more);
                    row->addWidget(moreButton);
                }
                QAction *item = more->addAction(vesk::ui::kit::themedIcon(action.icon), action.label);
                connect(item, &QAction::triggered, this, run);
                entry.action = item;
            }
            actionEntries.push_back(entry);
        }
        row->addStretch(1);
        // A layout that is not added to another one has no owner, so the unused row is deleted
        // here.
        if (n > 0)
            content->addLayout(row);
        else
            delete row;
        content->addWidget(table, 1);
        connect(table, &ServerTable::currentChanged, this, [this] { updateActions(); });
    }
    connect(session, &ServerSession::meChanged, this, [this] { updateActions(); });
    // Applies rights and selection to the new actions once; otherwise they would keep their
    // default state until the first signal.
    updateActions();
}

ServerListPage::~ServerListPage() = default;

// Each list is a request of its own, so one that fails does not hold back the others. A failed
// reply leaves the table's rows as they were, and the error appears through call().
void ServerListPage::refresh()
{
    for (size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].path.isEmpty())
            continue;
        // The reply can come after the table is gone, so the closure watches it and carries its
        // own copy of the spec.
        QPointer<ServerTable> table(tables[i]);
        call(QStringLiteral("GET"), specs[i].path, QJsonValue(QJsonValue::Null),
             [table, spec = specs[i]](const ServerReply &reply) {
                 if (!table || !reply.ok())
                     return;
                 QJsonArray rows;
                 if (spec.rows) {
                     // A reply that is not an array is passed as an object, even an empty
                     // document, so a `rows` callback must cope with an object that lacks the
                     // expected members.
                     const QJsonValue document =
                         reply.json.isArray() ? QJsonValue(reply.json.array()) : QJsonValue(reply.json.object());
                     rows = spec.rows(document);
                 } else if (spec.key.isEmpty()) {
                     rows = reply.json.array();
                 } else {
                     // A missing member, or one that is not an array, gives an empty array, so a
                     // good reply of an unexpected shape sets no rows.
                     rows = reply.json.object().value(spec.key).toArray();
                 }
                 table->setRows(rows);
             });
    }
}

// Rights decide visibility and selection decides enabling, independently: an action with both
// flags is visible but disabled for an administrator who has selected nothing. The selection that
// counts is that of the entry's own list, not of another table on the page.
void ServerListPage::updateActions()
{
    for (const ActionEntry &entry : actionEntries) {
        const bool visible = !entry.adminOnly || session->isAdmin();
        const bool enabled = !entry.needsRow || tables[size_t(entry.list)]->currentRow().has_value();
        if (entry.button) {
            entry.button->setVisible(visible);
            entry.button->setEnabled(enabled);
        } else if (entry.action) {
            entry.action->setVisible(visible);
            entry.action->setEnabled(enabled);
        }
    }
}

ServerListPage *makeNamedListPage(const QString &objectName, ServerSession *session, const ServerDialogs &dialogs,
                                  const QString &hint, std::vector<ServerListSpec> specs)
{
    auto *page = new ServerListPage(session, dialogs, hint, std::move(specs));
    page->setObjectName(objectName);
    return page;
}

void confirmRowCall(ServerPage &page, const QJsonObject &row, const QString &key, const QString &question, const QString &method,
                    const QString &collection, const QString &suffix)
{
    // Worked out before the question, so a row without a usable key does not prompt the user at
    // all. The question shows the "name", while the path uses `key`, and the two may differ.
    const QString segment = rowKeySegment(row, key);
    if (segment.isEmpty())
        return;
    page.confirmThenCall(question.arg(row.value(QLatin1String("name")).toString()), method, collection + segment + suffix,
                         refreshOnSuccess(page));
}

ServerRowAction deleteUnlessBuiltIn(const QString &builtInKey, const QString &refusal, const QString &question,
                                    const QString &collection)
{
    // The two true values are needsRow and adminOnly.
    return {QStringLiteral("Delete"), QStringLiteral("delete"), true, true,
            [builtInKey, refusal, question, collection](ServerPage &page, const QJsonObject &row) {
                // A missing or non-boolean member counts as false, so such a row goes on to the
                // question.
                if (row.value(builtInKey).toBool(false)) {
                    page.setStatus(refusal, true);
                    return;
                }
                confirmRowCall(page, row, QStringLiteral("name"), question, QStringLiteral("DELETE"), collection);
            }};
}

ServerRowAction keyedRowAction(const QString &label, const QString &icon, bool adminOnly, const QString &key,
                               std::function<void(ServerPage &page, const QJsonObject &row, const QString &segment)> run)
{
    // The segment is taken from the row when the action runs. An empty `run` is skipped, because
    // calling an empty std::function throws.
    return {label, icon, true, adminOnly, [key, run = std::move(run)](ServerPage &page, const QJsonObject &row) {
                const QString segment = rowKeySegment(row, key);
                if (!segment.isEmpty() && run)
                    run(page, row, segment);
            }};
}

ServerRowAction rowDownloadAction(const QString &label, bool adminOnly, const QString &key, const QString &collection,
                                  const QString &suffix, const QString &nameSuffix, const QString &fallback)
{
    return keyedRowAction(
        label, QStringLiteral("download"), adminOnly, key,
        [collection, suffix, nameSuffix, fallback](ServerPage &page, const QJsonObject &row, const QString &segment) {
            // The path is built from the key, the file name from "name": for a row named "roads"
            // and the suffix ".zip", "roads.zip" is handed to safeDownloadName.
            page.saveDownload(collection + segment + suffix,
                              safeDownloadName(row.value(QLatin1String("name")).toString() + nameSuffix, fallback));
        });
}

} // namespace vesk::app::server::ui
