#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace vesk::app::shell {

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
// software switch, without the supervisor's variables and without a Mesa
// version cap below 4.1 (MESA_GL_VERSION_OVERRIDE, such as "3.3" or "3.3COMPAT").
QProcessEnvironment softwareOpenGlEnvironment(const QProcessEnvironment &current);

// Replaces this process by a software-OpenGL run of the program with the
// same arguments (the first element is the program path as started). The
// process keeps its id, so whoever waits for it (a script in picture mode,
// the supervisor) gets the real run's exit code; a supervised run stays
// supervised, with the same restart reason. Returns only when no
// replacement was made (already software, no software renderer, or the
// program could not be started): false.
bool relaunchWithSoftwareOpenGL(const QStringList &arguments, bool supervised = false,
                                const QString &recoveredReason = QString());

} // namespace vesk::app::shell
