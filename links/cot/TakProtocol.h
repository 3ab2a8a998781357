#pragma once

// TAK protocol framing and decoding. Cursor-on-Target events arrive either
// as XML text or in TAK protocol version 1, a protobuf message behind a
// short header. The protobuf wire format is walked directly: no generated
// code, and only the fields below are looked at.
//
// Headers (both start with the magic byte 0xBF):
//  - mesh:   0xBF, a version byte, 0xBF, then the payload; version 0 means
//            the payload is XML, any other version protobuf;
//  - stream: 0xBF, the payload length as a varint of at most 6 bytes, then
//            the payload (bytes after it are ignored).
//
// TAK message fields read: 1 control {1 min version, 2 max version,
// 3 contact uid}; 2 event {1 type, 5 uid, 6 send time (ms), 8 stale time
// (ms), 9 how, 10/11/12 lat/lon/hae (doubles), 15 detail {1 XML detail text,
// 2 contact {1 endpoint, 2 callsign}, 3 group (checked only), 6 takv
// {2 platform}, 7 track {2 course}}}.
//
// Everything here is stateless and views the caller's bytes; results that
// hold views (Framing, ProtoField) are valid while those bytes live.

#include "links/cot/CotMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::links::cot {

enum class FrameKind { None = 0, Xml = 1, Protobuf = 2 };

struct Framing {
    FrameKind kind = FrameKind::None;
    // -1 for None, 0 for bare XML, the mesh header's version byte, 1 for a
    // stream header.
    int version = -1;
    std::string_view payload;
};

// Recognises the framing of a received buffer: bare XML (first byte "<";
// no blanks or byte-order mark before it), a mesh header or a stream
// header whose length fits in the buffer; None for anything else.
Framing sniffFraming(std::string_view bytes);

// One field of a protobuf message, viewing the message bytes.
struct ProtoField {
    uint64_t number = 0;
    int wireType = 0; // 0 varint, 1 64-bit, 2 length-delimited, 5 32-bit
    // Varint value (above 2^53 with its low bits lost), the 64-bit field as
    // a little-endian double, the 32-bit field as a float; 0 for wire type 2.
    double value = 0;
    std::string_view data; // wire type 2 only
    size_t length() const { return data.size(); }
};

// The varint at `position`: its value and the position after it. No value
// past the end of the bytes or for more than 10 bytes.
std::optional<std::pair<double, size_t>> readVarint(std::string_view bytes, size_t position);

// Every field in order; an empty message has none. No value when a key or
// value runs past the end, a length exceeds the rest, or a wire type other
// than 0, 1, 2 or 5 (groups) occurs.
std::optional<std::vector<ProtoField>> readProtoFields(std::string_view message);

// The last field of that number (the one protobuf says wins), or null.
const ProtoField *findProtoField(const std::vector<ProtoField> &fields, uint64_t number);
// The value of that field when it is not length-delimited, else 0.
double protoScalar(const std::vector<ProtoField> &fields, uint64_t number);
// The bytes of that field when it is length-delimited, else empty.
std::string protoString(const std::vector<ProtoField> &fields, uint64_t number);

struct TakControl {
    double minProtoVersion = 0;
    double maxProtoVersion = 0;
    std::string contactUid;
};

struct TakProtocolMessage {
    std::optional<TakControl> control;
    std::optional<Message> message;
    // The message is malformed: the whole buffer is to be dropped.
    bool error = false;
};

// Decodes the payload after the header. An empty payload has neither part.
// A malformed TAK message, control, event, detail, contact, takv or group
// sets `error`; a malformed track is ignored. A wrong wire type on a field
// that is looked for counts as the field being absent.
TakProtocolMessage parseTakProtocol(std::string_view payload);

} // namespace vesk::links::cot
