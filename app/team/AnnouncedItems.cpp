#include "app/team/AnnouncedItems.h"

#include <algorithm>
#include <limits>

namespace vesk::app::team {

namespace {

std::uint32_t clampedLength(std::size_t length)
{
    return std::uint32_t(std::min<std::size_t>(length, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

void AnnouncedItems::reserve(std::size_t entries) { m_slots.reserve(entries); }

void AnnouncedItems::add(std::string_view uidTail, std::uint64_t fingerprint, std::string_view itemId)
{
    Slot slot;
    slot.fingerprint = fingerprint;
    slot.at = m_text.size();
    slot.tailLength = clampedLength(uidTail.size());
    slot.idLength = clampedLength(itemId.size());
    m_text.append(uidTail.substr(0, slot.tailLength));
    m_text.append(itemId.substr(0, slot.idLength));
    m_slots.push_back(slot);
}

std::string_view AnnouncedItems::tailOf(const Slot &slot) const
{
    return std::string_view(m_text).substr(std::size_t(slot.at), slot.tailLength);
}

void AnnouncedItems::finish()
{
    // The texts are appended in the order of adding, so where a tail starts
    // tells which of two equal tails came later: no stable sort (and no
    // buffer beside the list) is needed.
    std::sort(m_slots.begin(), m_slots.end(), [this](const Slot &a, const Slot &b) {
        const int order = tailOf(a).compare(tailOf(b));
        return order != 0 ? order < 0 : a.at < b.at;
    });
    std::size_t out = 0;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (i + 1 < m_slots.size() && tailOf(m_slots[i + 1]) == tailOf(m_slots[i]))
            continue;
        m_slots[out++] = m_slots[i];
    }
    m_slots.resize(out);
    // A list grown one entry at a time gives back what it holds beyond a
    // quarter of its size.
    if (m_slots.capacity() - m_slots.size() > m_slots.size() / 4 + 16)
        m_slots.shrink_to_fit();
    if (m_text.capacity() - m_text.size() > m_text.size() / 4 + 64)
        m_text.shrink_to_fit();
}

AnnouncedItems::Entry AnnouncedItems::at(std::size_t index) const
{
    const Slot &slot = m_slots[index];
    const std::string_view text(m_text);
    return {text.substr(std::size_t(slot.at), slot.tailLength), slot.fingerprint,
            text.substr(std::size_t(slot.at) + slot.tailLength, slot.idLength)};
}

std::optional<AnnouncedItems::Entry> AnnouncedItems::find(std::string_view uidTail) const
{
    const auto it = std::lower_bound(m_slots.begin(), m_slots.end(), uidTail,
                                     [this](const Slot &slot, std::string_view key) { return tailOf(slot) < key; });
    if (it == m_slots.end() || tailOf(*it) != uidTail)
        return std::nullopt;
    return at(std::size_t(it - m_slots.begin()));
}

} // namespace vesk::app::team
