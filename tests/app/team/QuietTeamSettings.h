#pragma once

// Team tests start from empty settings with "team/localMesh" preset off, so
// no team pane joins a network on its own; the settings are cleared after.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

namespace vesk::app::test {

class QuietTeamSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        QSettings().clear();
        QSettings().setValue(QStringLiteral("team/localMesh"), false);
    }
    void TearDown() override { QSettings().clear(); }
};

} // namespace vesk::app::test
