// The pages whose own content is not part of this build yet. Each is a
// frame that says so; the server's own web pages still offer them. A page
// that arrives replaces its factory here with its own.
#include "app/server/ui/ServerPageFactories.h"

#include "app/server/ServerCatalogue.h"
#include "app/server/ui/ServerPage.h"

#include <QVBoxLayout>

namespace vesk::app {
namespace {

class PendingServerPage : public ServerPage {
public:
    PendingServerPage(ServerSession *session, const QString &id)
        : ServerPage(session, QStringLiteral("The %1 page is not part of this build yet.")
                                  .arg(findServerPage(id) ? findServerPage(id)->title : id))
    {
        setObjectName(QStringLiteral("PendingServerPage-") + id);
        content->addStretch(1);
    }
    void refresh() override {}
};

} // namespace

ServerPage *makeOverviewPage(ServerSession *s, const ServerHooks &) { return new PendingServerPage(s, QStringLiteral("overview")); }
ServerPage *makeMapPage(ServerSession *s, const ServerHooks &) { return new PendingServerPage(s, QStringLiteral("map")); }
ServerPage *makeCallsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("calls")); }
ServerPage *makeChatPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("chat")); }
ServerPage *makeClientsPage(ServerSession *s, const ServerHooks &) { return new PendingServerPage(s, QStringLiteral("clients")); }
ServerPage *makeDevicesPage(ServerSession *s, const ServerHooks &) { return new PendingServerPage(s, QStringLiteral("devices")); }
ServerPage *makeConnectPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("connect")); }
ServerPage *makeUsersPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("users")); }
ServerPage *makeGroupsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("groups")); }
ServerPage *makeAccountPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("account")); }
ServerPage *makeFilesPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("files")); }
ServerPage *makeMissionsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("missions")); }
ServerPage *makeVideoPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("video")); }
ServerPage *makeVoicePage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("voice")); }
ServerPage *makeFeedsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("feeds")); }

} // namespace vesk::app
