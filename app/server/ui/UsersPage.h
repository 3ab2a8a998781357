#pragma once

// The users page's form and request bodies, apart so that they can be
// checked without a dialog: the choice lists of a user's team colour and
// role, the fields of the add and edit forms, and the body each sends.

#include "app/server/ui/ServerForm.h"

#include <QJsonObject>
#include <QStringList>

#include <vector>

namespace vesk::app::server::ui {

// The 14 team colours and the 8 team roles, in the order the forms offer them.
const QStringList &teamColourChoices();
const QStringList &teamRoleChoices();

// The add form (`isNew`, `user` empty) or the edit form of `user` (a row of
// the list). The team and role lists start with an empty entry; a stored
// team or role that matches no entry, not even in another letter case, is
// offered as one more entry at the end, so that saving keeps it.
std::vector<ServerField> userFormFields(const QJsonObject &user, bool isNew);

// The body of the add ("POST /api/users") or edit ("PUT /api/users/NAME")
// request from the form's values: no "password" when it is empty or blank,
// the group texts as arrays ("groups" when adding; "in" and "out" when
// editing), never a "name" when editing.
QJsonObject userRequestBody(const QJsonObject &values, bool isNew);

} // namespace vesk::app::server::ui
