#pragma once

// The protocol buffer pieces of the vector tile format and the gzip of a
// finished tile, for the build's own archive makers.

#include <zlib.h>

#include <cstdint>
#include <string>

namespace vesk::data {

inline void varint(std::string &out, std::uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(char((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

inline void key(std::string &out, int field, int wire) { varint(out, std::uint64_t(field) << 3 | unsigned(wire)); }

inline void bytesField(std::string &out, int field, const std::string &bytes)
{
    key(out, field, 2);
    varint(out, bytes.size());
    out += bytes;
}

inline void varintField(std::string &out, int field, std::uint64_t v)
{
    key(out, field, 0);
    varint(out, v);
}

inline std::uint32_t zigzag(std::int64_t v) { return std::uint32_t((v << 1) ^ (v >> 63)); }

// `in` compressed at the highest level into `out`; false when zlib fails.
inline bool gzip(const std::string &in, std::string &out)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize(deflateBound(&stream, uLong(in.size())) + 32);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    stream.avail_in = uInt(in.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return status == Z_STREAM_END;
}

} // namespace vesk::data
