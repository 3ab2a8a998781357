// The data feeds page: the feeds that bring outside data onto the server's
// map, and the server's own built-in feeds, which are only shown.
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"

namespace vesk::app::server::ui {

ServerPage *makeFeedsPage(ServerSession *session, const ServerHooks &hooks)
{
    ServerListSpec feeds;
    feeds.title = QStringLiteral("Data feeds");
    feeds.path = QStringLiteral("/api/datafeeds");
    feeds.columns = {col(QStringLiteral("Name"), QStringLiteral("name")), col(QStringLiteral("Kind"), QStringLiteral("type")),
                     col(QStringLiteral("On"), QStringLiteral("enabled")),
                     col(QStringLiteral("Messages"), QStringLiteral("messages")),
                     col(QStringLiteral("Built in"), QStringLiteral("builtIn"))};
    feeds.actions = {deleteUnlessBuiltIn(QStringLiteral("builtIn"),
                                         QStringLiteral("Built-in feeds are turned on and off in Settings."),
                                         QStringLiteral("Delete the data feed %1?"), QStringLiteral("/Marti/api/datafeeds/"))};

    ServerListSpec builtIn;
    builtIn.title = QStringLiteral("Built-in feeds");
    builtIn.path = QStringLiteral("/api/feeds");
    builtIn.columns = {col(QStringLiteral("Feed"), QStringLiteral("name")), col(QStringLiteral("On"), QStringLiteral("enabled")),
                       col(QStringLiteral("Items"), QStringLiteral("items")),
                       col(QStringLiteral("Last fetch"), QStringLiteral("lastRun"))};

    return makeNamedListPage(QStringLiteral("FeedsPage"), session, hooks.dialogs,
                             QStringLiteral("Feeds that put outside data, such as aircraft and ships, onto the server's map."),
                             {feeds, builtIn});
}

} // namespace vesk::app::server::ui
