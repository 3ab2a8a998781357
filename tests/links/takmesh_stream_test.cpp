// Message boundaries in nearby TAK streams and the rewriting of the contact
// endpoint for each interface.
#include "links/TakMesh.h"

#include <gtest/gtest.h>

#include <string>

using vesk::links::TakMesh;

namespace {

// Takes ints because a braced list of char would reject values such as 0xBF where char is signed.
// A zero is appended as one byte like any other, so headers may contain 0x00.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

const QByteArray kEvent1 = R"(<event uid="a"><detail/></event>)";
// Begins with an XML declaration and has a self-closed tag before its closing tag. It still has to
// come out as one message, so the cut follows the literal closing tag and not the nesting of
// elements.
const QByteArray kEvent2 = R"(<?xml version="1.0"?><event uid="b"/></event>)";

} // namespace

// A buffer that starts with 0xBF is read as length-prefixed frames, any other as XML text cut
// after each closing event tag. Whatever is not complete must come back in rest unchanged, since
// the next read is appended to it.
TEST(TakMeshStream, SplittingFollowsTheFirstByte)
{
    const QByteArray third = R"(<event uid="c"><point lat="1"/></event>)";
    // 0xBF, one length byte and five bytes of payload, 7 bytes in all.
    const QByteArray frame5 = bytes({0xBF, 0x05}) + "abcde";
    // Lengths carry seven bits a byte, low bits first, and a set top bit means more follow: 0x80
    // gives 0, 0x01 gives 1 << 7, so 128.
    QByteArray frame128 = bytes({0xBF, 0x80, 0x01}) + QByteArray(128, 'x');
    struct Case {
        const char *name;
        QByteArray buffer;
        QList<QByteArray> messages;
        QByteArray rest;
    };
    // Blanks between events and noise before the first one are dropped, but unfinished input is
    // held whole. 0xBF 0x01 0xBF could also be read as a frame of length 1, so the mesh form has
    // to be recognised first. In 0xBF 0x81 0xBF 0x00 the top bit of 0x81 rules the mesh form out;
    // the length is 1 + (63 << 7) = 8065 and the payload has not come, so all four bytes wait.
    const QList<Case> cases = {
        {"two events and a half", kEvent1 + "\r\n  " + kEvent2 + third.left(10), {kEvent1, kEvent2}, third.left(10)},
        {"noise before the first <", "junk \n" + kEvent1, {kEvent1}, {}},
        {"no closing tag kept whole", "<event uid=\"x\">", {}, "<event uid=\"x\">"},
        {"empty", {}, {}, {}},
        {"stream frame of seven bytes", frame5, {frame5}, {}},
        {"stream frame one byte short", frame5.left(6), {}, frame5.left(6)},
        {"two-byte length 128", frame128 + frame5, {frame128, frame5}, {}},
        {"length of seven continuation bytes",
         bytes({0xBF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
         {},
         bytes({0xBF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {"length runs past the end", bytes({0xBF, 0x80}), {}, bytes({0xBF, 0x80})},
        {"mesh form held whole", bytes({0xBF, 0x01, 0xBF}) + "<event/>", {}, bytes({0xBF, 0x01, 0xBF}) + "<event/>"},
        {"0xBF 0x81 0xBF is a stream frame", bytes({0xBF, 0x81, 0xBF, 0x00}), {}, bytes({0xBF, 0x81, 0xBF, 0x00})},
        {"a foreign byte stops the frames", frame5 + frame5 + "Zrest" + frame5, {frame5, frame5}, "Zrest" + frame5},
    };
    for (const Case &c : cases) {
        const auto split = TakMesh::splitStream(c.buffer);
        EXPECT_EQ(split.messages, c.messages) << c.name;
        EXPECT_EQ(split.rest, c.rest) << c.name;
    }
    // 0xBF 0x81 0xBF: length 0x81 | 0x3F << 7 = 8065 bytes after the 3-byte header.
    const QByteArray longFrame = bytes({0xBF, 0x81, 0x3F}) + QByteArray(8065, 'y');
    // The top bit of 0x3F is clear, so the length ends there and all 8068 bytes are one message,
    // header included.
    EXPECT_EQ(TakMesh::splitStream(longFrame).messages, QList<QByteArray>{longFrame});
    // 0xBF 0x81 0xBF 0x01: length 1 + (0x3F << 7) + (1 << 14) = 24449.
    const QByteArray meshLike = bytes({0xBF, 0x81, 0xBF, 0x01}) + QByteArray(24449, 'z');
    // The third byte is 0xBF as in a mesh header, yet the second is above 0x7F, so this is a frame
    // with a 4-byte header.
    EXPECT_EQ(TakMesh::splitStream(meshLike).messages, QList<QByteArray>{meshLike});

    // The leftover with the rest of the third event gives the third.
    const auto first = TakMesh::splitStream(kEvent1 + third.left(10));
    // The first read ended inside the opening tag, after the ten bytes up to uid.
    const auto second = TakMesh::splitStream(first.rest + third.mid(10));
    EXPECT_EQ(second.messages, QList<QByteArray>{third});
    EXPECT_TRUE(second.rest.isEmpty());
    // The second byte of a mesh header goes up to 0x7F; 0x80 is the first value refused.
    EXPECT_FALSE(TakMesh::isMeshHeader(bytes({0xBF, 0x80, 0xBF})));
    EXPECT_TRUE(TakMesh::isMeshHeader(bytes({0xBF, 0x7F, 0xBF})));
    // Offset 1 holds the length byte 0x05 and not 0xBF, so no frame starts there.
    EXPECT_FALSE(TakMesh::readStreamFrame(frame5, 1).ok);
    // The end is the offset just past the frame, 2 + 5, where a following frame would start.
    EXPECT_EQ(TakMesh::readStreamFrame(frame5, 0).end, 7);
}

// Only a dotted IPv4 address in the endpoint attribute of a contact element is replaced, and only
// for tcp and srctcp here. Port, protocol and all other bytes stay, which is why whole events are
// compared.
TEST(TakMeshStream, OnlyTheEndpointAddressIsRewritten)
{
    const QHostAddress here("10.1.2.3");
    // Each event also carries an endpoint in its remarks text, so a rewrite that reached beyond
    // the contact element would fail every case.
    auto event = [](const QByteArray &contact) {
        return "<event uid=\"x\"><detail>" + contact + "<remarks>endpoint=\"1.1.1.1:1:tcp\"</remarks></detail></event>";
    };
    struct Case {
        const char *name;
        QByteArray in;
        QByteArray out;
    };
    // A match starting inside 1921 would leave a stray digit before the new address. The names
    // contacts and xendpoint catch matching on part of a name, and a contact that is left alone
    // must not end the search for the next.
    const QList<Case> cases = {
        {"tcp", event(R"(<contact callsign="A" endpoint="192.168.0.7:4242:tcp"/>)"),
         event(R"(<contact callsign="A" endpoint="10.1.2.3:4242:tcp"/>)")},
        {"srctcp", event(R"(<contact endpoint="7.7.7.7:4249:srctcp"/>)"), event(R"(<contact endpoint="10.1.2.3:4249:srctcp"/>)")},
        {"asterisk", event(R"(<contact endpoint="*:-1:stcp"/>)"), event(R"(<contact endpoint="*:-1:stcp"/>)")},
        {"host name", event(R"(<contact endpoint="phone.lan:4242:tcp"/>)"), event(R"(<contact endpoint="phone.lan:4242:tcp"/>)")},
        {"udp", event(R"(<contact endpoint="192.168.0.7:6969:udp"/>)"), event(R"(<contact endpoint="192.168.0.7:6969:udp"/>)")},
        {"four digits", event(R"(<contact endpoint="1921.168.0.7:1:tcp"/>)"),
         event(R"(<contact endpoint="1921.168.0.7:1:tcp"/>)")},
        {"not a contact element", event(R"(<contacts endpoint="1.2.3.4:1:tcp"/>)"),
         event(R"(<contacts endpoint="1.2.3.4:1:tcp"/>)")},
        {"second attribute of the element", event(R"(<contact xendpoint="9.9.9.9:1:tcp" endpoint="5.6.7.8:2:tcp"/>)"),
         event(R"(<contact xendpoint="9.9.9.9:1:tcp" endpoint="10.1.2.3:2:tcp"/>)")},
        {"second contact element", event(R"(<contact endpoint="*:1:tcp"/><contact endpoint="5.6.7.8:2:tcp"/>)"),
         event(R"(<contact endpoint="*:1:tcp"/><contact endpoint="10.1.2.3:2:tcp"/>)")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TakMesh::rewriteContactEndpoint(c.in, here), c.out) << c.name;

    const QByteArray tcp = event(R"(<contact endpoint="192.168.0.7:4242:tcp"/>)");
    EXPECT_EQ(TakMesh::rewriteContactEndpoint(tcp, QHostAddress()), tcp);
    EXPECT_EQ(TakMesh::rewriteContactEndpoint(tcp, QHostAddress(QHostAddress::AnyIPv4)), tcp);
    // Bytes that are not UTF-8 pass through untouched.
    const QByteArray odd = "\xff\xfe" + tcp;
    // Decoding to QString and back would turn 0xFF 0xFE into replacement characters. The address
    // after them must still be rewritten.
    EXPECT_EQ(TakMesh::rewriteContactEndpoint(odd, here), "\xff\xfe" + TakMesh::rewriteContactEndpoint(tcp, here));
}

// The key is the uid of an event whose type starts with a-, and empty for everything else.
TEST(TakMeshStream, APositionReportIsKeyedByItsUid)
{
    // Attribute order and quote style do not matter, and a 3-byte mesh header before XML is
    // skipped. The unclosed tag has both attributes and still gives no key, so a report cut short
    // is not taken for a position.
    const struct {
        const char *name;
        QByteArray message;
        std::string key;
    } cases[] = {
        {"a position report",
         R"(<?xml version="1.0"?><event version="2.0" uid="ANDROID-7" type="a-f-G-U-C" time="t"><point/></event>)", "ANDROID-7"},
        {"single quotes", R"(<event type='a-h-G' uid='T-1'><point/></event>)", "T-1"},
        {"behind a version-0 mesh header", bytes({0xBF, 0x00, 0xBF}) + R"(<event uid="M" type="a-n"/>)", "M"},
        {"a chat", R"(<event uid="GeoChat.A.All.1" type="b-t-f"><point/></event>)", ""},
        {"a delete", R"(<event uid="D" type="t-x-d-d"><point/></event>)", ""},
        {"a drawing", R"(<event uid="S" type="u-d-f"><point/></event>)", ""},
        {"a longer attribute name is not the uid", R"(<event xuid="X" type="a-f-G"><point/></event>)", ""},
        {"no type", R"(<event uid="N"><point/></event>)", ""},
        {"protobuf behind a mesh header", bytes({0xBF, 0x01, 0xBF, 0x12, 0x00}), ""},
        {"an unclosed tag", R"(<event uid="U" type="a-f-G")", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TakMesh::positionKey(c.message), c.key) << c.name;
}
