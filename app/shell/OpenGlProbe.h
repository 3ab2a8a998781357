#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace vesk::app {

// Result of creating one OpenGL context with the default surface format.
struct OpenGlProbeResult {
    bool created = false;
    int version = 0; // major x 10 + minor of the context actually made
    bool tooOld() const { return !created || version < 41; }
};

OpenGlProbeResult probeOpenGl();

// Where the software renderer lives: Mesa's llvmpipe driver. Its presence
// alone decides whether a software relaunch is possible.
QString softwareOpenGlLibrary();

// The environment a software copy runs with: QT_OPENGL=software and Mesa's
// software switch, without the supervisor's variables.
QProcessEnvironment softwareOpenGlEnvironment(const QProcessEnvironment &current);

// Starts a detached software-OpenGL copy of the program with the same
// arguments (the first element, the program path, is dropped). True when a
// copy was started.
bool relaunchWithSoftwareOpenGL(const QStringList &arguments);

} // namespace vesk::app
