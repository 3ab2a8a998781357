// How the server federates with other organisations' servers: connected
// federates, the federation hub's connections and the trusted federate
// certificates, and the federation settings as JSON.
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/SettingsKeyEditor.h"

namespace vesk::app::server::ui {

// Describes three lists as data and hands them to one ServerListPage in the order they are to
// appear: federates, hub connections, trusted certificates. Each description pairs a server path
// with its columns and the text for an empty list. The function itself sends no request. Apart
// from opening the federation settings, the lists carry no actions here.
ServerPage *makeFederationPage(ServerSession *session, const ServerHooks &hooks)
{
    ServerListSpec federates{
        .title = QStringLiteral("Federates"),
        .path = QStringLiteral("/api/federation"),
        .key = QStringLiteral("federates"),
        .columns = memberColumns({{"Name", "name"}, {"Address", "address"}, {"Connected", "connected"}, {"Groups", "groups"}}),
        .actions = {{QStringLiteral("Federation settings"), QStringLiteral("settings"), false, false,
                     [](ServerPage &page, const QJsonObject &) {
                         // The handler belongs to the page rather than to a row, so it leaves the
                         // row unnamed. It captures nothing and can run long after this function
                         // has returned.
                         editSettingsKey(page, QStringLiteral("federation"), QStringLiteral("Federation"));
                     }}},
        .emptyText = QStringLiteral("No federates are connected.")};

    // Unlike its neighbours this description sets no .key, which therefore keeps its default.
    // Designated initialisers must follow declaration order, so a key would go between .path and
    // .columns.
    ServerListSpec hub{.title = QStringLiteral("Federation hub connections"),
                       .path = QStringLiteral("/api/fedhub/connections"),
                       .columns = memberColumns({{"Node", "name"}, {"Address", "remote"}, {"Since", "connected"}}),
                       .emptyText = QStringLiteral("No hub connections.")};

    ServerListSpec certificates{
        .title = QStringLiteral("Trusted federate certificates"),
        .path = QStringLiteral("/Marti/api/federatecertificates"),
        .key = QStringLiteral("data"),
        .columns = memberColumns({{"Subject", "subjectDn"}, {"Issuer", "issuerDn"}, {"Expires", "expirationDate"}}),
        .emptyText = QStringLiteral("No federate certificates are trusted.")};

    return new ServerListPage(session, hooks.dialogs,
                              QStringLiteral("Federation shares traffic with other organisations' TAK servers, as "
                                             "the official TAK Server does."),
                              {federates, hub, certificates});
}

} // namespace vesk::app::server::ui
