// The map item operations of the plugin script API, and the user's own
// position.

#include "plugins/api/ItemOperations.h"

#include "plugins/PluginHostHooks.h"
#include "plugins/api/PluginGeoJson.h"
#include "plugins/api/PluginItems.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace vesk::plugins {

using namespace vesk::plugins;

namespace {

using json = nlohmann::json;

// Qt JSON and library JSON meet as compact text.
json toLibraryJson(const QJsonValue &value)
{
    // QJsonDocument holds only an object or an array at the top, so the value travels inside a
    // one-element array and is taken out again: 5 becomes "[5]" and then 5. Undefined is sent as
    // null.
    const QByteArray text = QJsonDocument(QJsonArray{value.isUndefined() ? QJsonValue() : value}).toJson(QJsonDocument::Compact);
    // The last argument turns exceptions off. Text that does not parse gives a discarded value,
    // which is not an array, so the result is null.
    json parsed = json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    return parsed.is_array() && !parsed.empty() ? parsed[0] : json();
}

QJsonValue toQtJson(const json &value)
{
    // Uses the same one-element array. Invalid UTF-8 inside a string is replaced, because dump
    // would otherwise throw.
    const std::string text = "[" + value.dump(-1, ' ', false, json::error_handler_t::replace) + "]";
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    return doc.isArray() && !doc.array().isEmpty() ? doc.array().first() : QJsonValue();
}

// Gives an id as the text a script would pass: a string stays as it is and the number 12 becomes
// "12". A record without an id reads as "null".
std::string recordIdText(const json &record)
{
    if (!record.is_object() || !record.contains("id"))
        return "null";
    const json &id = record["id"];
    return id.is_string() ? id.get<std::string>() : id.dump();
}

} // namespace

// Lists the items anew on each call and compares ids one by one, so the cost grows with the number
// of items. The record is returned as a copy, and changing it does not change the map.
std::optional<json> ItemOperations::findItem(const std::string &id) const
{
    if (!m_hooks || !m_hooks->listItems)
        return std::nullopt;
    for (const json &record : m_hooks->listItems())
        if (recordIdText(record) == id)
            return record;
    return std::nullopt;
}

void ItemOperations::deliverItems(const QJsonObject &change)
{
    deliverToListeners(PermissionItems, m_itemListeners, change, QStringLiteral("items.on"));
}

void ItemOperations::install(PluginOperationRegistry &registry)
{
    registry.add(QStringLiteral("items.list"), [this](const QJsonObject &, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionItems, QStringLiteral("items.list"), error))
            return QJsonValue();
        QJsonArray out;
        // Without the hook the script gets an empty list, not an error.
        if (m_hooks && m_hooks->listItems)
            for (const json &record : m_hooks->listItems())
                out.append(toQtJson(toPluginItem(record)));
        return out;
    });

    registry.add(QStringLiteral("items.get"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionItems, QStringLiteral("items.get"), error))
            return QJsonValue();
        const std::optional<json> found = findItem(stringArg(args, "id").toStdString());
        // An unknown id gives null and sets no error.
        return found ? toQtJson(toPluginItem(*found)) : QJsonValue();
    });

    registry.add(QStringLiteral("items.add"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionItems, QStringLiteral("items.add"), error))
            return QJsonValue();
        if (!m_hooks || !m_hooks->applyItem) {
            *error = QStringLiteral("this app cannot add map items");
            return QJsonValue();
        }
        // The id and the time are made here and passed beside the script's item; the same id is
        // returned once the map has taken the record.
        const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        // The null pointer says there is no earlier record to start from; items.update passes the
        // stored one in its place.
        const base::Result<json> record = parsePluginItem(toLibraryJson(args.value(QLatin1String("item"))), nullptr, id, now);
        if (!record.ok()) {
            *error = QString::fromStdString(record.error());
            return QJsonValue();
        }
        // A refusal becomes an error here because the script expects an id; items.update returns
        // the map's answer as true or false instead.
        if (!m_hooks->applyItem(*record.value())) {
            *error = QStringLiteral("the map refused the item");
            return QJsonValue();
        }
        return QString::fromStdString(id);
    });

    registry.add(QStringLiteral("items.update"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionItems, QStringLiteral("items.update"), error))
            return QJsonValue();
        const QString idText = stringArg(args, "id");
        const std::string id = idText.toStdString();
        const std::optional<json> found = findItem(id);
        // An unknown id and a missing hook give the same message.
        if (!found || !m_hooks || !m_hooks->applyItem) {
            *error = QStringLiteral("no map item %1").arg(idText);
            return QJsonValue();
        }
        std::int64_t time = QDateTime::currentMSecsSinceEpoch();
        if (found->is_object() && found->contains("updatedAt") && (*found)["updatedAt"].is_number()) {
            // The stored time always grows, whatever this computer's clock says.
            const double stored = (*found)["updatedAt"].get<double>();
            // With a stored time of 5000 and a clock at 1000 the new time is 5001; with the clock
            // at 9000 it is 9000. Below 9.0e15 a double still holds each whole millisecond
            // exactly, and adding 1 cannot overflow. A stored time that is larger or not finite is
            // left out, and the clock's time is used as it is.
            if (std::isfinite(stored) && stored < 9.0e15)
                time = std::max<std::int64_t>(time, static_cast<std::int64_t>(stored) + 1);
        }
        // The found record goes in with the patch, and the id is the one the script asked for,
        // already matched by findItem.
        const base::Result<json> record = parsePluginItem(toLibraryJson(args.value(QLatin1String("patch"))), &*found, id, time);
        if (!record.ok()) {
            *error = QString::fromStdString(record.error());
            return QJsonValue();
        }
        return m_hooks->applyItem(*record.value());
    });

    registry.add(QStringLiteral("items.remove"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionItems, QStringLiteral("items.remove"), error))
            return QJsonValue();
        // Without the hook the script gets false and no error.
        if (!m_hooks || !m_hooks->deleteItem)
            return false;
        return m_hooks->deleteItem(stringArg(args, "id").toStdString());
    });

    // items.on and items.off keep their callbacks in m_itemListeners, the same list deliverItems
    // sends each change to.
    addListenerOperations(registry, m_ctx, "items.on", "items.off", PermissionItems, &m_itemListeners, true);
}

// Sends a position to the callbacks that location.watch put in m_locationListeners.
void LocationOperations::deliverLocation(const QJsonObject &position)
{
    deliverToListeners(PermissionLocation, m_locationListeners, position, QStringLiteral("location.watch"));
}

void LocationOperations::install(PluginOperationRegistry &registry)
{
    registry.add(QStringLiteral("location.current"), [this](const QJsonObject &, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionLocation, QStringLiteral("location.current"), error))
            return QJsonValue();
        // A missing hook and a position that is not known both give null; of the two, neither sets
        // an error, unlike a refused permission.
        if (!m_hooks || !m_hooks->location)
            return QJsonValue();
        const std::optional<PluginPosition> position = m_hooks->location();
        return position ? QJsonValue(positionJson(*position)) : QJsonValue();
    });

    addListenerOperations(registry, m_ctx, "location.watch", "location.off", PermissionLocation, &m_locationListeners, true);
}

} // namespace vesk::plugins
