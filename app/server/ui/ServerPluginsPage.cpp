// The server's plugins (on, off, restart, log, remove), the apps it hands
// to devices (upload, delete) and the pages its plugins add (opened in the
// browser).
//
// A plugin page opens only as an http or https address on the signed-in
// server: a row's path goes onto the server's address, and a row holding a
// whole address elsewhere (another host, another scheme) is not opened.
#include "app/server/ui/ServerPluginsPage.h"

#include "ui/kit/Fonts.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerRowText.h"
#include "ui/kit/ExternalLinks.h"

#include <QDialog>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>

namespace vesk::app::server::ui {
namespace {

// The name goes through encodePathPart so that it stands as one segment under the plugin address.
// Commands, log and removal all build on this path: a plugin named "radar" gives
// "/api/server-plugins/radar", and a command adds "/" and its verb.
QString pluginPath(const QJsonObject &row)
{
    return QStringLiteral("/api/server-plugins/") + encodePathPart(rowText(row, QStringLiteral("name")));
}

// The page comes as a guarded pointer because a reply may arrive after the page was destroyed; it
// then reads null and the reply is dropped. A failed reply leaves the list as it stands.
void refreshOnSuccess(QPointer<ServerPage> page, const ServerReply &reply)
{
    if (page && reply.ok())
        page->refresh();
}

// Builds a row action that posts an empty JSON object to the plugin's path plus the verb. With the
// verb "restart" and a plugin named "radar" that is POST "/api/server-plugins/radar/restart". The
// verb is captured by value because the action is kept and run long after this function has
// returned.
ServerRowAction pluginCommand(const QString &label, const QString &icon, const QString &verb)
{
    return {label, icon, true, false, [verb](ServerPage &page, const QJsonObject &row) {
                // The reply handler must hold this guarded pointer and not the page reference,
                // which would dangle if the page closed before the answer came.
                QPointer<ServerPage> self(&page);
                page.call(QStringLiteral("POST"), pluginPath(row) + QLatin1Char('/') + verb, QJsonObject(),
                          [self](const ServerReply &reply) { refreshOnSuccess(self, reply); });
            }};
}

// Takes the log in two shapes. A JSON array becomes one line per member, where a member that is no
// text gives an empty line. Anything else, an empty array included, falls through to the raw body
// read as UTF-8.
QString logText(const ServerReply &reply)
{
    const QJsonArray lines = reply.json.array();
    if (!lines.isEmpty()) {
        return joinEach(
            lines, [](const QJsonValue &line) { return line.toString(); }, QStringLiteral("\n"));
    }
    return QString::fromUtf8(reply.body);
}

// Fetches the log first and builds the dialog in the reply handler, so a failed request opens no
// window. The row is copied into the handler because the caller's reference need not last until
// the reply.
void showPluginLog(ServerPage &page, const QJsonObject &row)
{
    QPointer<ServerPage> self(&page);
    page.call(QStringLiteral("GET"), pluginPath(row) + QStringLiteral("/logs"), QJsonValue(QJsonValue::Null),
              [self, row](const ServerReply &reply) {
                  if (!self || !reply.ok())
                      return;
                  // The dialog is a child of the page, so it dies with the page if that is
                  // destroyed while the dialog is open. The guarded pointer then turns null and
                  // the delete at the end does nothing, where a raw pointer would be deleted
                  // twice.
                  QPointer<QDialog> dialog(new QDialog(self));
                  dialog->setWindowTitle(rowText(row, QStringLiteral("name")));
                  dialog->resize(720, 480);
                  auto *layout = new QVBoxLayout(dialog);
                  auto *text = new QPlainTextEdit;
                  text->setReadOnly(true);
                  text->setFont(vesk::ui::kit::monoFont(11, 400));
                  text->setPlainText(logText(reply));
                  layout->addWidget(text);
                  runServerDialog(self->dialogs(), dialog);
                  delete dialog.data();
              });
}

} // namespace

// Reduces the server address to scheme and authority, then takes one of two ways: a row with a
// scheme or a host of its own is compared with the server and returned whole or refused, and any
// other row has its path, query and fragment copied onto the base. A row of "maps/view?x=1" gives
// the path "/maps/view" and the query "x=1".
std::optional<QUrl> pluginPageUrl(const QUrl &server, const QJsonObject &row)
{
    // A "url" that is a string wins even when it is empty: the result is then the bare server
    // address, and "path" is not looked at.
    const QJsonValue url = row.value(QLatin1String("url"));
    const QString where = url.isString() ? url.toString() : rowText(row, QStringLiteral("path"));
    QUrl base = server.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (where.isEmpty())
        return base;
    const QUrl given(where, QUrl::TolerantMode);
    if (!given.isValid())
        return std::nullopt;
    // The authority counts as well as the scheme because a text starting with "//" names a host
    // without a scheme. Treated as a plain path, it would lose that host and open a different page
    // on this server.
    if (!given.scheme().isEmpty() || !given.authority().isEmpty()) {
        // A whole address: only this server's own.
        const QUrl whole = base.resolved(given);
        const bool web = whole.scheme() == QLatin1String("http") || whole.scheme() == QLatin1String("https");
        // Ports are compared after filling in the scheme's default, so an https address without a
        // port equals one that spells out 443, while 8443 differs from both. The scheme must match
        // too: a server reached over https does not open an http page on the same host.
        if (!web || whole.scheme() != base.scheme() || whole.host().compare(base.host(), Qt::CaseInsensitive) != 0 ||
            whole.port(whole.scheme() == QLatin1String("https") ? 443 : 80) !=
                base.port(base.scheme() == QLatin1String("https") ? 443 : 80))
            return std::nullopt;
        return whole;
    }
    // The parts are read fully encoded and set in tolerant mode so that escapes survive: "a%20b"
    // stays "/a%20b". The default mode of setPath takes "%" literally and would turn it into
    // "%2520".
    QString path = given.path(QUrl::FullyEncoded);
    // An address with a host needs a path that starts with "/", otherwise QUrl holds it to be
    // invalid. A row of "?tab=1" has an empty path and so opens "/" with that query.
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    base.setPath(path, QUrl::TolerantMode);
    if (given.hasQuery())
        base.setQuery(given.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (given.hasFragment())
        base.setFragment(given.fragment(QUrl::FullyEncoded), QUrl::TolerantMode);
    return base;
}

// Describes three lists, each with its own address, columns and actions, and hands them to one
// list page. The first flag after an action's icon is true where the action reads its row and
// false for the upload, which ignores it.
ServerPage *makePluginsPage(ServerSession *session, const ServerHooks &hooks)
{
    ServerListSpec plugins{
        .title = QStringLiteral("Server plugins"),
        .path = QStringLiteral("/api/server-plugins"),
        .columns = memberColumns({{"Name", "name"}, {"State", "state"}, {"On", "enabled"}, {"Restarts", "restarts"}}),
        .actions =
            {
                pluginCommand(QStringLiteral("Turn on"), QStringLiteral("play_arrow"), QStringLiteral("enable")),
                pluginCommand(QStringLiteral("Turn off"), QStringLiteral("pause_circle"), QStringLiteral("disable")),
                pluginCommand(QStringLiteral("Restart"), QStringLiteral("restart_alt"), QStringLiteral("restart")),
                {QStringLiteral("Log"), QStringLiteral("terminal"), true, false, showPluginLog},
                {QStringLiteral("Remove"), QStringLiteral("delete"), true, false,
                 [](ServerPage &page, const QJsonObject &row) {
                     QPointer<ServerPage> self(&page);
                     page.confirmThenCall(QStringLiteral("Remove the plugin %1?").arg(rowText(row, QStringLiteral("name"))),
                                          QStringLiteral("DELETE"), pluginPath(row),
                                          [self](const ServerReply &reply) { refreshOnSuccess(self, reply); });
                 }},
            },
        .emptyText = QStringLiteral("No server plugins. Install them with vesk-tak plugin install.")};

    ServerListSpec apps{.title = QStringLiteral("ATAK plugins and apps served to devices"),
                        .path = QStringLiteral("/api/plugins"),
                        .columns = memberColumns({{"Name", "name"}, {"Package", "package"}, {"Version", "version"}}),
                        .actions =
                            {
                                {QStringLiteral("Upload APK"), QStringLiteral("upload"), false, false,
                                 [](ServerPage &page, const QJsonObject &) {
                                     QPointer<ServerPage> self(&page);
                                     page.uploadFile(QStringLiteral("/api/plugins"), QStringLiteral("Upload an APK"),
                                                     [self](const ServerReply &reply) { refreshOnSuccess(self, reply); });
                                 }},
                                {QStringLiteral("Delete"), QStringLiteral("delete"), true, false,
                                 [](ServerPage &page, const QJsonObject &row) {
                                     QPointer<ServerPage> self(&page);
                                     // The question shows the app's name but the request goes by
                                     // its id, which may come as a number: id 12 gives DELETE
                                     // "/api/plugins/12".
                                     page.confirmThenCall(QStringLiteral("Delete %1?").arg(rowText(row, QStringLiteral("name"))),
                                                          QStringLiteral("DELETE"),
                                                          QStringLiteral("/api/plugins/") +
                                                              encodePathPart(rowText(row, QStringLiteral("id"))),
                                                          [self](const ServerReply &reply) { refreshOnSuccess(self, reply); });
                                 }},
                            },
                        .emptyText = QStringLiteral("No APKs. ATAK finds what you upload here under Plugins, Update server.")};

    ServerListSpec pages{.title = QStringLiteral("Pages added by plugins"),
                         .path = QStringLiteral("/api/plugin-pages"),
                         .columns = memberColumns({{"Title", "title"}, {"Plugin", "plugin"}}),
                         .actions = {{QStringLiteral("Open in the browser"), QStringLiteral("open_in_new"), true, false,
                                      [](ServerPage &page, const QJsonObject &row) {
                                          // The address is read from the session at the click, not
                                          // when the page is built, so the row is checked against
                                          // the server the session holds at that moment.
                                          const std::optional<QUrl> url = pluginPageUrl(page.serverSession()->address(), row);
                                          if (!url) {
                                              page.setStatus(QStringLiteral("That page is not on the signed-in server, so it was "
                                                                            "not opened."),
                                                             true);
                                              return;
                                          }
                                          vesk::ui::kit::openExternalUrl(*url);
                                      }}},
                         .emptyText = QStringLiteral("No plugin adds a page.")};

    return new ServerListPage(session, hooks.dialogs,
                              QStringLiteral("Programs that run alongside the server, apps it hands to devices, and "
                                             "the pages its plugins add."),
                              {plugins, apps, pages});
}

} // namespace vesk::app::server::ui
