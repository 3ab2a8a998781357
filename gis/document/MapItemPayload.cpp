/*
 * Writes map-item records into the detail element of a Cursor-on-Target event, reads them back,
 * and takes item ids and station names out of event uids. Writing puts the record's compact JSON
 * as Base64 into an attribute. Reading cuts the element out of the raw bytes, finds its attributes
 * with xmlAttribute, then decodes and parses the record. The functions share no state and answer
 * unusable input with an empty result.
 */
#include "gis/document/MapItemPayload.h"

#include "base/BoundedJson.h"
#include "base/MarkupText.h"
#include "gis/document/MapItemRecord.h"

namespace vesk::gis::document {

namespace {

// The id as an HTML text: & < > " as entities, apostrophes kept.
std::string escapeId(const std::string &id) { return base::escapeMarkup(id, false); }

bool startsWith(const std::string &text, std::size_t at, const char *prefix)
{
    const std::string_view p(prefix);
    return text.size() >= at + p.size() && std::string_view(text).substr(at, p.size()) == p;
}

} // namespace

std::string writeItemPayload(const nlohmann::json &item)
{
    const std::string compact = itemCompactText(item);
    // Base64 contains no quote, ampersand or angle bracket, so only the id needs escaping.
    // readItemPayload depends on both, as it takes the first > after the tag name for the end of
    // the element.
    const QByteArray encoded = QByteArray(compact.data(), qsizetype(compact.size())).toBase64();
    return "<__vesk v=\"1\" id=\"" + escapeId(vesk::gis::document::items::itemIdText(item)) + "\" d=\"" + encoded.toStdString() +
           "\"/>";
}

std::string writeItemRef(const std::string &id) { return "<__vesk v=\"1\" ref=\"" + escapeId(id) + "\"/>"; }

std::optional<QString> xmlAttribute(const QString &elementText, const char *name)
{
    const QString opening = QLatin1String(name) + QLatin1String("=\"");
    for (qsizetype i = 0; i + 1 < elementText.size(); ++i) {
        // White space as the attribute pattern's \s reads it: ASCII only.
        const char16_t c = elementText.at(i).unicode();
        // White space must come before the name, or a search for d would also match the end of
        // id="…".
        if (!(c == ' ' || (c >= '\t' && c <= '\r')))
            continue;
        if (!QStringView(elementText).mid(i + 1).startsWith(opening))
            continue;
        const qsizetype start = i + 1 + opening.size();
        const qsizetype end = elementText.indexOf(QLatin1Char('"'), start);
        if (end < 0)
            return std::nullopt; // no closing quote anywhere after: no later match either
        QString value = elementText.mid(start, end - start);
        value.replace(QLatin1String("&quot;"), QLatin1String("\""));
        value.replace(QLatin1String("&apos;"), QLatin1String("'"));
        value.replace(QLatin1String("&#39;"), QLatin1String("'"));
        value.replace(QLatin1String("&lt;"), QLatin1String("<"));
        value.replace(QLatin1String("&gt;"), QLatin1String(">"));
        // The ampersand comes last: &amp;lt; stands for the text &lt; and would turn into < if
        // &amp; were replaced first.
        value.replace(QLatin1String("&amp;"), QLatin1String("&"));
        return value;
    }
    return std::nullopt;
}

std::optional<ItemPayload> readItemPayload(const QByteArray &event)
{
    const qsizetype start = event.indexOf("<__vesk");
    if (start < 0)
        return std::nullopt;
    const qsizetype end = event.indexOf('>', start);
    if (end < 0)
        return std::nullopt;
    const QString element = QString::fromUtf8(event.constData() + start, end - start);

    if (const auto del = xmlAttribute(element, "del"); del && !del->isEmpty())
        return ItemPayload{ItemPayload::Delete, nullptr, del->toStdString()};
    if (const auto ref = xmlAttribute(element, "ref"); ref && !ref->isEmpty())
        return ItemPayload{ItemPayload::Ref, nullptr, ref->toStdString()};
    const auto d = xmlAttribute(element, "d");
    if (!d)
        return std::nullopt;
    // By default fromBase64 skips characters outside its alphabet, so damaged text shows, if at
    // all, only in the parse that follows.
    const QByteArray decoded = QByteArray::fromBase64(d->toLatin1());
    std::optional<nlohmann::json> record =
        vesk::base::parseBoundedJson(std::string_view(decoded.constData(), std::size_t(decoded.size())));
    if (!record || !record->is_object() || !record->contains("id"))
        return std::nullopt;
    ItemPayload payload;
    payload.kind = ItemPayload::Item;
    // Taken before the record is moved away. The element's own id attribute is not consulted.
    payload.id = vesk::gis::document::items::itemIdText(*record);
    payload.item = std::move(*record);
    return payload;
}

std::string itemIdFromCotUid(const std::string &uid)
{
    std::size_t at = startsWith(uid, 0, "tak:") ? 4 : 0;
    if (!startsWith(uid, at, "VESK."))
        return {};
    // In "tak:VESK.n1.obj.a.b" the station starts at 9, its dot is at 11 and the item starts at
    // 16, which gives "a.b": a station cannot hold a dot, an item id can.
    at += 5;
    const std::size_t dot = uid.find('.', at);
    if (dot == std::string::npos || dot == at)
        return {};
    if (!startsWith(uid, dot, ".obj."))
        return {};
    std::string rest = uid.substr(dot + 5);
    // "." in the uid pattern stops at a line feed.
    if (rest.empty() || rest.find('\n') != std::string::npos)
        return {};
    return rest;
}

std::string cotSenderNode(const QByteArray &event)
{
    const QByteArray head = event.left(4096);
    const std::string text = QString::fromUtf8(head).toStdString();
    const std::string marker = "uid=\"VESK.";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t from = at + marker.size();
        std::size_t to = from;
        while (to < text.size() && text[to] != '"' && text[to] != '.')
            ++to;
        // An empty station, as in uid="VESK.", is passed over and the search goes on to the next
        // marker.
        if (to > from)
            return text.substr(from, to - from);
    }
    return {};
}

// Works byte by byte, so the length stays and a two-byte UTF-8 letter becomes two dashes.
// Different texts can end up the same: "a.b" and "a-b" both give "a-b".
std::string cotUidSafe(const std::string &text)
{
    std::string out = text;
    for (char &c : out) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!keep)
            c = '-';
    }
    return out;
}

} // namespace vesk::gis::document
