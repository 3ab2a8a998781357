#include "app/server/ui/ServerPageFactories.h"

#include "app/server/ui/ServerPage.h"

#include <QHash>
#include <QString>

namespace vesk::app::server::ui {

ServerPage *makeServerPage(const QString &id, ServerSession *session, const ServerHooks &hooks)
{
    using Factory = std::function<ServerPage *(ServerSession *, const ServerHooks &)>;
    static const QHash<QString, Factory> factories = [] {
        QHash<QString, Factory> table;
        const auto plain = [](ServerPage *(*make)(ServerSession *)) -> Factory {
            return [make](ServerSession *s, const ServerHooks &) { return make(s); };
        };
        const auto withHooks = [](ServerPage *(*make)(ServerSession *, const ServerHooks &)) -> Factory {
            return [make](ServerSession *s, const ServerHooks &h) { return make(s, h); };
        };
        table.insert(QStringLiteral("overview"), withHooks(makeOverviewPage));
        table.insert(QStringLiteral("map"), withHooks(makeMapPage));
        table.insert(QStringLiteral("calls"), plain(makeCallsPage));
        table.insert(QStringLiteral("chat"), plain(makeChatPage));
        table.insert(QStringLiteral("clients"), withHooks(makeClientsPage));
        table.insert(QStringLiteral("devices"), withHooks(makeDevicesPage));
        table.insert(QStringLiteral("connect"), plain(makeConnectPage));
        table.insert(QStringLiteral("users"), plain(makeUsersPage));
        table.insert(QStringLiteral("groups"), plain(makeGroupsPage));
        table.insert(QStringLiteral("account"), plain(makeAccountPage));
        table.insert(QStringLiteral("files"), plain(makeFilesPage));
        table.insert(QStringLiteral("missions"), plain(makeMissionsPage));
        table.insert(QStringLiteral("video"), plain(makeVideoPage));
        table.insert(QStringLiteral("voice"), plain(makeVoicePage));
        table.insert(QStringLiteral("feeds"), plain(makeFeedsPage));
        table.insert(QStringLiteral("links"), plain(makeLinksPage));
        table.insert(QStringLiteral("federation"), plain(makeFederationPage));
        table.insert(QStringLiteral("cluster"), plain(makeClusterPage));
        table.insert(QStringLiteral("settings"), plain(makeSettingsPage));
        table.insert(QStringLiteral("plugins"), plain(makePluginsPage));
        table.insert(QStringLiteral("jobs"), plain(makeJobsPage));
        table.insert(QStringLiteral("logs"), plain(makeLogsPage));
        table.insert(QStringLiteral("performance"), plain(makePerformancePage));
        table.insert(QStringLiteral("updates"), plain(makeUpdatesPage));
        return table;
    }();
    const auto found = factories.constFind(id);
    if (found == factories.constEnd())
        return nullptr;
    return found.value()(session, hooks);
}

} // namespace vesk::app::server::ui
