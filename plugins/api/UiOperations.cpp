// Tool buttons, map menu entries, video, links, notices and dialogs of the
// plugin script API.

#include "plugins/api/UiOperations.h"

#include "plugins/RememberedPrompts.h"

#include <QAction>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

namespace vesk::app {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QWidget* UiOperations::ribbonGroup() {
  if (!ribbonGroup_ && hooks_ && hooks_->ribbonGroup)
    ribbonGroup_ = hooks_->ribbonGroup(QString::fromStdString(manifest_.name));
  return ribbonGroup_;
}

std::vector<PluginMenuEntry> UiOperations::menuEntries() const {
  std::vector<PluginMenuEntry> out;
  for (const auto& [id, entry] : menuEntries_) out.push_back(entry);
  return out;
}

void UiOperations::menuSelected(int id, double lat, double lon) {
  auto it = menuCallbacks_.find(id);
  if (it == menuCallbacks_.end()) return;
  dispatch(it->second, QJsonArray{QJsonObject{{QStringLiteral("lat"), lat}, {QStringLiteral("lon"), lon}}},
           QStringLiteral("menu onSelect"));
}

bool UiOperations::dropMenus() {
  const bool hadMenus = !menuEntries_.empty();
  menuEntries_.clear();
  menuCallbacks_.clear();
  return hadMenus;
}

void UiOperations::stop() {
  if (ribbonGroup_ && hooks_ && hooks_->removeRibbonWidget) hooks_->removeRibbonWidget(ribbonGroup_);
  for (auto& [id, action] : buttons_)
    if (action) action->deleteLater();
  buttons_.clear();
  ribbonGroup_ = nullptr;
}

void UiOperations::install(PluginOperationRegistry& registry) {
  registry.add(QStringLiteral("ui.button"), [this](const QJsonObject& args, QString* error) -> QJsonValue {
    QWidget* group = ribbonGroup();
    if (!group || !hooks_ || !hooks_->addRibbonAction) {
      *error = QStringLiteral("this app has no place for plugin buttons");
      return QJsonValue();
    }
    QString label = stringArg(args, "label");
    if (label.isEmpty()) label = qs(manifest_.name);
    QString tooltip = stringArg(args, "tooltip");
    if (tooltip.isEmpty()) tooltip = label;
    auto* action = new QAction(label, this);
    action->setIconText(label);
    action->setIcon(pluginIcon(stringArg(args, "icon"), folder_));
    action->setToolTip(tooltip);
    const int fn = callbackArg(args, "fn");
    connect(action, &QAction::triggered, this, [this, fn] { dispatch(fn, QJsonArray(), QStringLiteral("button onClick")); });
    hooks_->addRibbonAction(group, action);
    const int id = takeId();
    buttons_[id] = action;
    return id;
  });
  registry.add(QStringLiteral("button.set"), [this](const QJsonObject& args, QString*) -> QJsonValue {
    auto it = buttons_.find(static_cast<int>(numberArg(args, "id", 0)));
    if (it == buttons_.end() || !it->second) return QJsonValue();
    QAction* action = it->second;
    const QString prop = stringArg(args, "prop");
    const QJsonValue value = args.value(QStringLiteral("value"));
    const QString text = value.isString() ? value.toString() : QString();
    if (prop == QLatin1String("enabled")) {
      action->setEnabled(value.isBool() && value.toBool());
    } else if (prop == QLatin1String("label")) {
      action->setText(text);
      action->setIconText(text);
    } else if (prop == QLatin1String("tooltip")) {
      action->setToolTip(text);
    } else if (prop == QLatin1String("checked")) {
      action->setCheckable(true);
      action->setChecked(value.isBool() && value.toBool());
    } else if (prop == QLatin1String("remove")) {
      action->deleteLater();
      buttons_.erase(it);
    }
    return QJsonValue();
  });
  registry.add(QStringLiteral("ui.menu"), [this](const QJsonObject& args, QString*) -> QJsonValue {
    const int id = takeId();
    const QJsonValue labelValue = args.value(QStringLiteral("label"));
    PluginMenuEntry entry;
    entry.owner = ctx_.runtime;
    entry.id = id;
    entry.label = labelValue.isString() ? labelValue.toString() : qs(manifest_.name);
    entry.icon = pluginIcon(stringArg(args, "icon"), folder_);
    menuEntries_[id] = entry;
    menuCallbacks_[id] = callbackArg(args, "fn");
    ctx_.menusChanged();
    return id;
  });
  registry.add(QStringLiteral("ui.menu.off"), [this](const QJsonObject& args, QString*) -> QJsonValue {
    const int id = static_cast<int>(numberArg(args, "id", 0));
    auto it = menuEntries_.find(id);
    if (it == menuEntries_.end()) return QJsonValue();
    menuEntries_.erase(it);
    const int fn = menuCallbacks_[id];
    menuCallbacks_.erase(id);
    release(fn);
    ctx_.menusChanged();
    return QJsonValue();
  });
  registry.add(QStringLiteral("ui.playVideo"), [this](const QJsonObject& args, QString* error) -> QJsonValue {
    const QUrl url(stringArg(args, "url"), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http") &&
                           scheme != QLatin1String("rtsp"))) {
      *error = QStringLiteral("ui.playVideo plays http, https and rtsp streams only");
      return false;
    }
    if (!checkPermission(PermissionNetwork, QStringLiteral("ui.playVideo"), error)) return false;
    const QString host = url.host(QUrl::FullyDecoded);
    if (!checkPluginHost(manifest_, host.toStdString())) {
      *error = QStringLiteral("ui.playVideo: %1 is not in the plugin's \"hosts\" list").arg(host);
      return false;
    }
    if (!hooks_ || !hooks_->playVideo) {
      *error = QStringLiteral("this app has no video player");
      return false;
    }
    return hooks_->playVideo(url.toString(), stringArg(args, "title"));
  });
  registry.add(QStringLiteral("ui.openUrl"), [this](const QJsonObject& args, QString* error) -> QJsonValue {
    const QUrl url(stringArg(args, "url"), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
      *error = QStringLiteral("ui.openUrl opens http and https addresses only");
      return false;
    }
    // A plugin that may not reach the network cannot send the user there
    // unasked: the address could carry what the plugin has read.
    if (!manifest_.permissions.count(PermissionNetwork)) {
      const bool allowed =
          hooks_ && hooks_->confirm &&
          hooks_->confirm(qs(manifest_.name),
                          QStringLiteral("The plugin %1 wants to open this address in your browser:\n%2\n\nOpen it?")
                              .arg(qs(manifest_.name), url.toDisplayString()));
      if (!allowed || !running()) return false;
    }
    return QDesktopServices::openUrl(url);
  });
  registry.add(QStringLiteral("ui.notify"), [this](const QJsonObject& args, QString*) -> QJsonValue {
    if (hooks_ && hooks_->setStatus) hooks_->setStatus(QStringLiteral("%1: %2").arg(qs(manifest_.name), stringArg(args, "text")));
    return QJsonValue();
  });
  registry.add(QStringLiteral("ui.alert"), [this](const QJsonObject& args, QString*) -> QJsonValue {
    if (hooks_ && hooks_->notify) {
      QString title = stringArg(args, "title");
      if (title.isEmpty()) title = qs(manifest_.name);
      hooks_->notify(title, stringArg(args, "text"));
    }
    return QJsonValue();
  });
  addPromiseOperation(registry, ctx_, "ui.confirm", kNoPermission, [this](int promise, const QJsonObject& args) {
    const QString title = stringArg(args, "title"), text = stringArg(args, "text");
    QPointer<UiOperations> self(this);
    QTimer::singleShot(0, this, [self, promise, title, text] {
      if (!self || !self->running()) return;
      const bool answer = self->hooks_ && self->hooks_->confirm && self->hooks_->confirm(title, text);
      if (self && self->running()) self->settle(promise, true, answer);
    });
  });
  addPromiseOperation(registry, ctx_, "ui.prompt", kNoPermission, [this](int promise, const QJsonObject& args) {
    const QString title = stringArg(args, "title"), text = stringArg(args, "text");
    const QString pluginId = qs(manifest_.id);
    // A value the plugin passes wins over the answer remembered last time.
    QString value = stringArg(args, "value");
    if (value.isEmpty()) value = rememberedPromptAnswer(pluginId, title, text).value_or(QString());
    QPointer<UiOperations> self(this);
    QTimer::singleShot(0, this, [self, promise, title, text, value, pluginId] {
      if (!self || !self->running()) return;
      std::optional<QString> answer;
      if (self->hooks_ && self->hooks_->askText) answer = self->hooks_->askText(title, text, value);
      // Kept even when the plugin stopped while the prompt was open.
      if (answer && !answer->trimmed().isEmpty()) rememberPromptAnswer(pluginId, title, text, *answer);
      if (self && self->running()) self->settle(promise, true, answer ? QJsonValue(*answer) : QJsonValue());
    });
  });
}

}  // namespace vesk::app
