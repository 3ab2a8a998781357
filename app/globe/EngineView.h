#pragma once

#include "map/engine/facade/MapFacade.h"

#include <QOpenGLWidget>
#include <QTimer>

#include <memory>

namespace vesk::app {

// The OpenGL widget that owns the program's one map engine and drives its
// frames: it renders on paint, repaints while the engine has work, and polls
// for such work every 100 ms while visible.
class EngineView : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit EngineView(QWidget *parent = nullptr);
    ~EngineView() override;

    vesk::map::MapFacade *engine() const { return m_engine.get(); }
    // Whether the GL context offered OpenGL 4.1 and the engine was initialised.
    bool glReady() const { return m_glReady; }

    // The user-facing explanation of the OpenGL requirement, for a reason
    // such as "no usable OpenGL". Builds text only.
    static QString checkOpenGL(const QString &reason);

signals:
    void engineMessage(const QString &text);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    std::unique_ptr<vesk::map::MapFacade> m_engine;
    QTimer m_poll;
    bool m_glReady = false;
};

} // namespace vesk::app
