#pragma once

// The factories of the 24 server pages, one per catalogue id. Each returns
// a new page without a parent. Overview, map, connected clients and devices
// also receive the window's hooks.

#include "app/server/ui/ServerHooks.h"

class QString;

namespace vesk::app::server { class ServerSession; }
namespace vesk::app::server::ui {

class ServerPage;

ServerPage *makeOverviewPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeMapPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeCallsPage(ServerSession *session);
ServerPage *makeChatPage(ServerSession *session);
ServerPage *makeClientsPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeDevicesPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeConnectPage(ServerSession *session);
ServerPage *makeUsersPage(ServerSession *session);
ServerPage *makeGroupsPage(ServerSession *session);
ServerPage *makeAccountPage(ServerSession *session);
ServerPage *makeFilesPage(ServerSession *session);
ServerPage *makeMissionsPage(ServerSession *session);
ServerPage *makeVideoPage(ServerSession *session);
ServerPage *makeVoicePage(ServerSession *session);
ServerPage *makeFeedsPage(ServerSession *session);
ServerPage *makeLinksPage(ServerSession *session);
ServerPage *makeFederationPage(ServerSession *session);
ServerPage *makeClusterPage(ServerSession *session);
ServerPage *makeSettingsPage(ServerSession *session);
ServerPage *makePluginsPage(ServerSession *session);
ServerPage *makeJobsPage(ServerSession *session);
ServerPage *makeLogsPage(ServerSession *session);
ServerPage *makePerformancePage(ServerSession *session);
ServerPage *makeUpdatesPage(ServerSession *session);

// A new page for a catalogue id, or null for any other id (exact match).
// No rights are checked here.
ServerPage *makeServerPage(const QString &id, ServerSession *session, const ServerHooks &hooks);

} // namespace vesk::app::server::ui
