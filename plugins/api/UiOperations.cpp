// Tool buttons, map menu entries, video, links, notices and dialogs of the
// plugin script API.

#include "plugins/api/UiOperations.h"

#include "plugins/PluginRuntimeClock.h"
#include "plugins/RememberedPrompts.h"

#include <QAction>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

namespace vesk::plugins {

namespace {

QString qs(const std::string &s) { return QString::fromStdString(s); }

} // namespace

QWidget *UiOperations::ribbonGroup()
{
    // The host is asked only while no group is held. If it returns null the next call asks again,
    // and after stop() has cleared the pointer a new group is requested.
    if (!m_ribbonGroup && m_hooks && m_hooks->ribbonGroup)
        m_ribbonGroup = m_hooks->ribbonGroup(QString::fromStdString(m_manifest.name));
    return m_ribbonGroup;
}

// Returns copies in ascending order of id, so the caller may keep them while entries come and go.
std::vector<PluginMenuEntry> UiOperations::menuEntries() const
{
    std::vector<PluginMenuEntry> out;
    for (const auto &[id, entry] : m_menuEntries)
        out.push_back(entry);
    return out;
}

void UiOperations::menuSelected(int id, double lat, double lon)
{
    auto it = m_menuCallbacks.find(id);
    // An id with no callback is ignored, as when the entry was removed while a menu still showed
    // it.
    if (it == m_menuCallbacks.end())
        return;
    // The callback gets one argument, an object with the position, for example {lat: 48.5, lon:
    // 9.0}.
    dispatch(it->second, QJsonArray{QJsonObject{{QStringLiteral("lat"), lat}, {QStringLiteral("lon"), lon}}},
             QStringLiteral("menu onSelect"));
}

// Clears both maps together, since they share their ids. It does not call menusChanged(); the
// result, taken before the clearing, tells the caller whether the menus differ now.
bool UiOperations::dropMenus()
{
    const bool hadMenus = !m_menuEntries.empty();
    m_menuEntries.clear();
    m_menuCallbacks.clear();
    return hadMenus;
}

// Leaves the menu entries alone; those go through dropMenus().
void UiOperations::stop()
{
    if (m_ribbonGroup && m_hooks && m_hooks->removeRibbonWidget)
        m_hooks->removeRibbonWidget(m_ribbonGroup);
    // The QPointer is null once an action has been destroyed elsewhere, hence the test.
    // deleteLater keeps an action alive until control returns to the event loop, in case it is
    // still delivering its triggered signal.
    for (auto &[id, action] : m_buttons)
        if (action)
            action->deleteLater();
    m_buttons.clear();
    // The group belongs to the host, so the pointer is only forgotten, never deleted here.
    m_ribbonGroup = nullptr;
}

void UiOperations::install(PluginOperationRegistry &registry)
{
    registry.add(QStringLiteral("ui.button"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        QWidget *group = ribbonGroup();
        // Tested before anything is created, so a host without a ribbon leaves no stray action or
        // id behind.
        if (!group || !m_hooks || !m_hooks->addRibbonAction) {
            *error = QStringLiteral("this app has no place for plugin buttons");
            return QJsonValue();
        }
        QString label = stringArg(args, "label");
        // The fallbacks build on each other: without a label the plugin's name is used, and
        // without a tooltip the label. A call with neither shows the name in both places.
        if (label.isEmpty())
            label = qs(m_manifest.name);
        QString tooltip = stringArg(args, "tooltip");
        if (tooltip.isEmpty())
            tooltip = label;
        // Parented to this object, so an action that is never removed is destroyed with it.
        auto *action = new QAction(label, this);
        action->setIconText(label);
        action->setIcon(pluginIcon(stringArg(args, "icon"), m_folder));
        action->setToolTip(tooltip);
        const int fn = callbackArg(args, "fn");
        // Naming `this` as the context ends the connection when this object goes, so a click
        // cannot reach a dead one.
        connect(action, &QAction::triggered, this, [this, fn] { dispatch(fn, QJsonArray(), QStringLiteral("button onClick")); });
        m_hooks->addRibbonAction(group, action);
        // The id is the script's handle for the button; button.set finds the action by it.
        const int id = takeId();
        m_buttons[id] = action;
        return id;
    });
    registry.add(QStringLiteral("button.set"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        auto it = m_buttons.find(static_cast<int>(numberArg(args, "id", 0)));
        // An unknown id, a removed button and an action already destroyed all make the call do
        // nothing.
        if (it == m_buttons.end() || !it->second)
            return QJsonValue();
        QAction *action = it->second;
        const QString prop = stringArg(args, "prop");
        const QJsonValue value = args.value(QStringLiteral("value"));
        // Text properties take only strings and switches only booleans. A number as label gives an
        // empty label, and "enabled" with 1 disables the button, since 1 is not a JSON boolean.
        const QString text = value.isString() ? value.toString() : QString();
        if (prop == QLatin1String("enabled")) {
            action->setEnabled(value.isBool() && value.toBool());
        } else if (prop == QLatin1String("label")) {
            // ui.button set the icon text explicitly, so QAction no longer derives it from the
            // text and both have to be changed together.
            action->setText(text);
            action->setIconText(text);
        } else if (prop == QLatin1String("tooltip")) {
            action->setToolTip(text);
        } else if (prop == QLatin1String("checked")) {
            // Only a checkable action shows a checked state. The first use makes the button
            // checkable, and nothing here undoes that.
            action->setCheckable(true);
            action->setChecked(value.isBool() && value.toBool());
        } else if (prop == QLatin1String("remove")) {
            // The entry is erased at once although the action goes a little later, so a further
            // button.set with this id finds nothing.
            action->deleteLater();
            m_buttons.erase(it);
        }
        return QJsonValue();
    });
    registry.add(QStringLiteral("ui.menu"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        const int id = takeId();
        const QJsonValue labelValue = args.value(QStringLiteral("label"));
        PluginMenuEntry entry;
        entry.owner = m_ctx.runtime;
        entry.id = id;
        // The plugin's name stands in only when the label is missing or not text; an empty string
        // is kept, unlike in ui.button.
        entry.label = labelValue.isString() ? labelValue.toString() : qs(m_manifest.name);
        entry.icon = pluginIcon(stringArg(args, "icon"), m_folder);
        // Entry and callback are stored under the same id and have to be added and removed
        // together: menuEntries() reads the one map, menuSelected() the other. menusChanged()
        // comes after both, so whoever reads the menus then finds the new entry complete.
        m_menuEntries[id] = entry;
        m_menuCallbacks[id] = callbackArg(args, "fn");
        m_ctx.menusChanged();
        return id;
    });
    registry.add(QStringLiteral("ui.menu.off"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        const int id = static_cast<int>(numberArg(args, "id", 0));
        auto it = m_menuEntries.find(id);
        // Returning here makes a second removal harmless, and keeps the [] lookup below from
        // inserting a callback for an unknown id.
        if (it == m_menuEntries.end())
            return QJsonValue();
        m_menuEntries.erase(it);
        // The callback number is copied out before its map entry is erased, then released, as no
        // menu entry refers to it any more.
        const int fn = m_menuCallbacks[id];
        m_menuCallbacks.erase(id);
        release(fn);
        m_ctx.menusChanged();
        return QJsonValue();
    });
    registry.add(QStringLiteral("ui.playVideo"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        const QUrl url(stringArg(args, "url"), QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        // The checks run from the scheme to the permission, then the host list and last the
        // player, so the error text names the first one that fails.
        if (!url.isValid() ||
            (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("rtsp"))) {
            *error = QStringLiteral("ui.playVideo plays http, https and rtsp streams only");
            return false;
        }
        if (!checkPermission(PermissionNetwork, QStringLiteral("ui.playVideo"), error))
            return false;
        // Taken from the parsed address, so a user name, port or path in it has no part in the
        // comparison with the host list.
        const QString host = url.host(QUrl::FullyDecoded);
        if (!checkPluginHost(m_manifest, host.toStdString())) {
            *error = QStringLiteral("ui.playVideo: %1 is not in the plugin's \"hosts\" list").arg(host);
            return false;
        }
        if (!m_hooks || !m_hooks->playVideo) {
            *error = QStringLiteral("this app has no video player");
            return false;
        }
        return m_hooks->playVideo(url.toString(), stringArg(args, "title"));
    });
    registry.add(QStringLiteral("ui.openUrl"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        const QUrl url(stringArg(args, "url"), QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
            *error = QStringLiteral("ui.openUrl opens http and https addresses only");
            return false;
        }
        // A plugin that may not reach the network cannot send the user there
        // unasked: the address could carry what the plugin has read.
        if (!m_manifest.permissions.count(PermissionNetwork)) {
            // Lives to the end of this block and so spans the whole time the question is open.
            const PluginUserWait wait;
            // A host that cannot ask counts as a refusal.
            const bool allowed =
                m_hooks && m_hooks->confirm &&
                m_hooks->confirm(qs(m_manifest.name),
                                 QStringLiteral("The plugin %1 wants to open this address in your browser:\n%2\n\nOpen it?")
                                     .arg(qs(m_manifest.name), url.toDisplayString()));
            // Asked again after the dialog, because the plugin may have been stopped while the
            // user was deciding.
            if (!allowed || !running())
                return false;
        }
        return QDesktopServices::openUrl(url);
    });
    registry.add(QStringLiteral("ui.notify"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        if (m_hooks && m_hooks->setStatus)
            m_hooks->setStatus(QStringLiteral("%1: %2").arg(qs(m_manifest.name), stringArg(args, "text")));
        return QJsonValue();
    });
    registry.add(QStringLiteral("ui.alert"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        // Without the hook the alert is dropped silently; the script gets null either way.
        if (m_hooks && m_hooks->notify) {
            QString title = stringArg(args, "title");
            if (title.isEmpty())
                title = qs(m_manifest.name);
            m_hooks->notify(title, stringArg(args, "text"));
        }
        return QJsonValue();
    });
    addPromiseOperation(registry, m_ctx, "ui.confirm", kNoPermission, [this](int promise, const QJsonObject &args) {
        const QString title = stringArg(args, "title"), text = stringArg(args, "text");
        const auto ask = [title, text](const auto &confirm) { return confirm(title, text); };
        // The answer settles the promise as a boolean, so No is a normal result. If the plugin has
        // stopped, the promise is left alone.
        askUserLater(&PluginHostHooks::confirm, ask, [this, promise](bool answer, bool running) {
            if (running)
                settle(promise, true, answer);
        });
    });
    addPromiseOperation(registry, m_ctx, "ui.prompt", kNoPermission, [this](int promise, const QJsonObject &args) {
        const QString title = stringArg(args, "title"), text = stringArg(args, "text");
        const QString pluginId = qs(m_manifest.id);
        // A value the plugin passes wins over the answer remembered last time.
        QString value = stringArg(args, "value");
        if (value.isEmpty())
            value = rememberedPromptAnswer(pluginId, title, text).value_or(QString());
        const auto ask = [title, text, value](const auto &askText) { return askText(title, text, value); };
        askUserLater(&PluginHostHooks::askText, ask,
                     [this, promise, title, text, pluginId](std::optional<QString> answer, bool running) {
                         // Kept even when the plugin stopped while the prompt was open.
                         if (answer && !answer->trimmed().isEmpty())
                             rememberPromptAnswer(pluginId, title, text, *answer);
                         if (running)
                             settle(promise, true, answer ? QJsonValue(*answer) : QJsonValue());
                     });
    });
}

} // namespace vesk::plugins
