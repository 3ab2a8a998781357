/*
 * Turns stored tile or directory bytes back into plain ones, giving either the complete output or
 * no result, never a part of it. The shorter overload adds the default limit and calls the longer
 * one, which copies, inflates or refuses by code. Gzip input is inflated through a fixed buffer
 * that is emptied into the result on each turn.
 */
#include "style/pmtiles/TileCompression.h"

#include <algorithm>
#include <array>
#include <climits>
#include <zlib.h>

namespace vesk::style {

namespace {

constexpr std::size_t kInflateStep = 65536;
constexpr int kGzipOnlyWindowBits = 31;

class InflateStream {
public:
    InflateStream() { m_ok = inflateInit2(&m_stream, kGzipOnlyWindowBits) == Z_OK; }
    ~InflateStream()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    // A copy would share zlib's internal state, and both destructors would then end it.
    InflateStream(const InflateStream &) = delete;
    InflateStream &operator=(const InflateStream &) = delete;

    bool ok() const { return m_ok; }
    z_stream &get() { return m_stream; }

private:
    // Zeroed before inflateInit2 runs, because zlib reads the allocator pointers from it; null
    // ones select its defaults.
    z_stream m_stream{};
    bool m_ok = false;
};

std::optional<std::string> gunzipMember(std::string_view bytes, std::size_t maxOutputBytes)
{
    InflateStream inflater;
    if (!inflater.ok())
        return std::nullopt;
    z_stream &stream = inflater.get();

    std::string result;
    std::array<unsigned char, kInflateStep> buffer;
    const auto *next = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t remaining = bytes.size();

    for (;;) {
        if (stream.avail_in == 0 && remaining > 0) {
            // avail_in is a 32-bit count: very large inputs are fed in pieces.
            const std::size_t piece = std::min<std::size_t>(remaining, UINT_MAX);
            stream.next_in = const_cast<unsigned char *>(next);
            stream.avail_in = static_cast<uInt>(piece);
            next += piece;
            remaining -= piece;
        }
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = buffer.size() - stream.avail_out;
        if (status != Z_OK && status != Z_STREAM_END)
            return std::nullopt; // data error, dictionary needed, or input ran out
        // The subtraction cannot wrap, since the result never grows past the limit. With a limit
        // of 100000, a first full buffer of 65536 leaves 34464, so a second full one is refused
        // before it is appended.
        if (produced > maxOutputBytes - result.size())
            return std::nullopt;
        result.append(reinterpret_cast<const char *>(buffer.data()), produced);
        if (status == Z_STREAM_END)
            return result;
        if (produced == 0 && stream.avail_in == 0 && remaining == 0)
            return std::nullopt; // the stream stops before its end
    }
}

} // namespace

std::optional<std::string> decompressTile(std::string_view bytes, std::uint8_t compression, std::size_t maxOutputBytes)
{
    switch (compression) {
    // The output limit plays no part in a plain copy.
    case kCompressionUnknown:
    case kCompressionNone: return std::string(bytes);
    case kCompressionGzip: return gunzipMember(bytes, maxOutputBytes);
    default: return std::nullopt;
    }
}

std::optional<std::string> decompressTile(std::string_view bytes, std::uint8_t compression)
{
    return decompressTile(bytes, compression, kMaxDecompressedBytes);
}

} // namespace vesk::style
