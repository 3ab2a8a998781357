#pragma once

// The fixture of the main window's widget tests: settings cleared before and
// after each test, and no menu runner left behind. The windows get the
// engine's services with the imagery factories, as the program's window
// does (tests/support/EngineServicesFixture.h).

#include "ui/kit/Kit.h"
#include "map/overlays/OverlayFactories.h"

#include <QSettings>
#include <gtest/gtest.h>

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override
    {
        vesk::ui::kit::setMenuRunner({});
        QSettings().clear();
    }
};
