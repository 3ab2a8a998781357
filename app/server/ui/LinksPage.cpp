// The server's links to other TAK servers: link codes made and used, links
// turned on and off and deleted through the settings' "peers" list, and the
// whole list as JSON.
#include "app/server/ui/LinksPage.h"

#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerRowText.h"
#include "app/server/ui/ServerTextDialogs.h"
#include "app/server/ui/SettingsKeyEditor.h"

#include <QJsonArray>
#include <QPointer>

namespace vesk::app::server::ui {
namespace {

// Manages links in two ways. Link codes are made and redeemed through their own requests, while
// turning a link on or off and deleting it all pass through togglePeer, which rewrites the "peers"
// list in the settings. The page's rows come from a different path, "/api/peers", and serve to
// name the link to change. Each change is followed by a reload once the server has accepted it.
// Dialogs and replies can outlast the page, so it is held weakly across them.
void createLinkCode(ServerPage &page)
{
    QPointer<ServerPage> self(&page);
    const std::optional<QString> name =
        askServerText(page.dialogs(), &page, QStringLiteral("Create a link code"), QStringLiteral("Name for the other server"));
    // No name means the dialog was given up. An empty text still counts as an answer and is sent,
    // unlike an empty code in useLinkCode.
    if (!self || !name)
        return;
    page.call(QStringLiteral("POST"), QStringLiteral("/api/links/invite"), QJsonObject{{"name", name->trimmed()}},
              [self](const ServerReply &reply) {
                  if (!self || !reply.ok())
                      return;
                  // The code is taken from the reply and shown before the reload; it is not kept
                  // on the page.
                  showCode(self->dialogs(), self, QStringLiteral("Link code"),
                           QStringLiteral("Enter this code on the other VESK TAK server, under Server links."),
                           reply.json.object().value(QLatin1String("code")).toString());
                  // Tested a second time because the page may have closed while the code was on
                  // display.
                  if (self)
                      self->refresh();
              });
}

void useLinkCode(ServerPage &page)
{
    QPointer<ServerPage> self(&page);
    const std::optional<QString> code =
        askServerText(page.dialogs(), &page, QStringLiteral("Use a link code"), QStringLiteral("The code from the other server"));
    // Blanks around a pasted code are dropped, and a code of nothing but blanks sends no request.
    if (!self || !code || code->trimmed().isEmpty())
        return;
    page.call(QStringLiteral("POST"), QStringLiteral("/api/links/join"), QJsonObject{{"code", code->trimmed()}},
              refreshOnSuccess(page));
}

// Asks first, then has togglePeer leave the entry out by passing no value for "enabled".
void deleteLink(ServerPage &page, const QJsonObject &row)
{
    const QString name = rowText(row, QStringLiteral("name"));
    QPointer<ServerPage> self(&page);
    const bool yes =
        askYesNo(page.dialogs(), &page, QStringLiteral("VESK Dididovevov"), QStringLiteral("Delete the link %1?").arg(name));
    if (self && yes)
        togglePeer(page, name, std::nullopt);
}

} // namespace

// Fetches the settings afresh instead of rebuilding the list from the page's rows, so members of
// an entry that the page does not show survive the change. The PUT replaces the list as a whole,
// which is why untouched entries must be copied into it.
void togglePeer(ServerPage &page, const QString &name, std::optional<bool> enabled)
{
    QPointer<ServerPage> self(&page);
    page.call(QStringLiteral("GET"), QStringLiteral("/api/settings"), QJsonValue(QJsonValue::Null),
              [self, name, enabled](const ServerReply &reply) {
                  if (!self || !reply.ok())
                      return;
                  const QJsonValue peers = reply.json.object().value(QLatin1String("peers"));
                  // Also catches a missing member. Going on would treat it as an empty list.
                  if (!peers.isArray()) {
                      self->setStatus(QStringLiteral("The server's settings list no links; nothing was changed."), true);
                      return;
                  }
                  QJsonArray changed;
                  int matches = 0;
                  for (const QJsonValue &element : peers.toArray()) {
                      QJsonObject entry = element.toObject();
                      // The match is exact, including case. An entry without a text name compares
                      // as the empty string.
                      if (entry.value(QLatin1String("name")).toString() != name) {
                          // Appends the original element and not the converted object, so even an
                          // element that is no object goes back as it came.
                          changed.append(element);
                          continue;
                      }
                      // The loop runs on after a hit, so entries sharing a name are all changed.
                      // With A, B, A and the name A, turning off sends three entries, two of them
                      // disabled; deleting sends just B.
                      ++matches;
                      // Tests whether a value was given, not whether it is true: turning off
                      // passes false and goes on to the insert, and only a deletion skips the
                      // entry.
                      if (!enabled)
                          continue;
                      entry.insert(QStringLiteral("enabled"), *enabled);
                      changed.append(entry);
                  }
                  // The count is needed because the lengths of the two lists differ only after a
                  // deletion.
                  if (matches == 0) {
                      self->setStatus(QStringLiteral("No link named %1 in the server's settings; nothing was changed.").arg(name),
                                      true);
                      return;
                  }
                  // Carries "peers" alone, not the other settings that were fetched.
                  self->call(QStringLiteral("PUT"), QStringLiteral("/api/settings"), QJsonObject{{"peers", changed}},
                             refreshOnSuccess(*self));
              });
}

ServerPage *makeLinksPage(ServerSession *session, const ServerHooks &hooks)
{
    // Gives both switches the same key, the row's "name", which togglePeer looks for in the
    // settings.
    const auto named = [](const QJsonObject &row) { return rowText(row, QStringLiteral("name")); };
    ServerListSpec spec{
        .path = QStringLiteral("/api/peers"),
        .columns = memberColumns(
            {{"Name", "name"}, {"Address", "url"}, {"Direction", "direction"}, {"Connected", "connected"}, {"On", "enabled"}}),
        .actions =
            {
                {QStringLiteral("Create a link code"), QStringLiteral("add"), false, false,
                 [](ServerPage &page, const QJsonObject &) { createLinkCode(page); }},
                {QStringLiteral("Use a link code"), QStringLiteral("link"), false, false,
                 [](ServerPage &page, const QJsonObject &) { useLinkCode(page); }},
                {QStringLiteral("Turn on"), QStringLiteral("play_arrow"), true, false,
                 [named](ServerPage &page, const QJsonObject &row) { togglePeer(page, named(row), true); }},
                {QStringLiteral("Turn off"), QStringLiteral("pause_circle"), true, false,
                 [named](ServerPage &page, const QJsonObject &row) { togglePeer(page, named(row), false); }},
                {QStringLiteral("All links as JSON"), QStringLiteral("data_table"), false, false,
                 [](ServerPage &page, const QJsonObject &) {
                     editSettingsKey(page, QStringLiteral("peers"), QStringLiteral("Server links"));
                 }},
                {QStringLiteral("Delete"), QStringLiteral("delete"), true, false, deleteLink},
            },
        .emptyText = QStringLiteral("No links. Link this server to another TAK server to share traffic both ways.")};
    return new ServerListPage(session, hooks.dialogs,
                              QStringLiteral("Links to other TAK servers. Traffic flows between linked servers "
                                             "according to each link's groups."),
                              {spec});
}

} // namespace vesk::app::server::ui
