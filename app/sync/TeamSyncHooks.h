#pragma once

// The callbacks through which Team Sync (its model and its pane) reaches everything outside
// itself: the receiver and the team pane's position, the workbench's
// shareable items and its assignments, the globe, the live layers "Team"
// and "Team Objects", the window's log, status line, notifications and
// chat, and the team pane's links and contacts. The window fills the record
// and hands it to the model, which copies it; any member may be empty and is
// never called then. Positions are (latitude, longitude) in degrees.

#include "gis/document/LiveHooks.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::app::sync {

// The messages come from the shared record.
struct TeamSyncHooks : vesk::gis::document::MessageHooks {
    std::function<std::optional<std::pair<double, double>>()> receiverFix;
    // The shareable items as item JSON objects with a string "id".
    std::function<std::vector<nlohmann::json>()> listItems;
    // Takes the "sar" fields of a received item when its id names an own
    // assignment; true when it did (the pane then keeps nothing of it).
    std::function<bool(const std::string &id, const nlohmann::json &sar)> applyItem;
    std::function<void(double lat, double lon)> goTo;
    std::function<void(const std::vector<vesk::gis::document::LivePoint> &)> showTeam;
    std::function<void(const std::vector<vesk::gis::document::LivePoint> &)> showTeamObjects;
    std::function<void(const std::vector<vesk::gis::document::LiveLine> &)> showTeamLines;
    std::function<std::optional<std::pair<double, double>>()> ownPosition;
    std::function<bool(const QString &)> sendChat;
    std::function<bool()> anyTeamLinkOn;
    std::function<void(const QString &from, const QString &text)> chatArrived;
    std::function<void()> refreshConnected;
    std::function<int()> clearStaleContacts;
};

} // namespace vesk::app::sync
