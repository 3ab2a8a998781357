#pragma once

// Turning a server link on or off, or deleting it, through the "peers"
// member of the server's settings.

#include <QString>

#include <optional>

namespace vesk::app::server::ui {

class ServerPage;

// Fetches the settings and PUTs {"peers": …} with every entry named exactly
// `name` given "enabled" = *enabled, or left out when `enabled` is empty;
// other entries go back unchanged, and the page reloads after a good
// answer. When no entry has that name, or the settings hold no "peers"
// list, nothing is sent and the status line says so.
void togglePeer(ServerPage &page, const QString &name, std::optional<bool> enabled);

} // namespace vesk::app::server::ui
