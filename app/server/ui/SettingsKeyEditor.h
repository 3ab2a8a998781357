#pragma once

// Editing the server's settings document (its config.json, GET and PUT
// "/api/settings") as JSON text: `editJson` shows one value in a modal text
// dialog and hands back what the administrator saved, `editSettingsKey`
// edits one top-level member of the document and writes it back alone.
//
// A value the administrator saves without touching its text comes back as
// it went in (also a missing member, which opens as an empty text), and
// editSettingsKey sends nothing for a value that did not change, so a
// member is never rewritten from what the dialog merely showed.

#include "app/server/ui/ServerDialogs.h"

#include <QJsonValue>
#include <QString>

#include <optional>

class QWidget;

namespace vesk::app::server::ui {

class ServerPage;

// Objects and arrays open as indented JSON and must be saved as an object
// or an array; any other value (a string, number, boolean, null, or
// undefined for a missing member) opens as its compact JSON text (undefined
// as an empty text) and may be saved as any JSON value. Text that does not
// parse keeps the dialog open with "Not valid JSON at character N: …".
// Nothing on Cancel, on closing, or when `parent` went away meanwhile.
// Runs through the dialogs handed in.
std::optional<QJsonValue> editJson(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &hint,
                                   const QJsonValue &value);

// Fetches the settings, opens editJson on the member `key` with `title`,
// and PUTs {key: edited value}; on success the page's status line says
// "Saved. Ports and listeners change after a restart." and the page
// reloads. A value saved unchanged sends nothing and says "Nothing
// changed.". Returns at once; nothing runs once the page is gone.
void editSettingsKey(ServerPage &page, const QString &key, const QString &title);

} // namespace vesk::app::server::ui
