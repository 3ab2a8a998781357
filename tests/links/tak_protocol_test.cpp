// TAK protocol framing and the protobuf walker, on hand-made messages.
#include "links/cot/CotEvent.h"
#include "links/cot/TakProtocol.h"
#include "tests/style/ProtobufWriter.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>

using namespace vesk::links::cot;
using vesk::style::test::ProtobufWriter;

namespace {

using namespace std::string_literals;

// A complete event without a detail: type in field 1, uid in 5, time and stale in 6 and 8 as
// milliseconds, how in 9, and latitude, longitude and height in 10 to 12. It is returned by value
// so that a test can append to its own copy. Appending a field that is already there overrides it,
// since the reader takes the last occurrence.
ProtobufWriter eventMessage(const std::string &uid = "ANDROID-1")
{
    ProtobufWriter e;
    e.bytes(1, "a-f-G-U-C").bytes(5, uid).varint(6, 1714566896789).varint(8, 1714567496000).bytes(9, "m-g");
    e.fixed64(10, 45.5).fixed64(11, -122.25).fixed64(12, 12);
    return e;
}

// Puts the event in field 2 of the outer message, beside the control in field 1. The result is the
// bare payload: parseTakProtocol takes it as it is, while parse needs a frame in front.
std::string takMessage(const ProtobufWriter &event)
{
    ProtobufWriter m;
    m.message(2, event);
    return m.data();
}

} // namespace

TEST(TakProtocol, Framing)
{
    struct Case {
        std::string bytes;
        FrameKind kind;
        int version;
        std::string payload;
    };
    // With 0xBF as first and third byte, the second is a version: 0 means that XML follows, and 1
    // and 7 both count as protobuf. Otherwise a varint length follows the 0xBF, and the version is
    // reported as 1. A length of 5 takes 01 to 05 and leaves 06 and 07 alone, and with only four
    // bytes there is no frame. XML must start at the first byte, so a space or byte order mark
    // before it gives None.
    const Case cases[] = {
        {"\xBF\x01\xBF\x0A\x00"s, FrameKind::Protobuf, 1, "\x0A\x00"s},
        {"\xBF\x00\xBF<event/>"s, FrameKind::Xml, 0, "<event/>"},
        {"\xBF\x07\xBF"s, FrameKind::Protobuf, 7, ""},
        {"<event/>", FrameKind::Xml, 0, "<event/>"},
        {"\xBF\x05\x01\x02\x03\x04\x05\x06\x07"s, FrameKind::Protobuf, 1, "\x01\x02\x03\x04\x05"s},
        {"\xBF\x05\x01\x02\x03\x04"s, FrameKind::None, -1, ""},
        {"\xBF"s, FrameKind::None, -1, ""},
        {"\xBF\x80\x80\x80\x80\x80\x80\x01"s, FrameKind::None, -1, ""}, // varint of 7 bytes
        {"\xBF\x80\x80\x80\x80\x80\x00"s, FrameKind::Protobuf, 1, ""},  // 6 bytes, length 0
        {"\xBF\xFF\xFF\xFF\xFF\xFF\x0F"s, FrameKind::None, -1, ""},     // 2^42-1 bytes promised
        {"\xBF\x80"s, FrameKind::None, -1, ""},
        {" <event/>", FrameKind::None, -1, ""},
        {"\xEF\xBB\xBF<event/>", FrameKind::None, -1, ""},
        {"", FrameKind::None, -1, ""},
    };
    for (const Case &c : cases) {
        const Framing f = sniffFraming(c.bytes);
        EXPECT_EQ(f.kind, c.kind) << testing::PrintToString(c.bytes);
        EXPECT_EQ(f.version, c.version) << testing::PrintToString(c.bytes);
        EXPECT_EQ(std::string(f.payload), c.payload) << testing::PrintToString(c.bytes);
    }
}

TEST(TakProtocol, VarintsAndFields)
{
    // The low seven bits of each byte count, lowest group first: 0x96 gives 22 and 0x01 gives 128,
    // together 150 from 2 bytes.
    EXPECT_EQ(readVarint("\x96\x01"s, 0), (std::pair<double, size_t>{150, 2}));
    const std::string ten = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s;
    ASSERT_TRUE(readVarint(ten, 0));
    // Nine bytes of seven bits and one more bit make 2^64-1. A double cannot hold that, so the
    // literal and the result both round to 2^64.
    EXPECT_EQ(readVarint(ten, 0)->first, 18446744073709551615.0);
    EXPECT_FALSE(readVarint("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s, 0)); // 11 bytes
    EXPECT_FALSE(readVarint("\x80"s, 0));
    EXPECT_FALSE(readVarint("", 0));

    ProtobufWriter ok;
    // Field 1 is written twice on purpose. The walker keeps both entries in the order written,
    // hence five fields, and the choice between them is left to the lookup functions.
    ok.varint(1, 7).fixed64(2, 2.5).bytes(3, "abc").fixed32(4, 1.5f).varint(1, 9);
    const auto fields = readProtoFields(ok.data());
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->size(), 5u);
    EXPECT_EQ(protoScalar(*fields, 1), 9); // the last one wins
    EXPECT_EQ(protoScalar(*fields, 2), 2.5);
    EXPECT_EQ(protoString(*fields, 3), "abc");
    // Asking for a field with the wrong kind of lookup is not an error: bytes read as a scalar
    // give 0, and a varint read as a string gives "". Only findProtoField here tells an absent
    // field from one holding a default value.
    EXPECT_EQ(protoScalar(*fields, 3), 0);
    EXPECT_EQ(protoString(*fields, 1), "");
    EXPECT_EQ(protoScalar(*fields, 4), 1.5);
    EXPECT_EQ(findProtoField(*fields, 5), nullptr);
    EXPECT_EQ((*fields)[2].length(), 3u);
    // Empty input is a valid message without fields, which differs from the empty optional
    // returned for malformed bytes.
    EXPECT_TRUE(readProtoFields("")->empty());

    // The huge length is 2^64-1, which would wrap around if it were added to a 64-bit offset, so
    // the bounds check must hold for it too. Groups are refused as soon as their key is seen,
    // whatever follows.
    const std::string malformed[] = {
        "\x09\x00\x00\x00"s,                                 // 64-bit field cut short
        "\x1B"s,                                             // start group (wire type 3)
        "\x0C"s,                                             // end group
        "\x0E\x00"s,                                         // wire type 6
        "\x0A\x05\x61"s,                                     // length past the end
        "\x0A\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s,     // huge length
        "\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s, // 11-byte value
        "\x0D\x00\x00"s,                                     // 32-bit cut short
        "\x08"s,                                             // key without value
    };
    // One bad field makes the whole result empty; the fields before it are not handed out.
    for (const std::string &bytes : malformed)
        EXPECT_FALSE(readProtoFields(bytes)) << testing::PrintToString(bytes);
}

TEST(TakProtocol, DecodesEventAndDetail)
{
    ProtobufWriter contact;
    contact.bytes(1, "10.0.0.1:4242:tcp").bytes(2, "Bravo");
    ProtobufWriter takv;
    takv.bytes(1, "phone").bytes(2, "ATAK-CIV");
    ProtobufWriter track;
    track.fixed64(1, 3).fixed64(2, 271.5);
    ProtobufWriter group;
    group.bytes(1, "Cyan").bytes(2, "Team Member");
    ProtobufWriter detail;
    // The XML in field 1 and the contact in field 2 name different callsigns, so the checks can
    // tell which source was used.
    detail.bytes(1, R"(<remarks>hello</remarks><contact callsign="Xml"/>)").message(2, contact).message(3, group);
    detail.message(6, takv).message(7, track);
    ProtobufWriter event = eventMessage();
    // A second uid after the one from eventMessage: the later one must win, as for scalars.
    event.bytes(5, "ANDROID-2").message(15, detail);

    const TakProtocolMessage tak = parseTakProtocol(takMessage(event));
    ASSERT_FALSE(tak.error);
    ASSERT_TRUE(tak.message);
    EXPECT_FALSE(tak.control);
    const Message &m = *tak.message;
    EXPECT_EQ(m.type, "a-f-G-U-C");
    EXPECT_EQ(m.uid, "ANDROID-2");
    EXPECT_EQ(m.time, 1714566896789.0);
    EXPECT_EQ(m.stale, 1714567496000.0);
    // Made from the milliseconds in field 8, since the message carries no text for it.
    EXPECT_EQ(m.staleText, "2024-05-01T12:44:56Z");
    EXPECT_EQ(m.how, "m-g");
    EXPECT_EQ(m.lat, 45.5);
    EXPECT_EQ(m.lon, -122.25);
    EXPECT_EQ(m.hae, 12);
    // The protobuf contact wins for the message, while the detail still shows what the XML said.
    EXPECT_EQ(m.callsign, "Bravo");
    EXPECT_EQ(m.endpoint, "10.0.0.1:4242:tcp");
    EXPECT_EQ(m.platform, "ATAK-CIV");
    EXPECT_EQ(m.course, 271.5);
    EXPECT_EQ(m.detail.remarks, "hello");
    EXPECT_EQ(m.detail.callsign, "Xml");
}

TEST(TakProtocol, PartsAndFaults)
{
    // Only a control.
    ProtobufWriter control;
    control.varint(1, 1).varint(2, 1).bytes(3, "SERVER-1");
    ProtobufWriter onlyControl;
    onlyControl.message(1, control);
    TakProtocolMessage tak = parseTakProtocol(onlyControl.data());
    ASSERT_TRUE(tak.control);
    EXPECT_FALSE(tak.message);
    EXPECT_EQ(tak.control->contactUid, "SERVER-1");
    // The same payload in a frame: parse returns the control as its own alternative, and its
    // second argument comes back as receivedAt.
    const auto asEvent = parse("\xBF\x01\xBF"s + onlyControl.data(), 5);
    ASSERT_TRUE(asEvent && std::holds_alternative<Control>(*asEvent));
    EXPECT_EQ(std::get<Control>(*asEvent).maxProtoVersion, 1);
    EXPECT_EQ(std::get<Control>(*asEvent).receivedAt, 5);

    // Stale 0, no detail: a message with an empty detail and callsign.
    ProtobufWriter bare;
    bare.bytes(5, "U").fixed64(10, 1).fixed64(11, 2).varint(8, 0);
    tak = parseTakProtocol(takMessage(bare));
    ASSERT_TRUE(tak.message);
    // The number stays 0 but its text is empty; formatting it would give a time in 1970.
    EXPECT_EQ(tak.message->stale, 0);
    EXPECT_EQ(tak.message->staleText, "");
    EXPECT_EQ(tak.message->callsign, "");

    // A contact with an empty callsign leaves the XML one.
    ProtobufWriter emptyContact;
    emptyContact.bytes(2, "");
    ProtobufWriter detail;
    detail.bytes(1, R"(<contact callsign="FromXml"/>)").message(2, emptyContact);
    ProtobufWriter withDetail = eventMessage();
    withDetail.message(15, detail);
    tak = parseTakProtocol(takMessage(withDetail));
    ASSERT_TRUE(tak.message);
    EXPECT_EQ(tak.message->callsign, "FromXml");

    // A malformed group rejects the whole event; a malformed track does not.
    ProtobufWriter badGroup;
    // These bytes announce a field of 9 bytes and then end, so the group itself cannot be read
    // although the detail around it is well formed.
    badGroup.bytes(3, "\x0A\x09"s);
    ProtobufWriter groupEvent = eventMessage();
    groupEvent.message(15, badGroup);
    EXPECT_TRUE(parseTakProtocol(takMessage(groupEvent)).error);
    // The error also reaches parse, which returns nothing instead of an event without its group.
    EXPECT_FALSE(parse("\xBF\x01\xBF"s + takMessage(groupEvent), 0));

    ProtobufWriter badTrack;
    // A 64-bit field with one byte of its eight. The track is dropped alone, so the course stays
    // unset and the event survives.
    badTrack.bytes(7, "\x09\x00"s);
    ProtobufWriter trackEvent = eventMessage();
    trackEvent.message(15, badTrack);
    tak = parseTakProtocol(takMessage(trackEvent));
    EXPECT_FALSE(tak.error);
    ASSERT_TRUE(tak.message);
    EXPECT_FALSE(tak.message->course);

    // A malformed control discards a well-formed event beside it.
    ProtobufWriter both;
    both.bytes(1, "\x0B"s).message(2, eventMessage());
    tak = parseTakProtocol(both.data());
    EXPECT_TRUE(tak.error);
    EXPECT_FALSE(tak.message);

    // The event sent as a varint is absent, not an error.
    ProtobufWriter wrongType;
    // The bytes are well formed and only the wire type differs from a message's, so the result has
    // neither error nor message. Code that uses the result must test message itself and not just
    // error.
    wrongType.varint(2, 5);
    tak = parseTakProtocol(wrongType.data());
    EXPECT_FALSE(tak.error);
    EXPECT_FALSE(tak.message);

    // Malformed XML in the detail keeps the rest of the event.
    ProtobufWriter badXml;
    // The element is never closed, so the XML reader yields nothing for the detail; the uid comes
    // from the event's own field and is not affected.
    badXml.bytes(1, "<remarks>");
    ProtobufWriter xmlEvent = eventMessage();
    xmlEvent.message(15, badXml);
    tak = parseTakProtocol(takMessage(xmlEvent));
    ASSERT_TRUE(tak.message);
    EXPECT_EQ(tak.message->uid, "ANDROID-1");
    EXPECT_TRUE(tak.message->detail.remarks.empty());

    // Here the outer message is broken: field 2 announces 5 bytes and one follows. An empty
    // payload, by contrast, is valid and simply has no parts.
    EXPECT_TRUE(parseTakProtocol("\x12\x05\x0A"s).error);
    const TakProtocolMessage empty = parseTakProtocol("");
    EXPECT_FALSE(empty.error || empty.control || empty.message);
}

TEST(TakProtocol, NonFiniteCoordinatesAreNoDetection)
{
    for (double lat : {std::nan(""), HUGE_VAL, 91.0}) {
        ProtobufWriter e = eventMessage();
        // This second latitude overrides the 45.5 from eventMessage. NaN, infinity and 91, which
        // is beyond the pole, each make parse return nothing.
        e.fixed64(10, lat);
        EXPECT_FALSE(parse("\xBF\x01\xBF"s + takMessage(e), 0)) << lat;
    }
    // The counterpart to the loop: the same event with its own latitude is accepted, so the
    // refusals above come from the latitude alone. eventMessage gives the same bytes on each call,
    // so the length matches the payload, and the text after it is ignored.
    const auto stream = parse(
        "\xBF"s + ProtobufWriter::encodeVarint(takMessage(eventMessage()).size()) + takMessage(eventMessage()) + "trailing", 0);
    ASSERT_TRUE(stream && std::holds_alternative<Detection>(*stream));
    EXPECT_EQ(std::get<Detection>(*stream).lat, 45.5);
}
