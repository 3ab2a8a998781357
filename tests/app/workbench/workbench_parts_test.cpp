// The workbench's parts made from the shared record and a document alone,
// without a workbench or a globe: the record's clock reaches what they
// write, the tool actions switch as one group, and replies end with the
// record's owner.
#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "base/Clock.h"
#include "gis/Value.h"
#include "gis/document/GisDocument.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SilentPort.h"

using vesk::app::workbench::DrawKind;
using vesk::app::workbench::WorkbenchContext;
using vesk::app::workbench::WorkbenchHost;

namespace {

// The time is built as UTC, so the expected stamps do not depend on the time zone of the machine.
qint64 utcMs(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toMSecsSinceEpoch();
}

// The context keeps plain pointers to the clock, the owner and the document, all declared before
// it and so destroyed after it. The globe is null throughout.
struct PartsTest : ::testing::Test {
    vesk::base::ManualClock clock{utcMs(2026, 3, 4, 5, 6, 7)};
    QStringList statuses;
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    vesk::gis::document::GisDocument document;
    std::unique_ptr<WorkbenchContext> context;

    void SetUp() override
    {
        WorkbenchHost host;
        host.setStatus = [this](const QString &text) { statuses << text; };
        host.clock = &clock;
        context = std::make_unique<WorkbenchContext>(std::move(host), owner.get(), nullptr, nullptr);
        context->document = &document;
    }
    // The parts, children of the owner, go before the record they hold.
    void TearDown() override { owner.reset(); }

    std::string text(const vesk::gis::document::GisLayer &layer, std::size_t index, const char *field) const
    {
        const int i = layer.features.fieldIndex(field);
        return i < 0 ? "<none>" : vesk::gis::valueToText(layer.features.features.at(index).values.at(std::size_t(i)));
    }
};

TEST_F(PartsTest, DrawingStampsEachFeatureWithTheRecordsClockAndSelectsOnlyIt)
{
    // A plain new is enough: the constructor makes the part a child of the owner, which deletes it
    // when the owner is reset.
    auto *drawing = new vesk::app::workbench::WorkbenchDrawing(*context, document);
    EXPECT_EQ(drawing->parent(), owner.get());
    context->parts.drawing = drawing;

    // The document is still empty, so a target can only be returned if the call makes the layer.
    const vesk::gis::document::GisLayer *target = drawing->drawTargetLayer(vesk::gis::GeometryKind::Point);
    ASSERT_NE(target, nullptr);
    // The id is kept because the layer is looked up again after each change and the first pointer
    // is not relied on.
    const std::uint64_t layerId = target->id;
    drawing->addDrawnFeature(target, vesk::gis::makePoint(8.5, 46.0), "Cairn", "on the ridge", "#22C55E");
    // 90,000 ms are a minute and a half, which takes the clock from 05:06:07 to 05:07:37, the
    // stamp expected for the second feature.
    clock.advanceMs(90'000);
    drawing->addDrawnFeature(document.layerConst(layerId), vesk::gis::makePoint(8.6, 46.1), "Hut", QString(), "#EF4444");

    const vesk::gis::document::GisLayer *layer = document.layerConst(layerId);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->features.features.size(), 2u);
    EXPECT_EQ(text(*layer, 0, "name"), "Cairn");
    EXPECT_EQ(text(*layer, 0, "description"), "on the ridge");
    EXPECT_EQ(text(*layer, 0, "colour"), "#22C55E");
    EXPECT_EQ(text(*layer, 0, "created"), "2026-03-04T05:06:07Z");
    // The clock is read for each feature, not once.
    EXPECT_EQ(text(*layer, 1, "created"), "2026-03-04T05:07:37Z");
    // The selection holds indexes, so 1 is the second feature alone; the first was deselected when
    // it was added.
    EXPECT_EQ(layer->selection, (std::vector<std::uint64_t>{1}));

    // Another drawing elsewhere takes the selection over.
    const vesk::gis::document::GisLayer *lines = drawing->drawTargetLayer(vesk::gis::GeometryKind::Line);
    ASSERT_NE(lines, nullptr);
    // A line cannot go into the point layer, so it gets a layer of its own.
    ASSERT_NE(lines->id, layerId);
    drawing->addDrawnFeature(lines, vesk::gis::makeLine({{8.0, 46.0}, {8.1, 46.1}}), "Track", QString(), "#3B82F6");
    EXPECT_TRUE(document.layerConst(layerId)->selection.empty());
    EXPECT_EQ(document.layerConst(lines->id)->selection.size(), 1u);
}

TEST_F(PartsTest, ToolActionsUncheckAsOneGroupAndNeedAGlobeToStart)
{
    QAction identify, select, route, polygon, plain;
    // isChecked() is false for an action that is not checkable, and the expectations below would
    // then hold without anything being unchecked.
    for (QAction *action : {&identify, &select, &route, &polygon})
        action->setCheckable(true);
    context->actions.identifyAction = &identify;
    context->actions.selectAction = &select;
    context->actions.routeAction = &route;
    context->actions.drawActions[DrawKind::Polygon] = &polygon;

    EXPECT_EQ(context->actions.drawAction(DrawKind::Polygon), &polygon);
    // A kind or name without an action gives null, so a caller has to check before using the
    // result.
    EXPECT_EQ(context->actions.drawAction(DrawKind::Line), nullptr);
    EXPECT_EQ(context->actions.toolAction("buffer"), nullptr);

    // All four are checked together, a state that separate clicks need not produce, so that each
    // one can be seen to be switched off.
    for (QAction *action : {&identify, &select, &route, &polygon})
        action->setChecked(true);
    // The action passed in is the one that stays on; null, as used further down, spares none.
    context->actions.uncheckTools(&select);
    EXPECT_FALSE(identify.isChecked());
    EXPECT_TRUE(select.isChecked());
    EXPECT_FALSE(route.isChecked());
    EXPECT_FALSE(polygon.isChecked());
    context->actions.uncheckTools(nullptr);
    EXPECT_FALSE(select.isChecked());

    // Without a globe no tool starts, and no action is switched.
    identify.setChecked(true);
    // The tool must not uncheck the others before it knows that it can start, or the user would
    // lose the running tool and get nothing for it.
    context->activateTool(&polygon, nullptr);
    EXPECT_TRUE(identify.isChecked());
    EXPECT_FALSE(polygon.isChecked());

    // Picking a point without a globe says nothing and never answers.
    bool picked = false;
    context->pickPoint("Click a point", [&picked](const vesk::gis::Coord &) { picked = true; });
    EXPECT_FALSE(picked);
    EXPECT_TRUE(statuses.isEmpty());
}

TEST_F(PartsTest, AFinishedReplyReachesItsReaderWithItsText)
{
    // The server gives the same body for any path and runs on the loopback interface, so the test
    // needs no outside network.
    vesk::test::LoopbackHttpServer server([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response response;
        response.body = "{\"ok\":true}";
        return response;
    });
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QString::fromStdString(server.url("/data.geojson")))));
    QString seenText;
    QByteArray seenBody;
    int calls = 0;
    // The text travels with the reply and comes back unchanged, which tells the reader what the
    // reply was for. The lambda writes to locals by reference, so the test has to wait for it
    // before they go.
    context->handOverReply(reply, "the address", [&](QNetworkReply *finished, const QString &text) {
        ++calls;
        seenText = text;
        seenBody = finished->readAll();
        // The reader disposes of the reply. It uses deleteLater because it runs while the reply is
        // still reporting that it finished.
        finished->deleteLater();
    });
    // Network events arrive only while the event loop runs. The wait ends with the first call and
    // gives up after ten seconds.
    ASSERT_TRUE(vesk::test::waitUntil([&] { return calls > 0; }, 10'000));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenText, "the address");
    EXPECT_EQ(seenBody, "{\"ok\":true}");
}

TEST_F(PartsTest, AReplyStillRunningWhenTheOwnerGoesIsAbortedUnread)
{
    // This port never completes an answer, so the reply is certain to be unfinished when the owner
    // goes.
    vesk::test::SilentPort silent;
    ASSERT_GT(silent.port(), 0);
    QNetworkAccessManager network;
    QPointer<QNetworkReply> reply =
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/slow").arg(silent.port()))));
    bool read = false;
    context->handOverReply(reply, "slow", [&read](QNetworkReply *, const QString &) { read = true; });
    // The condition is never true, so this simply runs the event loop for 100 ms to let the
    // request get under way.
    vesk::test::waitUntil([] { return false; }, 100);
    ASSERT_FALSE(reply.isNull());
    EXPECT_TRUE(reply->isRunning());

    // Deleting the owner is the whole trigger; nothing calls abort on the reply directly.
    owner.reset();
    // The reply has to outlive the owner for a moment, as its error is read here. It is stopped at
    // once but deleted later.
    ASSERT_FALSE(reply.isNull());
    EXPECT_FALSE(reply->isRunning());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    // Its deletion is scheduled, and the abort's finished signal reached
    // nobody.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(reply.isNull());
    EXPECT_FALSE(read);
}

TEST_F(PartsTest, WithoutAClockTheRecordReadsTheMachines)
{
    // A host left at its defaults has no clock, and the record falls back to the system's. The
    // addresses are compared because two readings of the time could differ.
    WorkbenchContext plain(WorkbenchHost{}, owner.get(), nullptr, nullptr);
    EXPECT_EQ(&plain.clock(), &vesk::base::systemClock());
    plain.host.clock = nullptr;
    EXPECT_EQ(&plain.clock(), &vesk::base::systemClock());
    // The fixture's record was given a clock, so it must return that very object, and utcNow()
    // must read the same one.
    EXPECT_EQ(&context->clock(), &clock);
    EXPECT_EQ(context->utcNow().toString(Qt::ISODate), "2026-03-04T05:06:07Z");
}

} // namespace
