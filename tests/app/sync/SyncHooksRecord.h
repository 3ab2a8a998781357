/*
 * Stands in for the program around a Team Sync model or pane: hooks() fills a TeamSyncHooks with
 * closures that store what they are called with in public fields, so a test acts first and reads
 * the fields afterwards. Answers flow the other way, from fields such as items, own and applies
 * that a test sets beforehand. The fixture below keeps stored settings from passing from one test
 * to the next.
 */
#pragma once

// Every Team Sync hook recorded, and the settings emptied around each test,
// for the tests of the model and of the pane.

#include "app/sync/TeamSyncHooks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

    // The closures hold this object's address, so the record has to stay where it is and outlive
    // whatever keeps the hooks. Without withChat, chatArrived is left unassigned.
    vesk::app::sync::TeamSyncHooks hooks(bool withChat = true)
    {
        vesk::app::sync::TeamSyncHooks h;
        h.receiverFix = [this] { return fix; };
        h.listItems = [this] { return items; };
        h.applyItem = [this](const std::string &id, const nlohmann::json &sar) {
            applied.emplace_back(id, sar);
            // The call is recorded whatever applies says, so a refused item still shows up in the
            // list.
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
        // Answers with the running count of calls: 1 the first time, 2 the second.
        h.clearStaleContacts = [this] { return ++staleContactsCleared; };
        if (withChat) {
            h.chatArrived = [this](const QString &from, const QString &text) { chats.emplace_back(from, text); };
        }
        return h;
    }
};

// Empty settings under the program's names before and after each test.
class SyncSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A QSettings built without arguments finds its store by these two names, so they are set
        // before the first clear().
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        QSettings().clear();
    }
    void TearDown() override { QSettings().clear(); }
};

} // namespace vesk::app::test
