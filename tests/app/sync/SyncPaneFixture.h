#pragma once

// Team Sync panes for the tests: empty settings, every hook recorded, the
// timers shortened, a settable clock, and an own peer id per pane so that
// two panes of one test program are two members.

#include "app/kit/QrDialog.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "tests/app/sync/SyncHooksRecord.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include <memory>

namespace vesk::app::test {

class SyncPaneTest : public SyncSettingsTest {
protected:
    void TearDown() override
    {
        m_panes.clear();
        SyncSettingsTest::TearDown();
    }
    vesk::app::sync::ui::TeamSyncServices services(const QString &peerId)
    {
        vesk::app::sync::ui::TeamSyncServices s;
        s.clock = [this] { return clock; };
        s.positionMs = 150;
        s.sweepMs = 100;
        s.sendMs = 60;
        s.refreshMs = 40;
        s.link.attemptMs = 2000;
        s.peerId = peerId;
        return s;
    }
    vesk::app::sync::ui::TeamSyncPane *pane(RecordedHooks &recorded, const QString &peerId, bool withChat = true)
    {
        m_panes.push_back(
            std::make_unique<vesk::app::sync::ui::TeamSyncPane>(recorded.hooks(withChat), nullptr, services(peerId)));
        return m_panes.back().get();
    }
    vesk::app::sync::ui::TeamSyncPane *bare()
    {
        m_panes.push_back(std::make_unique<vesk::app::sync::ui::TeamSyncPane>(vesk::app::sync::ui::TeamSyncHooks{}, nullptr,
                                                                              services("dbare0001")));
        return m_panes.back().get();
    }

    qint64 clock = 1'734'600'000'000;
    std::vector<std::unique_ptr<vesk::app::sync::ui::TeamSyncPane>> m_panes;
};

} // namespace vesk::app::test
