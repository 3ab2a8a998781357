#pragma once

// A protobuf wire reader over one message held in memory. No descriptors and
// no generated code: each decoder walks the fields once and picks the numbers
// it knows.
//
// Lenient in a fixed way: any wire type is accepted for a known field (its
// value is what that wire type gives), and only malformed bytes fail a
// message: a varint past the end or longer than ten bytes, field number 0, a
// group or wire type 6/7, a 64-bit or 32-bit value cut short, a length longer
// than the rest of the message. Reads never allocate.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk::base {

struct ProtoField {
    uint32_t number = 0;
    uint32_t wireType = 0; // 0 varint, 1 64-bit, 2 length-delimited, 5 32-bit
    // The varint, or the 8 or 4 little-endian bytes; 0 for wire type 2.
    uint64_t value = 0;
    const uint8_t *data = nullptr; // wire type 2 only, inside the message
    uint64_t size = 0;             // wire type 2 only
};

class ProtoReader {
public:
    ProtoReader(const uint8_t *data, size_t size) : pos(data), end(data + size) {}

    // At most ten bytes; a tenth byte adds only its lowest bit (bit 63) and
    // must end the varint. False (and the reader spent) on a fault.
    bool readVarint(uint64_t &out);
    bool readField(ProtoField &out);

    const uint8_t *pos;
    const uint8_t *end;
    bool ok = true;

private:
    bool fail();
};

// Calls `handler` with every field in order; false when a fault ended the
// walk (what the handler did before stays done). An empty message is read.
template <typename Handler>
bool forEachField(const uint8_t *data, size_t size, Handler &&handler)
{
    ProtoReader reader(data, size);
    ProtoField field;
    while (reader.pos < reader.end) {
        if (!reader.readField(field))
            return false;
        handler(static_cast<const ProtoField &>(field));
    }
    return true;
}

// The low 32 bits of the value.
inline uint32_t fieldValue32(const ProtoField &field) { return static_cast<uint32_t>(field.value); }
inline int32_t fieldInt32(const ProtoField &field) { return static_cast<int32_t>(static_cast<uint32_t>(field.value)); }
// The bytes of a length-delimited field; empty for any other wire type.
std::string fieldString(const ProtoField &field);
std::vector<uint8_t> fieldBytes(const ProtoField &field);

// Where a field of a message goes: a number as its low 32 bits (unsigned or
// signed), or a text as the bytes of a length-delimited field.
using FieldSlot = std::variant<uint32_t *, int32_t *, std::optional<uint32_t> *, std::optional<int32_t> *, std::string *>;
struct FieldInto {
    uint32_t number = 0;
    FieldSlot slot;
};

// Stores the value of `field` in its slot.
void storeField(const ProtoField &field, const FieldSlot &slot);

// Walks a message as forEachField does, storing every field whose number
// `into` names in its slot (a field that comes again overwrites it) and
// handing every other field to `other`.
template <typename Other>
bool readFieldsInto(const uint8_t *data, size_t size, std::initializer_list<FieldInto> into, Other &&other)
{
    return forEachField(data, size, [&](const ProtoField &field) {
        for (const FieldInto &rule : into) {
            if (rule.number == field.number) {
                storeField(field, rule.slot);
                return;
            }
        }
        other(field);
    });
}

inline bool readFieldsInto(const uint8_t *data, size_t size, std::initializer_list<FieldInto> into)
{
    return readFieldsInto(data, size, into, [](const ProtoField &) {});
}

} // namespace vesk::base
