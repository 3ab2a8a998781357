#pragma once

// A member of a server row as the text that names the row in a request
// path or a question: a string as it is, a whole number as its digits (ids
// may come as numbers), anything else as an empty text.

#include <QJsonObject>
#include <QString>

#include <cmath>

namespace vesk::app::server::ui {

inline QString rowText(const QJsonObject &row, const QString &key)
{
    const QJsonValue v = row.value(key);
    if (v.isString())
        return v.toString();
    if (v.isDouble() && std::trunc(v.toDouble()) == v.toDouble() && std::fabs(v.toDouble()) < 1e15)
        return QString::number(qint64(v.toDouble()));
    return QString();
}

} // namespace vesk::app::server::ui
