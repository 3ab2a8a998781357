#pragma once

// Nearby TAK devices: message boundaries in the TCP streams they open to us
// and the contact endpoint that tells them where we listen.
//
// Three framings occur: Cursor-on-Target XML ending in "</event>"; the TAK
// protocol mesh form (0xBF, a version below 0x80, 0xBF, message), used in
// datagrams; the stream form (0xBF, a base-128 length of at most seven
// bytes, that many bytes). Only boundaries are found here; the payloads are
// read by the Cursor-on-Target codec. Pure functions: bounding the bytes a
// caller keeps between reads is the caller's task.

#include <QByteArray>
#include <QHostAddress>
#include <QList>

namespace vesk::app {

class TakMesh {
public:
    struct StreamSplit {
        QList<QByteArray> messages; // complete messages, in stream order
        QByteArray rest;            // kept and put before the next bytes
    };
    struct StreamFrame {
        bool ok = false;
        qsizetype end = 0; // just past the frame, when ok
    };

    // At least 3 bytes: 0xBF, a byte below 0x80, 0xBF.
    static bool isMeshHeader(const QByteArray &b);
    // The stream-form frame starting at `at`.
    static StreamFrame readStreamFrame(const QByteArray &b, qsizetype at);
    // Decided on the first byte: a mesh-form message is held whole; XML is
    // cut after each "</event>" (bytes before the first "<" of a message
    // are dropped); stream frames are read until one is incomplete.
    static StreamSplit splitStream(const QByteArray &buffer);
    // The first contact element's endpoint whose address is a dotted IPv4
    // and whose protocol is tcp or srctcp gets `address` in place of its
    // address; port, protocol and every other byte stay. Unchanged when
    // the address is null or any-IPv4, or no endpoint fits.
    static QByteArray rewriteContactEndpoint(const QByteArray &event, const QHostAddress &address);
};

} // namespace vesk::app
