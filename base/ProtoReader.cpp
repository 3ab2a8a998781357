/*
 * Decodes protobuf fields by advancing one cursor through the caller's buffer. readField takes a
 * tag through readVarint, then a payload by wire type, and every fault ends in fail. The fields
 * point into that buffer, so it must outlive them until fieldString or fieldBytes copies the data.
 */
#include "base/ProtoReader.h"

#include <type_traits>

namespace vesk::base {

bool ProtoReader::fail()
{
    // With pos at end, later reads fail too, so decoding cannot resume inside a damaged field.
    pos = end;
    ok = false;
    return false;
}

bool ProtoReader::readVarint(uint64_t &out)
{
    out = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos >= end)
            return fail();
        const uint8_t b = *pos++;
        // Lowest seven bits come first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
        out |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
        if (b < 0x80)
            return true;
    }
    return fail();
}

namespace {

uint64_t littleEndian(const uint8_t *p, int count)
{
    uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

bool ProtoReader::readField(ProtoField &out)
{
    // Callers reuse one field object, so data and size from an earlier field must not survive.
    out = ProtoField{};
    uint64_t tag = 0;
    if (!readVarint(tag))
        return false;
    out.number = static_cast<uint32_t>(tag >> 3);
    out.wireType = static_cast<uint32_t>(tag & 7);
    if (out.number == 0)
        return fail();
    // A fixed-size little-endian value of 8 (wire type 1) or 4 (5) bytes.
    const auto readFixed = [&](int bytes) {
        if (end - pos < bytes)
            return fail();
        out.value = littleEndian(pos, bytes);
        pos += bytes;
        return true;
    };
    switch (out.wireType) {
    case 0: return readVarint(out.value);
    case 1: return readFixed(8);
    case 2: {
        uint64_t length = 0;
        if (!readVarint(length))
            return false;
        // Checked before pos moves and in 64 bits, so a huge length cannot carry the pointer past
        // end.
        if (length > static_cast<uint64_t>(end - pos))
            return fail();
        out.data = pos;
        out.size = length;
        pos += length;
        return true;
    }
    case 5: return readFixed(4);
    default: return fail();
    }
}

std::string fieldString(const ProtoField &field)
{
    if (field.wireType != 2 || field.size == 0)
        return {};
    return std::string(reinterpret_cast<const char *>(field.data), static_cast<size_t>(field.size));
}

std::vector<uint8_t> fieldBytes(const ProtoField &field)
{
    if (field.wireType != 2 || field.size == 0)
        return {};
    return std::vector<uint8_t>(field.data, field.data + field.size);
}

void storeField(const ProtoField &field, const FieldSlot &slot)
{
    // The slot's type picks the conversion, not the wire type: a length-delimited field stores 0
    // in a number slot, and a varint empties a string slot.
    std::visit(
        [&](auto *target) {
            using Target = std::remove_pointer_t<decltype(target)>;
            if constexpr (std::is_same_v<Target, std::string>)
                *target = fieldString(field);
            else if constexpr (std::is_same_v<Target, int32_t> || std::is_same_v<Target, std::optional<int32_t>>)
                *target = fieldInt32(field);
            else
                *target = fieldValue32(field);
        },
        slot);
}

} // namespace vesk::base
