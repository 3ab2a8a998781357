// Network replies handed over through the record the workbench's parts
// share, against a server on 127.0.0.1: answers and failures reach the
// reading operation once, with the request's text; a reply that ends after
// the record's owner (the workbench) has gone reaches nothing and does not
// outlive it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

#include "app/workbench/WorkbenchContext.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"

using namespace vesk::app::workbench;
using vesk::test::LoopbackHttpServer;

namespace {

struct HandedOver {
    QString text;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
};

struct Replies : ::testing::Test {
    QNetworkAccessManager network; // not the owner's: replies may outlive it
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    std::unique_ptr<WorkbenchContext> context;
    std::vector<HandedOver> handed;

    void SetUp() override
    {
        WorkbenchHost host;
        host.showSidePane = [](QWidget *) {};
        host.showTaskPane = [](QWidget *) {};
        host.setStatus = [](const QString &) {};
        host.log = [](const QString &) {};
        context = std::make_unique<WorkbenchContext>(std::move(host), owner.get(), nullptr, nullptr);
    }
    // The reading operation's stand-in: notes what it got and schedules the
    // reply's deletion, as the real ones do.
    std::function<void(QNetworkReply *, const QString &)> reader()
    {
        return [this](QNetworkReply *reply, const QString &text) {
            handed.push_back(
                {text, reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()});
            reply->deleteLater();
        };
    }
    QNetworkReply *get(const std::string &url) { return network.get(QNetworkRequest(QUrl(QString::fromStdString(url)))); }
};

} // namespace

TEST_F(Replies, AnswersAndFailuresReachTheReaderOnce)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        if (request.path == "/data.geojson") {
            response.body = R"({"type":"FeatureCollection","features":[]})";
        } else if (request.path == "/gone") {
            response.hangUp = true;
        } else {
            response.status = 404;
            response.body = "no such thing";
        }
        return response;
    });
    const struct {
        std::string url;
        QNetworkReply::NetworkError error;
        int status;
        QByteArray body;
    } cases[] = {
        {server.url("/data.geojson"), QNetworkReply::NoError, 200, R"({"type":"FeatureCollection","features":[]})"},
        {server.url("/missing"), QNetworkReply::ContentNotFoundError, 404, "no such thing"},
        {server.url("/gone"), QNetworkReply::RemoteHostClosedError, 0, ""},
        {"http://127.0.0.1:9/refused", QNetworkReply::ConnectionRefusedError, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        handed.clear();
        QPointer<QNetworkReply> reply = get(c.url);
        context->handOverReply(reply, QString::fromStdString(c.url), reader());
        ASSERT_TRUE(vesk::test::waitUntil([&] { return !handed.empty() && !reply; }, 10000));
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0].text, QString::fromStdString(c.url));
        EXPECT_EQ(handed[0].error, c.error);
        EXPECT_EQ(handed[0].status, c.status);
        EXPECT_EQ(handed[0].body, c.body);
    }
    // A null reply is ignored.
    context->handOverReply(nullptr, "nothing", reader());
    EXPECT_EQ(handed.size(), 1u);
}

TEST_F(Replies, ALateReplyReachesNothingAndGoesWithItsOwner)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.delay = std::chrono::milliseconds(400);
        response.body = "late";
        return response;
    });
    QPointer<QNetworkReply> pending = get(server.url("/slow"));
    context->handOverReply(pending, "slow", reader());
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->isFinished());

    owner.reset();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->isFinished()); // aborted
    EXPECT_EQ(pending->error(), QNetworkReply::OperationCanceledError);
    // The deletion it was given runs once control is back in the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vesk::test::waitUntil([] { return false; }, 1000);
    EXPECT_TRUE(handed.empty());
    EXPECT_FALSE(pending);
}
