// The OpenGL requirement and what a software-OpenGL copy of the program is
// started with, or why it is not started.
#include "app/shell/OpenGlProbe.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcessEnvironment>

using vesk::app::shell::relaunchWithSoftwareOpenGL;
using vesk::app::shell::softwareOpenGlEnvironment;

namespace {

using vesk::app::shell::OpenGlProbeResult;

TEST(OpenGlProbe, FourOneIsTheLeastVersion)
{
    struct Case {
        bool created;
        int version;
        bool tooOld;
    };
    // The version is written as major times ten plus minor, so 41 means 4.1. Without a created
    // context the number does not count: {false, 45} is too old although 4.5 would be enough.
    const Case cases[] = {{false, 0, true}, {false, 45, true}, {true, 33, true},
                          {true, 40, true}, {true, 41, false}, {true, 46, false}};
    for (const auto &c : cases)
        EXPECT_EQ((OpenGlProbeResult{c.created, c.version}.tooOld()), c.tooOld) << c.created << " " << c.version;
}

TEST(OpenGlProbe, SoftwareCopyEnvironment)
{
    struct Case {
        const char *name;
        QStringList given;    // NAME=value
        QStringList expected; // the whole environment of the copy, sorted
    };
    // Both renderer variables are set whatever they held before, and the two supervisor variables
    // are removed by exact name. A Mesa version override stays only when it reads as 4.1 or more:
    // "4.5" is kept, while "3.3", "4.0COMPAT" and "four" are dropped, since a lower cap would
    // leave the copy below the required version too.
    const Case cases[] = {
        {"plain",
         {"HOME=/h", "LANG=de_DE.UTF-8"},
         {"HOME=/h", "LANG=de_DE.UTF-8", "LIBGL_ALWAYS_SOFTWARE=1", "QT_OPENGL=software"}},
        {"restarted_by_the_supervisor",
         {"HOME=/h", "VESK_SUPERVISED=1", "VESK_RECOVERED=hang"},
         {"HOME=/h", "LIBGL_ALWAYS_SOFTWARE=1", "QT_OPENGL=software"}},
        {"other_renderer_asked",
         {"QT_OPENGL=Software", "LIBGL_ALWAYS_SOFTWARE=0"},
         {"LIBGL_ALWAYS_SOFTWARE=1", "QT_OPENGL=software"}},
        {"names_that_only_look_alike_stay",
         {"VESK_SUPERVISED_X=1", "vesk_recovered=crash"},
         {"LIBGL_ALWAYS_SOFTWARE=1", "QT_OPENGL=software", "VESK_SUPERVISED_X=1", "vesk_recovered=crash"}},
        {"version_cap_below_4_1_dropped", {"MESA_GL_VERSION_OVERRIDE=3.3"}, {"LIBGL_ALWAYS_SOFTWARE=1", "QT_OPENGL=software"}},
        {"compatibility_cap_below_4_1_dropped",
         {"MESA_GL_VERSION_OVERRIDE=4.0COMPAT"},
         {"LIBGL_ALWAYS_SOFTWARE=1", "QT_OPENGL=software"}},
        {"unreadable_cap_dropped", {"MESA_GL_VERSION_OVERRIDE=four"}, {"LIBGL_ALWAYS_SOFTWARE=1", "QT_OPENGL=software"}},
        {"cap_of_4_1_or_more_stays",
         {"MESA_GL_VERSION_OVERRIDE=4.5"},
         {"LIBGL_ALWAYS_SOFTWARE=1", "MESA_GL_VERSION_OVERRIDE=4.5", "QT_OPENGL=software"}},
    };
    for (const auto &c : cases) {
        // Starts empty, so variables of the test run itself cannot get into the comparison.
        QProcessEnvironment given;
        // Splits at the first '=' only, so a value that contains another '=' would stay whole.
        for (const QString &pair : c.given)
            given.insert(pair.section('=', 0, 0), pair.section('=', 1));
        QStringList copy = softwareOpenGlEnvironment(given).toStringList();
        // The order of toStringList() is not fixed. Sorting is case-sensitive, which puts
        // "vesk_recovered" after the upper-case names in the expected lists.
        copy.sort();
        EXPECT_EQ(copy, c.expected) << c.name;
    }
}

TEST(OpenGlProbe, NoCopyWhenSoftwareIsInUseOrMissing)
{
    // Should a copy start all the same, it runs no test.
    const QStringList arguments = {QCoreApplication::applicationFilePath(), "--gtest_filter=-*"};
    const QByteArray present = QCoreApplication::applicationFilePath().toUtf8(); // a file that exists
    // The environment belongs to the whole process, so both variables are kept here and put back
    // at the end for the tests that follow.
    const QByteArray oldOpenGl = qgetenv("QT_OPENGL");
    const QByteArray oldLibrary = qgetenv("VESK_SOFTWARE_GL_LIBRARY");
    struct Case {
        const char *name;
        const char *openGl; // null: unset
        bool libraryPresent;
    };
    // The first case has a library file that exists, so the refusal must come from QT_OPENGL. The
    // second leaves QT_OPENGL unset, so it must come from the missing library.
    const Case cases[] = {
        {"already_software", "software", true},
        {"no_software_library", nullptr, false},
        {"no_software_library_other_case", "Software", false},
    };
    for (const auto &c : cases) {
        if (c.openGl)
            qputenv("QT_OPENGL", c.openGl);
        else
            qunsetenv("QT_OPENGL");
        qputenv("VESK_SOFTWARE_GL_LIBRARY", c.libraryPresent ? present : QByteArray("/nonexistent/swrast_dri.so"));
        EXPECT_FALSE(relaunchWithSoftwareOpenGL(arguments)) << c.name;
    }
    // qgetenv() returns a null array for an unset variable and an empty one for a variable set to
    // nothing, so isNull() tells whether to unset it or write the old value back.
    if (oldOpenGl.isNull())
        qunsetenv("QT_OPENGL");
    else
        qputenv("QT_OPENGL", oldOpenGl);
    if (oldLibrary.isNull())
        qunsetenv("VESK_SOFTWARE_GL_LIBRARY");
    else
        qputenv("VESK_SOFTWARE_GL_LIBRARY", oldLibrary);
}

} // namespace
