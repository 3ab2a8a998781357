/*
 * Builds protobuf messages by hand, appending each field to one growing byte string as a tag
 * followed by its value. Fields appear in the order of the calls, and the writers return the
 * object so that calls can be chained.
 */
#include "tests/style/ProtobufWriter.h"

#include <cstring>

namespace vesk::style::test {

std::string ProtobufWriter::encodeVarint(std::uint64_t value)
{
    std::string out;
    // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300
    // becomes AC 02. The loop runs at least once, so zero still gives one byte.
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
    return out;
}

ProtobufWriter &ProtobufWriter::varint(std::uint32_t field, std::uint64_t value)
{
    // The tag is the field number shifted by three plus the wire type, so field 1 as a varint is
    // 08.
    m_data += encodeVarint(field << 3 | 0);
    m_data += encodeVarint(value);
    return *this;
}

ProtobufWriter &ProtobufWriter::bytes(std::uint32_t field, const std::string &value)
{
    m_data += encodeVarint(field << 3 | 2);
    m_data += encodeVarint(value.size());
    m_data += value;
    return *this;
}

// An empty list still writes its tag and a length of zero.
ProtobufWriter &ProtobufWriter::packed(std::uint32_t field, const std::vector<std::uint32_t> &values)
{
    std::string body;
    for (const std::uint32_t v : values)
        body += encodeVarint(v);
    return bytes(field, body);
}

ProtobufWriter &ProtobufWriter::fixed32(std::uint32_t field, float value)
{
    m_data += encodeVarint(field << 3 | 5);
    char buffer[4];
    std::memcpy(buffer, &value, 4);
    m_data.append(buffer, 4);
    return *this;
}

ProtobufWriter &ProtobufWriter::fixed64(std::uint32_t field, double value)
{
    m_data += encodeVarint(field << 3 | 1);
    char buffer[8];
    std::memcpy(buffer, &value, 8);
    m_data.append(buffer, 8);
    return *this;
}

// Adds neither tag nor length, so a test can append any bytes, even malformed ones.
ProtobufWriter &ProtobufWriter::raw(const std::string &bytes)
{
    m_data += bytes;
    return *this;
}

} // namespace vesk::style::test
