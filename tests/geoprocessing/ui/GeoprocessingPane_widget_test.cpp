// The geoprocessing pane: the tool browser, the forms built from the tool
// descriptions, and runs on the pool thread with their outcome.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeWidget>

#include <atomic>
#include <numeric>

#include "geoprocessing/tools/ApplyToolOutput.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "gis/document/GisDocument.h"
#include "tests/geoprocessing/tools/HeightsEngine.h"
#include "tests/geoprocessing/tools/ToolFixtures.h"
#include "tests/support/EventLoopWait.h"

using namespace vesk::geoprocessing::tools;
using namespace vesk::gis::document;
using vesk::gis::FeatureSet;

// Drives the geoprocessing pane as a user would, through its widgets, and checks what it shows and
// what it hands to its host. The browser tests filter and open tools, and the form tests compare
// the widgets with the tool descriptions and the document. The run tests start a tool on a pool
// thread, let the event loop run until the pane is idle, and then read the status, the notes and
// the output. Layers are copied when a run starts, so several tests change the document or close
// the pane in between. Terrain tests also pin that a run is finished before its engine may be
// destroyed.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
// The overload belongs in QString's own namespace, where googletest looks for it when it prints a
// failed comparison.
QT_END_NAMESPACE

namespace {

// Adds a set of features as a layer and returns the id the document gave it. An empty name stands
// for the set's own name, which has to be read before the set is moved away.
uint64_t addLayer(GisDocument &doc, FeatureSet set, const QString &name = {})
{
    GisLayer layer;
    layer.name = name.isEmpty() ? QString::fromStdString(set.name) : name;
    layer.features = std::move(set);
    return doc.addLayer(std::move(layer));
}

// Collects the tool ids in the order shown, header by header. It does not ask whether a row is
// hidden, so it relies on the filter taking rows that do not match out of the tree.
QStringList shownTools(QTreeWidget *list)
{
    QStringList ids;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *h = list->topLevelItem(i);
        for (int c = 0; c < h->childCount(); ++c)
            ids << h->child(c)->data(0, Qt::UserRole + 1).toString();
    }
    return ids;
}

// Reads the visible texts, so it also covers additions such as the count of selected features.
QStringList items(QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Finds the form's widget for a parameter. A widget of another type gives null. The pointer is
// good until the form is rebuilt, for example by opening a tool.
template <typename T>
T *input(vesk::geoprocessing::ui::GeoprocessingPane &pane, const char *key)
{
    return qobject_cast<T *>(pane.inputWidget(QString::fromLatin1(key)));
}

// Lets events be handled until the run is over and gives up after 20 seconds. Blocking the thread
// instead would not do, since the pane takes in the outcome on this thread.
bool waitIdle(vesk::geoprocessing::ui::GeoprocessingPane &pane)
{
    return vesk::test::waitUntil([&] { return !pane.isRunning(); }, 20000);
}

} // namespace

TEST(GeoprocessingBrowser, ListsFiltersAndOpens)
{
    GisDocument doc;
    vesk::geoprocessing::ui::GeoprocessingPane pane(&doc);
    QTreeWidget *list = pane.toolList();
    // The loop below reads six headers by index, so a different number has to end the test here.
    ASSERT_EQ(list->topLevelItemCount(), 6);
    QStringList headers;
    for (int i = 0; i < 6; ++i) {
        headers << list->topLevelItem(i)->text(0);
        EXPECT_TRUE(list->topLevelItem(i)->isExpanded());
        // Headers are enabled but cannot be selected, so the selection in the list can rest on
        // tools alone.
        EXPECT_EQ(list->topLevelItem(i)->flags(), Qt::ItemIsEnabled);
    }
    EXPECT_EQ(headers, QStringList({"OVERLAY", "GEOMETRY", "CREATE", "TERRAIN", "DENSITY", "SELECTION"}));
    QStringList all;
    for (const vesk::geoprocessing::tools::ToolSpec &t : vesk::geoprocessing::tools::toolRegistry())
        all << t.id;
    // The tree goes through category after category and still matches the registry's order. The
    // registry therefore has to keep tools of one category together, in the order of the headers.
    EXPECT_EQ(shownTools(list), all);
    EXPECT_EQ(list->topLevelItem(0)->child(0)->toolTip(0), vesk::geoprocessing::tools::findTool("buffer")->description);

    pane.searchBox()->setText("slope");
    const QStringList slope = shownTools(list);
    pane.searchBox()->setText("SLOPE");
    EXPECT_EQ(shownTools(list), slope);
    EXPECT_TRUE(slope.contains("slope"));

    // Computes the expected list from the registry by the same three places the filter looks at:
    // category, title and description. A new tool that mentions terrain is then covered without a
    // change here.
    pane.searchBox()->setText("terrain");
    QStringList expected;
    for (const vesk::geoprocessing::tools::ToolSpec &t : vesk::geoprocessing::tools::toolRegistry())
        if (t.category == "Terrain" || t.title.contains("terrain", Qt::CaseInsensitive) ||
            t.description.contains("terrain", Qt::CaseInsensitive))
            expected << t.id;
    EXPECT_EQ(shownTools(list), expected);
    // Guards against an expected list that is empty or too short, with which the comparison above
    // would say little.
    EXPECT_TRUE(expected.contains("roughness") && expected.contains("cutfill"));

    // Not trimmed: "hull " matches fewer than "hull".
    pane.searchBox()->setText("hull");
    EXPECT_EQ(shownTools(list), QStringList({"convexhull", "concavehull"}));
    pane.searchBox()->setText("hull ");
    EXPECT_TRUE(shownTools(list).isEmpty());

    pane.searchBox()->setText("zzzz");
    // A header without matches is hidden rather than removed, so all six can still be reached by
    // index.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(list->topLevelItem(i)->isHidden());
    // With no tool shown, Enter must leave the pane on the list, which is page 0. The form is page
    // 1.
    QTest::keyClick(pane.searchBox(), Qt::Key_Return);
    EXPECT_EQ(pane.currentPage(), 0);
    EXPECT_EQ(pane.currentTool(), nullptr);

    // Enter opens the first tool shown.
    pane.searchBox()->setText("points");
    QTest::keyClick(pane.searchBox(), Qt::Key_Return);
    EXPECT_EQ(pane.currentPage(), 1);
    EXPECT_EQ(pane.currentTool()->id, shownTools(list).front());

    // Back to the list with the filter still there; unknown ids change nothing.
    pane.backButton()->click();
    EXPECT_EQ(pane.currentPage(), 0);
    EXPECT_EQ(pane.searchBox()->text(), QStringLiteral("points"));
    // Ids are compared with case, so "Buffer" is not "buffer" and the list stays.
    pane.openTool("Buffer");
    EXPECT_EQ(pane.currentPage(), 0);
    pane.openTool("tint");
    // An unknown id does not close the tool that is open: tint stays in front.
    pane.openTool("nothing");
    EXPECT_EQ(pane.currentPage(), 1);
    EXPECT_EQ(pane.currentTool()->id, QStringLiteral("tint"));
    EXPECT_EQ(pane.titleLabel()->text(), QStringLiteral("Elevation Tint"));
    // A tool that reads heights gets a sentence added to its description. Clip, next, reads none
    // and shows its description unchanged.
    EXPECT_EQ(pane.descriptionLabel()->text(),
              vesk::geoprocessing::tools::findTool("tint")->description + "  Heights come from the terrain the globe stands on.");
    pane.openTool("clip");
    EXPECT_EQ(pane.descriptionLabel()->text(), vesk::geoprocessing::tools::findTool("clip")->description);

    // A click on a header opens nothing.
    pane.showBrowser();
    pane.searchBox()->clear();
    // The signal is sent by hand, which reaches the pane's handler without a visible window or
    // real mouse positions.
    emit list->itemClicked(list->topLevelItem(1), 0);
    EXPECT_EQ(pane.currentPage(), 0);
    // With the filter cleared the full list is back, and the third tool under the second header is
    // the centroids.
    emit list->itemClicked(list->topLevelItem(1)->child(2), 0);
    EXPECT_EQ(pane.currentTool()->id, QStringLiteral("centroids"));
}

// Opens each registered tool and compares its widgets with the parameter descriptions, so a tool
// added to the registry is checked without new test code.
TEST(GeoprocessingForm, EveryDescriptionBuildsItsForm)
{
    GisDocument doc;
    addLayer(doc, vesk::test::pointLayer());
    addLayer(doc, vesk::test::lineLayer());
    addLayer(doc, vesk::test::areaLayer());
    // A fourth layer with fields but no features. Choosers that accept any kind of layer have to
    // list it too.
    FeatureSet table;
    table.name = "table";
    table.fields = {{"n", vesk::gis::FieldType::Integer}};
    addLayer(doc, table);
    vesk::geoprocessing::ui::GeoprocessingPane pane(&doc);
    for (const vesk::geoprocessing::tools::ToolSpec &tool : vesk::geoprocessing::tools::toolRegistry()) {
        // Adds the tool's id to each failure inside the loop, and the parameter's key below does
        // the same. Without them a failure would not tell which form it came from.
        SCOPED_TRACE(tool.id.toStdString());
        pane.openTool(tool.id);
        for (const vesk::geoprocessing::tools::ToolParam &p : tool.params) {
            SCOPED_TRACE(p.key.toStdString());
            QWidget *w = pane.inputWidget(p.key);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->toolTip(), p.hint);
            switch (p.kind) {
            case vesk::geoprocessing::tools::ToolParamKind::Layer: {
                auto *box = qobject_cast<QComboBox *>(w);
                ASSERT_NE(box, nullptr);
                // An optional layer starts on the entry for none. A required one has no such
                // entry, so at least one real layer has to be listed.
                if (p.optional) {
                    EXPECT_EQ(box->itemText(0), p.noneText);
                    EXPECT_EQ(box->currentIndex(), 0);
                } else {
                    EXPECT_GT(box->count(), 0);
                }
                for (int i = 0; i < box->count(); ++i) {
                    const quint64 id = box->itemData(i, Qt::UserRole).toULongLong();
                    // The entry for none carries the id 0 and has no layer to look up.
                    if (id == 0)
                        continue;
                    const auto kind = doc.layerConst(id)->features.kind;
                    EXPECT_TRUE(p.geometryKinds.empty() ||
                                std::find(p.geometryKinds.begin(), p.geometryKinds.end(), kind) != p.geometryKinds.end());
                }
                // The document holds one layer of each geometry kind. A chooser limited to some
                // kinds therefore lists as many layers as kinds, and an unlimited one lists four
                // with the table.
                EXPECT_EQ(box->count() - (p.optional ? 1 : 0), p.geometryKinds.empty() ? 4 : int(p.geometryKinds.size()));
                break;
            }
            case vesk::geoprocessing::tools::ToolParamKind::Field: {
                auto *box = qobject_cast<QComboBox *>(w);
                ASSERT_NE(box, nullptr);
                // A field chooser depends on the layer chosen in another parameter, which the
                // description names by its key.
                auto *layerBox = input<QComboBox>(pane, p.layerKey.toLatin1().constData());
                const GisLayer *layer = doc.layerConst(layerBox->currentData(Qt::UserRole).toULongLong());
                QStringList expected;
                if (p.optional)
                    expected << "(none)";
                for (const auto &f : layer->features.fields)
                    if (!p.numericOnly || f.type == vesk::gis::FieldType::Integer || f.type == vesk::gis::FieldType::Double)
                        expected << QString::fromStdString(f.name);
                EXPECT_EQ(items(box), expected);
                // With no suitable field the box is empty and Qt reports -1 as its index.
                EXPECT_EQ(box->currentIndex(), expected.isEmpty() ? -1 : 0);
                break;
            }
            case vesk::geoprocessing::tools::ToolParamKind::Real: {
                auto *spin = qobject_cast<QDoubleSpinBox *>(w);
                ASSERT_NE(spin, nullptr);
                EXPECT_EQ(spin->minimum(), p.minimum);
                EXPECT_EQ(spin->maximum(), p.maximum);
                EXPECT_EQ(spin->decimals(), p.decimals);
                EXPECT_EQ(spin->value(), p.defaultValue);
                EXPECT_EQ(spin->suffix(), p.unit);
                break;
            }
            case vesk::geoprocessing::tools::ToolParamKind::Integer: {
                auto *spin = qobject_cast<QSpinBox *>(w);
                ASSERT_NE(spin, nullptr);
                EXPECT_EQ(spin->minimum(), int(p.minimum));
                EXPECT_EQ(spin->maximum(), int(p.maximum));
                EXPECT_EQ(spin->value(), int(p.defaultValue));
                break;
            }
            case vesk::geoprocessing::tools::ToolParamKind::Choice: {
                auto *box = qobject_cast<QComboBox *>(w);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(items(box), p.choices);
                // The default of a choice is stored as a number in the same member as that of a
                // real parameter, and is the position in the list.
                EXPECT_EQ(box->currentIndex(), int(p.defaultValue));
                break;
            }
            case vesk::geoprocessing::tools::ToolParamKind::Bool: {
                auto *check = qobject_cast<QCheckBox *>(w);
                ASSERT_NE(check, nullptr);
                EXPECT_EQ(check->text(), p.label);
                EXPECT_EQ(check->isChecked(), p.defaultChecked);
                break;
            }
            case vesk::geoprocessing::tools::ToolParamKind::Text: {
                auto *edit = qobject_cast<QLineEdit *>(w);
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->text(), p.defaultText);
                EXPECT_EQ(edit->placeholderText(), p.hint);
                break;
            }
            case vesk::geoprocessing::tools::ToolParamKind::Point: {
                // This input is made of several widgets, so the tooltip is on the container and
                // the text field has to be found by its object name.
                auto *edit = w->findChild<QLineEdit *>("value");
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->placeholderText(), QStringLiteral("lat, lon · UTM · MGRS"));
                EXPECT_NE(w->findChild<QToolButton *>(), nullptr);
                break;
            }
            }
        }
        // With one layer of each kind present no required chooser is empty, so there is no reason
        // to block a run.
        EXPECT_TRUE(pane.runButton()->isEnabled());
    }
}

TEST(GeoprocessingForm, ChoosersFollowTheDocument)
{
    GisDocument doc;
    const uint64_t pts = addLayer(doc, vesk::test::pointLayer());
    const uint64_t zones = addLayer(doc, vesk::test::areaLayer());
    addLayer(doc, vesk::test::lineLayer());
    // The raster is given the polygon kind on purpose: the kind alone would let it into the
    // choosers for areas, so what keeps it out is that it has a raster.
    GisLayer raster;
    raster.name = "picture";
    raster.features.kind = vesk::gis::GeometryKind::Polygon;
    raster.raster = LayerRaster{};
    doc.addLayer(std::move(raster));
    const uint64_t fields = addLayer(doc, vesk::test::otherAreaLayer());
    // Both areas are selected, which the chooser shows as a count behind the name.
    doc.setSelection(zones, {0, 1});
    doc.renameLayer(fields, "fields"); // refills with the new selection count

    vesk::geoprocessing::ui::GeoprocessingPane pane(&doc);
    pane.openTool("union");
    auto *a = input<QComboBox>(pane, "a");
    auto *b = input<QComboBox>(pane, "b");
    // Areas only, top first, rasters left out; the active layer is chosen.
    EXPECT_EQ(items(a), QStringList({"fields", "zones  (2 selected)"}));
    EXPECT_EQ(a->currentText(), QStringLiteral("fields"));
    // Moves the second chooser to the zones, so the two choosers differ when the list changes
    // below.
    b->setCurrentIndex(1);
    doc.setActive(pts);
    // Removing the layer shifts the zones from position 1 to 0. The second chooser must still hold
    // the same layer, so the choice is kept by id and not by position.
    doc.removeLayer(fields);
    EXPECT_EQ(items(a), QStringList({"zones  (2 selected)"}));
    EXPECT_EQ(b->currentData(Qt::UserRole).toULongLong(), zones);

    // Fields follow their layer and keep a name both layers have.
    pane.openTool("summary");
    auto *layer = input<QComboBox>(pane, "input");
    auto *field = input<QComboBox>(pane, "field");
    EXPECT_EQ(layer->currentData(Qt::UserRole).toULongLong(), pts);
    EXPECT_EQ(items(field), QStringList({"name", "value", "pop"}));
    // Looks the layer up by the id in the item data, because its position in the list depends on
    // the order of the layers.
    layer->setCurrentIndex(layer->findData(quint64(zones), Qt::UserRole));
    EXPECT_EQ(items(field), QStringList({"name"}));
    EXPECT_EQ(field->currentText(), QStringLiteral("name"));

    pane.openTool("density");
    auto *weight = input<QComboBox>(pane, "weight");
    // The weight has to be a number, so the text field "name" is missing here. Being optional, the
    // list starts with an entry for none.
    EXPECT_EQ(items(weight), QStringList({"(none)", "value", "pop"}));
    EXPECT_EQ(weight->currentIndex(), 0);

    // Nothing to choose: Run disabled with a reason, enabled when a layer comes.
    GisDocument empty;
    vesk::geoprocessing::ui::GeoprocessingPane bare(&empty);
    bare.openTool("delaunay");
    // The points are required and the document is empty, so the button is off and the status says
    // why.
    EXPECT_FALSE(bare.runButton()->isEnabled());
    EXPECT_EQ(bare.statusLabel()->text(), QStringLiteral("Add a layer of the kind this tool needs first."));
    // Starting a run directly goes past the disabled button. The run has its own check, which
    // names the missing parameter and starts nothing.
    bare.runTool();
    EXPECT_EQ(bare.statusLabel()->text(), QStringLiteral("Choose the points."));
    EXPECT_FALSE(bare.isRunning());
    // The pane follows the document, so adding points is enough to enable the button without
    // opening the tool again.
    addLayer(empty, vesk::test::pointLayer());
    EXPECT_TRUE(bare.runButton()->isEnabled());
    // The grid covers the view without any layer.
    bare.openTool("grid");
    // The extent layer of the grid is optional, so an empty choice does not block it.
    EXPECT_TRUE(bare.runButton()->isEnabled());
}

TEST(GeoprocessingForm, PointPicking)
{
    GisDocument doc;
    vesk::geoprocessing::ui::GeoprocessingPane pane(&doc);
    pane.openTool("rings");
    QWidget *holder = pane.inputWidget("centre");
    auto *pick = holder->findChild<QToolButton *>();
    pick->click(); // no picking service: nothing happens
    QString hint;
    std::function<void(const vesk::gis::Coord &)> done;
    // Keeps the callback instead of calling it, so the test can answer at a moment of its
    // choosing, even after the form has gone.
    pane.pickPoint = [&](const QString &h, std::function<void(const vesk::gis::Coord &)> cb) {
        hint = h;
        done = std::move(cb);
    };
    pick->click();
    EXPECT_EQ(hint, QStringLiteral("Center: click the map"));
    // The coordinate is given as longitude, then latitude, while the field shows latitude first
    // with six decimals: 47.1234564 becomes 47.123456.
    done({8.654321, 47.1234564});
    EXPECT_EQ(holder->findChild<QLineEdit *>("value")->text(), QStringLiteral("47.123456, 8.654321"));
    // Asks for a second point, which replaces the stored callback. The answer is held back until
    // the form has been rebuilt.
    pick->click();
    pane.openTool("rings"); // rebuilt: the late answer is dropped
    // Widgets given to deleteLater are destroyed when the event loop gets to them. Sending those
    // events here makes sure the old field is gone before the late answer comes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    done({1, 2});
    // The widgets fetched earlier belong to the old form, so the new one has to be asked for its
    // field again.
    EXPECT_TRUE(pane.inputWidget("centre")->findChild<QLineEdit *>("value")->text().isEmpty());
}

TEST(GeoprocessingRun, RunsHandOverAndReport)
{
    GisDocument doc;
    const uint64_t pts = addLayer(doc, vesk::test::pointLayer());
    vesk::geoprocessing::ui::GeoprocessingPaneServices services;
    services.document = &doc;
    std::atomic<qint64> now{1000};
    // The clock moves on by 750 ms with each reading. One reading at the start of a run and one at
    // the end make 0.75 s, shown as 0.8 s; a further reading in between would change the text.
    services.clockMs = [&] { return now += 750; };
    std::vector<std::pair<QString, vesk::geoprocessing::tools::ToolOutput>> received;
    // Stands in for the host: it stores the tool's id with the output, so the tests can count the
    // deliveries as well as look into them.
    services.addOutput = [&](const vesk::geoprocessing::tools::ToolSpec &t, vesk::geoprocessing::tools::ToolOutput out) {
        received.emplace_back(t.id, std::move(out));
    };
    vesk::geoprocessing::ui::GeoprocessingPane pane(services);

    pane.openTool("buffer");
    pane.runTool();
    // The outcome is handled by the event loop, which has not run since the start. The pane is
    // therefore still busy here, however fast the tool was.
    EXPECT_TRUE(pane.isRunning());
    EXPECT_FALSE(pane.runButton()->isEnabled());
    EXPECT_EQ(pane.statusLabel()->text(), QStringLiteral("Running Buffer…"));
    pane.runTool(); // ignored while running
    // The source changes after the copy was taken: the result does not.
    std::vector<uint64_t> allButFirst(doc.layer(pts)->features.features.size() - 1);
    std::iota(allButFirst.begin(), allButFirst.end(), uint64_t(1));
    doc.removeFeatures(pts, std::move(allButFirst));
    ASSERT_TRUE(waitIdle(pane));
    // One delivery although the tool was started twice: the second call was ignored, not queued.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, QStringLiteral("buffer"));
    EXPECT_EQ(received[0].second.layers.at(0).features.size(), 5u);
    // The output tells which document layer each input came from, by the parameter's key.
    EXPECT_EQ(received[0].second.layerIds.at("input"), pts);
    // The number of features is added to the time because the run made a layer.
    EXPECT_EQ(pane.statusLabel()->text(), QStringLiteral("Done in 0.8 s  ·  5 features"));
    EXPECT_TRUE(pane.runButton()->isEnabled());

    // Errors are shown escaped and in colour, and nothing reaches the host.
    pane.openTool("rings");
    pane.inputWidget("centre")->findChild<QLineEdit *>("value")->setText("<b>&");
    pane.runTool();
    ASSERT_TRUE(waitIdle(pane));
    // The status label shows rich text, so an error is wrapped in a coloured span. The count below
    // is still 1, as failed runs are not handed over.
    EXPECT_EQ(pane.statusLabel()->text(), QStringLiteral("<span style='color:#b96a6a'>the center is not a coordinate</span>"));
    EXPECT_EQ(received.size(), 1u);
    pane.openTool("selattr");
    // The text contains markup and a %1. If the error repeats it, the angle bracket has to be
    // escaped and the %1 must not be filled in as a placeholder.
    input<QLineEdit>(pane, "where")->setText("name = '<%1&>'x");
    pane.runTool();
    ASSERT_TRUE(waitIdle(pane));
    EXPECT_TRUE(pane.statusLabel()->text().startsWith("<span style='color:#b96a6a'>"));
    EXPECT_FALSE(pane.statusLabel()->text().contains("<%1"));

    // Notes go to the notes box; a run without layers shows the time alone.
    input<QLineEdit>(pane, "where")->setText("name = 'p1'");
    pane.runTool();
    ASSERT_TRUE(waitIdle(pane));
    // A selection makes no layer, so the number of features is left out.
    EXPECT_EQ(pane.statusLabel()->text(), QStringLiteral("Done in 0.8 s"));
    EXPECT_FALSE(pane.notesBox()->isHidden());
    EXPECT_EQ(pane.notesBox()->toPlainText(), QStringLiteral("1 features selected"));
    // The output is handed over even without layers, since the host has to apply the selection.
    EXPECT_EQ(received.back().second.selections.at("input"), std::vector<size_t>{0});
    // Opening a tool again clears status and notes.
    pane.openTool("selattr");
    EXPECT_TRUE(pane.notesBox()->isHidden());
    EXPECT_TRUE(pane.statusLabel()->text().isEmpty());
}

TEST(GeoprocessingRun, SelectionOfALayerChangedDuringTheRunIsNotApplied)
{
    GisDocument doc;
    const uint64_t pts = addLayer(doc, vesk::test::pointLayer(), "posts");
    std::vector<vesk::geoprocessing::tools::ToolOutput> received;
    vesk::geoprocessing::ui::GeoprocessingPane pane(&doc);
    pane.addOutput = [&](const vesk::geoprocessing::tools::ToolSpec &, vesk::geoprocessing::tools::ToolOutput out) {
        received.push_back(std::move(out));
    };
    pane.openTool("selattr");
    input<QLineEdit>(pane, "where")->setText("value > 2");
    pane.runTool();
    // Puts the same geometry back. The shape does not change, but the edit counts as one, so the
    // check goes by changes to the layer and not by comparing contents.
    doc.setGeometry(pts, 0, doc.layer(pts)->features.features[0].geometry); // before the result comes back
    ASSERT_TRUE(waitIdle(pane));
    ASSERT_EQ(received.size(), 1u);
    // The output still arrives, with its selections taken out. They are positions in the feature
    // list and may not fit the layer any more.
    EXPECT_TRUE(received[0].selections.empty());
    EXPECT_EQ(pane.notesBox()->toPlainText(),
              QStringLiteral("3 features selected\nThe selection was not applied: posts changed during the run."));
    // Unchanged: applied.
    pane.runTool();
    ASSERT_TRUE(waitIdle(pane));
    EXPECT_EQ(received.at(1).selections.at("input"), (std::vector<size_t>{2, 3, 4}));
}

TEST(GeoprocessingRun, ClosedPaneMissingEngineAndNoView)
{
    GisDocument doc;
    addLayer(doc, vesk::test::areaLayer());
    int received = 0;
    // Closed during a run: no crash, nothing handed over.
    {
        // Created on the heap, so the test can destroy it in the middle of a run.
        auto *pane = new vesk::geoprocessing::ui::GeoprocessingPane(&doc);
        pane->addOutput = [&](const vesk::geoprocessing::tools::ToolSpec &, vesk::geoprocessing::tools::ToolOutput) {
            ++received;
        };
        pane->openTool("buffer");
        pane->runTool();
        delete pane;
    }
    // The worker may still be busy after the pane is gone. Once it has finished, the events are
    // handled, so a result on its way would have to arrive before the counter is read.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);

    vesk::geoprocessing::ui::GeoprocessingPane pane(&doc);
    pane.addOutput = [&](const vesk::geoprocessing::tools::ToolSpec &, vesk::geoprocessing::tools::ToolOutput) { ++received; };
    pane.openTool("slope");
    // Gives the run a view, so the missing engine is what stops it and not the missing ground.
    pane.viewExtent = [] { return std::optional<vesk::gis::Bounds>(vesk::test::areaLayer().bounds()); };
    pane.runTool();
    ASSERT_TRUE(waitIdle(pane));
    // The brackets in the searched text are those of the span around the message, so the message
    // has to match as a whole.
    EXPECT_TRUE(pane.statusLabel()->text().contains(">no elevation is available<"));
    pane.openTool("zonal");
    pane.runTool();
    ASSERT_TRUE(waitIdle(pane));
    EXPECT_TRUE(pane.statusLabel()->text().contains(">no elevation is available<"));
    // Without a way to ask for the view, and with the extent layer left at none, the grid has
    // nothing to cover.
    pane.viewExtent = nullptr;
    pane.openTool("grid");
    pane.runTool();
    ASSERT_TRUE(waitIdle(pane));
    EXPECT_TRUE(pane.statusLabel()->text().contains(">there is no area to cover<"));
    // Covers the three failed runs as well as the closed pane: none of them reached the host.
    EXPECT_EQ(received, 0);

    // The document gone before the pane: nothing to choose, no crash.
    auto gone = std::make_unique<GisDocument>();
    addLayer(*gone, vesk::test::pointLayer());
    vesk::geoprocessing::ui::GeoprocessingPane orphan(gone.get());
    orphan.openTool("centroids");
    // The pane holds a pointer to the document, which is destroyed first here. The pane has to
    // notice, so the run finds no layer and asks for one.
    gone.reset();
    orphan.runTool();
    EXPECT_EQ(orphan.statusLabel()->text(), QStringLiteral("Choose the input layer."));
    EXPECT_FALSE(orphan.isRunning());
}

// The worker reads from an engine it does not own. Both ways of parting from it, closing the pane
// and releasing the engine, have to wait for the run to end.
TEST(GeoprocessingRun, ATerrainRunNeverOutlivesTheEngine)
{
    GisDocument doc;
    addLayer(doc, vesk::test::areaLayer());
    for (const bool closePane : {true, false}) {
        SCOPED_TRACE(closePane);
        auto engine = std::make_unique<vesk::test::HeightsEngine>();
        engine->height = [](double, double) { return 50.0f; };
        // Slows the engine down, so the run is still under way when the pane is closed or the
        // engine released.
        engine->delayMs = 150;
        auto *pane = new vesk::geoprocessing::ui::GeoprocessingPane(&doc);
        pane->engine = engine.get();
        pane->openTool("zonal");
        pane->runTool();
        // Waits until the worker has asked for heights. Without this the run might not have
        // reached the engine yet, and the test would show nothing.
        ASSERT_TRUE(vesk::test::waitUntil([&] { return !engine->requests().empty(); }, 30000));
        if (closePane)
            delete pane;
        else
            pane->releaseEngine();
        // The run is over before the engine may go.
        EXPECT_EQ(engine->active.load(), 0);
        // There are two areas and one request for each. The run was thus allowed to finish and not
        // broken off after the first.
        EXPECT_EQ(engine->requests().size(), 2u);
        // Destroys the engine before the result is taken in, so what follows in the pane must not
        // touch it.
        engine.reset();
        // In the other case the pane is already deleted, so it may be looked at just here.
        if (!closePane) {
            EXPECT_EQ(pane->engine, nullptr);
            ASSERT_TRUE(waitIdle(*pane));
            // Releasing the engine does not discard the run: its result is still reported as
            // finished.
            EXPECT_TRUE(pane->statusLabel()->text().startsWith("Done in"));
            delete pane;
        }
    }
}

TEST(GeoprocessingRun, ResultsReachTheDocument)
{
    GisDocument doc;
    addLayer(doc, vesk::test::areaLayer());
    vesk::test::HeightsEngine engine;
    // A slanted plane, 20,000 m per degree of longitude and 5,000 m per degree of latitude, gives
    // the slope a value and leaves ground above and below each area's mean.
    engine.height = [](double lon, double lat) { return float((lon - 10.0) * 20000.0 + (lat - 50.0) * 5000.0); };
    vesk::geoprocessing::ui::GeoprocessingPaneServices services;
    services.document = &doc;
    services.engine = &engine;
    services.viewExtent = [] { return std::optional<vesk::gis::Bounds>(vesk::test::areaLayer().bounds()); };
    QStringList notices;
    // Passes the output to the function that writes it into the document, so the path from the
    // form to the finished layer is covered in one go.
    services.addOutput = [&](const vesk::geoprocessing::tools::ToolSpec &tool, vesk::geoprocessing::tools::ToolOutput out) {
        notices << applyToolOutput(doc, tool, std::move(out)).logLine;
    };
    vesk::geoprocessing::ui::GeoprocessingPane pane(services);
    pane.openTool("slope");
    pane.runTool();
    // Each run has to end before the next one starts, because a start during a run is ignored.
    ASSERT_TRUE(waitIdle(pane));
    pane.openTool("centroids");
    pane.runTool();
    ASSERT_TRUE(waitIdle(pane));
    // By now the document also holds the slope raster and the centroids. Neither fits the choice
    // of areas, so the input is the original zones again.
    pane.openTool("cutfill");
    pane.runTool();
    ASSERT_TRUE(waitIdle(pane));
    // The newest layer comes first, so the order is the reverse of the runs. With the original
    // layer there are four.
    const auto layers = doc.layersTopFirstConst();
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_EQ(layers[0]->name, QStringLiteral("zones cut fill"));
    EXPECT_EQ(layers[1]->name, QStringLiteral("zones centroids"));
    EXPECT_EQ(layers[2]->name, QStringLiteral("Slope"));
    // The slope arrives as a layer with a raster, 512 pixels wide at the default resolution.
    ASSERT_TRUE(layers[2]->raster);
    EXPECT_EQ(layers[2]->raster->width, 512);
    EXPECT_EQ(notices.size(), 3);
    EXPECT_EQ(notices[0], QStringLiteral("Slope finished"));
    // A tool with a message has it added after "finished:", while the slope, which has none, ends
    // with the plain word.
    EXPECT_TRUE(notices[2].startsWith(QStringLiteral("Cut and Fill finished: Cut "))) << notices[2].toStdString();
}
