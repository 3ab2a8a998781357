// The connected-clients and devices pages: two list pages of the live
// group whose rows can be flown to, and which an administrator can end
// (a connection) or forget (a device).
#include "app/server/ui/ClientsPages.h"

#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerPageFactories.h"

#include <QJsonObject>

#include <cmath>

namespace vesk::app::server::ui {
namespace {

// A row's id as one path segment: a text or a whole number; empty when the
// row has none, so nothing is sent for it.
QString idSegment(const QJsonValue &id)
{
    if (id.isString())
        return encodePathPart(id.toString());
    // Qt reports every JSON number as a double, whole ones included, so this is the test for
    // numeric ids; the finite check keeps infinities and NaN out of the path.
    if (id.isDouble() && std::isfinite(id.toDouble()))
        return encodePathPart(jsonText(id));
    // Reached for a missing id, null, a boolean, an array or an object.
    return QString();
}

// Builds the deleting action for both pages. The question's %1 takes the row's callsign, and the
// collection must end in a slash because the id is appended to it directly. The key is kept as a
// bare pointer, so it has to outlive the action, as the string literals passed below do.
ServerRowAction removeAction(const QString &label, const QString &icon, const QString &question, const QString &collection,
                             const char *key)
{
    return ServerRowAction{label, icon, true, true, [question, collection, key](ServerPage &page, const QJsonObject &row) {
                               // The id is checked before the question is asked, so a row without
                               // one opens no dialog and no DELETE goes to the bare collection
                               // path.
                               const QString segment = idSegment(row.value(QLatin1String(key)));
                               if (segment.isEmpty())
                                   return;
                               page.confirmThenCall(question.arg(row.value(QLatin1String("callsign")).toString()),
                                                    QStringLiteral("DELETE"), collection + segment, refreshOnSuccess(page));
                           }};
}

} // namespace

// The action keeps its own copy of the hooks, so it does not depend on the caller's object staying
// alive.
ServerRowAction zoomAction(const ServerHooks &hooks)
{
    return ServerRowAction{QStringLiteral("Zoom to"), QStringLiteral("my_location"), true, false,
                           [hooks](ServerPage &, const QJsonObject &row) {
                               // A missing or non-numeric value becomes 0, which lets the 0, 0
                               // test below catch a row that has neither coordinate. A place on
                               // the equator, such as 0, 9.5, is still flown to.
                               const double lat = row.value(QLatin1String("lat")).toDouble(0);
                               const double lon = row.value(QLatin1String("lon")).toDouble(0);
                               if (!hooks.goTo || !std::isfinite(lat) || !std::isfinite(lon) || (lat == 0 && lon == 0))
                                   return;
                               hooks.goTo(lat, lon);
                           }};
}

ServerPage *makeClientsPage(ServerSession *session, const ServerHooks &hooks)
{
    // Each column pairs a title with the row member it shows. The list path has no trailing slash
    // while the collection given to removeAction has one, and a connection is ended by its "id".
    ServerListSpec spec{
        .path = QStringLiteral("/api/clients"),
        .columns = memberColumns(
            {{"Callsign", "callsign"}, {"User", "user"}, {"Kind", "kind"}, {"Address", "remote"}, {"Last report", "lastSA"}}),
        .actions = {zoomAction(hooks), removeAction(QStringLiteral("Disconnect"), QStringLiteral("link_off"),
                                                    QStringLiteral("Disconnect %1? The device can connect again."),
                                                    QStringLiteral("/api/clients/"), "id")},
        .emptyText = QStringLiteral("Nobody is connected right now.")};
    return makeNamedListPage(QStringLiteral("ClientsPage"), session, hooks.dialogs,
                             QStringLiteral("Devices and dashboards connected to the server now."), {spec});
}

ServerPage *makeDevicesPage(ServerSession *session, const ServerHooks &hooks)
{
    // Unlike a connection, a device is forgotten by its "uid", so the two pages must keep their
    // own keys.
    ServerListSpec spec{
        .path = QStringLiteral("/api/devices"),
        .columns =
            memberColumns({{"Callsign", "callsign"}, {"User", "user"}, {"Platform", "platform"}, {"Last seen", "lastSeen"}}),
        .actions = {zoomAction(hooks), removeAction(QStringLiteral("Forget"), QStringLiteral("delete"),
                                                    QStringLiteral("Forget %1?"), QStringLiteral("/api/devices/"), "uid")},
        .emptyText = QStringLiteral("No device has connected yet.")};
    return makeNamedListPage(QStringLiteral("DevicesPage"), session, hooks.dialogs,
                             QStringLiteral("Every device that has connected, with its last position."), {spec});
}

} // namespace vesk::app::server::ui
