// Whether the server runs as one node of a cluster, the cluster's nodes,
// inviting another server, joining one with a code and leaving.
#include "app/server/ui/ServerPageFactories.h"

#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerTable.h"
#include "app/server/ui/ServerTextDialogs.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace vesk::app::server::ui {
namespace {

// Reads the cluster's state with one GET and changes it with three POSTs that each end
// differently: an invitation shows its code in a dialog, a join writes a status line, and leaving
// asks first and then reloads. The summary line and the node table are filled from the same reply,
// so they describe the same moment. After an invitation or a join both stay as they were until the
// next refresh.
class ClusterPage : public ServerPage {
    Q_OBJECT
public:
    ClusterPage(ServerSession *session, const ServerDialogs &dialogs)
        : ServerPage(session, dialogs,
                     QStringLiteral("Run several servers as one: shared users, certificates, missions and "
                                    "files, and live traffic between all of them."))
    {
        addRefreshButton();
        addButton(QStringLiteral("Invite a server"), QStringLiteral("add"), [this] { invite(); });
        addButton(QStringLiteral("Join a cluster"), QStringLiteral("link"), [this] { join(); });
        addButton(QStringLiteral("Leave"), QStringLiteral("link_off"), [this] { leave(); });
        summary = addValueLine();
        // Each pair is a column title and the member of a node object shown under it, so the
        // second names must match the entries of the reply's "nodes".
        nodes = addTable(
            QString(), memberColumns({{"Node", "id"}, {"Address", "url"}, {"Connected", "connected"}, {"Last seen", "lastSeen"}}),
            QStringLiteral("This server is not in a cluster."), 1);
    }

    void refresh() override
    {
        call(QStringLiteral("GET"), QStringLiteral("/api/cluster"), QJsonValue(QJsonValue::Null),
             [this](const ServerReply &reply) {
                 // A failed request leaves the summary and the table with their last content.
                 if (!reply.ok())
                     return;
                 const QJsonObject o = reply.json.object();
                 // All three values go into one arg call, which fills the places in a single pass;
                 // a node name containing "%2" would be taken for a place if the calls were
                 // chained.
                 summary->setText(
                     QStringLiteral("This node: %1 at %2. Clustering is %3.")
                         .arg(o.value(QLatin1String("node")).toString(), o.value(QLatin1String("url")).toString(),
                              o.value(QLatin1String("enabled")).toBool() ? QStringLiteral("on") : QStringLiteral("off")));
                 // A missing "nodes" reads as an empty array, so the table is given no rows rather
                 // than keeping old ones.
                 nodes->setRows(o.value(QLatin1String("nodes")).toArray());
             });
    }

private:
    void invite()
    {
        call(QStringLiteral("POST"), QStringLiteral("/api/cluster/invite"), QJsonObject(), [this](const ServerReply &reply) {
            if (reply.ok())
                showCode(dialogs(), this, QStringLiteral("Cluster invitation"),
                         QStringLiteral("Enter this code on the other server, under Cluster, Join."),
                         reply.json.object().value(QLatin1String("code")).toString());
        });
    }

    void join()
    {
        // The page can be destroyed while the dialog is open, and the guarded pointer then turns
        // null.
        QPointer<ClusterPage> self(this);
        const std::optional<QString> typed = askServerText(dialogs(), this, QStringLiteral("Join a cluster"),
                                                           QStringLiteral("The code from a server already in the cluster"));
        // The page's survival is tested first because call below uses its members. A cancelled
        // dialog gives no value and a blank code counts the same, so neither sends a request.
        if (!self || !typed || typed->trimmed().isEmpty())
            return;
        call(QStringLiteral("POST"), QStringLiteral("/api/cluster/join"), QJsonObject{{"code", typed->trimmed()}},
             [this](const ServerReply &reply) {
                 // No reload follows here, in contrast to leave, as the message announces a
                 // restart of the server.
                 if (reply.ok())
                     setStatus(QStringLiteral("Joined. The server restarts to take on the cluster's data."), false);
             });
    }

    void leave()
    {
        // The request is handed over together with the question, and refreshOnSuccess provides the
        // handler for its reply.
        confirmThenCall(QStringLiteral("Take this server out of the cluster?"), QStringLiteral("POST"),
                        QStringLiteral("/api/cluster/leave"), refreshOnSuccess(*this));
    }

    QLabel *summary = nullptr;
    ServerTable *nodes = nullptr;
};

} // namespace

ServerPage *makeClusterPage(ServerSession *session, const ServerHooks &hooks) { return new ClusterPage(session, hooks.dialogs); }

} // namespace vesk::app::server::ui

#include "ClusterPage.moc"
