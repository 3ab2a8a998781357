/*
 * Turns a page id into a new page by looking it up in a table of factory functions and calling the
 * one it finds with the session and hooks.
 */
#include "app/server/ui/ServerPageFactories.h"

#include "app/server/ui/ServerPage.h"

#include <QHash>
#include <QString>

namespace vesk::app::server::ui {

ServerPage *makeServerPage(const QString &id, ServerSession *session, const ServerHooks &hooks)
{
    using Factory = ServerPage *(*)(ServerSession *, const ServerHooks &);
    // The lambda fills the table on the first call and later calls share it. "overview" has to
    // stay among the keys, because ServerPane::showPage falls back to it for an unknown id or a
    // page the user has no right to.
    static const QHash<QString, Factory> factories = [] {
        QHash<QString, Factory> table;
        table.insert(QStringLiteral("overview"), makeOverviewPage);
        table.insert(QStringLiteral("map"), makeMapPage);
        table.insert(QStringLiteral("calls"), makeCallsPage);
        table.insert(QStringLiteral("chat"), makeChatPage);
        table.insert(QStringLiteral("clients"), makeClientsPage);
        table.insert(QStringLiteral("devices"), makeDevicesPage);
        table.insert(QStringLiteral("connect"), makeConnectPage);
        table.insert(QStringLiteral("users"), makeUsersPage);
        table.insert(QStringLiteral("groups"), makeGroupsPage);
        table.insert(QStringLiteral("account"), makeAccountPage);
        table.insert(QStringLiteral("files"), makeFilesPage);
        table.insert(QStringLiteral("missions"), makeMissionsPage);
        table.insert(QStringLiteral("video"), makeVideoPage);
        table.insert(QStringLiteral("voice"), makeVoicePage);
        table.insert(QStringLiteral("feeds"), makeFeedsPage);
        table.insert(QStringLiteral("links"), makeLinksPage);
        table.insert(QStringLiteral("federation"), makeFederationPage);
        table.insert(QStringLiteral("cluster"), makeClusterPage);
        table.insert(QStringLiteral("settings"), makeSettingsPage);
        table.insert(QStringLiteral("plugins"), makePluginsPage);
        table.insert(QStringLiteral("jobs"), makeJobsPage);
        table.insert(QStringLiteral("logs"), makeLogsPage);
        table.insert(QStringLiteral("performance"), makePerformancePage);
        table.insert(QStringLiteral("updates"), makeUpdatesPage);
        return table;
    }();
    // For "map" this finds makeMapPage and the last line calls it; "Map" or an empty id ends at
    // constEnd and gives null, on which showPage returns and leaves the page on display as it was.
    const auto found = factories.constFind(id);
    if (found == factories.constEnd())
        return nullptr;
    return found.value()(session, hooks);
}

} // namespace vesk::app::server::ui
