/*
 * Holds the heap side of Text, used for texts longer than 15 bytes.
 */
#include "gis/Text.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

namespace vesk::gis {

std::size_t Text::heapSize() const noexcept
{
    uint64_t word;
    std::memcpy(&word, b_ + 8, sizeof word);
    // A length of 20 is stored as 2^63 + 20; the mask removes the mark.
    return std::size_t(word & ~kHeapBit);
}

const char *Text::heapData() const noexcept
{
    const char *block;
    std::memcpy(&block, b_, sizeof block);
    return block;
}

void Text::assignHeap(const char *data, std::size_t size)
{
    if (size >= kHeapBit)
        throw std::bad_alloc();
    char *block = static_cast<char *>(::operator new(size + 1));
    std::memcpy(block, data, size);
    block[size] = 0;
    // The old block goes only after the copy, so a failed allocation leaves the text unchanged.
    release();
    const uint64_t word = uint64_t(size) | kHeapBit;
    std::memcpy(b_, &block, sizeof block);
    std::memcpy(b_ + 8, &word, sizeof word);
}

void Text::freeHeap() noexcept
{
    ::operator delete(const_cast<char *>(heapData()));
    // Clears the heap mark, so a later release() does not free the block again.
    clearInPlace();
}

std::ostream &operator<<(std::ostream &out, const Text &text) { return out << text.view(); }

} // namespace vesk::gis
