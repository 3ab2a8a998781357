/*
 * Holds the table of server pages and the lookups over it. serverPages() turns the table into a
 * vector on its first call, and later calls hand out the same one. findServerPage() walks that
 * vector and returns a pointer into it, which stays good because nothing changes the vector
 * afterwards. The group names appear both in the table and in serverPageGroups() and must be
 * spelled alike in both.
 */
#include "app/server/ServerCatalogue.h"

namespace vesk::app::server {

const std::vector<ServerPageInfo> &serverPages()
{
    // A function-local static is initialised once, even when threads race to the first call.
    static const std::vector<ServerPageInfo> pages = [] {
        const struct {
            const char *id, *title, *icon, *group;
            bool adminOnly;
        } rows[] = {
            {"overview", "Overview", "dataset", "Live", false},
            {"map", "Map", "map", "Live", false},
            {"calls", "Calls", "call", "Live", false},
            {"chat", "Chat", "chat", "Live", false},
            {"clients", "Connected", "hub", "Live", false},
            {"devices", "Devices", "devices", "Live", false},
            {"connect", "Connect a device", "qr_code", "People", false},
            {"users", "Users", "manage_accounts", "People", true},
            {"groups", "Groups", "groups", "People", true},
            {"account", "My account", "account_circle", "People", false},
            {"files", "Files", "folder", "Data", false},
            {"missions", "Missions", "flag", "Data", false},
            {"video", "Video", "videocam", "Data", false},
            {"voice", "Voice", "mic", "Data", false},
            {"feeds", "Data feeds", "rss_feed", "Data", true},
            {"links", "Server links", "link", "Network", true},
            {"federation", "Federation", "public", "Network", true},
            {"cluster", "Cluster", "account_tree", "Network", true},
            {"settings", "Settings", "settings", "System", true},
            {"plugins", "Plugins", "extension", "System", true},
            {"jobs", "Maintenance", "construction", "System", true},
            {"logs", "Logs", "terminal", "System", true},
            {"performance", "Performance", "monitoring", "System", true},
            {"updates", "Updates and backup", "update", "System", true},
        };
        std::vector<ServerPageInfo> list;
        // fromLatin1() reads one byte per character, so the table's text has to stay within
        // Latin-1.
        for (const auto &r : rows)
            list.push_back({QString::fromLatin1(r.id), QString::fromLatin1(r.title), QString::fromLatin1(r.icon),
                            QString::fromLatin1(r.group), r.adminOnly});
        return list;
    }();
    return pages;
}

QStringList serverPageGroups()
{
    return {QStringLiteral("Live"), QStringLiteral("People"), QStringLiteral("Data"), QStringLiteral("Network"),
            QStringLiteral("System")};
}

const ServerPageInfo *findServerPage(const QString &id)
{
    // The comparison is case-sensitive, so "map" is found and "Map" is not; an empty id gives
    // null, as no row has one.
    for (const ServerPageInfo &page : serverPages())
        if (page.id == id)
            return &page;
    return nullptr;
}

} // namespace vesk::app::server
