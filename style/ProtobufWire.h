#pragma once

// The protobuf wire format as the vector tile decoder reads it: varints
// read without a check per byte while ten bytes remain in the buffer, a
// forward reader over one message, and the values of packed fields.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vesk::style::wire {

// Included by VectorTileDecoder.cpp alone and local to it, so that the
// compiler sees every use of the hot readers and inlines them as that
// file's own code.
namespace {

using Bytes = std::span<const std::uint8_t>;

enum WireType : std::uint32_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

// The longest varint: ten bytes, the tenth giving only bit 63.
constexpr std::ptrdiff_t kMaxVarintBytes = 10;

// A varint read: the position after it (null when it could not be read)
// and its value. Returned by value, so both stay in registers.
struct VarintRead {
    const std::uint8_t *next;
    std::uint64_t value;
};

// The third and later bytes of a varint whose first two continue, with ten
// bytes readable from `p`.
[[gnu::noinline]] VarintRead readLongVarint(const std::uint8_t *p, std::uint64_t result)
{
    for (int i = 2; i < 9; ++i) {
        const std::uint64_t byte = p[i];
        result |= (byte & 0x7f) << (7 * i);
        if (byte < 0x80)
            return {p + i + 1, result};
    }
    const std::uint64_t byte = p[9];
    if (byte & 0x80)
        return {nullptr, 0};
    return {p + 10, result | ((byte & 1) << 63)};
}

// A varint read a byte at a time up to `end`; no position when it runs past
// `end` or the tenth byte would continue.
[[gnu::noinline]] VarintRead readVarintChecked(const std::uint8_t *p, const std::uint8_t *end)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (p >= end)
            return {nullptr, 0};
        const std::uint8_t byte = *p++;
        if (i == 9) {
            if (byte & 0x80)
                return {nullptr, 0};
            return {p, value | static_cast<std::uint64_t>(byte & 1) << 63};
        }
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80))
            return {p, value};
    }
    return {nullptr, 0};
}

// A varint with ten bytes readable from `p`; no position when the tenth
// byte would continue.
[[gnu::always_inline]] inline VarintRead readVarintUnchecked(const std::uint8_t *p)
{
    const std::uint64_t first = p[0];
    if (first < 0x80)
        return {p + 1, first};
    const std::uint64_t second = p[1];
    const std::uint64_t both = (first & 0x7f) | ((second & 0x7f) << 7);
    return second < 0x80 ? VarintRead{p + 2, both} : readLongVarint(p, both);
}

// One varint of the message that ends at `end`, in a buffer that ends at
// `limit`, from `p` no further than `end`. While ten bytes remain before
// `limit` the bytes are read without a check each, and only the varint's
// end is checked against `end`: one that would run past it fails, as it
// does when read a byte at a time. `Far` says that the message ends at
// least kFarBytes before `limit`, so no read in it needs the first test.
constexpr std::ptrdiff_t kFarBytes = 2 * kMaxVarintBytes;

template <bool Far = false>
[[gnu::always_inline]] inline VarintRead readVarintAt(const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *limit)
{
    VarintRead read = Far || limit - p >= kMaxVarintBytes ? readVarintUnchecked(p) : readVarintChecked(p, end);
    if (read.next > end) [[unlikely]]
        read.next = nullptr;
    return read;
}

// Whether a message ends far enough before the buffer's end (see readVarintAt).
bool endsFar(Bytes bytes, const std::uint8_t *limit)
{
    return bytes.data() != nullptr && limit - (bytes.data() + bytes.size()) >= kFarBytes;
}

// A forward reader over one protobuf message's bytes. `limit` is the end of
// the whole buffer the message lies in (see readVarintAt).
template <bool Far = false>
class WireReader {
public:
    WireReader(Bytes bytes, const std::uint8_t *limit) : m_pos(bytes.data()), m_end(bytes.data() + bytes.size()), m_limit(limit)
    {}

    bool atEnd() const { return m_pos >= m_end; }

    [[gnu::always_inline]] bool readVarint(std::uint64_t &value)
    {
        const VarintRead read = readVarintAt<Far>(m_pos, m_end, m_limit);
        if (read.next == nullptr) [[unlikely]]
            return false;
        m_pos = read.next;
        value = read.value;
        return true;
    }

    [[gnu::always_inline]] bool readKey(std::uint32_t &field, std::uint32_t &wire)
    {
        std::uint64_t key = 0;
        if (!readVarint(key))
            return false;
        field = static_cast<std::uint32_t>(key >> 3);
        wire = static_cast<std::uint32_t>(key & 7);
        return true;
    }

    [[gnu::always_inline]] bool readLengthDelimited(Bytes &out)
    {
        std::uint64_t length = 0;
        if (!readVarint(length) || length > static_cast<std::uint64_t>(m_end - m_pos))
            return false;
        out = Bytes(m_pos, static_cast<std::size_t>(length));
        m_pos += length;
        return true;
    }

    bool readFixed(void *out, std::size_t size)
    {
        if (static_cast<std::size_t>(m_end - m_pos) < size)
            return false;
        std::memcpy(out, m_pos, size);
        m_pos += size;
        return true;
    }

    bool skip(std::uint32_t wire)
    {
        std::uint64_t ignored = 0;
        Bytes bytes;
        switch (wire) {
        case Varint: return readVarint(ignored);
        case Fixed64: return advance(8);
        case LengthDelimited: return readLengthDelimited(bytes);
        case Fixed32: return advance(4);
        default: return false;
        }
    }

private:
    bool advance(std::size_t count)
    {
        if (static_cast<std::size_t>(m_end - m_pos) < count)
            return false;
        m_pos += count;
        return true;
    }

    const std::uint8_t *m_pos;
    const std::uint8_t *m_end;
    const std::uint8_t *m_limit;
};

// Protobuf stores fixed-width numbers little-endian; so does this platform.
static_assert(std::endian::native == std::endian::little);

// A packed run of varints, each cut to 32 bits; a run that ends inside a
// varint keeps the values before it.
void appendPacked(Bytes bytes, const std::uint8_t *limit, std::vector<std::uint32_t> &out)
{
    WireReader<> reader(bytes, limit);
    std::uint64_t value = 0;
    while (!reader.atEnd() && reader.readVarint(value))
        out.push_back(static_cast<std::uint32_t>(value));
}

// A packed field's values, each cut to 32 bits, read straight from the one
// field most features have. `Far` as for readVarintAt.
template <bool Far>
class PackedBytes {
public:
    PackedBytes(Bytes packed, const std::uint8_t *limit)
        : m_pos(packed.data()), m_end(packed.data() + packed.size()), m_limit(limit)
    {}

    // False at the end, and at a varint cut short (values before it count).
    [[gnu::always_inline]] bool next(std::uint32_t &value)
    {
        // Far from the buffer's end a read at the field's end runs past it
        // and fails without this test.
        if (!Far && m_pos >= m_end)
            return false;
        const VarintRead read = readVarintAt<Far>(m_pos, m_end, m_limit);
        if (read.next == nullptr) [[unlikely]]
            return false;
        m_pos = read.next;
        value = static_cast<std::uint32_t>(read.value);
        return true;
    }

    // The next two values, as next(first) && next(second) reads them: with
    // room for both before the buffer's end, one check of where they end.
    [[gnu::always_inline]] bool nextPair(std::uint32_t &first, std::uint32_t &second)
    {
        if (!Far) {
            if (m_pos >= m_end)
                return false;
            if (m_limit - m_pos < kFarBytes) [[unlikely]]
                return next(first) && next(second);
        }
        // Both one byte long, as most are: one test for the two.
        std::uint16_t both = 0;
        std::memcpy(&both, m_pos, sizeof both);
        if (!(both & 0x8080)) [[likely]] {
            if (m_pos + 2 > m_end)
                return false;
            m_pos += 2;
            first = both & 0xff;
            second = both >> 8;
            return true;
        }
        const VarintRead a = readVarintUnchecked(m_pos);
        if (a.next == nullptr) [[unlikely]]
            return false;
        const VarintRead b = readVarintUnchecked(a.next);
        if (b.next == nullptr || b.next > m_end) [[unlikely]]
            return false;
        m_pos = b.next;
        first = static_cast<std::uint32_t>(a.value);
        second = static_cast<std::uint32_t>(b.value);
        return true;
    }

private:
    const std::uint8_t *m_pos;
    const std::uint8_t *m_end;
    const std::uint8_t *m_limit;
};

// The values gathered when a feature repeats a packed field.
class GatheredValues {
public:
    explicit GatheredValues(const std::vector<std::uint32_t> &values) : m_values(values) {}

    bool next(std::uint32_t &value)
    {
        if (m_at >= m_values.size())
            return false;
        value = m_values[m_at++];
        return true;
    }

    bool nextPair(std::uint32_t &first, std::uint32_t &second) { return next(first) && next(second); }

private:
    const std::vector<std::uint32_t> &m_values;
    std::size_t m_at = 0;
};

} // namespace

} // namespace vesk::style::wire
