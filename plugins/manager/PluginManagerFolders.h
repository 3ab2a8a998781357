// Helpers the plugin manager's files share: texts of manifest ids and the
// reading and removing of plugin folders.
#pragma once

#include "plugins/RegularFile.h"
#include "plugins/manager/PluginManager.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace vesk::plugins::manager::detail {

inline QString qs(const std::string &s) { return QString::fromStdString(s); }

inline QString manifestId(const InstalledPlugin &p) { return p.manifest ? qs(p.manifest->id) : QString(); }

// The bytes of the folder's plugin.json, read only when it is a regular
// file (a FIFO in its place would block the scan), and at most one byte past
// the parser's bound so that an oversized file is refused without being read
// whole. Nothing, with the reason in `status`, otherwise.
std::optional<QByteArray> readManifestBytes(const QString &folder, RegularFileStatus *status);

// Removes a plugin folder. A folder that is a symbolic link (a developer's
// working copy linked into the plugins folder) loses only the link: what it
// points at is never walked into. Anything else that is not a folder goes
// as the single entry it is.
bool removePluginFolder(const QString &path);

} // namespace vesk::plugins::manager::detail
