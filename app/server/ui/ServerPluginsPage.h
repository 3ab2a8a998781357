#pragma once

// Where a page that a server plugin adds opens: the signed-in server's
// address with the row's "url" (or, when that is no string, its "path") as
// path, query and fragment; the bare server address for a row with
// neither. A row naming a whole address opens only when it is an http or
// https address with the server's own scheme, host and port; otherwise
// nothing.

#include <QJsonObject>
#include <QUrl>

#include <optional>

namespace vesk::app::server::ui {

std::optional<QUrl> pluginPageUrl(const QUrl &server, const QJsonObject &row);

} // namespace vesk::app::server::ui
