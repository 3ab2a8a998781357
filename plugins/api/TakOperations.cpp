// The TAK operations of the plugin script API. The runtime holds no TAK
// connection: every operation but cot.marker goes through a host hook.

#include "plugins/api/TakOperations.h"

#include "links/cot/CotEvent.h"
#include "links/cot/CotWriter.h"
#include "plugins/PluginHostHooks.h"

#include <QDateTime>

namespace vesk::plugins {

// Builds one message for all listeners: the raw XML and its source are always in it, and the
// fields read from the document are added when it parses as an item, a chat or a delete. A
// document that does not parse is still delivered, so a script can read the XML itself.
void TakOperations::deliverCot(const QByteArray &xml, const QString &via)
{
    // Tested before the parse, so traffic costs nothing while the plugin is stopped, has no
    // listener or lacks the permission.
    if (!running() || m_cotListeners.empty() || !m_manifest.permissions.count(PermissionCot))
        return;
    // "other" stands unless a branch below overwrites it, so it covers both a failed parse and an
    // event of a further kind.
    QJsonObject message{{QStringLiteral("xml"), QString::fromUtf8(xml)},
                        {QStringLiteral("via"), via},
                        {QStringLiteral("kind"), QStringLiteral("other")}};
    const auto qs = [](const std::string &t) { return QString::fromStdString(t); };
    // The view borrows the bytes of `xml` without a copy, which holds because the caller's array
    // outlives this call.
    const std::optional<vesk::links::cot::Event> event = vesk::links::cot::parse(
        std::string_view(xml.constData(), static_cast<std::size_t>(xml.size())), QDateTime::currentMSecsSinceEpoch());
    if (event) {
        if (const auto *d = std::get_if<vesk::links::cot::Detection>(&*event)) {
            message[QStringLiteral("kind")] = QStringLiteral("item");
            message[QStringLiteral("uid")] = qs(d->uid);
            message[QStringLiteral("type")] = qs(d->type);
            message[QStringLiteral("callsign")] = qs(d->callsign);
            message[QStringLiteral("lat")] = d->lat;
            message[QStringLiteral("lon")] = d->lon;
            message[QStringLiteral("hae")] = d->hae;
            message[QStringLiteral("how")] = qs(d->how);
            message[QStringLiteral("remarks")] = qs(d->remarks);
            message[QStringLiteral("stale")] = qs(d->staleText);
            // Tests whether a course is present, not its number: a course of 0 is sent, while a
            // missing one leaves the key out.
            if (d->course)
                message[QStringLiteral("course")] = *d->course;
        } else if (const auto *c = std::get_if<vesk::links::cot::Chat>(&*event)) {
            message[QStringLiteral("kind")] = QStringLiteral("chat");
            message[QStringLiteral("uid")] = qs(c->uid);
            message[QStringLiteral("from")] = qs(c->senderCallsign);
            message[QStringLiteral("room")] = qs(c->chatRoom);
            message[QStringLiteral("text")] = qs(c->text);
        } else if (const auto *del = std::get_if<vesk::links::cot::Delete>(&*event)) {
            message[QStringLiteral("kind")] = QStringLiteral("delete");
            message[QStringLiteral("uid")] = qs(del->uid);
        }
    }
    dispatchToListeners(m_cotListeners, message, QStringLiteral("cot.on"));
}

void TakOperations::deliverOutgoingCot(const QJsonObject &traffic)
{
    deliverToListeners(PermissionCot, m_outgoingListeners, traffic, QStringLiteral("cot.outgoing"));
}

void TakOperations::stop()
{
    // Listeners go first, before the host is called about the links.
    m_outgoingListeners.clear();
    if (m_hooks && m_hooks->setPluginTakLink) {
        // The key must be built just as cot.link builds it, or the host cannot match the link:
        // plugin "local.demo" with link "Radio" gives "local.demo/Radio" in both places.
        for (const QString &name : std::as_const(m_takLinks))
            m_hooks->setPluginTakLink(QString::fromStdString(m_manifest.id) + QLatin1Char('/') + name, name, false, QString());
    }
    // Cleared only after the loop has read it; a second stop() then reports no link again.
    m_takLinks.clear();
    m_cotListeners.clear();
}

// The handlers capture `this`, so this object must outlive every call made through the registry.
void TakOperations::install(PluginOperationRegistry &registry)
{
    registry.add(QStringLiteral("cot.send"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionCot, QStringLiteral("cot.send"), error))
            return false;
        // Without a host hook the answer is a plain false, and no error text is set here.
        if (!m_hooks || !m_hooks->shareCot)
            return false;
        return m_hooks->shareCot(stringArg(args, "xml").toStdString());
    });

    registry.add(QStringLiteral("cot.connected"), [this](const QJsonObject &, QString *) -> QJsonValue {
        return m_hooks && m_hooks->takConnected && m_hooks->takConnected();
    });

    // Only builds the XML and returns it as a string; a script sends it in a separate step, which
    // is why no permission is checked here.
    registry.add(QStringLiteral("cot.marker"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        // Tells a missing or non-string argument from an empty one: "type" given as 5 falls back
        // to the default, while "type" given as "" stays empty.
        const auto text = [&args](const char *key) -> std::optional<QString> {
            const QJsonValue v = args.value(QLatin1String(key));
            return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
        };
        vesk::links::cot::MarkerReport marker;
        // The default is the plugin id and the time in milliseconds, such as
        // "local.demo.1700000000000". It changes with the clock, so a script that wants to keep
        // one marker's identity across calls must pass its own uid.
        marker.uid =
            text("uid").value_or(QStringLiteral("%1.%2").arg(QString::fromStdString(m_manifest.id)).arg(now)).toStdString();
        // "name" is used only when "callsign" is no string; an empty callsign still wins over a
        // name.
        marker.callsign = text("callsign").value_or(text("name").value_or(QString())).toStdString();
        marker.lat = numberArg(args, "lat", 0);
        marker.lon = numberArg(args, "lon", 0);
        marker.type = text("type").value_or(QStringLiteral("a-f-G")).toStdString();
        marker.remarks = text("remarks").value_or(QString()).toStdString();
        marker.staleSeconds = numberArg(args, "staleSeconds", 3600.0);
        return QString::fromStdString(vesk::links::cot::writeMarker(marker, now));
    });

    registry.add(QStringLiteral("self"), [this](const QJsonObject &, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionCot, QStringLiteral("self"), error))
            return QJsonValue();
        if (!m_hooks || !m_hooks->identity)
            return QJsonValue();
        return m_hooks->identity();
    });

    registry.add(QStringLiteral("cot.inject"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionCot, QStringLiteral("cot.inject"), error))
            return false;
        const QString xml = stringArg(args, "xml");
        // A text search, not a parse: it turns away arguments that are plainly something else, and
        // the rest is left to the hook. `error` is written without a null test, so callers must
        // pass one.
        if (!xml.contains(QLatin1String("<event"))) {
            *error = QStringLiteral("cot.inject needs a CoT <event> document");
            return false;
        }
        QString via = stringArg(args, "via").trimmed();
        // A source of blanks only, such as "  ", is trimmed to nothing and also becomes the
        // plugin's name.
        if (via.isEmpty())
            via = QString::fromStdString(m_manifest.name);
        if (!m_hooks || !m_hooks->injectCot)
            return false;
        return m_hooks->injectCot(xml.toStdString(), via, boolArg(args, "relay", true));
    });

    registry.add(QStringLiteral("cot.link"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!checkPermission(PermissionCot, QStringLiteral("cot.link"), error))
            return QJsonValue();
        QString name = stringArg(args, "name").trimmed();
        if (name.isEmpty())
            name = QString::fromStdString(m_manifest.name);
        // Defaults to false, so a call that leaves "connected" out reports the link as down.
        const bool connected = boolArg(args, "connected", false);
        // Kept even when no hook is set, because stop() walks this set to take down what is still
        // up. Reporting a link twice keeps one entry, and removing an unknown name does nothing.
        if (connected)
            m_takLinks.insert(name);
        else
            m_takLinks.remove(name);
        // Called on each report, changed or not, so a new detail text reaches the host while the
        // link stays up. The id in the key keeps equally named links of two plugins apart.
        if (m_hooks && m_hooks->setPluginTakLink)
            m_hooks->setPluginTakLink(QString::fromStdString(m_manifest.id) + QLatin1Char('/') + name, name, connected,
                                      stringArg(args, "detail"));
        return QJsonValue();
    });

    // Announced: the team pane keeps received bytes for the plugins only while one listens.
    addListenerOperations(registry, m_ctx, "cot.on", "cot.off", PermissionCot, &m_cotListeners, true);
    // The map is passed by address, so the registered operations work on the same listeners that
    // deliverOutgoingCot() serves and stop() clears.
    addListenerOperations(registry, m_ctx, "cot.outgoing", "cot.outgoing.off", PermissionCot, &m_outgoingListeners, true);
}

} // namespace vesk::plugins
