#pragma once

// The record of the map-item synchronisation with one account: the last
// version of every item on which this workstation and the account service
// agreed, and the rules that decide, from that record, the items now in
// the document and the versions pulled from the service, what is applied
// or deleted here and what is sent. Plain values; nothing here sends a
// request or changes the document.
//
// Times are milliseconds since 1970; sync ids and texts are UTF-8.

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::app::account::accountitems {

// The last agreed version of one item.
struct Known {
    int64_t updatedAt = 0;
    std::string hash; // contentHash of the item as it was here; empty for a deletion
    bool dead = false;
};

// One map item as it is in the document now.
struct Local {
    std::string id;
    std::string json; // the item's compact JSON (sorted keys, UTF-8)
    int64_t updatedAt = 0;
};

// One version pulled from the service.
struct Remote {
    std::string id;
    int64_t updatedAt = 0;
    bool deleted = false;
    nlohmann::json data; // the item object, or null
};

// One pending upload.
struct Push {
    std::string id;
    int64_t updatedAt = 0;
    std::string data; // the item's compact JSON; empty for a deletion
    std::string hash; // contentHash of data; empty for a deletion
    bool deleted = false;
};

using Tombstones = std::vector<std::pair<std::string, int64_t>>;

struct State {
    std::string user;
    std::string cursor = "0";
    std::map<std::string, Known> known;
    // Items that were on this computer when another account took over the
    // record, by their content hash: they are not sent to the new account
    // until they change (or the user sends them some other way).
    std::map<std::string, std::string> held;

    // Decides, for one pulled page in reply order, which versions are
    // applied (appended to toApply; their known entry is written by the
    // caller once applied) and which items are deleted (appended to
    // toDelete, recorded as agreed deletions here). `local` gives the
    // current local item of a sync id, or null.
    void merge(const std::vector<Remote> &remotes, const std::function<const Local *(const std::string &)> &local,
               std::vector<Remote> &toApply, std::vector<std::string> &toDelete);
};

// The content fingerprint of a UTF-8 text: 32-bit FNV-1a over its UTF-16
// code units, in base 36, ":" and the number of code units. "abc" gives
// "7aigaz:3".
std::string contentHash(const std::string &text);

// The uploads for the items now here and the ledger's tombstones: items
// first in the order given, then deletions in tombstone order. No time
// sent lies more than one minute after `now`.
std::vector<Push> collectPushes(const State &state, const std::vector<Local> &locals, int64_t now, const Tombstones &tombstones);
// collectPushes in parts, for a caller that spreads the work over turns of
// its event loop: collectItemPushes appends the pushes of locals [from, to)
// and collectDeletionPushes those of the tombstones (the locals tell which
// items are present). The item parts in order, then the deletion part,
// give what collectPushes gives.
void collectItemPushes(const State &state, const std::vector<Local> &locals, std::size_t from, std::size_t to, int64_t now,
                       std::vector<Push> &out);
void collectDeletionPushes(const State &state, const std::vector<Local> &locals, int64_t now, const Tombstones &tombstones,
                           std::vector<Push> &out);

// The stored form (the setting "account/items"): {"user", "cursor",
// "known": {id: {"v", "h", "dead"?}}, "held": {id: hash}}. Reading never
// fails: damaged or missing parts give the initial values; the text is
// read only when it nests no deeper than outside JSON may.
QByteArray stateToBytes(const State &state);
State stateFromBytes(const QByteArray &bytes);

} // namespace vesk::app::account::accountitems
