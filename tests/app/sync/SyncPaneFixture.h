#pragma once

// Team Sync panes for the tests: empty settings, every hook recorded, the
// timers shortened, a settable clock, and an own peer id per pane so that
// two panes of one test program are two members.

#include "app/kit/QrDialog.h"
#include "app/sync/ui/TeamSyncPane.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include <memory>

namespace vesk::app::test {

struct RecordedHooks {
    std::vector<std::vector<vesk::gis::document::LivePoint>> team;
    std::vector<std::vector<vesk::gis::document::LivePoint>> objects;
    std::vector<std::vector<vesk::gis::document::LiveLine>> lines;
    QStringList logLines;
    QStringList statuses;
    std::vector<std::pair<QString, QString>> notices;
    std::vector<std::pair<QString, QString>> chats;
    std::vector<std::pair<std::string, nlohmann::json>> applied;
    std::vector<std::pair<double, double>> wentTo;
    std::vector<nlohmann::json> items;
    std::optional<std::pair<double, double>> own;
    std::optional<std::pair<double, double>> fix;
    bool applies = false;
    int refreshes = 0;
    int staleContactsCleared = 0;

    vesk::app::sync::ui::TeamSyncHooks hooks(bool withChat = true)
    {
        vesk::app::sync::ui::TeamSyncHooks h;
        h.receiverFix = [this] { return fix; };
        h.listItems = [this] { return items; };
        h.applyItem = [this](const std::string &id, const nlohmann::json &sar) {
            applied.emplace_back(id, sar);
            return applies;
        };
        h.goTo = [this](double lat, double lon) { wentTo.emplace_back(lat, lon); };
        h.showTeam = [this](const std::vector<vesk::gis::document::LivePoint> &p) { team.push_back(p); };
        h.showTeamObjects = [this](const std::vector<vesk::gis::document::LivePoint> &p) { objects.push_back(p); };
        h.showTeamLines = [this](const std::vector<vesk::gis::document::LiveLine> &l) { lines.push_back(l); };
        h.log = [this](const QString &line) { logLines << line; };
        h.setStatus = [this](const QString &text) { statuses << text; };
        h.notify = [this](const QString &title, const QString &text) { notices.emplace_back(title, text); };
        h.ownPosition = [this] { return own; };
        h.refreshConnected = [this] { ++refreshes; };
        h.clearStaleContacts = [this] { return ++staleContactsCleared; };
        if (withChat) {
            h.chatArrived = [this](const QString &from, const QString &text) { chats.emplace_back(from, text); };
        }
        return h;
    }
};

class SyncPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        QSettings().clear();
    }
    void TearDown() override
    {
        m_panes.clear();
        QSettings().clear();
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
