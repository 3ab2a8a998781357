#pragma once

// A small protobuf writer for hand-made vector tiles in the tests: each call
// appends one field to the message's bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::style::test {

class ProtobufWriter {
public:
    ProtobufWriter &varint(std::uint32_t field, std::uint64_t value);
    ProtobufWriter &bytes(std::uint32_t field, const std::string &value);
    ProtobufWriter &message(std::uint32_t field, const ProtobufWriter &value) { return bytes(field, value.data()); }
    ProtobufWriter &packed(std::uint32_t field, const std::vector<std::uint32_t> &values);
    ProtobufWriter &fixed32(std::uint32_t field, float value);
    ProtobufWriter &fixed64(std::uint32_t field, double value);
    // Raw bytes, for malformed messages.
    ProtobufWriter &raw(const std::string &bytes);

    const std::string &data() const { return m_data; }
    std::vector<std::uint8_t> toBytes() const { return std::vector<std::uint8_t>(m_data.begin(), m_data.end()); }

    static std::string encodeVarint(std::uint64_t value);

private:
    std::string m_data;
};

} // namespace vesk::style::test
