#pragma once

// What people type as the address of a WebSocket server, read alike by the
// TAK server link and the team sync relay up to where their port and path
// rules part. Pure functions on text; any thread.

#include <QString>

namespace vesk::links {

// `typed` trimmed, with "ws://" in front unless it starts with "ws://" or
// "wss://" in any letter case. Blank text gives "".
QString withWebSocketScheme(const QString &typed);

// Where the host part of a URL text ends: the first "/", "?" or "#" at or
// after `from`, else the end of the text.
qsizetype authorityEnd(const QString &text, qsizetype from);

} // namespace vesk::links
