/*
 * Finds out which OpenGL version a context really gets, and can replace the running process by a
 * copy of the program that renders in software. The relaunch first rules out a process that
 * already uses software rendering, then checks that the renderer's file exists, then builds the
 * argument and environment arrays and calls execve. On success nothing after that call runs.
 */
#include "app/shell/OpenGlProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QProcess>
#include <QSurfaceFormat>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace vesk::app::shell {

OpenGlProbeResult probeOpenGl()
{
    OpenGlProbeResult result;
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create())
        return result;
    result.created = true;
    const QSurfaceFormat actual = context.format();
    // One number keeps versions comparable: 4.6 gives 46 and 3.3 gives 33. It is read from the
    // context made, which may differ from the format asked for.
    result.version = actual.majorVersion() * 10 + actual.minorVersion();
    return result;
}

QString softwareOpenGlLibrary()
{
    // The override is returned without a check that the file exists; relaunchWithSoftwareOpenGL
    // does that check.
    if (const QString overridden = qEnvironmentVariable("VESK_SOFTWARE_GL_LIBRARY"); !overridden.isEmpty())
        return overridden;
    for (const char *path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so",
                             "/usr/lib64/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"}) {
        if (QFileInfo::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    // With no candidate found, a path is still returned, and the caller's existence check then
    // turns the relaunch down.
    return QString::fromLatin1("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
}

QProcessEnvironment softwareOpenGlEnvironment(const QProcessEnvironment &current)
{
    QProcessEnvironment env = current;
    env.insert(QStringLiteral("QT_OPENGL"), QStringLiteral("software"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    env.remove(QStringLiteral("VESK_SUPERVISED"));
    env.remove(QStringLiteral("VESK_RECOVERED"));
    // A version cap below 4.1 is what made the driver too old; carried into
    // the software renderer it would leave that one too old as well.
    const QString cap = env.value(QStringLiteral("MESA_GL_VERSION_OVERRIDE"));
    if (!cap.isEmpty()) {
        // "3.3COMPAT" is cut at the "C" to "3.3", giving 33, so the cap is removed; "4.5" gives 45
        // and stays. A text whose major or minor part is no number is removed as well.
        const QStringList parts = cap.section(QLatin1Char('C'), 0, 0).split(QLatin1Char('.'));
        bool majorOk = false;
        bool minorOk = false;
        const int major = parts.value(0).toInt(&majorOk);
        const int minor = parts.value(1).toInt(&minorOk);
        if (!majorOk || !minorOk || major * 10 + minor < 41)
            env.remove(QStringLiteral("MESA_GL_VERSION_OVERRIDE"));
    }
    return env;
}

bool relaunchWithSoftwareOpenGL(const QStringList &arguments, bool supervised, const QString &recoveredReason)
{
    if (QCoreApplication::testAttribute(Qt::AA_UseSoftwareOpenGL))
        return false;
    // The copy is started with this very variable, so this check keeps it from relaunching itself
    // again and again.
    if (qEnvironmentVariable("QT_OPENGL") == QLatin1String("software"))
        return false;
    if (!QFileInfo::exists(softwareOpenGlLibrary()))
        return false;
    QProcessEnvironment environment = softwareOpenGlEnvironment(QProcessEnvironment::systemEnvironment());
    // softwareOpenGlEnvironment has stripped both variables, so a supervised run needs them put
    // back, or the copy would start a supervisor of its own.
    if (supervised) {
        environment.insert(QStringLiteral("VESK_SUPERVISED"), QStringLiteral("1"));
        if (!recoveredReason.isEmpty())
            environment.insert(QStringLiteral("VESK_RECOVERED"), recoveredReason);
    }
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    std::vector<QByteArray> argumentBytes;
    // The program's own path takes the place of the first argument, which is why the loop below
    // starts at 1.
    argumentBytes.push_back(program);
    for (qsizetype i = 1; i < arguments.size(); ++i)
        argumentBytes.push_back(QFile::encodeName(arguments.at(i)));
    std::vector<QByteArray> environmentBytes;
    for (const QString &entry : environment.toStringList())
        environmentBytes.push_back(QFile::encodeName(entry));
    // These arrays only point into the byte arrays above, which must stay alive and unchanged
    // until execve. Both need a closing null pointer.
    std::vector<char *> argv;
    for (QByteArray &a : argumentBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &e : environmentBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    qWarning("the graphics driver offers less than OpenGL 4.1; restarting with software OpenGL");
    // execve throws away the process's memory, and with it any output still waiting in stdio
    // buffers.
    std::fflush(nullptr);
    // Returns only on failure, so the lines below are the error path.
    execve(program.constData(), argv.data(), envp.data());
    qWarning("the software OpenGL run could not be started: %s", std::strerror(errno));
    return false;
}

} // namespace vesk::app::shell
