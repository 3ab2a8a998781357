#pragma once

// The one modal form of the server pages: a list of inputs laid out as form
// rows, OK (or the given text) and Cancel, and the entered values returned
// as a JSON object keyed by the fields' keys, ready as a request body. The
// dialog runs through the dialogs handed in; when its parent page goes
// away while it is open, the form counts as cancelled.

#include "app/server/ui/ServerDialogs.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QWidget;

namespace vesk::app::server::ui {

struct ServerField {
    // Input kinds.
    static constexpr int Text = 0;     // trimmed
    static constexpr int Password = 1; // as typed: spaces can belong to a password
    static constexpr int Number = 2;   // whole number 0 to 1,000,000,000
    static constexpr int Check = 3;
    static constexpr int Choice = 4;    // initial entry matched regardless of letter case
    static constexpr int MultiLine = 5; // as typed

    QString key;
    QString label;
    int kind = Text;
    QJsonValue value;
    QStringList choices;
    QString hint; // under the input; empty for none
};

// The values on OK; nothing on Cancel, Escape, closing, or when `parent`
// was destroyed meanwhile. An empty `acceptText` keeps the standard "OK".
std::optional<QJsonObject> askForm(const ServerDialogs &dialogs, QWidget *parent, const QString &title,
                                   const std::vector<ServerField> &fields, const QString &acceptText);

} // namespace vesk::app::server::ui
