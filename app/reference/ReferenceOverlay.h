#pragma once

// What every reference overlay shares: the hooks it works through, the
// quiet-time timer that follows the view, and the lines it says. An overlay
// refreshes once the view has stood still for its delay, and only while it
// shows something. Used on the GUI thread only.

#include "app/reference/OverlayHooks.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace vesk::app::reference {

class ReferenceOverlay : public QObject {
    Q_OBJECT
public:
    // A refresh is due.
    bool isRefreshPending() const { return m_refreshTimer.isActive(); }

public slots:
    // Restarts the refresh timer while the overlay shows something.
    void scheduleRefresh();

signals:
    void message(const QString &line);
    void activity();

protected slots:
    // Recomputes what is shown from the current view.
    virtual void refresh() = 0;

protected:
    ReferenceOverlay(OverlayHooks hooks, int refreshDelayMs, QObject *parent);

    // Something is switched on that follows the view.
    virtual bool isShowing() const = 0;

    // Says `line` the first time only; later calls are silent.
    void sayOnce(const QString &line);

    OverlayHooks m_hooks;
    QTimer m_refreshTimer;

private:
    bool m_said = false;
};

} // namespace vesk::app::reference
