#pragma once

// The one-line dialogs of the server pages: asking for a name, a code or
// one of a few choices, and handing over a code the server made so the
// user can copy it. All run through the dialogs handed in; a parent page
// destroyed while the dialog is open counts as a cancel.

#include "app/server/ui/ServerDialogs.h"

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace vesk::app::server::ui {

// A modal text input (normal echo) starting with `text`; the typed text on
// OK, untrimmed; nothing on Cancel or when the dialog went away.
std::optional<QString> askServerText(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &label,
                                     const QString &text = QString());
// One of `items` in a drop-down that takes no typing, the first current;
// the chosen item on OK; nothing on Cancel or when the dialog went away.
std::optional<QString> askServerItem(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &label,
                                     const QStringList &items);

// Shows `code` as the editable text of a modal text input so it can be
// selected and copied; whatever the user answers is ignored.
void showCode(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &label, const QString &code);

} // namespace vesk::app::server::ui
