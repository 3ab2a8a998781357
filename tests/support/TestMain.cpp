// The one main of every test program: a private home folder first, then the
// German locale (numbers the program writes and reads must not follow it),
// then the Qt application object the test's label asks for, then GoogleTest.
// Compiled once for each kind of application object (VESK_TEST_APP).
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestRun.h"

#include <QApplication>
#include <QCoreApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#ifndef VESK_TEST_APP
#define VESK_TEST_APP 1
#endif

namespace {

constexpr const char *kTestLocale = "de_DE.UTF-8";

// Sets the test locale for the C library and (through the environment) for
// Qt, also in a program started by hand outside ctest. False when the
// locale is not installed: the locale-independence tests would then run
// under the C locale and prove nothing.
bool setTestLocale()
{
    setenv("LANG", kTestLocale, 1);
    setenv("LC_ALL", kTestLocale, 1);
    const char *set = std::setlocale(LC_ALL, "");
    if (!set)
        return false;
    const char *numeric = std::setlocale(LC_NUMERIC, nullptr);
    return numeric && std::strcmp(numeric, kTestLocale) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    vesk::test::testHome();
    if (!setTestLocale()) {
        std::fprintf(stderr, "the test locale %s cannot be set: run scripts/setup (it generates the locale)\n", kTestLocale);
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
#if VESK_TEST_APP == 2
    app = std::make_unique<QApplication>(argc, argv);
#elif VESK_TEST_APP == 1
    app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    return vesk::test::programExitCode(RUN_ALL_TESTS());
}
