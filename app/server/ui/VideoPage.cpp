// The video page: the feeds TAK clients can watch, the streams arriving at
// the server's own video service and their recordings. A feed is watched
// in the desktop's own player for its stream scheme.
#include "app/server/ui/DataPages.h"

#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerForm.h"
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerRowKeys.h"
#include "ui/kit/ExternalLinks.h"

#include <QPointer>

namespace vesk::app::server::ui {
namespace {

// Posts a new feed built from the form's values; if the form gives none, no request is sent.
void addFeed(ServerPage &page)
{
    // The page may be destroyed while the form is open. The guarded pointer then turns null, and
    // the check after the form stops before the dangling reference is used.
    QPointer<ServerPage> self(&page);
    const auto values = askForm(page.dialogs(), &page, QStringLiteral("Add a video feed"),
                                {{QStringLiteral("alias"), QStringLiteral("Name"), ServerField::Text, QJsonValue(), {}, {}},
                                 {QStringLiteral("url"),
                                  QStringLiteral("Address"),
                                  ServerField::Text,
                                  QJsonValue(),
                                  {},
                                  QStringLiteral("rtsp://, rtmp://, srt:// or http:// stream address.")},
                                 {QStringLiteral("groups"),
                                  QStringLiteral("Groups"),
                                  ServerField::Text,
                                  QJsonValue(),
                                  {},
                                  QStringLiteral("Comma separated; empty uses yours.")}},
                                QStringLiteral("Add"));
    if (!self || !values)
        return;
    QJsonObject body = *values;
    // Replaces the typed text under the same key, so the request carries "groups" as a list and
    // the other two fields as the form returned them.
    body.insert(QStringLiteral("groups"), splitCommaList(body.value(QLatin1String("groups")).toString()));
    page.call(QStringLiteral("POST"), QStringLiteral("/api/video"), body, refreshOnSuccess(page));
}

} // namespace

// The entries are lower case and QStringList::contains() minds the case, so a caller must lower a
// scheme before looking it up, as videoWatchUrl() does.
const QStringList &watchableSchemes()
{
    static const QStringList schemes{QStringLiteral("rtsp"),  QStringLiteral("rtsps"), QStringLiteral("rtmp"),
                                     QStringLiteral("rtmps"), QStringLiteral("srt"),   QStringLiteral("udp"),
                                     QStringLiteral("http"),  QStringLiteral("https")};
    return schemes;
}

// Builds the address to watch from the separate fields of a feed row, and returns an empty QUrl
// for a row it refuses. A row with protocol "RTSP", port 8554 and path "live/1" gets the scheme
// rtsp, port 8554 and the path "/live/1".
QUrl videoWatchUrl(const QJsonObject &row)
{
    const QJsonValue protocol = row.value(QLatin1String("protocol"));
    // A missing protocol, or one that is no string, counts as rtsp. An empty string is still a
    // string, so it stays empty and fails the scheme check below.
    const QString scheme = protocol.isString() ? protocol.toString().toLower() : QStringLiteral("rtsp");
    const QString host = row.value(QLatin1String("address")).toString();
    if (!watchableSchemes().contains(scheme) || host.isEmpty())
        return QUrl();
    const double port = row.value(QLatin1String("port")).toDouble(0);
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // refused together with ports above 65535.
    if (!(port <= 65535))
        return QUrl();
    QUrl url;
    url.setScheme(scheme);
    // DecodedMode takes the text literally, with no percent decoding. QUrl leaves the host empty
    // when it can't accept the text, which is why the host is read back and tested.
    url.setHost(host, QUrl::DecodedMode);
    if (url.host().isEmpty())
        return QUrl();
    // A port that is missing, zero, negative or not a number leaves the URL without one, so the
    // player falls back on its own default for the scheme. A fraction is cut off: 554.9 becomes
    // 554.
    if (port >= 1)
        url.setPort(int(port));
    QString path = row.value(QLatin1String("path")).toString();
    // QUrl treats a URL with a host and a path that lacks the leading slash as invalid, so
    // "live/1" must become "/live/1" first.
    if (!path.isEmpty() && !path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // In DecodedMode a "?", "#" or "%" in the stored path stays part of the path; parsed as URL
    // text, it could begin a query or a fragment.
    url.setPath(path, QUrl::DecodedMode);
    return url.isValid() ? url : QUrl();
}

// The text that names a recording in requests: its path if that is a string, even an empty one,
// else its name. Download and Delete both use it, so they address the same recording for a row.
QString recordingKey(const QJsonObject &row)
{
    const QJsonValue path = row.value(QLatin1String("path"));
    return path.isString() ? path.toString() : row.value(QLatin1String("name")).toString();
}

// Describes three lists and hands them over as one page. The actions keep no state of their own:
// each works from the page and the row it is called with.
ServerPage *makeVideoPage(ServerSession *session, const ServerHooks &hooks)
{
    ServerListSpec feeds{
        .title = QStringLiteral("Video feeds"),
        .path = QStringLiteral("/api/video"),
        .columns = memberColumns({{"Name", "alias"}, {"Protocol", "protocol"}, {"Address", "address"}, {"Active", "active"}}),
        .actions =
            {
                {QStringLiteral("Add a video feed"), QStringLiteral("add"), false, false,
                 [](ServerPage &page, const QJsonObject &) { addFeed(page); }},
                {QStringLiteral("Watch"), QStringLiteral("play_arrow"), true, false,
                 [](ServerPage &, const QJsonObject &row) {
                     // Only stream schemes go to the desktop; whatever else a row
                     // names (file:, javascript:) is opened nowhere.
                     const QUrl url = videoWatchUrl(row);
                     // An empty QUrl is not valid, so Watch does nothing for a row that
                     // videoWatchUrl() refuses.
                     if (url.isValid())
                         vesk::ui::kit::openExternalUrl(url);
                 }},
                keyedRowAction(QStringLiteral("Send to devices"), QStringLiteral("send"), false, QStringLiteral("uid"),
                               [](ServerPage &page, const QJsonObject &, const QString &segment) {
                                   // The reply arrives after this function has returned, when the
                                   // page may be gone, so the callback holds a guarded pointer and
                                   // not the reference.
                                   QPointer<ServerPage> self(&page);
                                   // The segment from keyedRowAction() is joined to the path as it
                                   // stands, without further encoding here.
                                   page.call(QStringLiteral("POST"),
                                             QStringLiteral("/api/video/") + segment + QStringLiteral("/share"), QJsonObject(),
                                             [self](const ServerReply &reply) {
                                                 if (self && reply.ok())
                                                     self->setStatus(QStringLiteral("Sent to every device."), false);
                                             });
                               }),
                keyedRowAction(QStringLiteral("Delete"), QStringLiteral("delete"), false, QStringLiteral("uid"),
                               [](ServerPage &page, const QJsonObject &row, const QString &segment) {
                                   // The alias serves the question only; the request is addressed
                                   // by the segment, so two feeds with the same alias are still
                                   // told apart.
                                   page.confirmThenCall(
                                       QStringLiteral("Delete the feed %1?").arg(row.value(QLatin1String("alias")).toString()),
                                       QStringLiteral("DELETE"), QStringLiteral("/api/video/") + segment, refreshOnSuccess(page));
                               }),
            },
        .emptyText = QStringLiteral("No video feeds. Feeds added here appear in every TAK client's video list.")};

    // Streams are addressed by their path and not by a uid, so the Stop action encodes the key
    // itself where the feeds' actions use keyedRowAction().
    ServerListSpec streams{.title = QStringLiteral("Live streams"),
                           .path = QStringLiteral("/api/video/streams"),
                           .key = QStringLiteral("streams"),
                           .columns = memberColumns({{"Path", "path"}, {"Source", "source"}, {"Viewers", "viewers"}}),
                           .actions = {{QStringLiteral("Stop"), QStringLiteral("pause_circle"), true, true,
                                        [](ServerPage &page, const QJsonObject &row) {
                                            const QString path = row.value(QLatin1String("path")).toString();
                                            const QString encoded = encodedServerPath(path);
                                            // Without this check an empty result would send the
                                            // DELETE to "/api/video/streams/" itself, naming no
                                            // stream.
                                            if (encoded.isEmpty())
                                                return;
                                            page.confirmThenCall(
                                                QStringLiteral("Stop the stream %1?").arg(path), QStringLiteral("DELETE"),
                                                QStringLiteral("/api/video/streams/") + encoded, refreshOnSuccess(page));
                                        }}},
                           .emptyText = QStringLiteral("Nothing is streaming to the server now.")};

    // The size column has its own function because the number needs formatting; a missing size is
    // formatted as 0.
    ServerListSpec recordings{
        .title = QStringLiteral("Recordings"),
        .path = QStringLiteral("/api/video/recordings"),
        .columns = {col(QStringLiteral("Name"), QStringLiteral("name")),
                    {QStringLiteral("Size"),
                     [](const QJsonObject &row) { return formatBytes(row.value(QLatin1String("size")).toDouble(0)); }},
                    col(QStringLiteral("Started"), QStringLiteral("started"))},
        .actions =
            {
                {QStringLiteral("Download"), QStringLiteral("download"), true, false,
                 [](ServerPage &page, const QJsonObject &row) {
                     const QString encoded = encodedServerPath(recordingKey(row));
                     if (encoded.isEmpty())
                         return;
                     // Takes the last part while the text is still encoded, then decodes it, so an
                     // encoded slash is not mistaken for a separator: "cam1/a%20b.mp4" gives "a
                     // b.mp4". The result is only the suggested file name; the request keeps the
                     // whole encoded path.
                     const QString last = QUrl::fromPercentEncoding(encoded.section(QLatin1Char('/'), -1).toUtf8());
                     page.saveDownload(QStringLiteral("/api/video/recordings/") + encoded,
                                       safeDownloadName(last, QStringLiteral("recording")));
                 }},
                {QStringLiteral("Delete"), QStringLiteral("delete"), true, true,
                 [](ServerPage &page, const QJsonObject &row) {
                     // The plain key is kept for the question, which should be readable, while the
                     // encoded one goes into the request.
                     const QString key = recordingKey(row);
                     const QString encoded = encodedServerPath(key);
                     if (encoded.isEmpty())
                         return;
                     page.confirmThenCall(QStringLiteral("Delete the recording %1?").arg(key), QStringLiteral("DELETE"),
                                          QStringLiteral("/api/video/recordings/") + encoded, refreshOnSuccess(page));
                 }},
            },
        .emptyText = QStringLiteral("No recordings.")};

    return makeNamedListPage(QStringLiteral("VideoPage"), session, hooks.dialogs,
                             QStringLiteral("Video feeds TAK clients can watch, streams arriving at the server's "
                                            "own video service, and their recordings."),
                             {feeds, streams, recordings});
}

} // namespace vesk::app::server::ui
