/*
 * Takes the header off a received buffer and decodes a protobuf payload into a control part and an
 * event message. sniffFraming() picks the framing and cuts out the payload; parseTakProtocol()
 * then descends one nesting level at a time, splitting each level into a field list with
 * readProtoFields() and picking fields by number. Scalars travel as doubles whatever their wire
 * type, so the lookup helpers need only one numeric form.
 */
#include "links/cot/TakProtocol.h"

#include "links/cot/CotReader.h"
#include "links/cot/CotTime.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace vesk::links::cot {

namespace {

constexpr unsigned char kMagic = 0xBF;

// Shifting the bytes into place gives the same result on a host of either byte order. The caller
// must have checked that sizeof(T) bytes remain at `at`. T has to be 4 or 8 bytes wide, or
// bit_cast does not compile.
template <typename T>
T littleEndian(std::string_view bytes, size_t at)
{
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    Bits bits = 0;
    // The cast to unsigned char comes first because a negative char would sign-extend and set the
    // higher bits as well.
    for (size_t k = 0; k < sizeof(T); ++k)
        bits |= static_cast<Bits>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return std::bit_cast<T>(bits);
}

// The fields of a length-delimited sub-message, when that field exists with
// wire type 2. `present` tells whether it does; no value when it does but
// is malformed.
struct SubMessage {
    bool present = false;
    std::optional<std::vector<ProtoField>> fields;
};

SubMessage subMessage(const std::vector<ProtoField> &fields, uint64_t number)
{
    const ProtoField *field = findProtoField(fields, number);
    if (!field || field->wireType != 2)
        return {};
    // An empty sub-message is present with an empty field list, so its scalars read as 0 and its
    // strings as empty; it is not an error.
    return {true, readProtoFields(field->data)};
}

} // namespace

Framing sniffFraming(std::string_view bytes)
{
    Framing out;
    if (bytes.empty())
        return out;
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first == '<') {
        out.kind = FrameKind::Xml;
        out.version = 0;
        out.payload = bytes;
        return out;
    }
    if (first != kMagic || bytes.size() < 2)
        return out;
    // Tested before the stream form, so a third byte equal to the magic settles the buffer as a
    // mesh header. With exactly three bytes the payload is empty.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[2]) == kMagic) {
        const auto version = static_cast<unsigned char>(bytes[1]);
        out.kind = version == 0 ? FrameKind::Xml : FrameKind::Protobuf;
        out.version = version;
        out.payload = bytes.substr(3);
        return out;
    }
    uint64_t length = 0;
    size_t i = 1;
    bool ended = false;
    // Shifts 0 to 35 allow six bytes of seven bits, low group first, so the length needs at most
    // 42 bits and cannot overflow. The bytes 0x85 0x01 give 5 + (1 << 7) = 133.
    for (int shift = 0; shift <= 35 && i < bytes.size(); shift += 7, ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        length |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            ended = true;
            // break skips the loop's own increment, so `i` is advanced here to the first payload
            // byte.
            ++i;
            break;
        }
    }
    // A stream frame whose payload has not fully arrived also ends as None. `i` never exceeds the
    // size, so the subtraction cannot wrap.
    if (!ended || length > bytes.size() - i)
        return out;
    out.kind = FrameKind::Protobuf;
    out.version = 1;
    out.payload = bytes.substr(i, static_cast<size_t>(length));
    return out;
}

// Adds up seven-bit groups in a double, where ten bytes (70 bits) grow large instead of wrapping
// as a 64-bit integer would. The bytes 0xAC 0x02 give 44 + 2 * 128 = 300. There is no sign
// handling: a negative integer, sent as ten bytes, comes out near 2^64.
std::optional<std::pair<double, size_t>> readVarint(std::string_view bytes, size_t position)
{
    double value = 0;
    double scale = 1;
    for (int count = 0; count < 10 && position < bytes.size(); ++count) {
        const auto byte = static_cast<unsigned char>(bytes[position++]);
        value += (byte & 0x7F) * scale;
        scale *= 128;
        if ((byte & 0x80) == 0)
            return std::pair<double, size_t>{value, position};
    }
    return std::nullopt;
}

std::optional<std::vector<ProtoField>> readProtoFields(std::string_view message)
{
    std::vector<ProtoField> fields;
    size_t i = 0;
    while (i < message.size()) {
        const auto key = readVarint(message, i);
        if (!key)
            return std::nullopt;
        i = key->second;
        // Field numbers fit in 29 bits by the format; a key beyond 64 bits
        // gets a number that nothing looks for.
        const double keyValue = key->first;
        ProtoField field;
        // The key holds the number above three bits of wire type. Key 0x7A is 122, so the number
        // is floor(122 / 8) = 15 and the wire type 122 mod 8 = 2.
        const double number = std::floor(keyValue / 8);
        // Converting a double of 2^64 or more to uint64_t is undefined behaviour, hence the test
        // before the cast.
        field.number = number < 0x1p64 ? static_cast<uint64_t>(number) : UINT64_MAX;
        field.wireType = static_cast<int>(std::fmod(keyValue, 8));
        // Counted after the key and used by the fixed-width cases; the length-delimited case
        // counts again because its length varint moves `i` further.
        const size_t rest = message.size() - i;
        switch (field.wireType) {
        case 0: {
            const auto value = readVarint(message, i);
            if (!value)
                return std::nullopt;
            field.value = value->first;
            i = value->second;
            break;
        }
        case 1:
            if (rest < 8)
                return std::nullopt;
            field.value = littleEndian<double>(message, i);
            i += 8;
            break;
        case 2: {
            const auto length = readVarint(message, i);
            if (!length)
                return std::nullopt;
            i = length->second;
            // Compared as doubles before the cast, since a ten-byte length may not fit size_t.
            // Past this test the count is at most what remains.
            if (length->first > static_cast<double>(message.size() - i))
                return std::nullopt;
            const auto count = static_cast<size_t>(length->first);
            field.data = message.substr(i, count);
            i += count;
            break;
        }
        case 5:
            if (rest < 4)
                return std::nullopt;
            field.value = static_cast<double>(littleEndian<float>(message, i));
            i += 4;
            break;
        default: return std::nullopt;
        }
        fields.push_back(field);
    }
    return fields;
}

// The pointer refers into `fields`, so the list must outlive it and stay unchanged while it is
// used.
const ProtoField *findProtoField(const std::vector<ProtoField> &fields, uint64_t number)
{
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        if (it->number == number)
            return &*it;
    }
    return nullptr;
}

double protoScalar(const std::vector<ProtoField> &fields, uint64_t number)
{
    const ProtoField *field = findProtoField(fields, number);
    // An absent field and one sent as zero look the same here; a caller that must tell them apart
    // asks findProtoField() first, as the track course does.
    return field && field->wireType != 2 ? field->value : 0.0;
}

std::string protoString(const std::vector<ProtoField> &fields, uint64_t number)
{
    const ProtoField *field = findProtoField(fields, number);
    return field && field->wireType == 2 ? std::string(field->data) : std::string();
}

// Nested parts are checked on the way down and the first malformed one returns at once.
// out.message is filled only at the very end, so an error never comes with a message, though
// out.control may already be set.
TakProtocolMessage parseTakProtocol(std::string_view payload)
{
    TakProtocolMessage out;
    if (payload.empty())
        return out;
    const auto top = readProtoFields(payload);
    if (!top) {
        out.error = true;
        return out;
    }

    const SubMessage control = subMessage(*top, 1);
    if (control.present) {
        if (!control.fields) {
            out.error = true;
            return out;
        }
        out.control =
            TakControl{protoScalar(*control.fields, 1), protoScalar(*control.fields, 2), protoString(*control.fields, 3)};
    }

    const SubMessage event = subMessage(*top, 2);
    if (!event.present)
        return out;
    if (!event.fields) {
        out.error = true;
        return out;
    }
    const std::vector<ProtoField> &e = *event.fields;
    Message message;
    message.type = protoString(e, 1);
    message.uid = protoString(e, 5);
    message.time = protoScalar(e, 6);
    message.stale = protoScalar(e, 8);
    message.how = protoString(e, 9);
    message.lat = protoScalar(e, 10);
    message.lon = protoScalar(e, 11);
    message.hae = protoScalar(e, 12);
    message.staleText = formatTimeIfPositive(message.stale);
    message.timeText = formatTimeIfPositive(message.time);

    const SubMessage detail = subMessage(e, 15);
    if (detail.present) {
        if (!detail.fields) {
            out.error = true;
            return out;
        }
        const std::vector<ProtoField> &d = *detail.fields;
        std::string contactCallsign;
        const SubMessage contact = subMessage(d, 2);
        if (contact.present) {
            if (!contact.fields) {
                out.error = true;
                return out;
            }
            contactCallsign = protoString(*contact.fields, 2);
            message.endpoint = protoString(*contact.fields, 1);
        }
        const SubMessage takv = subMessage(d, 6);
        if (takv.present) {
            if (!takv.fields) {
                out.error = true;
                return out;
            }
            message.platform = protoString(*takv.fields, 2);
        }
        const SubMessage track = subMessage(d, 7);
        // A malformed track has no field list and fails this test. Checking that field 2 exists
        // keeps a track without a course from storing 0 as one.
        if (track.fields && findProtoField(*track.fields, 2))
            message.course = protoScalar(*track.fields, 2);
        const SubMessage group = subMessage(d, 3);
        if (group.present && !group.fields) {
            out.error = true;
            return out;
        }
        // Read after the sub-message checks, so the XML text is not parsed for a buffer that is to
        // be dropped.
        message.detail = readDetailFragment(protoString(d, 1));
        // The callsign of the contact sub-message wins; the one from the XML detail fills in when
        // that is missing or empty.
        message.callsign = contactCallsign.empty() ? message.detail.callsign : contactCallsign;
    }
    out.message = std::move(message);
    return out;
}

} // namespace vesk::links::cot
