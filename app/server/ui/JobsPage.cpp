// The server's background jobs (run now, pause, resume) and the items it
// repeats to every device that connects (stop repeating).
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerRowText.h"

namespace vesk::app::server::ui {
namespace {

// Builds a page of two lists: background jobs with three commands, and repeated items that can be
// stopped. The job commands come from one helper and differ in label, icon and the last part of
// the request path. Each action takes its key from the clicked row, encodes it as one path part
// and reloads the page after a good reply, so the lists show the server's state rather than a
// guess.
ServerRowAction jobAction(const QString &label, const QString &icon, const QString &verb)
{
    // The verb is captured by value, because the handler runs long after the helper's reference
    // parameters have ended.
    return {label, icon, true, false, [verb](ServerPage &page, const QJsonObject &row) {
                // A row with id "cleanup" and the verb "run" gives "/api/jobs/cleanup/run". The
                // body is an empty object, as the path says everything.
                page.call(QStringLiteral("POST"),
                          QStringLiteral("/api/jobs/") + encodePathPart(rowText(row, QStringLiteral("id"))) + QLatin1Char('/') +
                              verb,
                          QJsonObject(), refreshOnSuccess(page));
            }};
}

} // namespace

ServerPage *makeJobsPage(ServerSession *session, const ServerHooks &hooks)
{
    // The three commands are attached without regard to a row's "paused" value.
    ServerListSpec jobs{.title = QStringLiteral("Background jobs"),
                        .path = QStringLiteral("/api/jobs"),
                        .columns =
                            memberColumns({{"Job", "name"}, {"Runs", "every"}, {"Last run", "lastRun"}, {"Paused", "paused"}}),
                        .actions = {jobAction(QStringLiteral("Run now"), QStringLiteral("play_arrow"), QStringLiteral("run")),
                                    jobAction(QStringLiteral("Pause"), QStringLiteral("pause_circle"), QStringLiteral("pause")),
                                    jobAction(QStringLiteral("Resume"), QStringLiteral("play_arrow"), QStringLiteral("resume"))}};

    ServerListSpec repeated{.title = QStringLiteral("Repeated to new devices"),
                            .path = QStringLiteral("/api/repeated"),
                            .columns = memberColumns({{"Callsign", "callsign"}, {"Type", "type"}, {"Since", "time"}}),
                            .actions = {{QStringLiteral("Stop repeating"), QStringLiteral("delete"), true, false,
                                         [](ServerPage &page, const QJsonObject &row) {
                                             // Addressed by "uid", which is not among the columns
                                             // shown, so rows must carry it even though the user
                                             // never sees it here. The DELETE has a null body.
                                             page.call(QStringLiteral("DELETE"),
                                                       QStringLiteral("/api/repeated/") +
                                                           encodePathPart(rowText(row, QStringLiteral("uid"))),
                                                       QJsonValue(QJsonValue::Null), refreshOnSuccess(page));
                                         }}},
                            .emptyText = QStringLiteral("Nothing is repeated to devices that connect.")};

    return new ServerListPage(session, hooks.dialogs,
                              QStringLiteral("The server's own housekeeping, and what it repeats to devices as they "
                                             "connect."),
                              {jobs, repeated});
}

} // namespace vesk::app::server::ui
