// The log, the plugin information and the timers of the plugin script API.

#include "plugins/api/CoreOperations.h"

#include "base/Version.h"

#include <QTimer>

namespace vesk::plugins {

namespace {

QString qs(const std::string &s) { return QString::fromStdString(s); }

} // namespace

void CoreOperations::install(PluginOperationRegistry &registry)
{
    registry.add(QStringLiteral("log"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        appendLog(stringArg(args, "level", QStringLiteral("info")), stringArg(args, "text"));
        return QJsonValue();
    });
    registry.add(QStringLiteral("plugin.info"), [this](const QJsonObject &, QString *) -> QJsonValue {
        QJsonArray permissions;
        // The manifest holds permissions as numbers; scripts are given their names.
        for (int p : m_manifest.permissions)
            permissions.append(qs(permissionName(p)));
        QJsonObject info{{QStringLiteral("id"), qs(m_manifest.id)},
                         {QStringLiteral("name"), qs(m_manifest.name)},
                         {QStringLiteral("version"), qs(m_manifest.version)},
                         {QStringLiteral("dir"), m_folder},
                         {QStringLiteral("dataDir"), m_dataFolder},
                         {QStringLiteral("apiLevel"), kPluginApiLevel},
                         {QStringLiteral("app"), QStringLiteral("VESKGIS")},
                         {QStringLiteral("platform"), QStringLiteral("linux")},
                         {QStringLiteral("appVersion"), QString::fromLatin1(vesk::base::kProgramVersion)},
                         {QStringLiteral("permissions"), permissions}};
        return info;
    });
    registry.add(QStringLiteral("timer.start"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        const int fn = callbackArg(args, "fn");
        const bool repeat = boolArg(args, "repeat", false);
        const double ms = numberArg(args, "ms", 0);
        const int id = takeId();
        auto *timer = new QTimer(this);
        timer->setSingleShot(!repeat);
        // A repeating timer waits at least 10 ms, so an interval of 0 cannot keep the event loop
        // busy; a one-shot timer may use 0 and fires on a later pass of the loop. A NaN fails the
        // comparison below and gets the floor. With repeat, 4 gives 10 and 25.9 gives 25;
        // 3000000000 is cut to 2147483647, because converting a double beyond the int range is
        // undefined.
        const int floor = repeat ? 10 : 0;
        int interval = floor;
        if (ms > floor)
            interval = ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms);
        timer->setInterval(interval);
        // timer.stop is given only the timer's id, so the callback to release is kept on the timer
        // itself.
        timer->setProperty("fn", fn);
        m_timers[id] = timer;
        connect(timer, &QTimer::timeout, this, [this, id, fn, repeat] { timerFired(id, fn, repeat); });
        timer->start();
        return id;
    });
    registry.add(QStringLiteral("timer.stop"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        auto it = m_timers.find(static_cast<int>(numberArg(args, "id", 0)));
        // An unknown id is ignored, which includes a one-shot timer that has already fired.
        if (it == m_timers.end())
            return QJsonValue();
        QPointer<QTimer> timer = it->second;
        m_timers.erase(it);
        if (timer) {
            const int fn = timer->property("fn").toInt();
            timer->stop();
            // Deletion is deferred because a script may stop a repeating timer from inside its own
            // callback, while that timer's timeout signal is still being delivered.
            timer->deleteLater();
            release(fn);
        }
        return QJsonValue();
    });
}

void CoreOperations::stop()
{
    for (auto &[id, timer] : m_timers) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    m_timers.clear();
}

void CoreOperations::timerFired(int timerId, int callbackId, bool repeat)
{
    if (!running())
        return;
    // A one-shot timer leaves the map before its callback runs. If the callback then calls
    // timer.stop with its own id, nothing is found, and the callback is released just once, at the
    // end of this method.
    if (!repeat) {
        auto it = m_timers.find(timerId);
        if (it != m_timers.end()) {
            if (it->second)
                it->second->deleteLater();
            m_timers.erase(it);
        }
    }
    dispatch(callbackId, QJsonArray(), repeat ? QStringLiteral("setInterval") : QStringLiteral("setTimeout"));
    // Released only after the dispatch that needs it. A repeating timer's callback stays held
    // until timer.stop releases it.
    if (!repeat)
        release(callbackId);
}

} // namespace vesk::plugins
