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

ServerPage *makeUsersPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("users")); }
ServerPage *makeGroupsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("groups")); }
ServerPage *makeFilesPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("files")); }
ServerPage *makeMissionsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("missions")); }
ServerPage *makeVideoPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("video")); }
ServerPage *makeFeedsPage(ServerSession *s) { return new PendingServerPage(s, QStringLiteral("feeds")); }

} // namespace vesk::app
