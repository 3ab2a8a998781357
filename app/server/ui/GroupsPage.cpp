// The groups page: the server's groups, a new one, and deleting one that is
// not built in.
#include "app/server/ui/ServerForm.h"
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerRowKeys.h"

#include <QPointer>

namespace vesk::app::server::ui {
namespace {

// Builds the groups page from one list description and adds groups through a small form. The
// form's answer is posted as it stands, and a good reply reloads the list so the new group
// appears. Deleting is left to the shared action for lists with built-in entries.
void newGroup(ServerPage &page)
{
    QPointer<ServerPage> self(&page);
    const auto values =
        askForm(page.dialogs(), &page, QStringLiteral("New group"),
                {{QStringLiteral("name"), QStringLiteral("Name"), ServerField::Text, QJsonValue(), {}, {}},
                 {QStringLiteral("description"), QStringLiteral("Description"), ServerField::Text, QJsonValue(), {}, {}}},
                QStringLiteral("Create"));
    // Tests the page first, as it may have closed behind the form; without values nothing is
    // created.
    if (!self || !values)
        return;
    // The form's field ids are the member names of the request body, so renaming one changes what
    // the server receives.
    page.call(QStringLiteral("POST"), QStringLiteral("/api/groups"), *values, refreshOnSuccess(page));
}

} // namespace

ServerPage *makeGroupsPage(ServerSession *session, const ServerHooks &hooks)
{
    // The "system" member serves twice: as the "Built in" column and as the mark that bars
    // deletion.
    ServerListSpec spec{
        .path = QStringLiteral("/api/groups"),
        .columns =
            memberColumns({{"Name", "name"}, {"Description", "description"}, {"Members", "members"}, {"Built in", "system"}}),
        .actions = {{QStringLiteral("New group"), QStringLiteral("add"), false, true,
                     [](ServerPage &page, const QJsonObject &) { newGroup(page); }},
                    deleteUnlessBuiltIn(QStringLiteral("system"), QStringLiteral("Built-in groups cannot be deleted."),
                                        QStringLiteral("Delete the group %1?"), QStringLiteral("/api/groups/"))}};
    return makeNamedListPage(QStringLiteral("GroupsPage"), session, hooks.dialogs,
                             QStringLiteral("Groups decide who sees whose positions, files and missions."), {spec});
}

} // namespace vesk::app::server::ui
