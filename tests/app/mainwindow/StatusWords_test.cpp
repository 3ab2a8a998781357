// Library texts turned into sentences before the status line shows them:
// the web socket handshake's own wording (taken from a real handshake
// against a server that answers 404) and bare HTTP statuses.
#include "app/mainwindow/StatusWords.h"
#include "app/server/ServerSession.h"

#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWebSocket>

using vesk::app::mainwindow::plainStatusText;
using vesk::app::server::httpStatusWords;

namespace {

// What Qt's web socket says when the server answers the handshake with
// `status` (and `reason` as its phrase).
QString handshakeError(int status, const std::string &reason)
{
    // The handler captures the two parameters by reference, so it relies on the server being a
    // local that is gone before this function returns.
    vesk::test::LoopbackHttpServer server([&](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response r;
        r.status = status;
        r.reason = reason;
        r.body = "no live link here";
        return r;
    });
    QWebSocket socket;
    QString error;
    bool ended = false;
    QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [&] {
        error = socket.errorString();
        ended = true;
    });
    // A link that ends without an error signal still stops the wait, so it need not run to the
    // ten-second limit.
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { ended = true; });
    // Opened after both connections are made, so neither signal can be missed.
    socket.open(QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(server.port()) + "/live")));
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value. After a timeout the failure is noted and the text so far is returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
    if (error.isEmpty())
        error = socket.errorString();
    return error;
}

TEST(StatusWords, TheHandshakesRefusalBecomesASentence)
{
    // The words in brackets follow the number, not the server's phrase: 299 comes with "Odd", yet
    // its sentence has no brackets at all.
    struct Case {
        int status;
        std::string reason;
        const char *sentence;
    } cases[] = {
        {404, "Not Found", "TAK server connect failed: the server answered HTTP 404 (not found) and opened no live connection"},
        {404, "", "TAK server connect failed: the server answered HTTP 404 (not found) and opened no live connection"},
        {401, "Unauthorized",
         "TAK server connect failed: the server answered HTTP 401 (the sign-in was not accepted) and opened no live "
         "connection"},
        {503, "Service Unavailable",
         "TAK server connect failed: the server answered HTTP 503 (service unavailable) and opened no live connection"},
        {299, "Odd", "TAK server connect failed: the server answered HTTP 299 and opened no live connection"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const QString raw = handshakeError(c.status, c.reason);
        // Checked before the conversion and fatal, so new wording in Qt is reported as that and
        // not as a wrong sentence from plainStatusText.
        ASSERT_TRUE(raw.contains(QStringLiteral("Unhandled http status code: %1").arg(c.status)))
            << "Qt's own text changed: " << raw.toStdString();
        const QString shown = plainStatusText(QStringLiteral("TAK server connect failed: ") + raw);
        EXPECT_EQ(shown, QString::fromUtf8(c.sentence));
        // A leftover "::" would mean that part of a C++ function name had reached the user.
        EXPECT_FALSE(shown.contains(QStringLiteral("::")));
    }
}

TEST(StatusWords, OtherLibraryWordingIsReplacedAndPlainTextKept)
{
    // The private-class prefix can decide the outcome: "Invalid statusline in response" stays as
    // it is on its own, but is replaced when QWebSocketPrivate::processHandshake stands before it.
    // The unhandled status text is replaced with or without that prefix. A prefix of an unknown
    // private class is only cut off, and std::vector::at stays because its class name does not end
    // in Private.
    const std::pair<const char *, const char *> rows[] = {
        // The text as cut off on the status line.
        {"QWebSocketPrivate::processHandshake: Unhandled http status code: 404 (",
         "the server answered HTTP 404 (not found) and opened no live connection"},
        {"Link: QWebSocketPrivate::processHandshake: Connection closed while reading header.",
         "Link: the server closed the connection before it answered"},
        {"Link: Invalid statusline in response: garbage.", "Link: Invalid statusline in response: garbage."},
        {"Link: QWebSocketPrivate::processHandshake: Invalid statusline in response: garbage.",
         "Link: the server's answer was not HTTP"},
        {"Unhandled http status code: 500 (Internal Server Error).",
         "the server answered HTTP 500 (internal server error) and opened no live connection"},
        {"QFooPrivate::bar: something odd", "something odd"},
        {"Saved valley.veskproj", "Saved valley.veskproj"},
        {"Terrain archive: relief  (2.0 MB · z6–10 · png)", "Terrain archive: relief  (2.0 MB · z6–10 · png)"},
        {"std::vector::at: not a private prefix", "std::vector::at: not a private prefix"},
        {"", ""},
    };
    // Decoded as UTF-8 because the archive row holds a middle dot and an en dash.
    for (const auto &[raw, shown] : rows)
        EXPECT_EQ(plainStatusText(QString::fromUtf8(raw)), QString::fromUtf8(shown)) << raw;
    EXPECT_EQ(httpStatusWords(404), QStringLiteral("not found"));
    EXPECT_EQ(httpStatusWords(200), QString());
}

} // namespace
