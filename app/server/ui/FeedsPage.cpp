// The data feeds page: the feeds that bring outside data onto the server's
// map, and the server's own built-in feeds, which are only shown.
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"

namespace vesk::app::server::ui {

ServerPage *makeFeedsPage(ServerSession *session, const ServerHooks &hooks)
{
    ServerListSpec feeds{
        .title = QStringLiteral("Data feeds"),
        .path = QStringLiteral("/api/datafeeds"),
        .columns = memberColumns(
            {{"Name", "name"}, {"Kind", "type"}, {"On", "enabled"}, {"Messages", "messages"}, {"Built in", "builtIn"}}),
        .actions = {deleteUnlessBuiltIn(QStringLiteral("builtIn"),
                                        QStringLiteral("Built-in feeds are turned on and off in Settings."),
                                        QStringLiteral("Delete the data feed %1?"), QStringLiteral("/Marti/api/datafeeds/"))}};

    ServerListSpec builtIn{
        .title = QStringLiteral("Built-in feeds"),
        .path = QStringLiteral("/api/feeds"),
        .columns = memberColumns({{"Feed", "name"}, {"On", "enabled"}, {"Items", "items"}, {"Last fetch", "lastRun"}})};

    return makeNamedListPage(QStringLiteral("FeedsPage"), session, hooks.dialogs,
                             QStringLiteral("Feeds that put outside data, such as aircraft and ships, onto the server's map."),
                             {feeds, builtIn});
}

} // namespace vesk::app::server::ui
