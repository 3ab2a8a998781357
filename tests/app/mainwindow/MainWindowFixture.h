#pragma once

// The fixture of the main window's widget tests: settings cleared before and
// after each test, the imagery factories registered as the program does at
// start, and no menu runner left behind.

#include "ui/kit/Kit.h"
#include "map/overlays/OverlayFactories.h"

#include <QSettings>
#include <gtest/gtest.h>

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        vesk::map::engine::registerImageryFactories(); // as the program does at start
    }
    void TearDown() override
    {
        vesk::app::setMenuRunner({});
        QSettings().clear();
    }
};
