/*
 * Folds a burst of view changes into one refresh(), because each scheduleRefresh() restarts the
 * same single-shot timer.
 */
#include "app/reference/ReferenceOverlay.h"

namespace vesk::app::reference {

ReferenceOverlay::ReferenceOverlay(OverlayHooks hooks, int refreshDelayMs, QObject *parent)
    : QObject(parent), m_hooks(std::move(hooks))
{
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(refreshDelayMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refresh(); });
}

void ReferenceOverlay::scheduleRefresh()
{
    if (isShowing())
        m_refreshTimer.start();
}

void ReferenceOverlay::sayOnce(const QString &line)
{
    if (m_said)
        return;
    // Set before the emit, so a slot that leads back here stays silent.
    m_said = true;
    emit message(line);
}

} // namespace vesk::app::reference
