/*
 * Turns camera bookmarks into a JSON array and back, keeping their order. Both directions spell
 * the same member names, so a renamed member must change in both or saved values fall back to
 * defaults.
 */
#include "app/workbench/Bookmark.h"

#include <QJsonObject>

namespace vesk::app::workbench {

namespace {

// A number written as text, such as "51.5", counts as missing, and so does an absent key, since
// neither reads as a JSON double.
double number(const QJsonObject &object, const char *key, double missing)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : missing;
}

} // namespace

QJsonArray bookmarksToJson(const std::vector<Bookmark> &bookmarks)
{
    QJsonArray array;
    for (const Bookmark &b : bookmarks) {
        array.append(QJsonObject{{QStringLiteral("name"), b.name},
                                 {QStringLiteral("lat"), b.lat},
                                 {QStringLiteral("lon"), b.lon},
                                 {QStringLiteral("range"), b.range},
                                 {QStringLiteral("heading"), b.heading},
                                 {QStringLiteral("pitch"), b.pitch}});
    }
    return array;
}

std::vector<Bookmark> bookmarksFromJson(const QJsonArray &array)
{
    std::vector<Bookmark> bookmarks;
    bookmarks.reserve(std::size_t(array.size()));
    for (const QJsonValue &element : array) {
        const QJsonObject o = element.toObject();
        Bookmark b;
        b.name = o.value(QLatin1String("name")).toString();
        // The fallbacks repeat the initial values in Bookmark and must change with them.
        b.lat = number(o, "lat", 0.0);
        b.lon = number(o, "lon", 0.0);
        b.range = number(o, "range", 10000.0);
        b.heading = number(o, "heading", 0.0);
        b.pitch = number(o, "pitch", -90.0);
        bookmarks.push_back(b);
    }
    return bookmarks;
}

} // namespace vesk::app::workbench
