/*
 * Watches log text for Qt's messages that drawing has failed, and asks for a restart or tells the
 * user to reopen the program. feed supplies the time, feedAt passes it to the shared process
 * health state, and only when noteFault returns true is onFault queued to the application object's
 * thread.
 */
#include "app/shell/GraphicsFaultDetector.h"

#include "app/shell/ProcessHealth.h"
#include "app/shell/ProcessSupervisor.h"
#include "app/shell/UiWatchdog.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vesk::app::shell {

void GraphicsFaultDetector::feed(const QString &text)
{
    // Every thread's messages pass here, also before the watchdog starts: its
    // clock settings are read only once arming has published them.
    auto &health = processHealth();
    if (!health.faultWatchArmed.load() || !isFaultMessage(text))
        return;
    feedAt(text, health.timing.now());
}

void GraphicsFaultDetector::feedAt(const QString &text, std::int64_t nowMs)
{
    auto &health = processHealth();
    // Tested here as well as in feed, since feedAt can also be called directly with a chosen time.
    if (!health.faultWatchArmed.load() || !isFaultMessage(text))
        return;
    if (!health.noteFault(nowMs))
        return;
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { GraphicsFaultDetector::onFault(); }, Qt::QueuedConnection);
}

bool GraphicsFaultDetector::isFaultMessage(const QString &text)
{
    // Matches Qt's wording exactly, including case, so a Qt release that rewords these messages
    // ends the detection. The last text may stand anywhere in the message.
    return text.startsWith(QLatin1String("QRhiGles2: Failed to make context current")) ||
           text.startsWith(QLatin1String("QRhiGles2: Context is lost")) ||
           text.startsWith(QLatin1String("Failed to create swapchain")) ||
           text.contains(QLatin1String("Failed to create RHI swapchain"));
}

void GraphicsFaultDetector::onFault()
{
    // Neither message below matches isFaultMessage, so logging them cannot set off another fault.
    if (ProcessSupervisor::isSupervised()) {
        qCritical("%s", "the map window can no longer draw; restarting VESK Dididovevov to recover");
        UiWatchdog::requestRestart(75);
    } else {
        qCritical("%s", "the map window can no longer draw; close and reopen VESK Dididovevov to recover");
    }
}

} // namespace vesk::app::shell
