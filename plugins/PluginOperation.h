#pragma once

// The host operations of the plugin script API and how they reach the
// runtime. Each area of the API (map, items, devices, ...) is an object of
// its own that owns what the script made through it (timers, channels,
// listeners, menu entries, ...); the runtime hands every area one context
// record and the area registers its named operations through
// PluginOperationRegistry. GUI thread only.

#include "plugins/PluginManifest.h"
#include "plugins/PluginRuntimeClock.h"

#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>

namespace vesk::plugins {

class PluginRuntime;
class PluginBus;
struct PluginHostHooks;

// A host operation: reads its arguments, answers a value or writes an error.
using PluginOperation = std::function<QJsonValue(const QJsonObject &args, QString *error)>;

// Argument readers shared by every operation. A key of another JSON type
// than the reader takes gives the default.
QString stringArg(const QJsonObject &args, const char *key, const QString &fallback = QString());
double numberArg(const QJsonObject &args, const char *key, double fallback = 0);
bool boolArg(const QJsonObject &args, const char *key, bool fallback = false);
// A callback id: a number, or an object whose "$fn" is a number; anything
// that is not a whole number in the int range gives 0.
int callbackArg(const QJsonObject &args, const char *key);

// The icon a plugin names: empty gives the built-in "extension" icon, a
// name ending ".svg" or ".png" is a file of the plugin's folder (only when
// the name stays inside it and it is a regular file of at most 4 MiB, read
// at once and drawn at most 64 pixels on its longer side), anything else a
// built-in icon name.
QIcon pluginIcon(const QString &name, const QString &folder);

// Where the areas register their operations: one name, one operation. A
// name registered again replaces the operation registered before.
class PluginOperationRegistry {
public:
    virtual void add(const QString &name, PluginOperation operation) = 0;

protected:
    ~PluginOperationRegistry() = default;
};

// What the runtime hands each area: the host, the bus, the plugin's
// manifest and folders, and the runtime's own functions. `runtime` is the
// plugin's identity towards the bus and the host (menu entries, panes); the
// areas call into the script only through the functions here. Every
// function is set; `hooks` and `bus` may be null.
struct PluginOperationContext {
    PluginRuntime *runtime = nullptr;
    PluginHostHooks *hooks = nullptr;
    PluginBus *bus = nullptr;
    const PluginManifest *manifest = nullptr; // outlives the area
    QString folder;
    QString dataFolder;
    // True while the plugin runs.
    std::function<bool()> isRunning;
    // A new id for something the script made (shared by all areas).
    std::function<int()> takeId;
    // A line of the plugin's log (level "info", "warn", "error", ...).
    std::function<void(const QString &level, const QString &text)> log;
    // True when granted; otherwise fills `error` with the refusal and logs it.
    std::function<bool(int permission, const QString &operation, QString *error)> checkPermission;
    // Into the script: call a callback, settle a promise (now or from a
    // zero-delay timer), let a callback go.
    std::function<void(int callbackId, const QJsonArray &args, const QString &label)> dispatch;
    std::function<void(int promiseId, bool ok, const QJsonValue &value)> settle;
    std::function<void(int promiseId, bool ok, const QJsonValue &value)> settleLater;
    std::function<void(int callbackId)> release;
    // The runtime's signals.
    std::function<void()> listenersChanged;
    std::function<void()> menusChanged;
};

// One area of the API. Its operations and the objects it makes live as long
// as the area; the runtime owns the areas and outlives them.
class PluginOperationArea : public QObject {
public:
    explicit PluginOperationArea(PluginOperationContext context);
    ~PluginOperationArea() override;

    // Registers the area's operations (at every start of the plugin).
    virtual void install(PluginOperationRegistry &registry) = 0;
    // Ends what the script made through the area; the plugin has stopped.
    virtual void stop() {}

protected:
    bool running() const { return m_ctx.isRunning(); }
    int takeId() const { return m_ctx.takeId(); }
    void appendLog(const QString &level, const QString &text) const { m_ctx.log(level, text); }
    bool checkPermission(int permission, const QString &operation, QString *error) const
    {
        return m_ctx.checkPermission(permission, operation, error);
    }
    void dispatch(int callbackId, const QJsonArray &args, const QString &label) const { m_ctx.dispatch(callbackId, args, label); }
    void settle(int promiseId, bool ok, const QJsonValue &value) const { m_ctx.settle(promiseId, ok, value); }
    void settleLater(int promiseId, bool ok, const QJsonValue &value) const { m_ctx.settleLater(promiseId, ok, value); }
    void release(int callbackId) const { m_ctx.release(callbackId); }
    // Calls every listener (id to callback) with `value`; a copy is walked, so
    // listeners may come and go meanwhile.
    void dispatchToListeners(const std::map<int, int> &listeners, const QJsonValue &value, const QString &label) const
    {
        const auto copy = listeners;
        for (const auto &[id, fn] : copy)
            dispatch(fn, QJsonArray{value}, label);
    }
    // The same, only while the plugin runs and holds `permission`.
    void deliverToListeners(int permission, const std::map<int, int> &listeners, const QJsonValue &value,
                            const QString &label) const
    {
        if (!running() || listeners.empty() || !m_manifest.permissions.count(permission))
            return;
        dispatchToListeners(listeners, value, label);
    }
    // Asks the user on the event loop's next turn, once the script's call has
    // returned, and only when the plugin still runs then: `ask` is handed the
    // host's question `hook` (a member of PluginHostHooks) while the user is
    // waited on, and without that hook the answer is a value-initialised one.
    // `answered` gets the answer and whether the plugin still runs after it;
    // it may not touch the area when the plugin no longer runs.
    template <typename Hook, typename Ask, typename Answered>
    void askUserLater(Hook PluginHostHooks::*hook, Ask ask, Answered answered)
    {
        QPointer<PluginOperationArea> self(this);
        QTimer::singleShot(0, this, [self, hook, ask = std::move(ask), answered = std::move(answered)]() mutable {
            if (!self || !self->running())
                return;
            decltype(ask(self->m_hooks->*hook)) answer{};
            if (self->m_hooks && self->m_hooks->*hook) {
                const PluginUserWait wait;
                answer = ask(self->m_hooks->*hook);
            }
            answered(std::move(answer), self && self->running());
        });
    }

    const PluginOperationContext m_ctx;
    PluginHostHooks *const m_hooks;
    PluginBus *const m_bus;
    const PluginManifest &m_manifest;
    const QString m_folder;
    const QString m_dataFolder;
};

// No permission needed.
constexpr int kNoPermission = -1;

// An operation that answers through the promise its "$promise" argument
// names: refused through the promise without `permission` (unless
// kNoPermission), otherwise `work` runs and the call itself answers nothing.
void addPromiseOperation(PluginOperationRegistry &registry, const PluginOperationContext &ctx, const char *name, int permission,
                         std::function<void(int promise, const QJsonObject &args)> work);

// A listener registration of one kind: `on` stores the callback "fn" under a
// new id and answers the id, `off` drops the id "id" and lets its callback
// go. `announce` tells whether the host hears of every change through
// listenersChanged.
void addListenerOperations(PluginOperationRegistry &registry, const PluginOperationContext &ctx, const char *on, const char *off,
                           int permission, std::map<int, int> *listeners, bool announce);

} // namespace vesk::plugins
