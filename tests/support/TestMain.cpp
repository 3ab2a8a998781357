// The one main of every test program: a private home folder first, then the
// Qt application object the test's label asks for, then GoogleTest.
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QCoreApplication>
#include <clocale>
#include <gtest/gtest.h>
#include <memory>

#ifndef VESK_TEST_APP
#define VESK_TEST_APP 1
#endif

int main(int argc, char **argv)
{
    vesk::test::testHome();
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
#if VESK_TEST_APP == 2
    app = std::make_unique<QApplication>(argc, argv);
#elif VESK_TEST_APP == 1
    app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
