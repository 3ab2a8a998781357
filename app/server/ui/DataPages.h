#pragma once

// The parts of the files, video and missions pages that stand on their
// own: the device picker that sends a stored file to connected devices,
// the mission contents dialog with its downloads, and the address a video
// feed is watched at.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace vesk::app::server::ui {

class ServerPage;

// Fetches the connected clients, lets the user tick the devices that get
// the file `row` (a row of "/api/files", `segment` its "uid" as one path
// segment) and asks the server to send it.
void shareFile(ServerPage &page, const QJsonObject &row, const QString &segment);

// Fetches the mission `row` names (`segment` its "name" as one path segment)
// and shows its description and files in a dialog from which each file can
// be saved.
void missionContents(ServerPage &page, const QJsonObject &row, const QString &segment);

// The stream schemes a feed is handed to the desktop with.
const QStringList &watchableSchemes();

// The stream address of a video feed row: "protocol" ("rtsp" when it is no
// text), "address", "port" (set when 1 to 65535) and "path". Invalid for a
// scheme outside watchableSchemes(), an empty or malformed host or a port
// above 65535, so that nothing is opened for such a row.
QUrl videoWatchUrl(const QJsonObject &row);

// The key of a recording row: its "path" when that is a text, else its
// "name".
QString recordingKey(const QJsonObject &row);

} // namespace vesk::app::server::ui
