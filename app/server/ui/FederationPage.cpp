// How the server federates with other organisations' servers: connected
// federates, the federation hub's connections and the trusted federate
// certificates, and the federation settings as JSON.
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/SettingsKeyEditor.h"

namespace vesk::app::server::ui {

ServerPage *makeFederationPage(ServerSession *session, const ServerHooks &hooks)
{
    ServerListSpec federates;
    federates.title = QStringLiteral("Federates");
    federates.path = QStringLiteral("/api/federation");
    federates.key = QStringLiteral("federates");
    federates.columns = {col(QStringLiteral("Name"), QStringLiteral("name")),
                         col(QStringLiteral("Address"), QStringLiteral("address")),
                         col(QStringLiteral("Connected"), QStringLiteral("connected")),
                         col(QStringLiteral("Groups"), QStringLiteral("groups"))};
    federates.emptyText = QStringLiteral("No federates are connected.");
    federates.actions = {{QStringLiteral("Federation settings"), QStringLiteral("settings"), false, false,
                          [](ServerPage &page, const QJsonObject &) {
                              editSettingsKey(page, QStringLiteral("federation"), QStringLiteral("Federation"));
                          }}};

    ServerListSpec hub;
    hub.title = QStringLiteral("Federation hub connections");
    hub.path = QStringLiteral("/api/fedhub/connections");
    hub.columns = {col(QStringLiteral("Node"), QStringLiteral("name")),
                   col(QStringLiteral("Address"), QStringLiteral("remote")),
                   col(QStringLiteral("Since"), QStringLiteral("connected"))};
    hub.emptyText = QStringLiteral("No hub connections.");

    ServerListSpec certificates;
    certificates.title = QStringLiteral("Trusted federate certificates");
    certificates.path = QStringLiteral("/Marti/api/federatecertificates");
    certificates.key = QStringLiteral("data");
    certificates.columns = {col(QStringLiteral("Subject"), QStringLiteral("subjectDn")),
                            col(QStringLiteral("Issuer"), QStringLiteral("issuerDn")),
                            col(QStringLiteral("Expires"), QStringLiteral("expirationDate"))};
    certificates.emptyText = QStringLiteral("No federate certificates are trusted.");

    return new ServerListPage(session, hooks.dialogs,
                              QStringLiteral("Federation shares traffic with other organisations' TAK servers, as "
                                             "the official TAK Server does."),
                              {federates, hub, certificates});
}

} // namespace vesk::app::server::ui
