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

ServerPage *makeLinksPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("links")); }
ServerPage *makeFederationPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("federation")); }
ServerPage *makeClusterPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("cluster")); }
ServerPage *makeSettingsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("settings")); }
ServerPage *makePluginsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("plugins")); }
ServerPage *makeJobsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("jobs")); }
ServerPage *makeLogsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("logs")); }
ServerPage *makePerformancePage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("performance")); }
ServerPage *makeUpdatesPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("updates")); }

} // namespace vesk::app
