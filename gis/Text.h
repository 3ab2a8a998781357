#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vesk::gis {

// The text of an attribute value: any bytes, exactly as read (invalid UTF-8
// and embedded NULs included), in 16 bytes. Up to 15 bytes are held in place;
// longer texts live in one heap block of their own. Moving is a copy of the
// 16 bytes. Compares, orders (bytes as unsigned) and hashes like std::string.
//
// It reads as a std::string_view without a copy; a std::string is made only
// when asked for (str() or an explicit conversion), so a read never copies
// behind the caller's back.
class Text {
public:
    static constexpr std::size_t kInPlace = 15;

    constexpr Text() noexcept { b_[kInPlace] = char(kInPlace); }
    constexpr Text(std::string_view text) { assign(text.data(), text.size()); }
    constexpr Text(const char *text) : Text(std::string_view(text)) {}
    Text(const std::string &text) : Text(std::string_view(text)) {}
    Text(const char *data, std::size_t size) { assign(data, size); }
    Text(std::nullptr_t) = delete;

    Text(const Text &other) { assign(other.data(), other.size()); }
    constexpr Text(Text &&other) noexcept
    {
        for (std::size_t i = 0; i < sizeof b_; ++i)
            b_[i] = other.b_[i];
        other.clearInPlace();
    }
    Text &operator=(const Text &other)
    {
        if (this != &other) {
            Text copy(other);
            swap(copy);
        }
        return *this;
    }
    Text &operator=(Text &&other) noexcept
    {
        if (this != &other) {
            release();
            for (std::size_t i = 0; i < sizeof b_; ++i)
                b_[i] = other.b_[i];
            other.clearInPlace();
        }
        return *this;
    }
    constexpr ~Text() { release(); }

    constexpr std::size_t size() const noexcept { return onHeap() ? heapSize() : kInPlace - std::size_t(uint8_t(b_[kInPlace])); }
    constexpr std::size_t length() const noexcept { return size(); }
    constexpr bool empty() const noexcept { return size() == 0; }
    // Always followed by a NUL, so c_str() is safe for C interfaces (which
    // stop at the first embedded NUL, as they would with std::string).
    constexpr const char *data() const noexcept { return onHeap() ? heapData() : b_; }
    constexpr const char *c_str() const noexcept { return data(); }
    constexpr const char *begin() const noexcept { return data(); }
    constexpr const char *end() const noexcept { return data() + size(); }
    constexpr char operator[](std::size_t i) const noexcept { return data()[i]; }

    constexpr std::string_view view() const noexcept { return {data(), size()}; }
    constexpr operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(data(), size()); }
    constexpr int compare(std::string_view other) const noexcept { return view().compare(other); }
    constexpr bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
    explicit operator std::string() const { return str(); }

    void swap(Text &other) noexcept
    {
        for (std::size_t i = 0; i < sizeof b_; ++i) {
            const char c = b_[i];
            b_[i] = other.b_[i];
            other.b_[i] = c;
        }
    }

    friend constexpr bool operator==(const Text &a, const Text &b) noexcept { return a.view() == b.view(); }
    friend constexpr bool operator==(const Text &a, std::string_view b) noexcept { return a.view() == b; }
    friend constexpr bool operator==(const Text &a, const char *b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const Text &a, const std::string &b) noexcept { return a.view() == std::string_view(b); }
    friend constexpr std::strong_ordering operator<=>(const Text &a, const Text &b) noexcept { return a.view() <=> b.view(); }
    friend constexpr std::strong_ordering operator<=>(const Text &a, std::string_view b) noexcept { return a.view() <=> b; }
    friend constexpr std::strong_ordering operator<=>(const Text &a, const char *b) noexcept
    {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const Text &a, const std::string &b) noexcept
    {
        return a.view() <=> std::string_view(b);
    }

    friend std::string operator+(const std::string &a, const Text &b) { return std::string(a).append(b.data(), b.size()); }
    friend std::string operator+(const Text &a, const std::string &b) { return a.str().append(b); }

private:
    // In place: bytes 0..14 hold the text and a NUL after it, byte 15 holds
    // 15 minus the length (so a 15-byte text ends in a NUL too). On the heap:
    // bytes 0..7 the block, bytes 8..15 the length with the top bit set, which
    // on this little-endian layout is the top bit of byte 15.
    static_assert(std::endian::native == std::endian::little, "Text keeps its heap mark in the last byte");
    static constexpr uint64_t kHeapBit = uint64_t(1) << 63;

    constexpr bool onHeap() const noexcept { return (uint8_t(b_[kInPlace]) & 0x80u) != 0; }
    std::size_t heapSize() const noexcept;
    const char *heapData() const noexcept;
    constexpr void assign(const char *data, std::size_t size)
    {
        if (size <= kInPlace) {
            for (std::size_t i = 0; i < size; ++i)
                b_[i] = data[i];
            for (std::size_t i = size; i < kInPlace; ++i)
                b_[i] = 0;
            b_[kInPlace] = char(kInPlace - size);
        } else {
            assignHeap(data, size);
        }
    }
    void assignHeap(const char *data, std::size_t size);
    constexpr void clearInPlace() noexcept
    {
        for (std::size_t i = 0; i < kInPlace; ++i)
            b_[i] = 0;
        b_[kInPlace] = char(kInPlace);
    }
    constexpr void release() noexcept
    {
        if (onHeap())
            freeHeap();
    }
    void freeHeap() noexcept;

    alignas(8) char b_[16]{};
};

static_assert(sizeof(Text) == 16);

std::ostream &operator<<(std::ostream &out, const Text &text);

} // namespace vesk::gis

template <>
struct std::hash<vesk::gis::Text> {
    std::size_t operator()(const vesk::gis::Text &text) const noexcept { return std::hash<std::string_view>{}(text.view()); }
};
