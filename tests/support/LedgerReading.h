#pragma once

// What the process-wide map-item ledger holds for an id, read the way a
// test compares it: an absent entry or tombstone reads as empty or 0.
#include "gis/document/MapItemLedger.h"

#include <string>

namespace vesk::test {

inline vesk::gis::document::MapItemLedger::Entry ledgerEntry(const std::string &id)
{
    const vesk::gis::document::MapItemLedger::Entry *entry = vesk::gis::document::mapItemLedger().entry(id);
    return entry ? *entry : vesk::gis::document::MapItemLedger::Entry{};
}

inline int64_t ledgerTombstone(const std::string &id) { return vesk::gis::document::mapItemLedger().tombstone(id).value_or(0); }

} // namespace vesk::test
