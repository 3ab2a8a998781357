// Side panes of the plugin script API. The rows themselves are laid out by
// the pane the host hook `makePluginPane` makes (plugins/ui/PluginPane).

#include "plugins/api/PaneOperations.h"

#include "plugins/PluginHostHooks.h"
#include "plugins/PluginRuntime.h"
#include "plugins/api/PluginPaneApi.h"

namespace vesk::plugins {

// Both an id that was never handed out and a pane destroyed elsewhere come back as null, since the
// map's QPointer clears itself. Callers need only the one null check.
PluginPaneApi *PaneOperations::paneOf(const QJsonObject &args) const
{
    auto it = m_panes.find(static_cast<int>(numberArg(args, "pane", 0)));
    return it == m_panes.end() ? nullptr : it->second.data();
}

void PaneOperations::stop()
{
    for (auto &[id, pane] : m_panes) {
        // Panes can be deleted without going through this area, which leaves an entry whose
        // pointer is already null.
        if (!pane)
            continue;
        // The host page is hidden while the pane still exists, because the pane is what knows its
        // host. The hooks are optional, so each one is tested before it is called.
        if (QWidget *host = pane->hostWidget(); host && m_hooks && m_hooks->hideSidePane)
            m_hooks->hideSidePane(host);
        // Deletion waits for the event loop, so a pane whose own callback led here is not
        // destroyed under its running code.
        pane->deleteLater();
    }
    m_panes.clear();
}

void PaneOperations::install(PluginOperationRegistry &registry)
{
    // The handlers copy this small wrapper, which holds only `this`; they must therefore not run
    // once the area is destroyed.
    const auto paneOf = [this](const QJsonObject &args) { return this->paneOf(args); };

    registry.add(QStringLiteral("ui.pane"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        // Both hooks are checked before a page is requested, so no page is taken that could not be
        // filled.
        if (!m_hooks || !m_hooks->addSidePane || !m_hooks->makePluginPane) {
            *error = QStringLiteral("this app has no place for plugin panes");
            return QJsonValue();
        }
        QString title = stringArg(args, "title");
        if (title.isEmpty())
            title = QString::fromStdString(m_manifest.name);
        const QString icon = stringArg(args, "icon", QStringLiteral("extension"));
        QWidget *host = m_hooks->addSidePane(title, icon);
        if (!host) {
            *error = QStringLiteral("no pane is free");
            return QJsonValue();
        }
        // The pane keeps this callback and may call it after the area is gone. The QPointer then
        // reads null and the call is dropped.
        QPointer<PaneOperations> self(this);
        PluginPaneApi *pane =
            m_hooks->makePluginPane(m_ctx.runtime, host, title, icon, [self](int fn, const QJsonArray &a, const QString &label) {
                if (self)
                    self->dispatch(fn, a, label);
            });
        if (!pane) {
            *error = QStringLiteral("no pane is free");
            return QJsonValue();
        }
        // The id is taken only once the pane exists. The map holds a weak pointer under it, and
        // scripts pass the same number back as `pane`.
        const int id = takeId();
        m_panes[id] = pane;
        return id;
    });

    registry.add(QStringLiteral("pane.add"), [paneOf](const QJsonObject &args, QString *error) -> QJsonValue {
        PluginPaneApi *pane = paneOf(args);
        // Adding a row is the one operation on an existing pane that reports a missing pane as an
        // error. The others below quietly do nothing or return null.
        if (!pane) {
            *error = QStringLiteral("that pane has gone");
            return QJsonValue();
        }
        const base::Status added =
            pane->addRow(stringArg(args, "kind"), stringArg(args, "id"), args.value(QLatin1String("options")).toObject());
        // The result is null on success as well, so the error text is the only sign that a row was
        // refused.
        if (!added.ok())
            *error = QString::fromStdString(added.error());
        return QJsonValue();
    });
    registry.add(QStringLiteral("pane.set"), [paneOf](const QJsonObject &args, QString *) -> QJsonValue {
        if (PluginPaneApi *pane = paneOf(args)) {
            // An argument that was left out reads as undefined, which is turned into null so that
            // the pane sees a plain JSON value.
            const QJsonValue v = args.value(QLatin1String("value"));
            pane->setValue(stringArg(args, "id"), v.isUndefined() ? QJsonValue() : v);
        }
        return QJsonValue();
    });
    registry.add(QStringLiteral("pane.get"), [paneOf](const QJsonObject &args, QString *) -> QJsonValue {
        PluginPaneApi *pane = paneOf(args);
        return pane ? pane->value(stringArg(args, "id")) : QJsonValue();
    });
    registry.add(QStringLiteral("pane.flag"), [paneOf](const QJsonObject &args, QString *) -> QJsonValue {
        if (PluginPaneApi *pane = paneOf(args))
            pane->setFlag(stringArg(args, "id"), stringArg(args, "flag"), boolArg(args, "on", true));
        return QJsonValue();
    });
    registry.add(QStringLiteral("pane.title"), [this, paneOf](const QJsonObject &args, QString *) -> QJsonValue {
        PluginPaneApi *pane = paneOf(args);
        if (!pane)
            return QJsonValue();
        // The title is stored on the pane even when no host or hook can take it now; `pane.show`
        // hands it over again.
        pane->title = stringArg(args, "title");
        if (QWidget *host = pane->hostWidget(); host && m_hooks && m_hooks->setSidePaneTitle)
            m_hooks->setSidePaneTitle(host, pane->title, pane->icon);
        return QJsonValue();
    });
    registry.add(QStringLiteral("pane.clear"), [paneOf](const QJsonObject &args, QString *) -> QJsonValue {
        if (PluginPaneApi *pane = paneOf(args))
            pane->clearRows();
        return QJsonValue();
    });
    registry.add(QStringLiteral("pane.show"), [this, paneOf](const QJsonObject &args, QString *) -> QJsonValue {
        PluginPaneApi *pane = paneOf(args);
        QWidget *host = pane ? pane->hostWidget() : nullptr;
        // A missing pane also gives a null host, so past this test `pane` is known to be valid.
        if (!host || !m_hooks || !m_hooks->showSidePane)
            return QJsonValue();
        if (m_hooks->setSidePaneTitle)
            m_hooks->setSidePaneTitle(host, pane->title, pane->icon);
        m_hooks->showSidePane(host);
        return QJsonValue();
    });
}

} // namespace vesk::plugins
