#pragma once

// The bridge between the workbench's layers and the item JSON the team
// links share: the items the user shares (the stored map items of the
// visible "Map Items" layers and one item per expressible feature of every
// other visible vector layer, search assignments included), the shared id
// of a feature of an ordinary layer ("kq:" layer id ":" feature id), and
// the acknowledgement fields an item coming back copies into the user's
// own assignment feature. GUI thread; the document is the only state.
//
// Bound: of the features that become derived ("kq:") items, only the first
// kMaxSharedFeatures in listing order are shared (listed, visited and named
// alike, so that what is sent, announced and deleted agrees); the stored
// map items are all shared wherever their layer lies. A walk passes over
// the features past the bound without building them, and over a whole
// ordinary layer once the bound is reached.

#include "app/team/SharedItems.h"
#include "gis/document/GisDocumentFwd.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::app::mainwindow {

// At most this many features of ordinary layers are shared.
inline constexpr std::size_t kMaxSharedFeatures = vesk::app::team::SharedItems::kMaxSharedFeatures;

// Layers top first, features in storage order. Lists the stored items
// (which brings their ledger up to date) and changes nothing else.
std::vector<nlohmann::json> sharedItemsOf(vesk::gis::document::GisDocument &document);
// The same items one at a time, each built only for its call, so that a
// layer of a million features never stands as a million items at once.
// `position` counts the features of the shared layers (top first), so a
// visit can go on where an earlier one stopped: items are visited from the
// feature at `from` on, until `visit` answers false.
using SharedItemVisit = std::function<bool(std::size_t position, const nlohmann::json &item)>;
void forEachSharedItem(vesk::gis::document::GisDocument &document, std::size_t from, const SharedItemVisit &visit);
// The "id" of every item sharedItemsOf lists, in its order, without
// building the items; until `visit` answers false.
void forEachSharedItemId(vesk::gis::document::GisDocument &document, const std::function<bool(const std::string &id)> &visit);
// The drawable features of the shared layers past kMaxSharedFeatures: those
// not shared. Builds no item; reads every feature of the shared layers once.
std::size_t unsharedFeatureCount(vesk::gis::document::GisDocument &document);
// True when `id` names a feature of an "Assignments…" layer, whether or not
// a value changed; copies "Status", "AcknowledgedBy" and "AcknowledgedAt"
// when `fields` holds them as strings that differ from the stored text.
bool applySharedItemFields(vesk::gis::document::GisDocument &document, const std::string &id, const nlohmann::json &fields);
// "kq:" + unsigned 64-bit layer id + ":" + signed 64-bit feature id,
// nothing else; empty on any other text or an overflow.
std::optional<std::pair<std::uint64_t, std::int64_t>> parseSharedItemId(const std::string &text);

} // namespace vesk::app::mainwindow
