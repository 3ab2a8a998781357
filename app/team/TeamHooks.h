#pragma once

// The callbacks through which the team session and its pane reach
// everything outside them (globe, GIS workbench, receiver, Team Sync, the
// main window's log, status, notifications and chat). The main window
// fills the record and hands it to the session by value; any member may be empty, and an empty
// member is never called. Positions are (latitude, longitude) in degrees.

#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gis/document/LiveHooks.h"

namespace vesk::app::team {

using LatLon = std::pair<double, double>;

// The messages come from the shared record.
struct TeamHooks : vesk::gis::document::MessageHooks {
    std::function<std::optional<LatLon>()> receiverFix;
    std::function<std::optional<LatLon>()> currentLocation;
    std::function<std::optional<LatLon>()> manualLocation;
    std::function<void(std::optional<LatLon>)> setManualLocation;
    std::function<void(std::function<void(double lat, double lon)>)> pickPoint;
    std::function<void(double lat, double lon)> goTo;
    std::function<void(const std::vector<vesk::gis::document::LivePoint> &)> showContacts;
    std::function<QString()> syncPeerId;
    std::function<std::vector<QString>()> syncPeerNames;
    // A library's own wording (a socket's reason, a bare HTTP status) as a
    // sentence for the user; the text unchanged when empty.
    std::function<QString(const QString &text)> plainText;
    std::function<std::vector<nlohmann::json>()> listItems;
    // The items listItems gives, one at a time and built only for the call,
    // from the one at `from` on (positions grow along the list but may skip
    // numbers), until the visitor answers false. Preferred to listItems when
    // set: a document of a million features is never listed whole.
    using ItemVisitor = std::function<bool(std::size_t position, const nlohmann::json &item)>;
    std::function<void(std::size_t from, const ItemVisitor &visit)> visitItems;
    // The "id" of every listed item, in order, without building the items;
    // until the visitor answers false.
    std::function<void(const std::function<bool(const std::string &id)> &visit)> visitItemIds;
    // How many features of ordinary layers the listing leaves out past
    // SharedItems::kMaxSharedFeatures.
    std::function<std::size_t()> unsharedItems;
    std::function<bool(const nlohmann::json &item)> applyItem;
    std::function<bool(const std::string &id)> deleteItem;
    std::function<void(const std::vector<vesk::gis::document::LivePoint> &)> showObjects;
    std::function<void(const std::vector<vesk::gis::document::LiveLine> &)> showLines;
    std::function<void(const QString &title, const QString &text, double lat, double lon)> notifyAt;
    std::function<void(const QString &text)> setTrayStatus;
    std::function<void(const QString &from, const QString &text)> chatArrived;
    std::function<bool(const QString &text)> sendChat;
    std::function<void()> rosterChanged;
};

} // namespace vesk::app::team
