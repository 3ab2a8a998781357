// New labels painted a few milliseconds a turn: the images are those
// painting at once gives, the label limit holds, each label is painted
// once and the map says while labels are still due.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <algorithm>
#include <memory>
#include <set>

#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"
#include "map/document/SymbolImages.h"
#include "tests/map/document/RecordingMapFacade.h"

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

namespace {

// A mirror whose turns of the event loop may paint labels for a short
// while only, as the window's does.
struct LabelTurns : ::testing::Test {
    GisDocument doc;
    vesk::test::RecordingMapFacade engine;
    double ratio = 1.0;
    int repaints = 0;
    std::unique_ptr<vesk::map::document::GisMap> map;

    const std::vector<vesk::map::engine::MapFeature> &records(uint64_t docId) { return engine.features[map->engineLayer(docId)]; }
    const vesk::map::engine::MapIcon &icon(int id) { return engine.icons.at(std::size_t(id)); }

    void SetUp() override
    {
        vesk::map::document::GisMapView view;
        view.engine = &engine;
        view.repaint = [this] { ++repaints; };
        view.devicePixelRatio = [this] { return ratio; };
        view.labelBudgetMs = 1;
        map = std::make_unique<vesk::map::document::GisMap>(&doc, view);
    }
    // Runs the event loop until every label of the layer is on the map.
    bool settle(uint64_t id, std::size_t labelled)
    {
        for (int turn = 0; turn < 20000; ++turn) {
            const auto &r = records(id);
            const auto n = std::size_t(std::count_if(r.begin(), r.end(), [](const auto &f) { return f.label.has_value(); }));
            if (n == labelled && !engine.features.empty())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return false;
    }
};

// Points labelled `text0` … with a named icon when `icon` is set (the six
// images of a label beside a symbol).
GisLayer labelledPoints(const QString &name, int count, const QString &icon)
{
    GisLayer layer;
    layer.name = name;
    layer.features.kind = GeometryKind::Point;
    layer.features.fields = {{"label", FieldType::Text}, {"icon", FieldType::Text}};
    for (int i = 0; i < count; ++i)
        layer.features.features.push_back(
            {i + 1,
             vesk::gis::makePoint(i * 0.01, 0),
             {QStringLiteral("%1 Unit-%2").arg(name).arg(i * 37).toStdString(), icon.toStdString()}});
    layer.style.labelField = "label";
    if (!icon.isEmpty())
        layer.style.iconField = "icon";
    return layer;
}

bool sameImage(const vesk::map::engine::MapIcon &a, const vesk::map::engine::MapIcon &b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels && a.anchorX == b.anchorX &&
           a.anchorY == b.anchorY && a.pixelScale == b.pixelScale;
}

} // namespace

// Labels painted over several turns are the images painting them at once
// gives, pixel for pixel, for every look a label can have (halo, plate,
// bare; beside a marker or a named symbol with its five zoom variants; at
// pixel ratios 1 and 2), and they reach the layer once painted.
TEST_F(LabelTurns, LabelsPaintedInLaterTurnsAreTheSameImages)
{
    struct Look {
        const char *what;
        double ratio;
        QString icon;
        std::function<void(LayerStyle &)> style;
    };
    const std::vector<Look> looks = {
        {"halo", 1.0, {}, [](LayerStyle &) {}},
        {"halo beside a symbol", 1.0, QStringLiteral("tak-ball:#00ff00"), [](LayerStyle &) {}},
        {"halo beside a symbol, ratio 2", 2.0, QStringLiteral("tak-ball:#00ff00"), [](LayerStyle &) {}},
        {"wide coloured halo, large",
         1.0,
         {},
         [](LayerStyle &s) {
             s.labelSize = 15;
             s.labelHaloWidth = 2.5;
             s.labelHaloColour = QColor(20, 40, 200, 180);
             s.labelColour = QColor(250, 220, 10);
         }},
        {"plate beside a symbol", 1.0, QStringLiteral("tak-ball:#ff0000"), [](LayerStyle &s) { s.labelPlate = true; }},
        {"bare", 2.0, {}, [](LayerStyle &s) { s.labelHalo = false; }},
    };
    int layerNo = 0;
    for (const Look &look : looks) {
        SCOPED_TRACE(look.what);
        ratio = look.ratio;
        GisLayer layer = labelledPoints(QStringLiteral("L%1").arg(layerNo++), 40, look.icon);
        look.style(layer.style);
        const LayerStyle style = layer.style;
        const bool named = !look.icon.isEmpty();
        const double offset = named ? 12.0 : style.size * 0.5 + 2.0;
        // The images painted at once, each label's text being painted a
        // first time before (a glyph's first outline may differ by a
        // fraction of a pixel from later ones in the font engine, on any
        // thread and whatever the order).
        std::vector<QString> texts;
        for (const vesk::gis::Feature &f : layer.features.features)
            texts.push_back(QString::fromStdString(vesk::gis::valueToText(f.values[0], -1)));
        static const int sizes[5] = {7, 8, 9, 10, 11};
        static const double symbolSizes[5] = {7, 10, 15, 19, 22};
        const auto paintAtOnce = [&](const QString &text) {
            QFont font;
            font.setPixelSize(style.labelSize);
            font.setWeight(QFont::Bold);
            vesk::map::engine::MapIcon sprite = vesk::map::document::labelSprite(text, style, ratio, font, offset);
            for (int v = 0; named && v < 5; ++v) {
                QFont small;
                small.setPixelSize(sizes[v]);
                small.setWeight(QFont::Bold);
                sprite.variants.push_back(
                    vesk::map::document::labelSprite(text, style, ratio, small, symbolSizes[v] * 0.5 + 1.0));
            }
            return sprite;
        };
        for (const QString &text : texts)
            paintAtOnce(text);
        std::vector<vesk::map::engine::MapIcon> atOnce;
        for (const QString &text : texts)
            atOnce.push_back(paintAtOnce(text));

        const uint64_t id = doc.addLayer(std::move(layer));
        const auto first = records(id);
        ASSERT_EQ(first.size(), 40u);
        // A bare label is quick enough that all forty may fit in 1 ms.
        if (style.labelHalo || named)
            EXPECT_LT(std::count_if(first.begin(), first.end(), [](const auto &f) { return f.label.has_value(); }), 40)
                << "a 1 ms turn does not paint 40 labels";
        ASSERT_TRUE(settle(id, 40)) << "every label reaches the layer";

        const auto &done = records(id);
        for (std::size_t i = 0; i < done.size(); ++i) {
            const vesk::map::engine::MapIcon &got = icon(done[i].label->icon);
            ASSERT_TRUE(sameImage(got, atOnce[i])) << texts[i].toStdString();
            ASSERT_EQ(got.variants.size(), named ? 5u : 0u);
            for (std::size_t v = 0; v < got.variants.size(); ++v)
                EXPECT_TRUE(sameImage(got.variants[v], atOnce[i].variants[v])) << texts[i].toStdString() << " variant " << v;
        }
    }
}

// Waiting labels keep the layer's label limit on the same features, each
// label text is painted once however often its layer is handed over, a
// large layer is handed over again only once its labels are all painted,
// and a mirror without a budget paints every label at once, as before.
TEST_F(LabelTurns, WaitingLabelsKeepTheLimitAndArePaintedOnce)
{
    GisLayer layer = labelledPoints(QStringLiteral("Many"), 4003, {});
    for (int i = 0; i < 3; ++i)
        layer.features.features[std::size_t(i)].values[0] = std::string("   ");
    const uint64_t id = doc.addLayer(std::move(layer));
    // Handed over again and again while labels wait: no label twice.
    for (int i = 0; i < 3; ++i)
        doc.setStyle(id, doc.layer(id)->style);
    // A picture taken now would lack labels: the map says they are still due.
    EXPECT_TRUE(map->labelsWaiting());
    ASSERT_TRUE(settle(id, 4000));
    EXPECT_FALSE(map->labelsWaiting());
    const auto &r = records(id);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(r[i].label.has_value()) << "blank texts have no label";
    EXPECT_TRUE(r[4002].label.has_value()) << "the 4,000th label is the last feature's";
    std::set<int> ids;
    for (const auto &f : r)
        if (f.label)
            ids.insert(f.label->icon);
    EXPECT_EQ(ids.size(), 4000u);
    std::size_t labelImages = 0;
    for (const auto &i : engine.icons)
        labelImages += i.anchorY < 0.0 ? 1 : 0; // hung below a marker
    EXPECT_EQ(labelImages, 4000u) << "each label painted once";

    // A layer of more than a few thousand features is handed over again
    // once, when all its labels are painted, not while they are.
    GisLayer large = labelledPoints(QStringLiteral("Large"), 6000, {});
    engine.clearCalls();
    const uint64_t largeId = doc.addLayer(std::move(large));
    ASSERT_TRUE(settle(largeId, 4000));
    const auto handedOver = std::count_if(engine.calls.begin(), engine.calls.end(), [&](const std::string &call) {
        return call == "setFeatures(" + std::to_string(map->engineLayer(largeId)) + ",6000)";
    });
    EXPECT_EQ(handedOver, 1);

    // Without a budget every label is there when the layer arrives.
    vesk::map::document::GisMapView view;
    view.engine = &engine;
    view.devicePixelRatio = [] { return 1.0; };
    GisDocument other;
    vesk::map::document::GisMap direct(&other, view);
    const uint64_t otherId = other.addLayer(labelledPoints(QStringLiteral("Now"), 300, {}));
    const auto &now = engine.features[direct.engineLayer(otherId)];
    EXPECT_EQ(std::count_if(now.begin(), now.end(), [](const auto &f) { return f.label.has_value(); }), 300);
}

namespace {

// Hands a press and release of the left button to `receiver` as the window
// does: through the application, so that every filter sees them.
void click(QObject &receiver)
{
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&receiver, &event);
    }
}

// Runs the event loop for `ms`.
void runFor(int ms)
{
    QElapsedTimer spent;
    spent.start();
    while (spent.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::size_t labelled(const std::vector<vesk::map::engine::MapFeature> &records)
{
    return std::size_t(std::count_if(records.begin(), records.end(), [](const auto &f) { return f.label.has_value(); }));
}

} // namespace

// Right after the user's input the map's own work waits: a layer that
// arrives from elsewhere is handed to the engine at once, but its labels are
// not painted and the map not drawn again until the input's frame has had
// its time; then both come, every label. What the input itself asks (a
// layer added while the click is handled) is drawn with it.
TEST_F(LabelTurns, InputComesBeforeLabelsAndRedrawsForOtherChanges)
{
    QObject target;
    click(target);
    runFor(5); // the click has been handled
    const int before = repaints;
    const uint64_t id = doc.addLayer(labelledPoints(QStringLiteral("Heard"), 30, {}));
    ASSERT_NE(map->engineLayer(id), 0u) << "the layer itself is not held back";
    EXPECT_EQ(records(id).size(), 30u);
    runFor(int(vesk::map::document::InputGrace::kGraceMs) / 2);
    EXPECT_EQ(labelled(records(id)), 0u) << "no label painted while the input is answered";
    EXPECT_EQ(repaints, before) << "no redraw for the new layer while the input is answered";
    EXPECT_TRUE(map->labelsWaiting());
    runFor(int(vesk::map::document::InputGrace::kGraceMs));
    ASSERT_TRUE(settle(id, 30)) << "every label comes once the input has had its frame";
    EXPECT_GT(repaints, before);
    EXPECT_FALSE(map->labelsWaiting());

    // A layer added while a click is handled is the click's own result.
    struct AddsOnPress : QObject {
        std::function<void()> onPress;
        bool event(QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonPress && onPress)
                onPress();
            return QObject::event(event);
        }
    } button;
    uint64_t own = 0;
    int atPress = -1;
    button.onPress = [&] {
        atPress = repaints;
        own = doc.addLayer(labelledPoints(QStringLiteral("Clicked"), 1, {}));
        EXPECT_GT(repaints, atPress) << "the click's own layer is drawn at once";
    };
    runFor(int(vesk::map::document::InputGrace::kGraceMs) + 20);
    click(button);
    ASSERT_NE(own, 0u);
    EXPECT_NE(map->engineLayer(own), 0u);
}

// Input that keeps coming (a user typing) holds the map's work back only for
// a while: labels of a layer heard meanwhile are painted and the map drawn
// again while the clicks still come, not only once they stop.
TEST_F(LabelTurns, InputThatKeepsComingHoldsTheMapBackForAWhileOnly)
{
    QObject target;
    click(target);
    runFor(5);
    const int before = repaints;
    const uint64_t id = doc.addLayer(labelledPoints(QStringLiteral("Typed"), 20, {}));
    QElapsedTimer typing;
    typing.start();
    bool labelledWhileTyping = false;
    while (typing.elapsed() < vesk::map::document::InputGrace::kMostHeldMs + 600) {
        click(target);
        runFor(40);
        if (labelled(records(id)) == 20u) {
            labelledWhileTyping = true;
            break;
        }
    }
    EXPECT_TRUE(labelledWhileTyping) << "the labels waited for the input to stop";
    EXPECT_GT(typing.elapsed(), vesk::map::document::InputGrace::kMostHeldMs / 2) << "held back at first";
    EXPECT_GT(repaints, before);
}

// A layer of the places near the view, made again as the view moves over
// many places: the label images it no longer carries go beyond the idle
// bound (the longest idle first), none that a record names goes, and a
// label shown again is painted as it was.
TEST_F(LabelTurns, IdleLabelsBeyondTheBoundGoAndComeBackAlike)
{
    constexpr int kPlaces = 12;
    constexpr int kViews = 60;
    const auto placesOf = [](int v) {
        std::vector<vesk::gis::Feature> features;
        for (int k = 0; k < kPlaces; ++k)
            features.push_back({k + 1,
                                vesk::gis::makePoint(v + 0.01 * k, 0),
                                {QStringLiteral("Place %1-%2").arg(v).arg(k).toStdString(), std::string()}});
        return features;
    };
    GisLayer layer = labelledPoints(QStringLiteral("Places"), 0, {});
    layer.features.features = placesOf(0);
    // A glyph's first outline may differ by a fraction of a pixel from
    // later ones in the font engine: the first view's texts are painted
    // once before.
    for (const vesk::gis::Feature &f : layer.features.features) {
        QFont font;
        font.setPixelSize(layer.style.labelSize);
        font.setWeight(QFont::Bold);
        vesk::map::document::labelSprite(QString::fromStdString(vesk::gis::valueToText(f.values[0], -1)), layer.style, ratio,
                                         font, layer.style.size * 0.5 + 2.0);
    }
    // A second layer's labels are carried all along and never go.
    const uint64_t steady = doc.addLayer(labelledPoints(QStringLiteral("Steady"), 5, {}));
    const uint64_t id = doc.addLayer(layer);
    ASSERT_TRUE(settle(id, kPlaces) && settle(steady, 5));
    const auto labelImages = [&](uint64_t docId) {
        std::vector<vesk::map::engine::MapIcon> images;
        for (const auto &record : records(docId))
            if (record.label)
                images.push_back(icon(record.label->icon));
        return images;
    };
    const std::vector<vesk::map::engine::MapIcon> firstImages = labelImages(id);
    const auto steadyIcons = [&] {
        std::vector<int> ids;
        for (const auto &record : records(steady))
            ids.push_back(record.label ? record.label->icon : -1);
        return ids;
    };
    const std::vector<int> steadyBefore = steadyIcons();
    std::size_t most = 0;
    for (int v = 1; v < kViews; ++v) {
        SCOPED_TRACE(v);
        doc.replaceFeatures(id, placesOf(v));
        ASSERT_TRUE(settle(id, kPlaces));
        most = std::max(most, map->labelIconsHeld());
        // No record names an image let go.
        for (const uint64_t docId : {id, steady})
            for (const auto &record : records(docId))
                if (record.label)
                    ASSERT_EQ(engine.removedIcons.count(record.label->icon), 0u);
    }
    const std::size_t bound = kPlaces + 5 + vesk::map::document::GisMap::kIdleLabelIcons;
    EXPECT_GT(std::size_t(kViews * kPlaces), 2 * bound) << "the tour shows more labels than are kept";
    EXPECT_LE(most, bound);
    EXPECT_EQ(steadyIcons(), steadyBefore);
    // The first views' labels went, the last ones' stayed.
    const std::vector<int> lastIcons = [&] {
        std::vector<int> ids;
        for (const auto &record : records(id))
            ids.push_back(record.label->icon);
        return ids;
    }();
    const std::size_t removed = engine.removedIcons.size();
    EXPECT_GE(removed, std::size_t(kViews * kPlaces) - bound);
    doc.replaceFeatures(id, placesOf(kViews - 1));
    ASSERT_TRUE(settle(id, kPlaces));
    for (std::size_t k = 0; k < lastIcons.size(); ++k)
        EXPECT_EQ(records(id)[k].label->icon, lastIcons[k]) << "kept, not painted again";
    doc.replaceFeatures(id, placesOf(0));
    ASSERT_TRUE(settle(id, kPlaces));
    const std::vector<vesk::map::engine::MapIcon> again = labelImages(id);
    ASSERT_EQ(again.size(), firstImages.size());
    for (std::size_t k = 0; k < again.size(); ++k)
        EXPECT_TRUE(sameImage(again[k], firstImages[k])) << k;
    EXPECT_EQ(engine.removedIcons.size(), removed + kPlaces) << "as many idle ones go as were painted anew";
    // The layer removed, its labels are idle and go in their turn.
    doc.removeLayer(id);
    EXPECT_LE(map->labelIconsHeld(), 5 + vesk::map::document::GisMap::kIdleLabelIcons);
}
