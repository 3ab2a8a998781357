#pragma once

// The map-item record inside a Cursor-on-Target event: the detail element
// `__vesk` in its item form (v, id, d = Base64 of the compact record), its
// reference form (v, ref) and its delete form (v, del, written by the CoT
// delete writer), and the rules that relate event uids to item ids.
//
// Reading takes the bytes of a received event as they came: the element is
// found by a byte search, its attributes by a small scanner (no regular
// expression runs on outside text), the record is decoded with a nesting
// limit. Nothing here throws; bad input gives no payload.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vesk::gis::document {

struct ItemPayload {
    enum Kind { Item = 0, Delete = 1, Ref = 2 };
    Kind kind = Item;
    nlohmann::json item; // the record for Item, null otherwise
    std::string id;      // the record's id text, or the attribute's value
};

// `<__vesk v="1" id="…" d="…"/>` for the record (the id escaped as in HTML).
std::string writeItemPayload(const nlohmann::json &item);
// `<__vesk v="1" ref="…"/>`.
std::string writeItemRef(const std::string &id);
// The element of a received event: a delete (non-empty "del"), else a
// reference (non-empty "ref"), else the record in "d" when it decodes to an
// object with an "id" member; nothing otherwise.
std::optional<ItemPayload> readItemPayload(const QByteArray &event);
// The value of `name="…"` after white space in an element's text, with
// &quot; &apos; &#39; &lt; &gt; &amp; unescaped in that order; nothing when
// absent. Single-quoted attributes are not read.
std::optional<QString> xmlAttribute(const QString &elementText, const char *name);
// The item part of a shared item's uid ("tak:"? "VESK." station ".obj."
// item); empty for any other uid.
std::string itemIdFromCotUid(const std::string &uid);
// The station part of the first uid="VESK.<station>… within the event's
// first 4,096 bytes; empty when there is none.
std::string cotSenderNode(const QByteArray &event);
// Every byte other than A-Z, a-z, 0-9, "-" and "_" replaced by "-".
std::string cotUidSafe(const std::string &text);

} // namespace vesk::gis::document
