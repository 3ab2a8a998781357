// The TAK operations of the plugin script API. The runtime holds no TAK
// connection: every operation but cot.marker goes through a host hook.

#include "plugins/PluginRuntime.h"

#include "links/cot/CotWriter.h"

#include <QDateTime>

namespace vesk::app {

void PluginRuntime::installTakOps() {
  addOp("cot.send", [this](const QJsonObject& args, QString* error) -> QJsonValue {
    if (!checkPermission(PermissionCot, QStringLiteral("cot.send"), error)) return false;
    if (!hooks_ || !hooks_->shareCot) return false;
    return hooks_->shareCot(stringArg(args, "xml").toStdString());
  });

  addOp("cot.connected", [this](const QJsonObject&, QString*) -> QJsonValue {
    return hooks_ && hooks_->takConnected && hooks_->takConnected();
  });

  addOp("cot.marker", [this](const QJsonObject& args, QString*) -> QJsonValue {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const auto text = [&args](const char* key) -> std::optional<QString> {
      const QJsonValue v = args.value(QLatin1String(key));
      return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    vesk::cot::MarkerReport marker;
    marker.uid = text("uid")
                     .value_or(QStringLiteral("%1.%2").arg(QString::fromStdString(manifest_.id)).arg(now))
                     .toStdString();
    marker.callsign = text("callsign").value_or(text("name").value_or(QString())).toStdString();
    marker.lat = numberArg(args, "lat", 0);
    marker.lon = numberArg(args, "lon", 0);
    marker.type = text("type").value_or(QStringLiteral("a-f-G")).toStdString();
    marker.remarks = text("remarks").value_or(QString()).toStdString();
    marker.staleSeconds = numberArg(args, "staleSeconds", 3600.0);
    return QString::fromStdString(vesk::cot::writeMarker(marker, now));
  });

  addOp("self", [this](const QJsonObject&, QString* error) -> QJsonValue {
    if (!checkPermission(PermissionCot, QStringLiteral("self"), error)) return QJsonValue();
    if (!hooks_ || !hooks_->identity) return QJsonValue();
    return hooks_->identity();
  });

  addOp("cot.inject", [this](const QJsonObject& args, QString* error) -> QJsonValue {
    if (!checkPermission(PermissionCot, QStringLiteral("cot.inject"), error)) return false;
    const QString xml = stringArg(args, "xml");
    if (!xml.contains(QLatin1String("<event"))) {
      *error = QStringLiteral("cot.inject needs a CoT <event> document");
      return false;
    }
    QString via = stringArg(args, "via").trimmed();
    if (via.isEmpty()) via = QString::fromStdString(manifest_.name);
    if (!hooks_ || !hooks_->injectCot) return false;
    return hooks_->injectCot(xml.toStdString(), via, boolArg(args, "relay", true));
  });

  addOp("cot.link", [this](const QJsonObject& args, QString* error) -> QJsonValue {
    if (!checkPermission(PermissionCot, QStringLiteral("cot.link"), error)) return QJsonValue();
    QString name = stringArg(args, "name").trimmed();
    if (name.isEmpty()) name = QString::fromStdString(manifest_.name);
    const bool connected = boolArg(args, "connected", false);
    if (connected)
      takLinks_.insert(name);
    else
      takLinks_.remove(name);
    if (hooks_ && hooks_->setPluginTakLink)
      hooks_->setPluginTakLink(QString::fromStdString(manifest_.id) + QLatin1Char('/') + name, name, connected,
                               stringArg(args, "detail"));
    return QJsonValue();
  });
}

}  // namespace vesk::app
