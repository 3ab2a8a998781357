// The attribute table pane: the layer box, the selection kept the same in
// the table and the document both ways, WHERE-clause filters, the
// selected-only view, field and feature commands and the count label.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolButton>

#include "app/workbench/panes/AttributeTable.h"
#include "gis/document/AttributeModel.h"
#include "gis/document/GisDocument.h"

using namespace vesk::app::workbench::panes;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
using Indices = std::vector<uint64_t>;

namespace {

vesk::gis::document::GisLayer towns(const QString &name, int count, bool editable = false)
{
    vesk::gis::document::GisLayer layer;
    layer.name = name;
    layer.editable = editable;
    layer.source = editable ? QString() : QStringLiteral("/data/towns.gpkg");
    layer.features.kind = GeometryKind::Point;
    layer.features.fields = {{"name", FieldType::Text}, {"population", FieldType::Integer}};
    for (int i = 0; i < count; ++i)
        layer.features.features.push_back(
            {100 + i, vesk::gis::makePoint(i, i), {std::string(1, char('A' + i % 26)) + std::to_string(i), int64_t(i * 100)}});
    return layer;
}

struct TableFixture : ::testing::Test {
    vesk::gis::document::GisDocument doc;
    uint64_t a = 0, b = 0, raster = 0;
    std::unique_ptr<AttributeTable> table;
    QStringList statuses;
    QString deleteQuestion;
    bool answerDelete = true;

    void SetUp() override
    {
        a = doc.addLayer(towns("Towns", 5));
        vesk::gis::document::GisLayer r;
        r.name = QStringLiteral("Relief");
        r.raster = vesk::gis::document::LayerRaster{};
        raster = doc.addLayer(std::move(r));
        b = doc.addLayer(towns("Drawn", 3, true));
        table = std::make_unique<AttributeTable>(&doc);
        table->setStatus = [this](const QString &text) { statuses << text; };
        table->questions.confirmDelete = [this](QWidget *, const QString &text) {
            deleteQuestion = text;
            return answerDelete;
        };
        table->bringUpToDate(); // read as shown: sorted and selected
    }
    const vesk::gis::document::GisLayer &layer(uint64_t id) { return *doc.layer(id); }
    // The feature indices of the view's selected rows, in view order.
    Indices viewSelection()
    {
        Indices out;
        for (const QModelIndex &i : table->view()->selectionModel()->selectedRows(0))
            out.push_back(table->model()->featureIndexForRow(table->proxy()->mapToSource(i).row()));
        std::sort(out.begin(), out.end());
        return out;
    }
    void selectViewRows(const std::vector<int> &rows)
    {
        QItemSelection selection;
        for (int r : rows)
            selection.select(table->proxy()->index(r, 0), table->proxy()->index(r, 2));
        table->view()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void filter(const QString &text)
    {
        table->filterLine()->setText(text);
        emit table->filterLine()->returnPressed();
    }
};

} // namespace

TEST_F(TableFixture, TheLayerBoxListsVectorLayersTopFirstAndShowsTheTopOne)
{
    ASSERT_EQ(table->layerBox()->count(), 2);
    EXPECT_EQ(table->layerBox()->itemText(0), "Drawn");
    EXPECT_EQ(table->layerBox()->itemText(1), "Towns");
    EXPECT_EQ(table->model()->layerId(), b);
    table->showLayer(raster); // not listed: nothing happens
    EXPECT_EQ(table->model()->layerId(), b);
    table->showLayer(a);
    EXPECT_EQ(table->model()->layerId(), a);
    EXPECT_EQ(table->countLabel()->text(), QStringLiteral("5 of 5  ·  0 selected"));

    // Renaming keeps the shown layer; removing it moves to the top vector layer and keeps the filter text.
    table->filterLine()->setText(QStringLiteral("population > 100"));
    doc.renameLayer(a, QStringLiteral("Villages"));
    EXPECT_EQ(table->model()->layerId(), a);
    EXPECT_EQ(table->layerBox()->currentText(), "Villages");
    doc.removeLayer(a);
    EXPECT_EQ(table->model()->layerId(), b);
    EXPECT_EQ(table->filterLine()->text(), QStringLiteral("population > 100"));
}

TEST_F(TableFixture, SelectionFollowsBothWays)
{
    table->showLayer(a);
    doc.setSelection(a, {1, 3});
    EXPECT_EQ(viewSelection(), (Indices{1, 3}));
    EXPECT_EQ(table->countLabel()->text(), QStringLiteral("5 of 5  ·  2 selected"));
    EXPECT_TRUE(table->deleteButton()->isEnabled());

    // Sorted descending by population, view rows 0 and 1 are features 4 and 3.
    table->view()->sortByColumn(2, Qt::DescendingOrder);
    selectViewRows({0, 1});
    EXPECT_EQ(layer(a).selection, (Indices{3, 4}));

    // Neither a cell edited here nor a change from elsewhere that keeps the
    // layer's fields and features is followed by a reset (which would
    // re-sort every row). The selection stays either way.
    QSignalSpy resets(table->model(), &QAbstractItemModel::modelReset);
    ASSERT_TRUE(table->proxy()->setData(table->proxy()->index(0, 1), QStringLiteral("Renamed")));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(viewSelection(), (Indices{3, 4}));
    doc.setGeometry(a, 0, layer(a).features.features[0].geometry);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(viewSelection(), (Indices{3, 4}));
    // A feature added is.
    doc.addFeature(a, vesk::gis::Feature{200, vesk::gis::makePoint(9, 9), {std::string("Z"), int64_t(50)}});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(viewSelection(), (Indices{3, 4}));
    EXPECT_EQ(std::get<vesk::gis::Text>(layer(a).features.features[4].values[0]), "Renamed");

    // A refused edit reaches the status line and stores nothing.
    EXPECT_FALSE(table->proxy()->setData(table->proxy()->index(0, 2), QStringLiteral("12,5")));
    EXPECT_EQ(std::get<int64_t>(layer(a).features.features[4].values[1]), 400);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.back().contains("12,5"));
}

namespace {

// The feature indices in the order a freshly made proxy sorts the layer by
// `column`: what a reset of the table would show.
Indices freshOrder(vesk::gis::document::GisDocument &doc, uint64_t id, int column, Qt::SortOrder order, const Indices &rows = {})
{
    vesk::gis::document::AttributeModel model(&doc);
    model.setLayer(id);
    if (!rows.empty())
        model.setRows(rows);
    QSortFilterProxyModel proxy;
    proxy.setSortRole(Qt::UserRole);
    proxy.setSourceModel(&model);
    proxy.sort(column, order);
    Indices out;
    for (int r = 0; r < proxy.rowCount(); ++r)
        out.push_back(model.featureIndexForRow(proxy.mapToSource(proxy.index(r, 0)).row()));
    return out;
}

} // namespace

// Values set from elsewhere move only their rows, to the places a full sort
// gives them, in every kind of column and either order; the table is not
// reset, and several changes at once sort every row again.
TEST_F(TableFixture, ValuesChangedElsewhereKeepTheOrderWithoutAReset)
{
    vesk::gis::document::GisLayer mixed = towns("Mixed", 40, true);
    mixed.features.fields.push_back({"score", FieldType::Double});
    for (std::size_t i = 0; i < mixed.features.features.size(); ++i)
        mixed.features.features[i].values.push_back(double(int(i * 7) % 11) / 2.0); // ties
    const uint64_t id = doc.addLayer(std::move(mixed));
    table->showLayer(id);
    QSignalSpy resets(table->model(), &QAbstractItemModel::modelReset);
    const auto shown = [&] {
        Indices out;
        for (int r = 0; r < table->proxy()->rowCount(); ++r)
            out.push_back(table->model()->featureIndexForRow(table->proxy()->mapToSource(table->proxy()->index(r, 0)).row()));
        return out;
    };
    struct Change {
        const char *what;
        int column;
        Qt::SortOrder order;
        uint64_t feature;
        int field;
        vesk::gis::Value value;
    };
    const Change changes[] = {
        {"a number to the top", 2, Qt::AscendingOrder, 17, 1, int64_t(-5)},
        {"a number to the bottom", 2, Qt::AscendingOrder, 3, 1, int64_t(1000000)},
        {"a number into a tie", 3, Qt::DescendingOrder, 8, 2, 2.5},
        {"text to the end", 1, Qt::AscendingOrder, 0, 0, std::string("zzz")},
        {"text with a non-ASCII letter", 1, Qt::AscendingOrder, 12, 0, std::string("\xc3\x84pfel")},
        {"text becomes null", 1, Qt::DescendingOrder, 21, 0, vesk::gis::Value()},
        {"a number becomes NaN", 3, Qt::AscendingOrder, 5, 2, std::nan("")},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        table->view()->sortByColumn(c.column, c.order);
        const int before = resets.count();
        ASSERT_TRUE(doc.setValue(id, c.feature, c.field, c.value));
        EXPECT_EQ(resets.count(), before);
        const Indices expected = freshOrder(doc, id, c.column, c.order);
        const Indices got = shown();
        // Ties may keep another order than a fresh sort gives; the keys in
        // order must be the same.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t r = 0; r < got.size(); ++r) {
            const QModelIndex g = table->model()->index(table->model()->rowOfFeature(got[r]), c.column);
            const QModelIndex e = table->model()->index(table->model()->rowOfFeature(expected[r]), c.column);
            EXPECT_EQ(g.data(Qt::UserRole), e.data(Qt::UserRole)) << "row " << r;
        }
    }

    // Every value of a column at once.
    std::vector<vesk::gis::Value> values;
    for (int i = 0; i < 40; ++i)
        values.push_back(int64_t((i * 13) % 40));
    table->view()->sortByColumn(2, Qt::AscendingOrder);
    const int before = resets.count();
    doc.setFieldValues(id, QStringLiteral("population"), FieldType::Integer, values);
    EXPECT_EQ(resets.count(), before);
    EXPECT_EQ(shown(), freshOrder(doc, id, 2, Qt::AscendingOrder));

    // A filtered table keeps its rows and their order too.
    filter(QStringLiteral("population < 20"));
    ASSERT_EQ(table->model()->rowCount(), 20);
    const Indices rows = [&] {
        Indices out;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            out.push_back(table->model()->featureIndexForRow(r));
        return out;
    }();
    const int filteredResets = resets.count();
    ASSERT_TRUE(doc.setValue(id, rows[4], 1, int64_t(-1)));
    EXPECT_EQ(resets.count(), filteredResets);
    EXPECT_EQ(table->model()->rowCount(), 20);
    EXPECT_EQ(shown(), freshOrder(doc, id, 2, Qt::AscendingOrder, rows));
}

namespace {

// The feature indices in the order the table's proxy shows them.
Indices shownOrder(AttributeTable &t)
{
    Indices out;
    for (int r = 0; r < t.proxy()->rowCount(); ++r)
        out.push_back(t.model()->featureIndexForRow(t.proxy()->mapToSource(t.proxy()->index(r, 0)).row()));
    return out;
}

Indices selectedInView(AttributeTable &t)
{
    Indices out;
    for (const QModelIndex &i : t.view()->selectionModel()->selectedRows(0))
        out.push_back(t.model()->featureIndexForRow(t.proxy()->mapToSource(i).row()));
    std::sort(out.begin(), out.end());
    return out;
}

// Values of every kind in one layer, stored out of FID order: texts (ASCII,
// non-ASCII, empty, null), whole numbers, numbers with NaN and nulls among
// them, and yes/no values, with ties in each.
vesk::gis::document::GisLayer everyKind(int count)
{
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Kinds");
    layer.editable = true;
    layer.features.kind = GeometryKind::Point;
    layer.features.fields = {
        {"name", FieldType::Text}, {"count", FieldType::Integer}, {"score", FieldType::Double}, {"open", FieldType::Boolean}};
    const char *const names[] = {"alder", "Birch", "\xc3\x84pfel", "", "birch", "zelkova", "Alder"};
    for (int i = 0; i < count; ++i) {
        vesk::gis::Value name = std::string(names[i % 7]);
        if (i % 11 == 4)
            name = vesk::gis::Value();
        vesk::gis::Value score = double((i * 5) % 9) / 4.0;
        if (i % 13 == 6)
            score = std::nan("");
        else if (i % 17 == 3)
            score = vesk::gis::Value();
        layer.features.features.push_back(
            {int64_t(1000 - i * 3 % 97), vesk::gis::makePoint(i, i), {name, int64_t((i * 7) % 5), score, bool(i % 3 == 0)}});
    }
    return layer;
}

} // namespace

// A sort of any column, either way, gives exactly the rows a plain proxy on
// the model gives after the same sorts (a sort keeps the order of ties from
// the one before it).
TEST_F(TableFixture, EveryColumnSortsAsAPlainProxyDoes)
{
    const uint64_t id = doc.addLayer(everyKind(60));
    table->showLayer(id);
    vesk::gis::document::AttributeModel model(&doc);
    model.setLayer(id);
    QSortFilterProxyModel twin;
    twin.setSortRole(Qt::UserRole);
    twin.setSourceModel(&model);
    twin.sort(0, Qt::AscendingOrder); // as the table starts
    const auto twinOrder = [&] {
        Indices out;
        for (int r = 0; r < twin.rowCount(); ++r)
            out.push_back(model.featureIndexForRow(twin.mapToSource(twin.index(r, 0)).row()));
        return out;
    };
    ASSERT_EQ(shownOrder(*table), twinOrder());
    for (int column = 0; column < 5; ++column) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            SCOPED_TRACE(testing::Message() << "column " << column << (order == Qt::AscendingOrder ? " up" : " down"));
            table->view()->sortByColumn(column, order);
            twin.sort(column, order);
            EXPECT_EQ(shownOrder(*table), twinOrder());
        }
    }
    // The rows of a filter, sorted as they are set.
    table->view()->sortByColumn(3, Qt::DescendingOrder);
    filter(QStringLiteral("count >= 2"));
    Indices rows;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        rows.push_back(table->model()->featureIndexForRow(r));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(shownOrder(*table), freshOrder(doc, id, 3, Qt::DescendingOrder, rows));
}

// A pane never shown leaves its rows in the layer's order (no sort of rows
// nobody sees) but keeps its layer, rows and count; shown, it sorts by the
// column last chosen and selects what the document selects, as a table
// kept current all along does; hidden again, it stops sorting until shown.
TEST_F(TableFixture, AHiddenTableSortsOnlyWhenShown)
{
    const uint64_t id = doc.addLayer(everyKind(50));
    AttributeTable hidden(&doc);
    hidden.setStatus = [](const QString &) {};
    ASSERT_FALSE(hidden.isVisible());
    hidden.showLayer(id);
    table->showLayer(id);
    for (AttributeTable *t : {&hidden, table.get()})
        t->view()->sortByColumn(3, Qt::DescendingOrder);
    doc.setSelection(id, {2, 7, 30});
    EXPECT_FALSE(hidden.upToDate());
    EXPECT_EQ(hidden.model()->layerId(), id);
    EXPECT_EQ(hidden.countLabel()->text(), QStringLiteral("50 of 50  ·  3 selected"));
    Indices storage(50);
    std::iota(storage.begin(), storage.end(), 0);
    EXPECT_EQ(shownOrder(hidden), storage) << "the rows of a hidden table stand unsorted";
    EXPECT_TRUE(selectedInView(hidden).empty());

    hidden.resize(800, 400);
    hidden.show();
    EXPECT_TRUE(hidden.upToDate());
    // The order a sort of the layer's rows gives: the live table's keys in
    // the same order (its ties keep the order of its sort before).
    EXPECT_EQ(shownOrder(hidden), freshOrder(doc, id, 3, Qt::DescendingOrder));
    const Indices live = shownOrder(*table);
    ASSERT_EQ(live.size(), 50u);
    for (std::size_t r = 0; r < live.size(); ++r)
        EXPECT_EQ(hidden.model()->index(int(shownOrder(hidden)[r]), 3).data(Qt::UserRole),
                  table->model()->index(int(live[r]), 3).data(Qt::UserRole))
            << "row " << r;
    EXPECT_EQ(selectedInView(hidden), (Indices{2, 7, 30}));
    EXPECT_EQ(hidden.view()->horizontalHeader()->sortIndicatorSection(), 3);
    EXPECT_EQ(hidden.view()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_GT(hidden.view()->columnWidth(1), 0);

    // Shown, rows picked in it become the document's selection.
    QItemSelection picked;
    picked.select(hidden.proxy()->index(0, 0), hidden.proxy()->index(1, 4));
    hidden.view()->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const Indices firstTwo = [&] {
        Indices out = {shownOrder(hidden)[0], shownOrder(hidden)[1]};
        std::sort(out.begin(), out.end());
        return out;
    }();
    EXPECT_EQ(layer(id).selection, firstTwo);

    // Hidden again: the selection stays in the document, a sort asked for
    // and a new feature wait until it is shown.
    hidden.hide();
    EXPECT_FALSE(hidden.upToDate());
    EXPECT_EQ(layer(id).selection, firstTwo);
    hidden.view()->sortByColumn(1, Qt::AscendingOrder);
    doc.addFeature(id, vesk::gis::Feature{5, vesk::gis::makePoint(1, 1), {std::string("aspen"), int64_t(1), 0.5, true}});
    Indices grown(51);
    std::iota(grown.begin(), grown.end(), 0);
    EXPECT_EQ(shownOrder(hidden), grown);
    EXPECT_EQ(hidden.countLabel()->text(), QStringLiteral("51 of 51  ·  2 selected"));
    hidden.show();
    EXPECT_EQ(shownOrder(hidden), freshOrder(doc, id, 1, Qt::AscendingOrder));
    EXPECT_EQ(selectedInView(hidden), firstTwo);
    EXPECT_EQ(layer(id).selection, firstTwo);
}

TEST_F(TableFixture, FiltersNarrowTheRowsAndBadClausesTurnTheLineRed)
{
    table->showLayer(a);
    doc.setSelection(a, {0, 4});
    filter(QStringLiteral("population >= 200 AND population < 400"));
    EXPECT_EQ(table->model()->rowCount(), 2);
    EXPECT_EQ(layer(a).selection, (Indices{0, 4})); // hidden selected features stay selected
    EXPECT_EQ(table->countLabel()->text(), QStringLiteral("2 of 5  ·  2 selected"));

    // "Select every row shown" makes the selection exactly the matches.
    table->button(QStringLiteral("Select every row shown"))->click();
    EXPECT_EQ(layer(a).selection, (Indices{2, 3}));
    // "Switch the selection" inverts over the whole layer.
    table->button(QStringLiteral("Switch the selection"))->click();
    EXPECT_EQ(layer(a).selection, (Indices{0, 1, 4}));

    filter(QStringLiteral("population >>> 3"));
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.back().startsWith(QStringLiteral("Filter: ")));
    EXPECT_EQ(table->filterLine()->styleSheet(), QStringLiteral("border: 1px solid #b96a6a;"));
    EXPECT_EQ(table->model()->rowCount(), 2); // the rows stay

    table->selectedOnlyButton()->setChecked(true);
    table->filterLine()->clear(); // shows all rows, unchecks selected-only, keeps the red border
    EXPECT_EQ(table->model()->rowCount(), 5);
    EXPECT_FALSE(table->selectedOnlyButton()->isChecked());
    EXPECT_EQ(table->filterLine()->styleSheet(), QStringLiteral("border: 1px solid #b96a6a;"));
}

TEST_F(TableFixture, SelectedOnlyShowsTheSelectionAndFollowsOutsideChanges)
{
    table->showLayer(a);
    doc.setSelection(a, {1, 2, 4});
    table->selectedOnlyButton()->setChecked(true);
    EXPECT_EQ(table->model()->rowCount(), 3);
    // Deselecting a row in the table drops it from the document but keeps it shown.
    table->view()->sortByColumn(0, Qt::AscendingOrder);
    selectViewRows({0, 2});
    EXPECT_EQ(layer(a).selection, (Indices{1, 4}));
    EXPECT_EQ(table->model()->rowCount(), 3);
    // An outside change replaces the rows.
    doc.setSelection(a, {0});
    EXPECT_EQ(table->model()->rowCount(), 1);
    table->button(QStringLiteral("Clear the selection"))->click();
    EXPECT_EQ(table->model()->rowCount(), 0);
    EXPECT_FALSE(table->deleteButton()->isEnabled());
}

TEST_F(TableFixture, AddingAFieldRefusesANameThatDiffersOnlyInCase)
{
    table->showLayer(a);
    QString name = QStringLiteral("POPULATION");
    table->questions.fieldName = [&](QWidget *) { return std::optional<QString>(name); };
    table->questions.fieldType = [](QWidget *) { return std::optional<int>(2); };
    table->button(QStringLiteral("Add a field"))->click();
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.back(), QStringLiteral("The layer already has a field named POPULATION."));
    EXPECT_EQ(layer(a).features.fields.size(), 2u);

    name = QStringLiteral("  area ");
    table->button(QStringLiteral("Add a field"))->click();
    ASSERT_EQ(layer(a).features.fields.size(), 3u);
    EXPECT_EQ(layer(a).features.fields[2].name, "area");
    EXPECT_EQ(layer(a).features.fields[2].type, FieldType::Double);
    EXPECT_EQ(table->model()->columnCount(), 4);
    EXPECT_EQ(layer(a).features.features[0].values.size(), 3u);
}

TEST_F(TableFixture, DeletingAsksForFileLayersOnlyAndKeepsIds)
{
    table->showLayer(a);
    doc.setSelection(a, {1, 3});
    answerDelete = false;
    table->deleteButton()->click();
    EXPECT_EQ(deleteQuestion, QStringLiteral("Delete 2 features from Towns? The file on disk is not changed."));
    EXPECT_EQ(layer(a).features.features.size(), 5u);

    answerDelete = true;
    table->deleteButton()->click();
    ASSERT_EQ(layer(a).features.features.size(), 3u);
    EXPECT_EQ(layer(a).features.features[1].id, 102);
    EXPECT_TRUE(layer(a).selection.empty());
    EXPECT_EQ(table->countLabel()->text(), QStringLiteral("3 of 3  ·  0 selected"));

    deleteQuestion.clear();
    table->showLayer(b);
    doc.setSelection(b, {0});
    table->deleteButton()->click();
    EXPECT_TRUE(deleteQuestion.isEmpty()); // drawn layers are changed without asking
    EXPECT_EQ(layer(b).features.features.size(), 2u);
}

TEST_F(TableFixture, AnEditThatMakesTheLayerGrowFieldsResetsTheTable)
{
    // A map-items layer gets its bookkeeping fields when its features change;
    // one renamed into a map-items layer has none until then.
    const uint64_t id = doc.addLayer(towns("Towns", 2, true));
    doc.renameLayer(id, "Map Items · Points");
    ASSERT_EQ(doc.layer(id)->features.fields.size(), 2u);
    table->showLayer(id);
    QSignalSpy resets(table->model(), &QAbstractItemModel::modelReset);
    ASSERT_EQ(table->view()->horizontalHeader()->count(), 3);
    ASSERT_TRUE(table->proxy()->setData(table->proxy()->index(0, 1), QStringLiteral("Edited")));
    ASSERT_GT(doc.layer(id)->features.fields.size(), 2u);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(table->view()->horizontalHeader()->count(), int(doc.layer(id)->features.fields.size()) + 1);
}

TEST_F(TableFixture, TheCountUsesTheLocalesDigitGrouping)
{
    const uint64_t big = doc.addLayer(towns("Big", 1234));
    table->showLayer(big);
    EXPECT_EQ(table->countLabel()->text(), QStringLiteral("1.234 of 1.234  ·  0 selected")); // de_DE
}

TEST(AttributeTableEmpty, WithoutVectorLayersEveryCommandDoesNothing)
{
    vesk::gis::document::GisDocument doc;
    AttributeTable table(&doc);
    int calls = 0;
    table.exportLayer = [&](uint64_t) { ++calls; };
    table.zoomToLayer = [&](uint64_t, bool) { ++calls; };
    EXPECT_EQ(table.layerBox()->count(), 0);
    EXPECT_EQ(table.model()->columnCount(), 0);
    EXPECT_TRUE(table.countLabel()->text().isEmpty());
    EXPECT_FALSE(table.deleteButton()->isEnabled());
    for (QToolButton *b : table.findChildren<QToolButton *>())
        b->click();
    EXPECT_EQ(calls, 0);
}
