#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::app::team {

// What was last sent for each shared item: the part of its drawing uid
// after the owner's uid and ".obj.", a fingerprint of its JSON text and the
// item id a delete names (empty for a derived item). A layer may share a
// million features, so the texts of all entries lie in one block and an
// entry keeps only where they are: 24 bytes and the texts themselves.
class AnnouncedItems {
public:
    struct Entry {
        std::string_view uidTail;
        std::uint64_t fingerprint = 0;
        std::string_view itemId;
    };

    // Room for this many entries, when a count is known beforehand.
    void reserve(std::size_t entries);
    void add(std::string_view uidTail, std::uint64_t fingerprint, std::string_view itemId);
    // Orders the entries by uid tail and keeps, of equal ones, the one
    // added last. Lookups need it; adding after it needs another call.
    void finish();

    std::size_t size() const { return m_slots.size(); }
    bool empty() const { return m_slots.empty(); }
    Entry at(std::size_t index) const;
    // The entry with the uid tail, once finished.
    std::optional<Entry> find(std::string_view uidTail) const;

private:
    struct Slot {
        std::uint64_t fingerprint = 0;
        std::uint64_t at = 0; // where the tail starts in m_text; the item id follows it
        std::uint32_t tailLength = 0;
        std::uint32_t idLength = 0;
    };
    std::string_view tailOf(const Slot &slot) const;

    std::vector<Slot> m_slots;
    std::string m_text;
};

} // namespace vesk::app::team
