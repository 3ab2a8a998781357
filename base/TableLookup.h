#pragma once

// Finding one row of a table (a catalogue, a registry) by a field of it.

#include <algorithm>
#include <ranges>

namespace vesk::base {

// The first row of `table` whose `field` equals `key`; null when none.
// The row lives as long as the table does.
template <std::ranges::forward_range Table, class Field, class Key>
auto findRow(const Table &table, Field field, const Key &key)
{
    const auto row = std::ranges::find(table, key, field);
    return row == std::ranges::end(table) ? nullptr : &*row;
}

} // namespace vesk::base
