#pragma once

// The bridge between the workbench's layers and the item JSON the team
// links share: the items the user shares (the stored map items of the
// visible "Map Items" layers and one item per expressible feature of every
// other visible vector layer, search assignments included), the shared id
// of a feature of an ordinary layer ("kq:" layer id ":" feature id), and
// the acknowledgement fields an item coming back copies into the user's
// own assignment feature. GUI thread; the document is the only state.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::app {

class GisDocument;

// Layers top first, features in storage order. Lists the stored items
// (which brings their ledger up to date) and changes nothing else.
std::vector<nlohmann::json> sharedItemsOf(GisDocument &document);
// True when `id` names a feature of an "Assignments…" layer, whether or not
// a value changed; copies "Status", "AcknowledgedBy" and "AcknowledgedAt"
// when `fields` holds them as strings that differ from the stored text.
bool applySharedItemFields(GisDocument &document, const std::string &id, const nlohmann::json &fields);
// "kq:" + unsigned 64-bit layer id + ":" + signed 64-bit feature id,
// nothing else; empty on any other text or an overflow.
std::optional<std::pair<std::uint64_t, std::int64_t>> parseSharedItemId(const std::string &text);

} // namespace vesk::app
