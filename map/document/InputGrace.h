#pragma once

// Notes the user's last press, click, key or wheel anywhere in the program,
// so that work which can wait (painting labels, drawing the map again for a
// change that came over the network) waits for kGraceMs after it, and the
// frame that shows what the input did comes first. `deferring` counts what
// runs while the input itself is handled (until the event loop next runs
// its posted work) as the input's own; `holding` holds back from the
// input's arrival, for work that knows which of its changes the input
// asked for. Input that keeps coming (typing, a run of clicks) holds that
// work back for at most kMostHeldMs: past that it runs as usual until the
// input pauses.
//
// Header only: the map's mirror and the globe's widget each keep one.
// GUI thread only.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace vesk::map::document {

class InputGrace : public QObject {
public:
    static constexpr qint64 kGraceMs = 150;
    static constexpr qint64 kMostHeldMs = 500;

    explicit InputGrace(QObject *parent = nullptr) : QObject(parent)
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->installEventFilter(this);
    }
    // Input came within the last kGraceMs and is no longer being handled:
    // work that can wait should.
    bool deferring() const { return !m_inInput && held(); }
    // Input is being handled or came within the last kGraceMs: work that
    // the input did not ask for should wait.
    bool holding() const { return m_inInput || held(); }
    // The input is being handled: the event loop has not yet run its
    // posted work since it came.
    bool handling() const { return m_inInput; }
    // A press, click, key, wheel turn or the start of a touch: the input
    // that opens a grace.
    static bool opensGrace(QEvent::Type type)
    {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::TouchBegin: return true;
        default: return false;
        }
    }
    // How long until deferred work may run, at least 1 ms.
    int leftMs() const { return m_last.isValid() ? int(std::max<qint64>(kGraceMs - m_last.elapsed(), 0)) + 1 : 1; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (opensGrace(event->type())) {
            if (!m_last.isValid() || m_last.elapsed() >= kGraceMs)
                m_run.start();
            m_last.start();
            // The same input reaches the window and then each widget on
            // its way: its handling ends once for all of them.
            if (!m_inInput) {
                m_inInput = true;
                QTimer::singleShot(0, this, [this] { m_inInput = false; });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool held() const { return m_last.isValid() && m_last.elapsed() < kGraceMs && m_run.elapsed() < kMostHeldMs; }

    QElapsedTimer m_last;
    QElapsedTimer m_run; // since the input began to come without a pause
    bool m_inInput = false;
};

} // namespace vesk::map::document
