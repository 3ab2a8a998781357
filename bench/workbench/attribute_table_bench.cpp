// The attribute table over 100,000 features. Ours reads the document in
// place through AttributeModel; the peer is Qt's QStandardItemModel holding
// a copy of the same values (what a table without a document model would
// do). Both sort through a QSortFilterProxyModel on Qt::UserRole.
#include "bench/WidgetBenchMain.h"
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>

#include <random>

#include "app/workbench/panes/AttributeTable.h"
#include "gis/document/AttributeModel.h"
#include "gis/document/GisDocument.h"

using namespace vesk::app::workbench::panes;
using vesk::gis::FieldType;

namespace {

constexpr int kFeatures = 100000;

vesk::gis::document::GisLayer bigLayer()
{
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Parcels");
    layer.features.kind = vesk::gis::GeometryKind::Point;
    layer.features.fields = {{"name", FieldType::Text}, {"area", FieldType::Double}, {"owners", FieldType::Integer}};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> area(10, 100000);
    std::uniform_int_distribution<int> owners(1, 12);
    layer.features.features.reserve(kFeatures);
    for (int i = 0; i < kFeatures; ++i)
        layer.features.features.push_back({i + 1,
                                           vesk::gis::makePoint(i * 1e-4, 0),
                                           {"parcel " + std::to_string(rng() % 1000000), area(rng), int64_t(owners(rng))}});
    return layer;
}

struct Fixture {
    vesk::gis::document::GisDocument doc;
    uint64_t id = 0;
    Fixture() { id = doc.addLayer(bigLayer()); }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The peer's copy: the same values as items with the same sort keys.
void fillPeer(QStandardItemModel &model, const vesk::gis::document::GisLayer &layer)
{
    model.setColumnCount(4);
    model.setRowCount(int(layer.features.features.size()));
    for (int r = 0; r < model.rowCount(); ++r) {
        const auto &f = layer.features.features[std::size_t(r)];
        auto *fid = new QStandardItem;
        fid->setData(QVariant::fromValue<qint64>(f.id), Qt::DisplayRole);
        fid->setData(QVariant::fromValue<qint64>(f.id), Qt::UserRole);
        model.setItem(r, 0, fid);
        auto *name = new QStandardItem(QString::fromStdString(std::get<vesk::gis::Text>(f.values[0]).str()));
        name->setData(name->text(), Qt::UserRole);
        model.setItem(r, 1, name);
        auto *area = new QStandardItem(QString::number(std::get<double>(f.values[1])));
        area->setData(std::get<double>(f.values[1]), Qt::UserRole);
        model.setItem(r, 2, area);
        auto *owners = new QStandardItem(QString::number(std::get<int64_t>(f.values[2])));
        owners->setData(double(std::get<int64_t>(f.values[2])), Qt::UserRole);
        model.setItem(r, 3, owners);
    }
}

void BM_Open(benchmark::State &state)
{
    Fixture &f = fixture();
    const bool peer = state.range(0) == 1;
    for (auto _ : state) {
        QSortFilterProxyModel proxy;
        proxy.setSortRole(Qt::UserRole);
        if (peer) {
            QStandardItemModel model;
            fillPeer(model, *f.doc.layer(f.id));
            proxy.setSourceModel(&model);
            proxy.sort(0);
            benchmark::DoNotOptimize(proxy.rowCount());
        } else {
            vesk::gis::document::AttributeModel model(&f.doc);
            model.setLayer(f.id);
            proxy.setSourceModel(&model);
            proxy.sort(0);
            benchmark::DoNotOptimize(proxy.rowCount());
        }
    }
    state.SetLabel(peer ? "peer QStandardItemModel" : "AttributeModel");
}
BENCHMARK(BM_Open)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The fixture's layer in our model or in the peer's copy, behind a proxy
// that sorts by the sort role.
struct SortedTable {
    vesk::gis::document::AttributeModel ours;
    QStandardItemModel theirs;
    QSortFilterProxyModel proxy;

    SortedTable(Fixture &f, bool peer) : ours(&f.doc)
    {
        ours.setLayer(f.id);
        if (peer)
            fillPeer(theirs, *f.doc.layer(f.id));
        proxy.setSortRole(Qt::UserRole);
        proxy.setSourceModel(peer ? static_cast<QAbstractItemModel *>(&theirs) : &ours);
    }
};

void BM_Sort(benchmark::State &state)
{
    Fixture &f = fixture();
    const bool peer = state.range(0) == 1;
    const int column = int(state.range(1));
    SortedTable table(f, peer);
    QSortFilterProxyModel &proxy = table.proxy;
    Qt::SortOrder order = Qt::AscendingOrder;
    for (auto _ : state) {
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        proxy.sort(column, order);
        benchmark::DoNotOptimize(proxy.index(0, 0));
    }
    state.SetLabel(std::string(peer ? "peer QStandardItemModel" : "AttributeModel") + (column == 1 ? ", text" : ", number"));
}
BENCHMARK(BM_Sort)->Args({0, 2})->Args({1, 2})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

// One cell edited through the sorted proxy. Ours writes the document and
// announces it; the peer writes its copy.
void BM_EditOneCell(benchmark::State &state)
{
    Fixture &f = fixture();
    const bool peer = state.range(0) == 1;
    SortedTable table(f, peer);
    QSortFilterProxyModel &proxy = table.proxy;
    proxy.sort(2);
    int n = 0;
    for (auto _ : state) {
        const QString text = QString::number(1000 + (n++ % 50));
        const QModelIndex cell = proxy.index(5000, 3);
        if (!proxy.setData(cell, text, Qt::EditRole))
            state.SkipWithError("the edit was refused");
    }
    state.SetLabel(peer ? "peer QStandardItemModel" : "AttributeModel");
}
BENCHMARK(BM_EditOneCell)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole pane: the edit comes back as a layer change, which resets the
// model, re-sorts and restores a selection of 1,000 features.
void BM_EditOneCellInPane(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<uint64_t> selection;
    for (uint64_t i = 0; i < 1000; ++i)
        selection.push_back(i * 97);
    f.doc.setSelection(f.id, selection);
    AttributeTable pane(&f.doc);
    pane.bringUpToDate();
    pane.showLayer(f.id);
    pane.view()->sortByColumn(2, Qt::AscendingOrder);
    int n = 0;
    for (auto _ : state) {
        if (!pane.proxy()->setData(pane.proxy()->index(5000, 3), QString::number(1000 + (n++ % 50)), Qt::EditRole))
            state.SkipWithError("the edit was refused");
    }
    f.doc.setSelection(f.id, {});
    state.SetLabel("AttributeTable pane, 1,000 selected");
}
BENCHMARK(BM_EditOneCellInPane)->Unit(benchmark::kMicrosecond);

// A layer of 1,000,000 features in the pane, sorted by a number column: one
// value set from elsewhere (the document's setValue, as a tool or a peer
// would), which moves that row alone; and, for scale, one sort of every row.
struct MillionRows {
    vesk::gis::document::GisDocument doc;
    uint64_t id = 0;
    MillionRows()
    {
        vesk::gis::document::GisLayer layer;
        layer.name = QStringLiteral("Points");
        layer.features.kind = vesk::gis::GeometryKind::Point;
        layer.features.fields = {{"name", FieldType::Text}, {"value", FieldType::Double}};
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> value(0, 1000);
        layer.features.features.reserve(1000000);
        for (int i = 0; i < 1000000; ++i)
            layer.features.features.push_back({i + 1, vesk::gis::makePoint(i * 1e-6, 0), {"pt" + std::to_string(i), value(rng)}});
        id = doc.addLayer(std::move(layer));
    }
};

void BM_MillionRowsOneValueChangedElsewhere(benchmark::State &state)
{
    MillionRows rows;
    AttributeTable pane(&rows.doc);
    pane.bringUpToDate();
    pane.showLayer(rows.id);
    pane.view()->sortByColumn(2, Qt::AscendingOrder);
    benchmark::DoNotOptimize(pane.proxy()->index(0, 0));
    int n = 0;
    for (auto _ : state) {
        rows.doc.setValue(rows.id, uint64_t(n * 7919 % 1000000), 1, double(n % 1000) + 0.5);
        ++n;
        benchmark::DoNotOptimize(pane.proxy()->index(0, 0));
    }
    state.SetLabel("AttributeTable pane, 1,000,000 rows sorted by the changed column");
}
BENCHMARK(BM_MillionRowsOneValueChangedElsewhere)->Unit(benchmark::kMillisecond);

void BM_MillionRowsSorted(benchmark::State &state)
{
    MillionRows rows;
    AttributeTable pane(&rows.doc);
    pane.bringUpToDate();
    pane.showLayer(rows.id);
    Qt::SortOrder order = Qt::AscendingOrder;
    for (auto _ : state) {
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        pane.view()->sortByColumn(int(state.range(0)), order);
        benchmark::DoNotOptimize(pane.proxy()->index(0, 0));
    }
    state.SetLabel(state.range(0) == 1 ? "AttributeTable pane, 1,000,000 rows, text"
                                       : "AttributeTable pane, 1,000,000 rows, number");
}
BENCHMARK(BM_MillionRowsSorted)->Arg(1)->Arg(2)->Iterations(2)->Unit(benchmark::kMillisecond);

// A pane made over a layer of 1,000,000 features: hidden (a pane not shown
// leaves the rows unsorted), and brought up to date as showing it does
// (sorted by FID, the columns sized).
void BM_MillionRowsOpened(benchmark::State &state)
{
    MillionRows rows;
    const bool shown = state.range(0) == 1;
    for (auto _ : state) {
        AttributeTable pane(&rows.doc);
        if (shown)
            pane.bringUpToDate();
        benchmark::DoNotOptimize(pane.proxy()->index(0, 0));
    }
    state.SetLabel(shown ? "AttributeTable pane, 1,000,000 rows, shown" : "AttributeTable pane, 1,000,000 rows, hidden");
}
BENCHMARK(BM_MillionRowsOpened)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return vesk::bench::runWithWidgetApplication(argc, argv); }
