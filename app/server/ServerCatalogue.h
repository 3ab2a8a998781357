#pragma once

// The fixed list of the team server's pages that the server pane and the
// ribbon's "Server" tab offer: id, title, icon, group and whether only an
// administrator sees it, in display order, and the five groups in order.

#include <QString>
#include <QStringList>

#include <vector>

namespace vesk::app::server {

struct ServerPageInfo {
    QString id;
    QString title;
    QString icon;
    QString group;
    bool adminOnly = false;
};

// The 24 entries in display order; built once, never changed.
const std::vector<ServerPageInfo> &serverPages();
// "Live", "People", "Data", "Network", "System" (a fresh list each call).
QStringList serverPageGroups();
// The entry whose id equals `id` exactly, or null; valid for the process's life.
const ServerPageInfo *findServerPage(const QString &id);

} // namespace vesk::app::server
