#pragma once

// The one-line text dialogs of the administration pages: asking for a name
// or a code, and handing over a code the server made so the user can copy
// it. Both run through the ServerDialogs seam; a parent page destroyed while
// the dialog is open counts as a cancel.

#include <QString>

#include <optional>

class QWidget;

namespace vesk::app::server::ui {

// A modal text input (normal echo) starting with `text`; the typed text on
// OK, untrimmed; nothing on Cancel or when the dialog went away.
std::optional<QString> askServerText(QWidget *parent, const QString &title, const QString &label,
                                     const QString &text = QString());

// Shows `code` as the editable text of a modal text input so it can be
// selected and copied; whatever the user answers is ignored.
void showCode(QWidget *parent, const QString &title, const QString &label, const QString &code);

} // namespace vesk::app::server::ui
