#include "app/shell/OpenGlProbe.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QProcess>
#include <QSurfaceFormat>

namespace vesk::app {

OpenGlProbeResult probeOpenGl()
{
    OpenGlProbeResult result;
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create())
        return result;
    result.created = true;
    const QSurfaceFormat actual = context.format();
    result.version = actual.majorVersion() * 10 + actual.minorVersion();
    return result;
}

QString softwareOpenGlLibrary()
{
    if (const QString overridden = qEnvironmentVariable("VESK_SOFTWARE_GL_LIBRARY"); !overridden.isEmpty())
        return overridden;
    for (const char *path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so",
                             "/usr/lib64/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"}) {
        if (QFileInfo::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return QString::fromLatin1("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
}

QProcessEnvironment softwareOpenGlEnvironment(const QProcessEnvironment &current)
{
    QProcessEnvironment env = current;
    env.insert(QStringLiteral("QT_OPENGL"), QStringLiteral("software"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    env.remove(QStringLiteral("VESK_SUPERVISED"));
    env.remove(QStringLiteral("VESK_RECOVERED"));
    return env;
}

bool relaunchWithSoftwareOpenGL(const QStringList &arguments)
{
    if (QCoreApplication::testAttribute(Qt::AA_UseSoftwareOpenGL))
        return false;
    if (qEnvironmentVariable("QT_OPENGL") == QLatin1String("software"))
        return false;
    if (!QFileInfo::exists(softwareOpenGlLibrary()))
        return false;
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(arguments.mid(1));
    process.setProcessEnvironment(softwareOpenGlEnvironment(QProcessEnvironment::systemEnvironment()));
    if (!process.startDetached())
        return false;
    qWarning("the graphics driver offers less than OpenGL 4.1; restarting with software OpenGL");
    return true;
}

} // namespace vesk::app
