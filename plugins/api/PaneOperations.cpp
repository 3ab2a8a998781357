// Side panes of the plugin script API. The rows themselves are laid out by
// the pane the host hook `makePluginPane` makes (plugins/ui/PluginPane).

#include "plugins/PluginRuntime.h"
#include "plugins/api/PluginPaneApi.h"

namespace vesk::app {

void PluginRuntime::installPaneOps() {
  const auto paneOf = [this](const QJsonObject& args) -> PluginPaneApi* {
    auto it = panes_.find(static_cast<int>(numberArg(args, "pane", 0)));
    return it == panes_.end() ? nullptr : it->second.data();
  };

  addOp("ui.pane", [this](const QJsonObject& args, QString* error) -> QJsonValue {
    if (!hooks_ || !hooks_->addSidePane || !hooks_->makePluginPane) {
      *error = QStringLiteral("this app has no place for plugin panes");
      return QJsonValue();
    }
    QString title = stringArg(args, "title");
    if (title.isEmpty()) title = QString::fromStdString(manifest_.name);
    const QString icon = stringArg(args, "icon", QStringLiteral("extension"));
    QWidget* host = hooks_->addSidePane(title, icon);
    if (!host) {
      *error = QStringLiteral("no pane is free");
      return QJsonValue();
    }
    QPointer<PluginRuntime> self(this);
    PluginPaneApi* pane =
        hooks_->makePluginPane(this, host, title, icon, [self](int fn, const QJsonArray& a, const QString& label) {
          if (self) self->dispatch(fn, a, label);
        });
    if (!pane) {
      *error = QStringLiteral("no pane is free");
      return QJsonValue();
    }
    const int id = takeId();
    panes_[id] = pane;
    return id;
  });

  addOp("pane.add", [paneOf](const QJsonObject& args, QString* error) -> QJsonValue {
    PluginPaneApi* pane = paneOf(args);
    if (!pane) {
      *error = QStringLiteral("that pane has gone");
      return QJsonValue();
    }
    pane->addRow(stringArg(args, "kind"), stringArg(args, "id"), args.value(QLatin1String("options")).toObject(),
                 error);
    return QJsonValue();
  });
  addOp("pane.set", [paneOf](const QJsonObject& args, QString*) -> QJsonValue {
    if (PluginPaneApi* pane = paneOf(args)) {
      const QJsonValue v = args.value(QLatin1String("value"));
      pane->setValue(stringArg(args, "id"), v.isUndefined() ? QJsonValue() : v);
    }
    return QJsonValue();
  });
  addOp("pane.get", [paneOf](const QJsonObject& args, QString*) -> QJsonValue {
    PluginPaneApi* pane = paneOf(args);
    return pane ? pane->value(stringArg(args, "id")) : QJsonValue();
  });
  addOp("pane.flag", [paneOf](const QJsonObject& args, QString*) -> QJsonValue {
    if (PluginPaneApi* pane = paneOf(args))
      pane->setFlag(stringArg(args, "id"), stringArg(args, "flag"), boolArg(args, "on", true));
    return QJsonValue();
  });
  addOp("pane.title", [this, paneOf](const QJsonObject& args, QString*) -> QJsonValue {
    PluginPaneApi* pane = paneOf(args);
    if (!pane) return QJsonValue();
    pane->title = stringArg(args, "title");
    if (QWidget* host = pane->hostWidget(); host && hooks_ && hooks_->setSidePaneTitle)
      hooks_->setSidePaneTitle(host, pane->title, pane->icon);
    return QJsonValue();
  });
  addOp("pane.clear", [paneOf](const QJsonObject& args, QString*) -> QJsonValue {
    if (PluginPaneApi* pane = paneOf(args)) pane->clearRows();
    return QJsonValue();
  });
  addOp("pane.show", [this, paneOf](const QJsonObject& args, QString*) -> QJsonValue {
    PluginPaneApi* pane = paneOf(args);
    QWidget* host = pane ? pane->hostWidget() : nullptr;
    if (!host || !hooks_ || !hooks_->showSidePane) return QJsonValue();
    if (hooks_->setSidePaneTitle) hooks_->setSidePaneTitle(host, pane->title, pane->icon);
    hooks_->showSidePane(host);
    return QJsonValue();
  });
}

}  // namespace vesk::app
