#pragma once

// The factories of the 24 server pages, one per catalogue id. Each returns
// a new page without a parent, asking the user through `hooks.dialogs`.
// Overview, map, connected clients and devices also reach the window
// through the other hooks.

#include "app/server/ServerFwd.h"
#include "app/server/ui/ServerHooks.h"

class QString;

namespace vesk::app::server::ui {

class ServerPage;

ServerPage *makeOverviewPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeMapPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeCallsPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeChatPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeClientsPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeDevicesPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeConnectPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeUsersPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeGroupsPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeAccountPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeFilesPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeMissionsPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeVideoPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeVoicePage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeFeedsPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeLinksPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeFederationPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeClusterPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeSettingsPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makePluginsPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeJobsPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeLogsPage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makePerformancePage(ServerSession *session, const ServerHooks &hooks);
ServerPage *makeUpdatesPage(ServerSession *session, const ServerHooks &hooks);

// A new page for a catalogue id, or null for any other id (exact match).
// No rights are checked here.
ServerPage *makeServerPage(const QString &id, ServerSession *session, const ServerHooks &hooks);

} // namespace vesk::app::server::ui
