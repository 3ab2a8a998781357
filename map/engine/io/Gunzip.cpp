/*
 * Inflates gzip or zlib data in memory through one template shared by the byte and string forms.
 * Input is fed in chunks, output passes through a fixed buffer, and a result is given only when
 * the stream reached its proper end within the size limit.
 */
#include "map/engine/io/Gunzip.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <zlib.h>

namespace vesk::map::engine {
namespace {

constexpr size_t kStep = 65536;

template <class Out>
std::optional<Out> inflateAll(const unsigned char *input, size_t length, size_t maximumBytes)
{
    if (length == 0)
        return std::nullopt;
    z_stream stream;
    // Null allocator fields make zlib use its default allocation functions, and inflateInit2 reads
    // them.
    std::memset(&stream, 0, sizeof stream);
    // 15 window bits + 32: a gzip or zlib header, detected automatically.
    if (inflateInit2(&stream, 47) != Z_OK)
        return std::nullopt;

    Out result;
    size_t remaining = length;
    const unsigned char *next = input;
    auto feed = [&] {
        // The stream counts input in 32 bits: feed larger inputs in chunks.
        const size_t chunk = std::min<size_t>(remaining, UINT_MAX);
        stream.next_in = const_cast<unsigned char *>(next);
        stream.avail_in = static_cast<uInt>(chunk);
        next += chunk;
        remaining -= chunk;
    };
    feed();

    unsigned char buffer[kStep];
    bool ended = false;
    for (;;) {
        if (stream.avail_in == 0 && remaining > 0)
            feed();
        stream.next_out = buffer;
        stream.avail_out = kStep;
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Also ends truncated data whose last output exactly filled the buffer: the next pass can
        // make no progress, and zlib reports Z_BUF_ERROR.
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return std::nullopt;
        }
        const size_t produced = kStep - stream.avail_out;
        // Checked before appending, so the result never grows past the limit; reaching it exactly
        // is allowed. With a limit of 100,000, a first full buffer of 65,536 fits, and a second
        // would make 131,072 and gives nothing.
        if (result.size() + produced > maximumBytes) {
            inflateEnd(&stream);
            return std::nullopt;
        }
        const auto *bytes = reinterpret_cast<const typename Out::value_type *>(buffer);
        result.insert(result.end(), bytes, bytes + produced);
        if (status == Z_STREAM_END) {
            ended = true;
            break;
        }
        // Input used up and the inflater has nothing more to give: the data
        // stops before its stream does.
        if (stream.avail_in == 0 && remaining == 0 && produced < kStep)
            break;
    }
    inflateEnd(&stream);
    if (!ended)
        return std::nullopt;
    return result;
}

} // namespace

std::optional<std::vector<std::byte>> gunzipBytes(std::span<const std::byte> bytes, size_t maximumBytes)
{
    return inflateAll<std::vector<std::byte>>(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), maximumBytes);
}

std::optional<std::string> gunzipBytes(std::string_view bytes, size_t maximumBytes)
{
    return inflateAll<std::string>(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), maximumBytes);
}

} // namespace vesk::map::engine
