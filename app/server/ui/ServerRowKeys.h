#pragma once

// Small pieces the list pages share when they turn a row into a request:
// the comma lists typed into forms, the key of a row as one path segment,
// server paths appended segment by segment, and the names suggested for a
// download. Every routine is pure and takes outside text as it comes.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace vesk::app::server::ui {

// The text split at every ",", each piece trimmed, empty pieces dropped;
// the rest in typed order, repeats kept.
QJsonArray splitCommaList(const QString &text);

// A JSON array of texts joined with ", " (a member that is no text gives an
// empty piece); empty for anything that is no array.
QString joinedTexts(const QJsonValue &array);

// The member `key` of `row` as one encoded path segment: a text, or a whole
// number as its digits; empty when it is missing, empty or of another kind,
// so that nothing is sent for such a row.
QString rowKeySegment(const QJsonObject &row, const QString &key);

// A server path (a live stream, a recording) made into path segments, each
// read as a URL path segment (escapes decoded), encoded on its own and
// joined with "/". Leading, trailing and doubled "/" are dropped. Empty (refused) when nothing is left or a segment is "." or
// "..", so that such a path can never climb out of its collection.
QString encodedServerPath(const QString &path);

// A suggested download name that stays inside the folder it is joined to:
// "/", "\\" and control characters become "_"; a name that is empty, "."
// or ".." gives `fallback`. Names are cut to 200 characters.
QString safeDownloadName(const QString &name, const QString &fallback);

} // namespace vesk::app::server::ui
